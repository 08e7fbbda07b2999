// PROPFIND: the request, the directory listing (depth 1) and the attribute
// fetch (depth 0), each following at most one redirect, and only to the
// path asked for written otherwise (the Location resolved against the
// request, then compared as RFC 3986 allows): a redirect to another path
// is an answer about another resource.  Each answer entry is handled in
// KWebDavOpSessionEntry.cpp.
#include <neon/ne_redirect.h>
#include <neon/ne_request.h>
#include <neon/ne_uri.h>

#include <cstring>
#include <mutex>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/webdav/GetDirListingState.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavPropNames.h"
#include "zadazav/webdav/KWebDavPropResultSet.h"
#include "zadazav/webdav/KWebDavUtils.h"
#include "zadazav/webdav/PropResultsState.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"
#include "zadazav/webdav/neon/KNeonPropfind.h"

namespace {

// An empty attribute answer (http 902).
const long long kAttributesBase = 17000;
const long long kNoPropsNumber = 902;
// A failed listing request.
const long long kListingBase = 9000;
// A listing or fetch that failed beyond its request: a redirect, none to
// follow (47) or a second one (48); an answer about another collection or
// resource: a redirect to another path, or a listing without the
// collection's own entry or with an entry that is neither it nor one of its
// members (49).
const long long kRedirectBase = 48000;
const int kMissingRedirect = 47;
const int kTooManyRedirects = 48;
const int kForeignAnswer = 49;
// neon's result for an answer that redirected.
const int kRedirected = 9;

KNoticeOrigin Origin(int line, bool engineeringOnly = false) {
  return KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line, engineeringOnly);
}

void PushError(const std::string& operation, const std::string& text, int64_t number, const std::string& path) {
  KSyncError::_PushError(operation, text, number, kwebdav::kModule, path, true);
}

// The error text of a failed PROPFIND, naming the HTTP status of a refusing
// answer when the library's text does not (a rejected password says only
// that authentication failed).
std::string WithStatus(std::string text, int status) {
  if (status >= 300 && text.find(std::to_string(status)) == std::string::npos)
    text += (text.empty() ? "HTTP " : " (HTTP ") + std::to_string(status) + (text.empty() ? "" : ")");
  return text;
}

// Why a listing with more members than the bound is refused.
std::string TooManyMembers(uint64_t max) {
  return "the collection holds more than " + std::to_string(max) + " entries (max_listing_entries)";
}

// Why an answer reached through a redirect to `target` is not taken.
std::string RedirectedElsewhere(const std::string& what, const std::string& target) {
  return "the server redirected the request to another " + what + " (" + target + ")";
}

// An answer about another collection or resource than `path`, for `why`:
// a debug line, and unless `log` is off notice 48049 (returned) and the
// error of `operation` pushed.
std::shared_ptr<KEvent> ForeignAnswer(const std::string& operation, const std::string& path, const std::string& why,
                                      bool log, int line) {
  KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), path + ": " + why);
  if (!log) return nullptr;
  std::shared_ptr<KEvent> event =
      KNotice::_CarryVariant(kRedirectBase, KTranslationNone, kForeignAnswer, Origin(line), {path});
  PushError(operation, why, -1, path);
  return event;
}

}  // namespace

// ---- the request

int KWebDavOpSession::Propfind(ne_session* session, const std::string& path, GetDirListingState* state, int depth,
                               Compress compress) {
  kassert(state);
  ne_redirect_register(session);
  state->SetRequestPath(path);
  tovrineon::PropfindHandler* handler = tovrineon::ne_propfind_create(session, path.c_str(), depth);
  tovrineon::ne_propfind_set_response_no_props(handler, _ReaddirNoPropsCallback, state);
  tovrineon::ne_propfind_set_compressed(handler, mSysInfo->GetShouldCompressPropfind() && compress == COMPRESS_ON);
  // The collection's own entry and at most the bound's members.
  const uint64_t maxChildren = state->IsGetAttributes() ? 0 : state->GetMaxChildren();
  if (maxChildren != 0) tovrineon::ne_propfind_set_max_entries(handler, maxChildren + 1, TooManyMembers(maxChildren));
  const bool hashes = state->GetIncludeHashes() != 0 &&
                      mSysInfo->GetPropfindHashPropState() != INCLUDE_PROPS_NO_HASH;
  int result;
  if (state->GetIncludeProps() != 0) {
    result = tovrineon::ne_propfind_allprop_named(
        handler, hashes ? KWebDavPropNames::_mPropfindHashUsedProps : KWebDavPropNames::_mPropfindUsedProp,
        _ReaddirPropsResultCallback, state);
  } else {
    result = tovrineon::ne_propfind_named(handler, KWebDavPropNames::_mPropfindTypeOnlyProps,
                                          _ReaddirPropsResultCallback, state);
  }
  ne_request* request = tovrineon::ne_propfind_get_request(handler);
  const int status = request ? ne_get_status(request)->code : 0;
  state->SetCode(status);
  state->SetRefused(tovrineon::ne_propfind_refused(handler));
  state->SetAnswered(tovrineon::ne_propfind_answered(handler));
  state->SetRedirectPath(std::string());
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    // A redirect, also one without a usable target (which neon reports as
    // a plain failure): the callers follow it or say why they cannot.  The
    // Location is resolved here: ne_redirect_location merges a relative
    // one without removing its dot segments.
    state->SetRedirectPath(_RedirectTarget(path, ne_get_response_header(request, "Location")));
    result = kRedirected;
  }
  tovrineon::ne_propfind_destroy(handler);
  return result;
}

