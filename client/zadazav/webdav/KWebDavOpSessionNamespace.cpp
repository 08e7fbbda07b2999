// Renames and moves over a file (MOVE), copies (COPY), collections (MKCOL)
// and their writability, attribute updates (PROPPATCH) and links (an empty
// PUT carrying the link text).
#include <neon/ne_basic.h>
#include <neon/ne_request.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/webdav/KWebDavMultiStatusParser.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavPropResultSet.h"
#include "zadazav/webdav/KWebDavPropset.h"
#include "zadazav/webdav/KWebDavUtils.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"

namespace {

// A refused rename, move or copy (http), and a source already gone (errno 2,
// engineering-only).
const long long kRenameFailureBase = 22000;
const long long kRenameNotFoundBase = 153000;
// MKCOL failed (http); the collection already existed (19,
// engineering-only).
const long long kCreateDirectoryBase = 13000;
const long long kAlreadyExistsBase = 50000;
const int kAlreadyExists = 19;
// PROPPATCH failed (http).
const long long kSetAttributesBase = 11000;
// A metadata entry the server refused to store was left out of the
// attribute update, which then set the rest.  Fields: the path, the
// namespace, the name, the server's status for it.
const long long kMetadataRefused = 500;
// A link PUT failed (http); a hard link refused without the storage
// server's extensions (23, engineering-only).
const long long kHardLinkBase = 14000;
const long long kSoftLinkBase = 16000;
const long long kLinkRefusalBase = 51000;
const int kHardLinkRefused = 23;
// The link text masks: ownership, time, metadata, and for a symbolic link
// the link text itself.
const long long kHardLinkMask = 0x0D;
const long long kSoftLinkMask = 0x1D;

// RFC 4918 mode of neon's session flags: "Destination" may be a bare path.
const ne_session_flag kRfc4918Flag = static_cast<ne_session_flag>(3);

KNoticeOrigin Origin(int line, bool engineeringOnly = false) {
  return KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line, engineeringOnly);
}

std::shared_ptr<KEvent> HttpFailure(long long base, int number, const std::string& text, const KNotice::Fields& tail,
                                    int line) {
  KNotice::Fields fields = {KTranslationTypeNames[KTranslationHttp], std::to_string(number), text};
  fields.insert(fields.end(), tail.begin(), tail.end());
  return KNotice::_CarryVariant(base, KTranslationHttp, number, Origin(line), fields);
}

// The error-log entry of a failed request: its code is the error number,
// or ENOSPC where the server answered `httpStatus` 507 (the store has no
// room).
void PushError(const std::string& operation, const std::string& text, int64_t number, const std::string& path,
               int httpStatus = 0) {
  KSyncError::_PushError(operation, text, KWebDavOpSession::_ErrorLogCode(httpStatus, number), kwebdav::kModule, path,
                         true);
}

// A property the server would not set, by its namespace URI and name, and
// the status it answered for it.
struct RefusedProperty {
  std::string mNamespace, mName, mStatus;
};

// What a PROPPATCH's multi-status answer refused: "NAME: STATUS REASON
// (DESCRIPTION)" for each property not set, joined by "; ".  The properties
// that failed only because another one did (424) are named when nothing
// else is.
class PropPatchVerdict {
 public:
  void Entry(const KWebDavPropResultSet& entry) {
    if (!entry.HasPropStats()) {
      const KWebDavPropResultSet::Status& status = entry.GetStatus();
      if (status.mCode / 100 != 2) {
        Note(status.mCode, entry.GetHref() + ": " + Line(status, entry.GetDescription()));
        mUnnamed = true;
      }
      return;
    }
    const std::vector<KWebDavPropResultSet::Status>& statuses = entry.GetPropStats();
    for (size_t index = 0; index < statuses.size(); ++index) {
      const KWebDavPropResultSet::Status& status = statuses[index];
      if (status.mCode / 100 == 2) continue;
      std::string names;
      const std::string line = Line(status, status.mDescription);
      for (const KWebDavPropResultSet::Property& property : entry.GetProperties()) {
        if (property.mStatusIndex != index) continue;
        names += (names.empty() ? "" : ", ") + property.mName;
        if (status.mCode != 424) mProperties.push_back({property.mNamespace, property.mName, line});
      }
      Note(status.mCode, (names.empty() ? entry.GetHref() : names) + ": " + line);
      if (names.empty() && status.mCode != 424) mUnnamed = true;
    }
  }
  std::string GetText() const { return mRefused.empty() ? mDependent : mRefused; }
  // The status of the refusals (424 aside): 507 (the store has no room)
  // when any property was refused so, else the last one's.
  int GetStatus() const { return mStatus; }
  // The properties refused for their own sake (not 424), when the answer
  // named each one; empty when anything else was refused (an entry's own
  // status, a status that named no property).
  std::vector<RefusedProperty> GetRefusedProperties() const {
    return mUnnamed ? std::vector<RefusedProperty>() : mProperties;
  }

