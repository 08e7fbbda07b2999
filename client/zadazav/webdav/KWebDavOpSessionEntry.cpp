// PROPFIND answer entries: each entry of a listing or an attribute fetch
// becomes the resource's own information or a member kept for the listing;
// members whose names cannot be taken are dropped with a notice and a
// warning (the run that misses them does not end as a success).  A
// listing whose answer does not name the collection asked for, or holds an
// entry that is neither that collection nor one of its members, hands on
// nothing.
#include <neon/ne_uri.h>

#include <cstring>
#include <mutex>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "platform/uri/KUriEscaping.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/webdav/GetDirListingState.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavPropNames.h"
#include "zadazav/webdav/KWebDavPropResultSet.h"
#include "zadazav/webdav/KWebDavUtils.h"
#include "zadazav/webdav/PropResultsState.h"

namespace {

// Entry problems: a bad escape (offset 8), a name that is not UTF-8 (8), a
// member's name that cannot be taken (8).
const long long kBadEscapeBase = 23000;
const long long kNarrowNameBase = 232000;
const long long kBadNameBase = 233000;
// An entry without properties (http 902).
const long long kAttributesBase = 17000;
const long long kNoPropsNumber = 902;

KNoticeOrigin Origin(int line) { return KNoticeOrigin(kwebdav::EventComponent(), kwebdav::kSourceFile, line, false); }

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

// Whether the paths (unescaped) name one collection: equal, but for a
// final "/" that one of them lacks.
bool SameCollection(std::string a, std::string b) {
  if (!a.empty() && a.back() == '/') a.pop_back();
  if (!b.empty() && b.back() == '/') b.pop_back();
  return a == b;
}

// Whether `path` holds a "." or ".." segment, which a server reads as a
// step to another path.
bool HasDotSegment(const std::string& path) {
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// What an answer entry is to the collection at `asked` (unescaped), by its
// href's path.
enum class EntryKind {
  kOwn,        // the collection itself
  kMember,     // one of its members
  kUnnamable,  // a member whose name cannot be taken (a bad escape, a NUL)
  kElsewhere,  // anything else: the parent, a sibling, a deeper name, "..",
               // "." or an escaped "/": the answer is about another collection
};

// `href` is the entry's path as sent, `entryPath` that path unescaped;
// `escaped` says whether it could be.  A member is the collection's path,
// then one non-empty component that is neither "." nor "..", a
// collection's final "/" aside.
EntryKind Classify(const std::string& asked, const std::string& href, const std::string& entryPath, bool escaped) {
  if (!escaped) return EntryKind::kUnnamable;
  // A server that decodes it reads another path than one that does not.
  if (href.find("%2F") != std::string::npos || href.find("%2f") != std::string::npos) return EntryKind::kElsewhere;
  if (SameCollection(asked, entryPath)) return EntryKind::kOwn;
  std::string parent = asked;
  if (parent.empty() || parent.back() != '/') parent += '/';
  std::string name = entryPath;
  if (!href.empty() && href.back() == '/' && !name.empty()) name.pop_back();
  if (name.size() <= parent.size() || name.compare(0, parent.size(), parent) != 0) return EntryKind::kElsewhere;
  const std::string rest = name.substr(parent.size());
  if (rest == "." || rest == ".." || rest.find('/') != std::string::npos) return EntryKind::kElsewhere;
  return rest.find('\0') == std::string::npos ? EntryKind::kMember : EntryKind::kUnnamable;
}

void EntryNotice(long long base, int line, const KNotice::Fields& fields) {
  KNotice::_FireVariant(base, KTranslationNone, 8, Origin(line), fields);
}

void PushError(const std::string& operation, const std::string& text, int64_t number, const std::string& path) {
  KSyncError::_PushError(operation, text, number, kwebdav::kModule, path, true);
}

// An entry whose name cannot be taken (`why` names it) in the answer for
// `path`: unless the caller asked for quiet, a warning line, and the run
// ends with warnings.  The thread's error entry stays as it was, so that
// it still tells a later failure of the folder.
void NameWarning(const GetDirListingState& state, const std::string& path, const std::string& why) {
  if (state.GetDoNotLog() != KFileOpSession::DO_NOT_LOG_OFF) return;
  KSyncError::KErrorLog earlier;
  KSyncError::_Pop(&earlier);
  KSyncError::_PushWarning("PROPFIND", why, 22, kwebdav::kModule, path, true);
  KSyncError::_ReportLastError();
  KSyncError::_Push(earlier);
  KSyncStats::GetInstance()->IncrementOtherWarnings();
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

// The path component of an href (a path, or an absolute URI).
std::string KWebDavOpSession::_HrefPath(const char* href) {
  if (!href) return std::string();
  if (href[0] == '/') return href;
  ne_uri uri = {};
  std::string path;
  if (ne_uri_parse(href, &uri) == 0 && uri.path) path = uri.path;
  ne_uri_free(&uri);
  return path;
}

bool KWebDavOpSession::_NamesRequested(const std::string& requested, const std::string& path) {
  std::string asked, named;
  if (KUtilities::PathNormalizeEscapes(requested, asked) != 0 || KUtilities::PathNormalizeEscapes(path, named) != 0)
    return false;
  // A server that decodes an escaped "/" reads another path than one that
  // does not; a "." or ".." that was escaped is still one once decoded.
  if (named.find("%2F") != std::string::npos || HasDotSegment(named)) return false;
  return SameCollection(asked, named);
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
  const std::string uriPath = _HrefPath(uri);
  std::string entryPath;
  const bool escaped = Unescape(uriPath, entryPath);

  // The requested resource's own entry: an attribute fetch's first.  A
  // listing's is the entry that names the collection asked for (as the
  // request or the redirect followed spells it), wherever the answer puts
  // it (the responses of a multi-status answer come in no set order), and
  // every other entry must be one of its members.  A server that read the path as another
  // collection answers with that one's entries: its parent's listing
  // names our collection among its members, a listing of ours may come
  // with entries of elsewhere.  One entry that is neither ours nor a
  // member makes the listing fail (GetDirectoryListing), as does an answer
  // without our own entry: taken for our collection, it would empty it.
  const bool first = state->GetFirst();
  state->ResetFirst();
  std::string asked;
  const EntryKind entryKind = Unescape(state->GetRequestPath(), asked)
                             ? Classify(asked, uriPath, entryPath, escaped)
                             : EntryKind::kElsewhere;
  bool self = first;
  if (!state->IsGetAttributes()) {
    if (entryKind == EntryKind::kElsewhere) {
      KDEBUG_LOG(KDEBUG_V_Level, component, rootPath + " answered with an entry of elsewhere: " + uriPath);
      state->SetForeignHref(uriPath.empty() ? std::string("(no href)") : uriPath);
      return;
    }
    self = entryKind == EntryKind::kOwn;
    // The own entry again says nothing new.
    if (self && state->GetSelfSeen()) return;
    if (self) state->SetSelfSeen();
  }

  if (!escaped) {
    EntryNotice(kBadEscapeBase, __LINE__, {rootPath, uriPath});
    NameWarning(*state, rootPath, "URI with bad escape \"" + uriPath + "\"");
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
    if (self) return;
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
  if (!self && entryKind != EntryKind::kMember) {
    // A member must be exactly one component of the collection listed: a
    // hostile or broken server must not make us address "..", ".", another
    // folder's member or a name holding a separator.
    EntryNotice(kBadNameBase, __LINE__, {rootPath, uriPath, name});
    // A listing's member left out (one with a bad escape is told above).
    if (escaped && !state->IsGetAttributes())
      NameWarning(*state, rootPath, "a member's name that cannot be taken \"" + uriPath + "\"");
    return;
  }

  const SyncObjectInfo::Ptr& own = session->GetSyncObjectInfo();
  const SyncObjectInfo::PathType kind = own->GetPathType();
  std::string path = own->GetPath();
  if (!self) path = session->mSysInfo->AppendPath(kind, path, shortName);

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
  kassert_msg(self || shortName.size(), "isRoot || kShortName.size()");
  auto info = std::make_shared<SyncObjectInfo>(type, kind, path, props);
  if (self) {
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
