// PROPFIND: the request, the handling of each answer entry, the directory
// listing (depth 1) and the attribute fetch (depth 0), each following at
// most one redirect.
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

// Entry problems: a bad escape (offset 8), a name that is not UTF-8 (8), a
// name that is empty or not one member of the collection (8).
const long long kBadEscapeBase = 23000;
const long long kNarrowNameBase = 232000;
const long long kBadNameBase = 233000;
// An entry without properties, and an empty attribute answer (http 902).
const long long kAttributesBase = 17000;
const long long kNoPropsNumber = 902;
// A failed listing request.
const long long kListingBase = 9000;
// Redirects: none to follow (47), a second one (48).
const long long kRedirectBase = 48000;
const int kMissingRedirect = 47;
const int kTooManyRedirects = 48;
// neon's result for an answer that redirected.
const int kRedirected = 9;

KNoticeOrigin Origin(int line, bool engineeringOnly = false) {
  return KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line, engineeringOnly);
}

// Percent-unescapes `in`; false on a '%' without two hexadecimal digits.
// Unlike ne_path_unescape it keeps a "%00" as a NUL byte, so the name check
// can see it.
bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const char hi = in[i + 1], lo = in[i + 2];
    if (!isxdigit(static_cast<unsigned char>(hi)) || !isxdigit(static_cast<unsigned char>(lo))) return false;
    out += static_cast<char>(std::stoi(std::string{hi, lo}, nullptr, 16));
    i += 2;
  }
  return true;
}

// The path component of an href (a path, or an absolute URI).
std::string UriPath(const char* href) {
  if (!href) return std::string();
  if (href[0] == '/') return href;
  ne_uri uri = {};
  std::string path;
  if (ne_uri_parse(href, &uri) == 0 && uri.path) path = uri.path;
  ne_uri_free(&uri);
  return path;
}

// Whether `name` (unescaped, a collection's trailing '/' removed) is one
// member of the collection at `parent` (unescaped): the parent, then one
// non-empty component that is neither "." nor ".." and holds no NUL.
bool IsMemberOf(const std::string& name, std::string parent) {
  if (parent.empty() || parent.back() != '/') parent += '/';
  if (name.size() <= parent.size() || name.compare(0, parent.size(), parent) != 0) return false;
  const std::string rest = name.substr(parent.size());
  return rest != "." && rest != ".." && rest.find('/') == std::string::npos &&
         rest.find('\0') == std::string::npos;
}

void EntryNotice(long long base, int line, const KNotice::Fields& fields) {
  KNotice::_FireVariant(base, KTranslationNone, 8, Origin(line), fields);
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

// An entity tag as a weak comparison takes it: without the white space
// around it and a weak tag's "W/" (a stock Apache calls its file's tag weak
// while the file is less than a second old, and strong after that).
std::string WeakTag(const char* value) {
  if (!value) return std::string();
  std::string tag = value;
  const size_t first = tag.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  tag = tag.substr(first, tag.find_last_not_of(" \t\r\n") + 1 - first);
  if (tag.compare(0, 2, "W/") == 0) tag.erase(0, 2);
  return tag;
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
  // The collection's own entry comes first, then at most the bound's members.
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
    // a plain failure): the callers follow it or say why they cannot.
    const char* location = ne_get_response_header(request, "Location");
    state->SetRedirectPath(location ? UriPath(location) : std::string());
    result = kRedirected;
  }
  tovrineon::ne_propfind_destroy(handler);
  return result;
}

void KWebDavOpSession::_ReaddirPropsResultCallback(void* state, const KWebDavPropResultSet& entry) {
  _ReaddirCallbackImpl(state, entry.GetHref().c_str(), &entry, nullptr, nullptr);
}

void KWebDavOpSession::_ReaddirNoPropsCallback(void* state, const char* uri, const ne_status* status,
                                               const char* description) {
  _ReaddirCallbackImpl(state, uri, nullptr, status, description);
}

// ---- one answer entry