 private:
  static std::string Line(const KWebDavPropResultSet::Status& status, const std::string& description) {
    std::string line = std::to_string(status.mCode) + (status.mReason.empty() ? "" : " " + status.mReason);
    const size_t begin = description.find_first_not_of(" \t\r\n");
    if (begin != std::string::npos)
      line += " (" + description.substr(begin, description.find_last_not_of(" \t\r\n") - begin + 1) + ")";
    return line;
  }
  void Note(int code, const std::string& line) {
    if (mStatus != 507 && code != 424) mStatus = code;
    std::string& list = code == 424 ? mDependent : mRefused;
    list += (list.empty() ? "" : "; ") + line;
  }
  std::string mRefused, mDependent;
  std::vector<RefusedProperty> mProperties;
  int mStatus = 0;
  bool mUnnamed = false;  // a refusal that named no property
};

// One PROPPATCH of `body` to `path`: neon's outcome, 0 only when every
// property was set.  A failure leaves its notice (family `base`) in
// `event`, its error pushed under `operation` and its retry advice: none
// when the server answered that it would not set a property, or with a body
// our reader refuses, since asking again gets the same answer.  When the
// answer named each property it would not set, `refusedProperties` (if
// given) receives them.
int SendPropPatch(KWebDavOpSession& owner, const std::string& path, const std::string& body, long long base,
                  const char* operation, std::shared_ptr<KEvent>* event, KOpRetrySuggest* retry,
                  std::vector<RefusedProperty>* refusedProperties = nullptr) {
  ne_session* session = owner.GetNeonSession();
  ne_request* request = ne_request_create(session, "PROPPATCH", path.c_str());
  ne_set_request_body_buffer(request, body.data(), body.size());
  ne_add_request_header(request, "Content-Type", "application/xml");
  PropPatchVerdict verdict;
  KWebDavMultiStatusParser parser([&verdict](const KWebDavPropResultSet& entry) { verdict.Entry(entry); });
  ne_add_response_body_reader(request, ne_accept_207, KWebDavMultiStatusParser::_BlockReader, &parser);
  int code = ne_request_dispatch(request);
  // The answer's own status, not one left from a challenge before a
  // transfer that broke off.
  const bool answered = code == NE_OK;
  const ne_status* status = ne_get_status(request);
  bool refused = false;
  if (parser.GetFailed()) {
    ne_set_error(session, "answer refused: %s", parser.GetError().c_str());
    code = NE_ERROR;
    refused = true;
  } else if (code == NE_OK && status->klass != 2) {
    ne_set_error(session, "%d %s", status->code, status->reason_phrase ? status->reason_phrase : "");
    code = NE_ERROR;
  } else if (code == NE_OK && status->code == 207 && !verdict.GetText().empty()) {
    ne_set_error(session, "not set: %s", verdict.GetText().c_str());
    code = NE_ERROR;
    refused = true;
    if (refusedProperties) *refusedProperties = verdict.GetRefusedProperties();
  }
  const int httpStatus = status->code;
  ne_request_destroy(request);
  if (code != 0) {
    std::string text;
    const int number = KWebDavOpSession::_GetErrorDetails(code, nullptr, session, text);
    *event = HttpFailure(base, number, text, {path}, __LINE__);
    PushError(operation, text, number, path, httpStatus == 207 ? verdict.GetStatus() : httpStatus);
    *retry = refused ? owner.RefusalRetrySuggestion()
                     : owner.MapNeonErrorToRetrySuggestion(answered ? -1 : code, httpStatus);
  }
  owner.ReleaseNeonSession(session, code != 0);
  return code;
}