std::string KWebDavOpSession::_RedirectTarget(const std::string& requestPath, const char* location) {
  if (!location || !*location) return std::string();
  ne_uri reference = {};
  std::string target;
  if (ne_uri_parse(location, &reference) == 0 && reference.path) {
    // The path and query of the result depend on the base's path alone:
    // its scheme and server stand in for the request's, which are not kept.
    ne_uri base = {};
    base.scheme = const_cast<char*>("http");
    base.host = const_cast<char*>("server");
    base.path = const_cast<char*>(requestPath.c_str());
    ne_uri resolved = {};
    ne_uri_resolve(&base, &reference, &resolved);
    if (resolved.path) target = resolved.path;
    // An http URL's empty path is "/".
    if (target.empty() && resolved.host) target = "/";
    if (resolved.query) target += std::string("?") + resolved.query;
    ne_uri_free(&resolved);
  }
  ne_uri_free(&reference);
  return target;
}

// ---- listing and attributes

KOpResultGetDirectoryListing::Ptr KWebDavOpSession::GetDirectoryListing(ListingCallback callback,
                                                                        NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                                        AttributesHashes hashes,
                                                                        IncludeProps includeProps, Compress compress) {
  const std::string localized = GetLocalizedPath(true);
  std::string requestPath = localized;
  GetDirListingState::Callback forward;
  if (callback) forward = [callback](const std::string& name, SyncObjectInfo::Ptr info) { callback(name, info); };
  GetDirListingState state(localized, forward, this, notFoundOk, doNotLog, hashes, includeProps);
  state.SetMaxChildren(mSysInfo->GetMaxListingEntries());
  ne_session* session = GetNeonSession();
  const bool log = doNotLog == DO_NOT_LOG_OFF;
  std::shared_ptr<KEvent> event;
  int code = 0;
  std::string redirectedTo;  // a redirect's target that is not this collection
  for (int requests = 0; requests < 2; ++requests) {
    code = Propfind(session, requestPath, &state, 1, compress);
    if (code == 0) break;
    state.DropChildren();
    if (code == kRedirected) {
      const std::string target = requests == 0 ? state.GetRedirectPath() : std::string();
      if (requests == 1 || target.empty()) {
        const bool tooMany = requests == 1;
        if (log) {
          event = KNotice::_CarryVariant(kRedirectBase, KTranslationNone,
                                         tooMany ? kTooManyRedirects : kMissingRedirect, Origin(__LINE__),
                                         {localized});
          PushError("directory listing", tooMany ? "too many redirects" : "missing redirect URI", -1, localized);
        }
        break;
      }
      // Another path is another collection, whatever the server holds
      // there: its members are no members of ours.
      if (!_NamesRequested(localized, target)) {
        redirectedTo = target;
        break;
      }
      requestPath = target;
      continue;
    }
    if (log) {
      std::string text;
      const int number = _GetErrorDetails(code, nullptr, session, text);
      text = WithStatus(text, state.GetCode());
      event = KNotice::_CarryVariant(kListingBase, KTranslationHttp, number, Origin(__LINE__),
                                     {KTranslationTypeNames[KTranslationHttp], std::to_string(number), text,
                                      localized});
      PushError("directory listing", text, number, localized);
    }
    break;
  }
  bool notFound = false;
  KOpRetrySuggest retry = OP_RETRY_NONE;
  // Why the answer is not about the collection asked for: a redirect to
  // another path (named), or an answer that holds an entry of elsewhere
  // (named) or none naming the collection.  Asking again gets the same
  // answer.
  std::string why;
  if (!redirectedTo.empty()) {
    why = RedirectedElsewhere("collection", redirectedTo);
  } else if (code == 0 && !state.GetForeignHref().empty()) {
    why = "the server answered with the entries of another collection (" + state.GetForeignHref() + ")";
  } else if (code == 0 && !state.GetSelfSeen()) {
    why = "the server answered without the collection's own entry";
  }
  if (!why.empty()) {
    code = -1;
    retry = OP_RETRY_NEVER;
    event = ForeignAnswer("directory listing", localized, why, log, __LINE__);
  } else if (code != 0) {
    const int status = state.GetCode();
    if (notFoundOk == NOT_FOUND_OK_ON && (status == 404 || status == 400)) {
      code = 0;
      notFound = true;
    } else if (state.GetRefused()) {
      retry = RefusalRetrySuggestion();
    } else {
      retry = MapNeonErrorToRetrySuggestion(state.GetAnswered() ? -1 : code, status);
    }
  }
  ReleaseNeonSession(session, code != 0);
  // Only an accepted answer's members reach the caller.
  if (code == 0) state.HandChildren();
  auto result = std::make_shared<KOpResultGetDirectoryListing>(true, code, code == 0 ? OP_RETRY_NONE : retry, event);
  if (code == 0 && notFound) result->SetNotFound();
  return result;
}

