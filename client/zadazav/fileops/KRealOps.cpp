/*
 * Builds the directories leading down to an endpoint's root, one level per step, and holds path
 * helpers of the storage facts. InitializeDirectory cuts the root's path into ever longer prefixes
 * and opens a separate session for each; the offsets start and end carry the position from one
 * GetPartialPath call to the next. Two locals, status and suggest, gather the outcome for the
 * single return and begin as a failure, so a walk that stops without setting them still reports
 * one. The topmost directory is settled before the loop, because its attributes give the first
 * template.
 */
#include "zadazav/fileops/KRealOps.h"

#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/kassert.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/real");

// The endpoint's facts record a permanent error: 31000 + 40.
const long long kPermanentErrorBase = 31000;
const long long kPermanentError = 40;

void DebugLine(const std::string& text, int line) {
  if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gEventId)) {
    KFireDebugLine(KDEBUG_VVV_Level, gEventId, text, "KRealOps", line);
  }
}

// A directory object info of the walk: a full localized path, properties
// from the template.
SyncObjectInfo::Ptr DirectoryInfo(const std::string& path, const struct stat& st, const MetaDataMapPtr& metaData) {
  SyncObjectProperties::Ptr props = std::make_shared<SyncObjectProperties>(st, metaData, kstring());
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_LOCALIZED_FULL, path, props);
}

// The attributes of one directory of the walk; a missing one is no failure.
KOpResultGetAttribute::Ptr Examine(KFileOpSession& session) {
  // Properties are asked for because the walk takes its template from them: without them
  // GetStructStat would give a zeroed record and GetMetaData a null map.
  KOpResultGetAttribute::Ptr result =
      session.GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                            KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                            KFileOpSession::COMPRESS_OFF);
  kassert(result);
  return result;
}

}  // namespace

bool KRealOpSysInfo::GetCanonicalPath(const std::string& path, std::string* out) const {
  if (!out) return true;
  *out = LocalizePath(path, false, false);
  // LocalizePath has already taken one trailing slash char off, so this takes a further one; the
  // size test keeps a bare "/" from becoming empty.
  if (out->size() >= 2 && out->back() == GetSlashChar()) out->pop_back();
  return true;
}

bool KRealOpSysInfo::_SplitRootName(const std::string& root, char slash, size_t* start, size_t* length) {
  size_t end = root.size();
  while (end > 0 && root[end - 1] == slash) --end;
  // With nothing but slash chars end is 0 and end - 1 would wrap round to the largest size_t, so
  // the search is skipped and the length comes out 0. For "/srv/data//" end is 9, cut is 4, and
  // the name starts at 5 with length 4: "data".
  const size_t cut = end == 0 ? std::string::npos : root.rfind(slash, end - 1);
  *start = cut == std::string::npos ? 0 : cut + 1;
  *length = end - *start;
  return *length > 0 && root.compare(*start, *length, ".") != 0 && root.compare(*start, *length, "..") != 0;
}

KOpResult::Ptr KRealOps::InitializeDirectory() {
  std::shared_ptr<KRealOpSysInfo> sysInfo = std::dynamic_pointer_cast<KRealOpSysInfo>(GetSysInfo());
  kassert(sysInfo);

  int32_t status = -1;
  KOpRetrySuggest suggest = OP_RETRY_NEVER;
  const std::string root = sysInfo->LocalizePath("", false, true);
  int start = 0;
  int end = 0;
  const std::string top = sysInfo->GetPartialPath(root, start, end, true);
  start = end;

  // The template for new directories: the nearest ancestor that existed.
  struct stat templateStat;
  std::memset(&templateStat, 0, sizeof templateStat);
  MetaDataMapPtr templateMetaData;

  KFileOpSession::Ptr topSession = CreateSession(DirectoryInfo(top, templateStat, templateMetaData));
  KOpResultGetAttribute::Ptr topAttributes;
  bool walk = false;
  if (!topSession) {
    DebugLine("Unable to create session for initializing directory.", __LINE__);
  } else {
    topAttributes = Examine(*topSession);
    if (!topAttributes->GetNotFound()) {
      if (topAttributes->GetStatus() != 0) {
        status = topAttributes->GetStatus();
        DebugLine("getstatus failed", __LINE__);
        suggest = topAttributes->GetRetrySuggest();
      } else {
        walk = true;
      }
    } else {
      KOpResultCreateDirectory::Ptr created = topSession->CreateOneDirectory();
      kassert(created);
      if (created->GetStatus() != 0) {
        status = created->GetStatus();
        suggest = created->GetRetrySuggest();
        DebugLine("mkdir failed", __LINE__);
      } else {
        walk = true;
      }
    }
  }

  if (walk) {
    topAttributes->GetStructStat(templateStat);
    templateMetaData = topAttributes->GetMetaData();
    for (;;) {
      const std::string part = sysInfo->GetPartialPath(root, start, end, false);
      // The root ends in a slash char, so the last prefix is the root itself and stops the walk as
      // a success. For "/a/b/" searched from 1, the first part is "/a/" with end 3, which is
      // examined; the next is "/a/b/" with end 5, the full size.
      if (part.empty() || root.size() == static_cast<size_t>(end)) {
        status = 0;
        suggest = OP_RETRY_NONE;
        break;
      }
      start = end;
      KFileOpSession::Ptr session = CreateSession(DirectoryInfo(part, templateStat, templateMetaData));
      if (!session) {
        DebugLine("Unable to create session.  Path: " + part, __LINE__);
        break;
      }
      KOpResultGetAttribute::Ptr attributes = Examine(*session);
      if (attributes->GetStatus() != 0) {
        status = attributes->GetStatus();
        suggest = attributes->GetRetrySuggest();
        DebugLine("getAttributes failed", __LINE__);
        break;
      }
      if (!attributes->GetNotFound()) {
        attributes->GetStructStat(templateStat);
        templateMetaData = attributes->GetMetaData();
        continue;
      }
      // A creation does not change the template: a run of new directories
      // all take the nearest ancestor that existed before the walk.
      KOpResultCreateDirectory::Ptr created = session->CreateOneDirectory();
      kassert(created);
      if (created->GetStatus() != 0) {
        status = created->GetStatus();
        suggest = created->GetRetrySuggest();
        DebugLine("createdir failed", __LINE__);
        break;
      }
    }
  }

  KOpSysInfo::Ptr facts = GetSysInfo();
  // A recorded permanent error changes only the advice: the status stays as the walk left it, even
  // when it is 0.
  if (facts->GetPermanentErrorOccurred()) {
    KNotice::_FireVariant(kPermanentErrorBase, KTranslationNone, kPermanentError,
                          KNoticeOrigin(gEventId, "KRealOps", __LINE__, true),
                          {facts->IsRemoteNetworkFileStore() ? "1" : "0",
                           std::to_string(static_cast<int>(facts->GetType()))});
    suggest = OP_RETRY_NEVER;
  }
  // The result is complete even for a failed walk and has no event, so GetSuccess depends on the
  // status alone.
  return std::make_shared<KOpResult>(true, status, suggest);
}