// `info` without the metadata entries the server refused, each named in
// notice 500; null when a refused property is not one of its metadata
// entries (an attribute of ours, or one the update did not carry).
SyncObjectInfo::Ptr WithoutRefusedMetadata(const SyncObjectInfo& info, const std::vector<RefusedProperty>& refused,
                                           const std::string& path) {
  const SyncObjectProperties::ConstPtr props = info.GetProperties();
  const MetaDataMap* metadata = props ? props->PeekMetaData() : nullptr;
  if (!metadata || refused.empty()) return nullptr;
  std::vector<std::pair<MetaDataName, std::string>> leftOut;
  for (const RefusedProperty& property : refused) {
    bool found = false;
    for (const MetaDataMap::value_type& entry : *metadata) {
      const MetaDataNamespace::Ptr ns =
          MetaDataNamespace::_Get(MetaDataNamespace::_FromInternal, entry.first.GetNamespace(), true);
      if (entry.first.GetName() != property.mName || ns->GetWebDav() != property.mNamespace) continue;
      leftOut.emplace_back(entry.first, property.mStatus);
      found = true;
    }
    if (!found) return nullptr;
  }
  auto kept = std::make_shared<SyncObjectProperties>();
  *kept = *props;
  for (const auto& entry : leftOut) {
    kept->GetMetaData()->erase(entry.first);
    KNotice::_Fire(kMetadataRefused, Origin(__LINE__),
                   {path, entry.first.GetNamespace(), entry.first.GetName(), entry.second});
  }
  // Attributes the run was asked to carry and the server does not keep: the
  // run ends with warnings.
  KSyncStats::GetInstance()->IncrementOtherWarnings();
  auto copy = std::make_shared<SyncObjectInfo>(info);
  copy->SetProperties(kept);
  return copy;
}

}  // namespace

// ---- rename

KOpResult::Ptr KWebDavOpSession::Rename(const std::string& newPath) {
  return MoveOrCopy("MOVE", newPath, false, true);
}

KOpResult::Ptr KWebDavOpSession::MoveFileOver(const std::string& newPath) {
  return MoveOrCopy("MOVE", newPath, true, false);
}

KOpResult::Ptr KWebDavOpSession::CopyFileOver(const std::string& newPath) {
  return MoveOrCopy("COPY", newPath, true, false);
}

KOpResult::Ptr KWebDavOpSession::MoveOrCopy(const char* method, const std::string& newPath, bool overwrite,
                                            bool missingIsDone) {
  const bool directory = mSyncObjectInfo->GetType() == SYNCITEM_TYPE_DIRECTORY;
  const bool copy = std::string(method) == "COPY";
  const std::string source = GetLocalizedPath(directory);
  const std::string destination = mSysInfo->LocalizePath(newPath, mLocalized, directory);
  ne_session* session = GetNeonSession();
  ne_request* request = ne_request_create(session, method, source.c_str());
  if (ne_get_session_flag(session, kRfc4918Flag)) {
    ne_add_request_header(request, "Destination", destination.c_str());
  } else {
    ne_print_request_header(request, "Destination", "%s://%s%s", ne_get_scheme(session),
                            ne_get_server_hostport(session), destination.c_str());
  }
  ne_add_request_header(request, "Overwrite", overwrite ? "T" : "F");
  // The file alone: a copy never reaches into a collection's members.
  if (copy) ne_add_request_header(request, "Depth", "0");
  int code = _RemapNetworkErrors(ne_request_dispatch(request), request);
  KOpRetrySuggest retry = OP_RETRY_NONE;
  std::shared_ptr<KEvent> event;
  if (code != 0) {
    const int status = ne_get_status(request)->code;
    if (status == 404 && missingIsDone) {
      event = KNotice::_CarryVariant(kRenameNotFoundBase, KTranslationErrno, 2, Origin(__LINE__, true),
                                     {KTranslationTypeNames[KTranslationErrno], "2", KWebDavUtils::ErrnoToString(2),
                                      source, destination});
      code = 0;
    } else {
      std::string text;
      const int number = _GetErrorDetails(code, request, session, text);
      event = HttpFailure(kRenameFailureBase, number, text, {source, destination}, __LINE__);
      PushError(copy ? "copy" : "rename", text, number, source + " to " + destination, status);
      retry = MapNeonErrorToRetrySuggestion(code, status);
    }
  }
  ne_request_destroy(request);
  ReleaseNeonSession(session, code != 0);
  return std::make_shared<KOpResult>(true, code, code == 0 ? OP_RETRY_NONE : retry, event);
}

