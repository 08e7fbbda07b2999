// DELETE of a file, link or collection, and the reading of a multi-status
// answer: every failed member (424 "failed dependency" aside) adds its
// notice to one chain headed by the first, and the worst retry advice wins.
#include <neon/ne_207.h>
#include <neon/ne_request.h>
#include <neon/ne_string.h>
#include <neon/ne_uri.h>
#include <neon/ne_xml.h>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/KWebDavOpSession.h"

namespace {

// Deletion failures (http) of a file, a collection, a link.
const long long kDeleteFileBase = 223000;
const long long kDeleteDirectoryBase = 6000;
const long long kDeleteLinkBase = 8000;

std::shared_ptr<KEvent> DeleteNotice(long long base, const char* operation, int32_t code, const std::string& message,
                                     const std::string& path, int line) {
  KSyncError::_PushError(operation, message, -1, kwebdav::kModule, path, true);
  return KNotice::_CarryVariant(base, KTranslationHttp, code,
                                KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line),
                                {KTranslationTypeNames[KTranslationHttp], std::to_string(code), message, path});
}

}  // namespace

// The parse state of one DELETE: drives the request, reads a 207 body and
// condenses its failures.
class MultipartState {
 public:
  MultipartState(KWebDavOpSession* session, ne_request* request, const std::string& path,
                 const KWebDavOpSession::DeleteEventFn& eventFn)
      : mOpSession(session), mRequest(request), mXmlParser(ne_xml_create()), mRetrySuggestion(static_cast<KOpRetrySuggest>(0)),
        mPath(path), mEventFn(eventFn) {
    ne_uri base = {};
    ne_fill_server_uri(ne_get_session(request), &base);
    base.path = ne_strdup(mPath.c_str());
    mParser207 = ne_207_create(mXmlParser, &base, this);
    ne_uri_free(&base);
    ne_207_set_response_handlers(mParser207, _207StartResponse, _207EndResponse);
    ne_207_set_propstat_handlers(mParser207, _207StartPropstat, _207EndPropstat);
    ne_add_response_body_reader(request, ne_accept_207, ne_xml_parse_v, mXmlParser);
  }
  ~MultipartState() {
    ne_207_destroy(mParser207);
    ne_xml_destroy(mXmlParser);
  }
  MultipartState(const MultipartState&) = delete;
  MultipartState& operator=(const MultipartState&) = delete;

  // Runs the request; true when the removal failed.
  bool Do() {
    ne_session* session = ne_get_session(mRequest);
    int outcome = ne_request_dispatch(mRequest);
    if (outcome == NE_OK && ne_get_status(mRequest)->code == 207 && ne_xml_failed(mXmlParser)) {
      ne_set_error(session, "%s", ne_xml_get_error(mXmlParser));
      outcome = NE_ERROR;
    }
    outcome = KWebDavOpSession::_RemapNetworkErrors(outcome, mRequest);
    const int status = ne_get_status(mRequest)->code;
    if (outcome == 0) {
      if (mRetrySuggestion == 0) mRetrySuggestion = OP_RETRY_NONE;
    } else if (status == 404) {
      mRetrySuggestion = OP_RETRY_NONE;
    } else {
      std::string text;
      const int number = KWebDavOpSession::_GetErrorDetails(outcome, mRequest, session, text);
      std::shared_ptr<KEvent> event = mEventFn(number, text, mPath);
      if (mErrorEvent && event) event->AddChild(mErrorEvent);
      if (event) mErrorEvent = event;
      Raise(mOpSession->MapNeonErrorToRetrySuggestion(outcome, status));
    }
    return mRetrySuggestion != OP_RETRY_NONE;
  }
  KOpRetrySuggest GetRetrySuggestion() const { return mRetrySuggestion; }
  std::shared_ptr<KEvent> GetErrorEvent() const { return mErrorEvent; }

  static void* _207StartResponse(void* userdata, const ne_uri*) { return userdata; }
  static void* _207StartPropstat(void*, void*) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "Received call to _207StartPropstat");
    return nullptr;
  }
  static void _207EndPropstat(void*, void*, const ne_status*, const char*) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "Received call to _207EndPropstat");
  }
  static void _207EndResponse(void* userdata, void*, const ne_status* status, const char*) {
    auto* self = static_cast<MultipartState*>(userdata);
    if (!status || status->klass == 2 || status->code == 424) return;
    const KOpRetrySuggest retry = self->mOpSession->MapNeonErrorToRetrySuggestion(0, status->code);
    const char* reason = status->reason_phrase ? status->reason_phrase : "";
    if (retry > self->mRetrySuggestion) {
      self->mRetrySuggestion = retry;
      ne_set_error(ne_get_session(self->mRequest), "HTTP %d: %s for '%s'", status->code, reason,
                   self->mPath.c_str());
    }
    std::shared_ptr<KEvent> event = self->mEventFn(status->code, reason, self->mPath);
    if (!self->mErrorEvent) {
      self->mErrorEvent = event;
    } else if (event) {
      self->mErrorEvent->AddChild(event);
    }
  }

 private:
  void Raise(KOpRetrySuggest retry) {
    if (retry > mRetrySuggestion) mRetrySuggestion = retry;
  }

  KWebDavOpSession* mOpSession;
  ne_request* mRequest;
  ne_207_parser* mParser207;
  ne_xml_parser* mXmlParser;
  KOpRetrySuggest mRetrySuggestion;
  std::string mPath;
  KWebDavOpSession::DeleteEventFn mEventFn;
  std::shared_ptr<KEvent> mErrorEvent;
};

KOpResult::Ptr KWebDavOpSession::RemoveItem(bool isCollection, const DeleteEventFn& eventFn) {
  const std::string path = GetLocalizedPath(isCollection);
  ne_session* session = GetNeonSession();
  ne_request* request = ne_request_create(session, "DELETE", path.c_str());
  bool failed;
  KOpRetrySuggest retry;
  std::shared_ptr<KEvent> event;
  {
    MultipartState state(this, request, path, eventFn);
    failed = state.Do();
    retry = state.GetRetrySuggestion();
    event = state.GetErrorEvent();
  }
  ne_request_destroy(request);
  ReleaseNeonSession(session, failed);
  return std::make_shared<KOpResult>(true, failed ? 1 : 0, failed ? retry : OP_RETRY_NONE, event);
}

KOpResult::Ptr KWebDavOpSession::RemoveFile() { return RemoveItem(false, CreateDeleteFileKNotice); }
KOpResult::Ptr KWebDavOpSession::RemoveDirectory() { return RemoveItem(true, CreateDeleteDirectoryKNotice); }
KOpResult::Ptr KWebDavOpSession::RemoveLink() { return RemoveItem(false, CreateDeleteLinkKNotice); }

std::shared_ptr<KEvent> KWebDavOpSession::CreateDeleteFileKNotice(int32_t code, const std::string& message,
                                                                  const std::string& path) {
  return DeleteNotice(kDeleteFileBase, "delete file", code, message, path, __LINE__);
}

std::shared_ptr<KEvent> KWebDavOpSession::CreateDeleteDirectoryKNotice(int32_t code, const std::string& message,
                                                                       const std::string& path) {
  return DeleteNotice(kDeleteDirectoryBase, "delete directory", code, message, path, __LINE__);
}

std::shared_ptr<KEvent> KWebDavOpSession::CreateDeleteLinkKNotice(int32_t code, const std::string& message,
                                                                  const std::string& path) {
  return DeleteNotice(kDeleteLinkBase, "delete link", code, message, path, __LINE__);
}
