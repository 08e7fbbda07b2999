// STAND-IN: the namespace operations of the WebDAV session (listing,
// attributes, directories, links, renames and deletes) are built by their
// own change, which replaces this file.  Until then each answers a failure
// that must not be retried, with notice 258 naming what is missing.
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "zadazav/webdav/KWebDavOpSession.h"

namespace {

const long long kNotAvailable = 258;

// The result carries the notice it fired, so callers can tell why.
KEventToOpResult NotAvailable(const char* operation, int line) {
  auto event = std::make_shared<KEvent>();
  if (KEventDictionary::_GetInstance()->IsNotice(kNotAvailable)) {
    event->Init(kNotAvailable, kwebdav::EventComponent(), KSessionManager::_GetActiveSessionId(), false,
                kwebdav::kSourceFile, line);
    event->mFields.push_back(std::string("WebDAV ") + operation + " not enabled");
    event->Fire();
  }
  return KEventToOpResult(event);
}

}  // namespace

KOpResult::Ptr KWebDavOpSession::CreateSoftLink(const std::string&) { return NotAvailable("CreateSoftLink", __LINE__); }
KOpResult::Ptr KWebDavOpSession::CreateHardLink(const std::string&) { return NotAvailable("CreateHardLink", __LINE__); }
KOpResult::Ptr KWebDavOpSession::RemoveLink() { return NotAvailable("RemoveLink", __LINE__); }
KOpResultGetAttribute::Ptr KWebDavOpSession::GetAttributes(NotFoundOk, DoNotLog, AttributesHashes, IncludeProps,
                                                           Compress) {
  return NotAvailable("GetAttributes", __LINE__);
}
KOpResult::Ptr KWebDavOpSession::SetAttributes(int64_t, SyncObjectInfo::Ptr) {
  return NotAvailable("SetAttributes", __LINE__);
}
KOpResultCreateDirectory::Ptr KWebDavOpSession::CreateDirectory(SyncObjectInfo::Ptr) {
  return NotAvailable("CreateDirectory", __LINE__);
}
KOpResult::Ptr KWebDavOpSession::RemoveDirectory() { return NotAvailable("RemoveDirectory", __LINE__); }
KOpResultGetDirectoryListing::Ptr KWebDavOpSession::GetDirectoryListing(ListingCallback, NotFoundOk, DoNotLog,
                                                                        AttributesHashes, IncludeProps, Compress) {
  return NotAvailable("GetDirectoryListing", __LINE__);
}
KOpResult::Ptr KWebDavOpSession::RemoveFile() { return NotAvailable("RemoveFile", __LINE__); }
KOpResult::Ptr KWebDavOpSession::Rename(const std::string&) { return NotAvailable("Rename", __LINE__); }
KOpResultIsDirectoryWritable::Ptr KWebDavOpSession::IsDirectoryWritable() {
  return NotAvailable("IsDirectoryWritable", __LINE__);
}
KOpResult::Ptr KWebDavOpSession::MakeDirectoryWritable() { return NotAvailable("MakeDirectoryWritable", __LINE__); }