// ---- collections

KOpResultCreateDirectory::Ptr KWebDavOpSession::CreateDirectory(SyncObjectInfo::Ptr) {
  const std::string localized = GetLocalizedPath(true);
  KOpRetrySuggest retry = OP_RETRY;
  int code = -1;
  bool alreadyExisted = false;
  std::shared_ptr<KEvent> event;
  ne_session* session = GetNeonSession();
  ne_request* request = ne_request_create(session, "MKCOL", localized.c_str());
  int outcome = _RemapNetworkErrors(tovrineon::ne_simple_request_without_request_detroyer(session, request), request);
  // An answer outside 2xx counts as -1, as for every other request.
  if (outcome == NE_ERROR && ne_get_status(request)->klass > 2) outcome = -1;
  bool mayExist = false;
  if (outcome != 0) {
    std::string text;
    const int number = _GetErrorDetails(outcome, request, session, text);
    event = HttpFailure(kCreateDirectoryBase, number, text, {localized}, __LINE__);
    const int status = ne_get_status(request)->code;
    PushError("create directory", text, number, localized, status);
    mayExist = status == 405;
    retry = MapNeonErrorToRetrySuggestion(outcome, status);
    code = outcome;
  } else {
    code = 0;
    retry = OP_RETRY_NONE;
  }
  ne_request_destroy(request);
  ReleaseNeonSession(session, outcome != 0);
  if (mayExist) {
    // 405 also answers MKCOL on a file: only a collection found there counts
    // as already existing.
    KOpResultGetAttribute::Ptr found =
        GetAttributes(NOT_FOUND_OK_OFF, DO_NOT_LOG_OFF, ATTRIBUTES_HASHES_OFF, INCLUDE_PROPS_OFF, COMPRESS_OFF);
    if (found->GetStatus() == 0 && found->GetSyncObjectInfo() &&
        found->GetSyncObjectInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      event = KNotice::_CarryVariant(kAlreadyExistsBase, KTranslationNone, kAlreadyExists, Origin(__LINE__, true),
                                     {localized});
      PushError("create directory", "It already exists!", -1, localized);
      code = 0;
      retry = OP_RETRY_NONE;
      alreadyExisted = true;
    }
  }
  return std::make_shared<KOpResultCreateDirectory>(true, code, retry, alreadyExisted, event);
}

KOpResultIsDirectoryWritable::Ptr KWebDavOpSession::IsDirectoryWritable() {
  return std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, true, nullptr);
}

KOpResult::Ptr KWebDavOpSession::MakeDirectoryWritable() {
  return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
}

// ---- attributes

KOpResult::Ptr KWebDavOpSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  const std::string localized = GetLocalizedPath(mSyncObjectInfo->GetType() == SYNCITEM_TYPE_DIRECTORY);
  if (!info) info = mSyncObjectInfo;
  const std::string body = KWebDavPropset::_GetPropsetAsXML(KWebDavPropset::PROPSET_MODE_BODY,
                                                            mask & ~SYNCPROP_LINK_TARGET, "", *info, localized);
  KOpRetrySuggest retry = OP_RETRY_NONE;
  std::shared_ptr<KEvent> event;
  std::vector<RefusedProperty> refused;
  int code = SendPropPatch(*this, localized, body, kSetAttributesBase, "set attributes", &event, &retry, &refused);
  // The server would not store some metadata entries (too large, a name it
  // keeps for itself): the update is all or nothing, so it goes again
  // without them, and what was left out is named.
  const SyncObjectInfo::Ptr kept =
      code != 0 && (mask & SYNCPROP_META) ? WithoutRefusedMetadata(*info, refused, localized) : nullptr;
  if (kept) {
    const std::string again = KWebDavPropset::_GetPropsetAsXML(KWebDavPropset::PROPSET_MODE_BODY,
                                                               mask & ~SYNCPROP_LINK_TARGET, "", *kept, localized);
    event.reset();
    retry = OP_RETRY_NONE;
    code = 0;
    // Nothing else to set (the update was of those entries alone): done.
    const std::string nothing = KWebDavPropset::_GetPropsetAsXML(KWebDavPropset::PROPSET_MODE_BODY, 0, "", *kept,
                                                                 localized);
    if (again != nothing) {
      code = SendPropPatch(*this, localized, again, kSetAttributesBase, "set attributes", &event, &retry);
    }
  }
  return std::make_shared<KOpResult>(true, code, retry, event);
}