KOpResultGetAttribute::Ptr KWebDavOpSession::GetAttributes(NotFoundOk notFoundOk, DoNotLog doNotLog,
                                                           AttributesHashes hashes, IncludeProps includeProps,
                                                           Compress compress) {
  const std::string localized = GetLocalizedPath(mSyncObjectInfo->GetType() == SYNCITEM_TYPE_DIRECTORY);
  std::string requestPath = localized;
  GetDirListingState state("", GetDirListingState::Callback(), this, notFoundOk, doNotLog, hashes, includeProps);
  ne_session* session = GetNeonSession();
  const bool log = doNotLog == DO_NOT_LOG_OFF;
  std::shared_ptr<KEvent> event;
  int code = -1;
  KOpRetrySuggest retry = OP_RETRY;
  bool failedRequest = false;
  int failedOutcome = 0;  // the library's result of the request that failed
  bool allowedAbsence = false;  // it failed for a missing object the caller allows
  bool done = false;
  int requests = 0;
  std::string redirectedTo;  // a redirect's target that is not this resource
  auto redirectFailure = [&](bool tooMany, int line) {
    if (!log) return;
    event = KNotice::_CarryVariant(kRedirectBase, KTranslationNone, tooMany ? kTooManyRedirects : kMissingRedirect,
                                   Origin(line), {localized});
    PushError("get attributes", tooMany ? "too many redirects" : "missing redirect URI", -1, localized);
  };
  while (!done && requests < 2) {
    const int outcome = Propfind(session, requestPath, &state, 0, compress);
    ++requests;
    if (outcome == 0) {
      done = true;
    } else if (outcome == kRedirected) {
      if (requests == 1) {
        const std::string target = state.GetRedirectPath();
        if (target.empty()) {
          redirectFailure(false, __LINE__);
          done = true;
        } else if (!_NamesRequested(localized, target)) {
          // Another path's attributes are no attributes of this object.
          redirectedTo = target;
          done = true;
        } else {
          requestPath = target;
        }
      }
    } else {
      // A missing object the caller allows is no failure, and is not said
      // (as the local back end says nothing of a file it may miss): a first
      // backup into a new collection would otherwise begin with an error
      // line about the collection it is about to make.
      allowedAbsence = notFoundOk == NOT_FOUND_OK_ON && (state.GetCode() == 404 || state.GetCode() == 400);
      if (log && !allowedAbsence) {
        std::string text;
        const int number = _GetErrorDetails(outcome, nullptr, session, text);
        text = WithStatus(text, state.GetCode());
        event = KNotice::_CarryVariant(kAttributesBase, KTranslationHttp, number, Origin(__LINE__),
                                       {KTranslationTypeNames[KTranslationHttp], std::to_string(number), text,
                                        localized});
        PushError("get attributes", text, number, localized);
      }
      failedRequest = true;
      failedOutcome = outcome;
      done = true;
    }
  }
  if (!done) redirectFailure(true, __LINE__);

  SyncObjectInfo::Ptr info = redirectedTo.empty() ? state.GetRootObjectInfo() : nullptr;
  if (info) {
    code = 0;
  } else if (!redirectedTo.empty()) {
    event = ForeignAnswer("get attributes", localized, RedirectedElsewhere("resource", redirectedTo), log, __LINE__);
    retry = OP_RETRY_NEVER;
  } else {
    event = state.GetNotice();
    if (!log && event) {
      event.reset();
    } else if (log && !event && !allowedAbsence) {
      event = KNotice::_CarryVariant(kAttributesBase, KTranslationHttp, kNoPropsNumber, Origin(__LINE__),
                                     {KTranslationTypeNames[KTranslationHttp], std::to_string(kNoPropsNumber),
                                      localized, ""});
      PushError("get attributes", "attributes empty", -1, localized);
    }
    code = -1;
  }
  bool notFound = false;
  const int status = state.GetCode();
  if (code == 0) {
    retry = OP_RETRY_NONE;
  } else if (failedRequest) {
    if (allowedAbsence) {
      code = 0;
      retry = OP_RETRY_NEVER;
      notFound = true;
      event.reset();
    } else if (state.GetRefused()) {
      retry = RefusalRetrySuggestion();
    } else {
      retry = MapNeonErrorToRetrySuggestion(state.GetAnswered() ? -1 : failedOutcome, status);
    }
  }
  ReleaseNeonSession(session, code != 0);
  auto result = std::make_shared<KOpResultGetAttribute>(true, code, retry, info, event);
  if (notFound) result->SetNotFound();
  if (!redirectedTo.empty()) result->SetAnswerIsForeign();
  kassert_msg(result->GetSane(), "opRes->GetSane()");
  return result;
}