void KWebDavOpSession::_ReaddirCallbackImpl(void* userdata, const char* uri, const KWebDavPropResultSet* results,
                                            const ne_status* status, const char* description) {
  kassert_msg(userdata, "userdata");
  kassert_msg(!results != !status, "!results != !status");
  auto* state = static_cast<GetDirListingState*>(userdata);
  KWebDavOpSession* session = state->GetOpSession();
  const short component = kwebdav::EventComponent();
  const std::string& rootPath = state->GetRootDirPath();
  const bool first = state->GetFirst();
  const std::string uriPath = UriPath(uri);
  std::string entryPath;
  const bool escaped = Unescape(uriPath, entryPath);

  if (first && !state->IsGetAttributes()) {
    std::string ourPath;
    const bool match = escaped && Unescape(rootPath, ourPath) && ourPath == entryPath;
    if (!match) {
      const std::string detail = "self entry does not match: " + uriPath;
      KDEBUG_LOG(KDEBUG_V_Level, component, rootPath + " " + detail);
      kdesire_fail("pathsMatch", KASSERT_FILE, __LINE__, __func__, (rootPath + " " + detail).c_str());
    }
  }
  state->ResetFirst();

  if (!escaped) {
    EntryNotice(kBadEscapeBase, __LINE__, {rootPath, uriPath});
    PushError("PROPFIND", "URI with bad escape \"" + uriPath + "\"", 22, rootPath);
    KSyncError::_ReportLastError();
    entryPath.clear();
  }
  KDEBUG_LOG(KDEBUG_VVV_Level, component, "URL: " + uriPath);
  std::string name = entryPath;

  struct stat st;
  std::memset(&st, 0, sizeof st);
  std::string linkTarget;
  auto metaData = std::make_shared<MetaDataMap>();
  auto infoMap = std::make_shared<PropResultsState::InfoMap>();
  if (!results) {
    const std::string text = description ? description : "<no text>";
    state->GetNotice() = KNotice::_CarryVariant(kAttributesBase, KTranslationHttp, kNoPropsNumber, Origin(__LINE__),
                                                {KTranslationTypeNames[KTranslationHttp],
                                                 std::to_string(kNoPropsNumber), text, name});
    PushError("PROPFIND",
              "no props on item " + uriPath + " with status " + std::to_string(status->code) + " and description '" +
                  text + "'",
              22, rootPath);
    if (first) return;
  } else {
    KWebDavUtils::ResultSetGetStatStruct(results, st, linkTarget);
  }

  const bool collection = !uriPath.empty() && uriPath.back() == '/';
  SyncItemType type = SYNCITEM_TYPE_NOT_YET_KNOWN;
  if (collection) {
    if (!name.empty()) name.pop_back();
    type = SYNCITEM_TYPE_DIRECTORY;
  }
  std::string shortName;
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    shortName = name;
    if (!name.empty()) {
      KDEBUG_LOG(KDEBUG_V_Level, component, "Probable Error:  No slash found in URI from webdav server: " + uriPath);
    }
  } else {
    shortName = name.substr(slash + 1);
  }
  if (!first) {
    // A member must be exactly one component of the collection listed: a
    // hostile or broken server must not make us address "..", ".", another
    // folder's member or a name holding a separator.
    std::string parent;
    const bool member = !shortName.empty() && Unescape(state->GetRequestPath(), parent) && IsMemberOf(name, parent);
    if (!member) {
      EntryNotice(kBadNameBase, __LINE__, {rootPath, uriPath, name});
      return;
    }
  }

  const SyncObjectInfo::Ptr& own = session->GetSyncObjectInfo();
  const SyncObjectInfo::PathType kind = own->GetPathType();
  std::string path = own->GetPath();
  if (!first) path = session->mSysInfo->AppendPath(kind, path, shortName);

  SyncObjectProperties::Ptr props;
  if (state->GetIncludeProps() != 0 && results) {
    PropResultsState iteration(path, metaData, infoMap, MetaDataNamespace::_FromWebDav);
    SyncPropMask unstated = KWebDavUtils::ResultSetGetUnstated(results);
    if (!collection) {
      type = SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode));
    } else if ((st.st_mode & S_IFMT) != S_IFDIR) {
      KDEBUG_LOG(KDEBUG_V_Level, component,
                 "Warning:  Slash at end of URI, but not listed as a directory (Overridding): " + uriPath +
                     " Mode: " + std::to_string(st.st_mode));
      st.st_mode = S_IFDIR | 0777;
      unstated |= SYNCPROP_MODE;
      iteration.SetMetadataInconsistent();
    }
    const int res = results->Iterate(PropResultsState::_MetadataPropsetIterator, &iteration);
    kassert_msg(!res, "!res");
    if (session->mSysInfo->GetPropfindHashPropState() == INCLUDE_PROPS_UNKNOWN) {
      session->InitHashPropState(&st, results);
    }
    if ((st.st_mode & S_IFMT) == S_IFREG &&
        (results->GetValue(&KWebDavPropNames::_mUsedPropName) ||
         results->GetValue(&KWebDavPropNames::_mSha1HashPropName))) {
      // Only the storage server keeps these live properties of a file.
      session->mSysInfo->LearnStorageServer();
    }
    props = std::make_shared<SyncObjectProperties>(st, metaData, KWebDavUtils::ParsePropResultSetToHash(results));
    if (iteration.GetMetadataInconsistent()) props->SetMetaState(SYNCITEM_STATE_INCONSISTENT);
    props->SetUnstated(unstated);
    props->SetLinkTarget(linkTarget);
    long long children = -1;
    long long used = -1;
    KWebDavUtils::ResultSetGetChildren(results, children);
    KWebDavUtils::ResultSetGetUsed(results, used);
    props->SetChildren(children);
    props->SetUsed(used);
    boost::optional<std::string> change;
    KWebDavUtils::ResultSetGet(results, &KWebDavPropNames::_mCurrentChangePropName, change);
    props->SetCurrentChange(change);
    KWebDavUtils::ResultSetGet(results, &KWebDavPropNames::_mNextChangePropName, change);
    props->SetNextChange(change);
    KClientUsed clientUsed;
    KWebDavUtils::ResultSetGet(results, &KWebDavPropNames::_mClientUsedPropName, clientUsed);
    props->SetClientUsed(clientUsed);
    // The object fetched alone keeps its entity tag and its replacement
    // mark: the replacement of a file tells by them whether the file under
    // its name is the temporary it moved there (a move keeps both on a
    // stock server).  A listing's members keep neither.
    if (state->IsGetAttributes()) {
      props->SetEntityTag(WeakTag(results->GetValue(&KWebDavPropNames::_mETagPropName)));
      if (const char* mark = results->GetValue(&KWebDavPropNames::_mReplacementMarkPropName))
        props->SetReplacementMark(mark);
    }
  }
  kassert_msg(first || shortName.size(), "isRoot || kShortName.size()");
  auto info = std::make_shared<SyncObjectInfo>(type, kind, path, props);
  if (first) {
    state->SetRootObjectInfo(info);
  } else {
    state->GotChild(shortName, info);
  }
}

void KWebDavOpSession::InitHashPropState(const struct stat* st, const KWebDavPropResultSet* results) {
  std::lock_guard<std::mutex> lock(mSysInfo->GetPropfindHashPropStateMutex());
  if (mSysInfo->GetPropfindHashPropState() != INCLUDE_PROPS_UNKNOWN || (st->st_mode & S_IFMT) != S_IFREG) return;
  const int status = KWebDavUtils::PropResultSetHashStatus(results);
  if (status == 404) {
    mSysInfo->SetPropfindHashPropState(INCLUDE_PROPS_NO_HASH);
  } else if (status == 200) {
    mSysInfo->SetPropfindHashPropState(INCLUDE_PROPS_HASH);
  }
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
  if (code != 0) {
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

  SyncObjectInfo::Ptr info = state.GetRootObjectInfo();
  if (info) {
    code = 0;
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
  kassert_msg(result->GetSane(), "opRes->GetSane()");
  return result;
}