// ---- links

KOpResult::Ptr KWebDavOpSession::CreateSoftLink(const std::string& target) { return CreateLink(false, target); }

KOpResult::Ptr KWebDavOpSession::CreateHardLink(const std::string& target) { return CreateLink(true, target); }

KOpResult::Ptr KWebDavOpSession::CreateLink(bool hard, const std::string& target) {
  const std::string localized = GetLocalizedPath(false);
  int code = -1;
  KOpRetrySuggest retry = OP_RETRY;
  std::shared_ptr<KEvent> event;
  // A plain server would store a hard link as an empty file.  Asking again
  // changes nothing: the refusal is final (the engine sends such a file as a
  // file of its own, GetHardLinksSupported).
  if (hard && !mSysInfo->IsStorageServer()) {
    event = KNotice::_CarryVariant(kLinkRefusalBase, KTranslationNone, kHardLinkRefused, Origin(__LINE__, true),
                                   {localized, target});
    return std::make_shared<KOpResult>(true, code, OP_RETRY_NEVER, event);
  }
  if (hard && target.find_first_of("\r\n") != std::string::npos) {
    // A line break would end the "FileLink" header and start another.
    const std::string text = "hard link target holds a line break";
    event = HttpFailure(kHardLinkBase, 0, text, {localized}, __LINE__);
    PushError("create hard link", text, 0, localized);
    return std::make_shared<KOpResult>(true, code, OP_RETRY_NEVER, event);
  }
  ne_session* session = GetNeonSession();
  ne_request* request = ne_request_create(session, "PUT", localized.c_str());
  std::string linkText;
  KWebDavUtils::GetLinkString(hard, target, linkText);
  if (hard) ne_add_request_header(request, "FileLink", linkText.c_str());
  std::string props = KWebDavPropset::_GetPropsetAsXML(KWebDavPropset::PROPSET_MODE_HEADER,
                                                       hard ? kHardLinkMask : kSoftLinkMask, linkText,
                                                       *mSyncObjectInfo, localized);
  // A plain server ignores "Properties": the link text then goes in a
  // PROPPATCH after the PUT, as do properties too long for the header.
  const bool plain = !mSysInfo->IsStorageServer();
  const bool propertiesFollow = !props.empty() && !_AddPropertiesHeader(request, props);
  ne_set_request_body_buffer(request, "", 0);
  code = _RemapNetworkErrors(ne_request_dispatch(request), request);
  if (code != 0) {
    std::string text;
    const int number = _GetErrorDetails(code, request, session, text);
    event = HttpFailure(hard ? kHardLinkBase : kSoftLinkBase, number, text, {localized}, __LINE__);
    PushError(hard ? "create hard link" : "create soft link", text, number, localized, ne_get_status(request)->code);
    retry = MapNeonErrorToRetrySuggestion(code, ne_get_status(request)->code);
  }
  ne_request_destroy(request);
  ReleaseNeonSession(session, code != 0);
  if (code == 0 && ((!hard && plain) || propertiesFollow)) {
    const std::string body = KWebDavPropset::_GetPropsetAsXML(
        KWebDavPropset::PROPSET_MODE_BODY, hard ? kHardLinkMask : kSoftLinkMask, linkText, *mSyncObjectInfo, localized);
    code = SendPropPatch(*this, localized, body, hard ? kHardLinkBase : kSoftLinkBase,
                         hard ? "create hard link" : "create soft link", &event, &retry);
  }
  return std::make_shared<KOpResult>(true, code, code == 0 ? OP_RETRY_NONE : retry, event);
}
