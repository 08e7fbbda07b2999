// The primitives of the session that change an endpoint's namespace for one
// object: create, test, make writable and remove a directory; remove a file
// or a link; create a symbolic or a hard link; rename; move a file over
// another, and copy one.  Each runs the retry
// frame of KSyncSessionFrame.h with a new endpoint session per attempt and
// reports its own failure (see the bases below); callers only branch on the
// status.
#include <cerrno>
#include <string>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/TovriException.h"
#include "platform/kassert.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/session/KSyncSessionFrame.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// Bases of the primitives' events: + 1 the failure that the endpoint did not
// describe, + 43 (engineering only) an empty object info.
const long long kCreateDirectoryBase = 50000;    // null object: one empty field; no fallback
const long long kIsDirectoryWritableBase = 54000;  // fallback: no field
const long long kMakeDirectoryWritableBase = 47000;
const long long kRemoveDirectoryBase = 46000;
const long long kRemoveFileBase = 53000;          // fallback: the path
const long long kRemoveFileNullBase = 152000;     // errno family: "errno", 22, text, ""
const long long kRemoveLinkBase = 25000;
const long long kSoftLinkNullBase = 115000;       // "", the link target
const long long kSoftLinkBase = 55000;            // "", ""
const long long kHardLinkBase = 199000;           // null: "", the existing path; fallback: "", ""
const long long kRenameBase = 34000;              // "", ""

// What a created (or already present) directory adds to the run's synced
// statistics, and the sync-log text it writes.
const KSyncStats::Count kDirectoryBytes = 4096;
const char kTargetDirectoryMissing[] = "Target directory missing";

// An attempt whose name the store took for another entry's: the caller is
// told which (or, where it asked for none, the failure is reported here, in
// NameTakenOf).
int32_t NameTaken(const KOpResult& result, kstring* taken) {
  *taken = result.GetNameTakenBy();
  return KSyncSession::KSyncSessionInfo::kNameTaken;
}

}  // namespace

int32_t Info::NameTakenOf(const SyncObjectInfo& info, const kstring& path, const kstring& taken, kstring* takenBy) {
  if (takenBy) {
    *takenBy = taken;
    return kNameTaken;
  }
  ReportNameTaken(path, taken, info.GetType());
  return -1;
}

// ------------------------------------------------------------ directories

int32_t Info::CreateDirectoryUnlocked(KFileOps& ops, const SyncObjectInfo::Ptr& info, kstring* takenBy) {
  if (!info) {
    ksyncframe::NullObject(kCreateDirectoryBase, __LINE__, {""});
    return -1;
  }
  bool existed = false;
  kstring taken;
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "create directory", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        const KOpResultCreateDirectory::Ptr result = session.CreateDirectory(nullptr);
        if (!result->GetNameTakenBy().empty()) return NameTaken(*result, &taken);
        const int32_t judged = ksyncframe::Judge(result, event, suggest);
        if (judged == 0 && result->DidDirectoryAlreadyExist()) existed = true;
        return judged;
      });
  if (status == kNameTaken) return NameTakenOf(*info, info->GetPath(), taken, takenBy);
  // No fallback: the caller reports every failure itself.
  ksyncframe::Report(held, status, 0, __LINE__, {});
  if (status != 0) return status;
  if (existed) return kDirectoryExisted;
  // Only a directory made here changed the slave: its bytes count now, the
  // directory itself once its step is complete (the caller marks it).
  mSyncStats->UpdateSyncedStats(0, 0, 0, kDirectoryBytes, 0, 0);
  KSyncStats::GetInstance()->LogSyncEvent(info->GetPath(), kTargetDirectoryMissing, "");
  return 0;
}

int32_t Info::IsDirectoryWritable(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncItemType* standing,
                                  kstring* takenBy) {
  kassert_msg(info, "obj");
  kstring taken;
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "check if directory is writable", held,
      [standing, &taken](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        const KOpResultIsDirectoryWritable::Ptr result = session.IsDirectoryWritable();
        if (!result->GetNameTakenBy().empty()) return NameTaken(*result, &taken);
        const int32_t judged = ksyncframe::Judge(result, event, suggest);
        if (judged != 0) return judged;
        if (result->GetNotFound()) return kDirectoryMissing;
        if (result->GetStandingType() != SYNCITEM_TYPE_INVALID) {
          if (standing) *standing = result->GetStandingType();
          return kNotADirectory;
        }
        return result->GetIsWritable() ? 1 : 0;
      });
  if (status == kNameTaken) return NameTakenOf(*info, info->GetPath(), taken, takenBy);
  ksyncframe::Report(held, status, kIsDirectoryWritableBase, __LINE__, {});
  return status;
}

int32_t Info::MakeDirectoryWritable(KFileOps& ops, const SyncObjectInfo::Ptr& info) {
  return ksyncframe::Plain(*this, ops, info, "make directory writable",
                           {kMakeDirectoryWritableBase, {""}, kMakeDirectoryWritableBase, {""}}, __LINE__,
                           [](KFileOpSession& session) { return session.MakeDirectoryWritable(); });
}

int32_t Info::RemoveDirectory(KFileOps& ops, const SyncObjectInfo::Ptr& info) {
  return ksyncframe::Plain(*this, ops, info, "remove directory",
                           {kRemoveDirectoryBase, {""}, kRemoveDirectoryBase, {""}}, __LINE__,
                           [](KFileOpSession& session) { return session.RemoveDirectory(); });
}

// ------------------------------------------------------------ files and links

int32_t Info::RemoveFile(KFileOps& ops, const SyncObjectInfo::Ptr& info) {
  if (!info) {
    KNotice::_FireVariant(kRemoveFileNullBase, KTranslationErrno, EINVAL, ksyncsession::Origin(__LINE__, true),
                          {"errno", std::to_string(EINVAL), Tovri::ErrnoToKString(EINVAL), ""});
    return -1;
  }
  const bool symlink = info->GetType() == SYNCITEM_TYPE_SYMLINK;
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "remove file", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        return ksyncframe::Judge(symlink ? session.RemoveLink() : session.RemoveFile(), event, suggest);
      });
  // The removed file's block signatures go with it; whether they could be
  // deleted does not change the removal's result.
  if (status == 0 && info->GetType() == SYNCITEM_TYPE_FILE && info->GetPathType() == SyncObjectInfo::PATH_RELATIVE &&
      mSignatureCache)
    mSignatureCache->Delete(info->GetPath());
  ksyncframe::Report(held, status, kRemoveFileBase, __LINE__, {info->GetPath()});
  return status;
}

int32_t Info::RemoveLink(KFileOps& ops, const SyncObjectInfo::Ptr& info) {
  if (!info) {
    ksyncframe::NullObject(kRemoveLinkBase, __LINE__, {""});
    return -1;
  }
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "remove link", held,
      [](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        return ksyncframe::Judge(session.RemoveLink(), event, suggest);
      });
  if ((held != nullptr) != (status < 0))
    kdesire_fail("(knotice != __null) == (rv < 0)", KASSERT_FILE, __LINE__, __func__, 0);
  ksyncframe::Report(held, status, kRemoveLinkBase, __LINE__, {""});
  return status;
}

int32_t Info::CreateSoftLink(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& target) {
  return ksyncframe::Plain(*this, ops, info, "create symlink", {kSoftLinkNullBase, {"", target}, kSoftLinkBase, {"", ""}},
                           __LINE__, [&](KFileOpSession& session) { return session.CreateSoftLink(target); });
}

int32_t Info::CreateHardLink(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& existing, bool* refused) {
  if (refused) *refused = false;
  return ksyncframe::Plain(*this, ops, info, "create hardlink", {kHardLinkBase, {"", existing}, kHardLinkBase, {"", ""}},
                           __LINE__, [&](KFileOpSession& session) {
                             KOpResult::Ptr result = session.CreateHardLink(existing);
                             if (refused) *refused = result->GetLinkRefused();
                             return result;
                           });
}

int32_t Info::RenameItem(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath) {
  kassert_msg(info, "obj");
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "rename item", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        return ksyncframe::Judge(session.Rename(newPath), event, suggest);
      });
  ksyncframe::Report(held, status, kRenameBase, __LINE__, {"", ""});
  return status;
}

int32_t Info::MoveFileOver(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath, bool flushLater,
                           const KFileOpSession::Ptr& through) {
  // made once: every file a run writes anew is moved
  static const ksyncframe::Reports kReports = {kRenameBase, {"", ""}, kRenameBase, {"", ""}};
  const auto move = [&](KFileOpSession& session) {
    return flushLater ? session.MoveFileOverUnflushed(newPath) : session.MoveFileOver(newPath);
  };
  if (!through) return ksyncframe::Plain(*this, ops, info, "move file", kReports, __LINE__, move);
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::RunThrough(
      *this, through, "move file", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        return ksyncframe::Judge(move(session), event, suggest);
      });
  ksyncframe::Report(held, status, kReports.fallbackBase, __LINE__, kReports.fallbackFields);
  return status;
}

int32_t Info::MoveFileToNewName(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath,
                                bool flushLater, const KFileOpSession::Ptr& through, kstring* takenBy) {
  kassert_msg(info, "obj");
  kstring taken;
  const auto attempt = [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
    const KOpResult::Ptr result = session.MoveFileToNewName(newPath, !flushLater);
    if (!result->GetNameTakenBy().empty()) return NameTaken(*result, &taken);
    return ksyncframe::Judge(result, event, suggest);
  };
  KOpResult::EventPtr held;
  const int32_t status = through ? ksyncframe::RunThrough(*this, through, "move file", held, attempt)
                                 : ksyncframe::Run(*this, ops, info, "move file", held, attempt);
  if (status == kNameTaken) return NameTakenOf(*info, newPath, taken, takenBy);
  ksyncframe::Report(held, status, kRenameBase, __LINE__, {"", ""});
  return status;
}

int32_t Info::FlushFolder(KFileOps& ops, const SyncObjectInfo::Ptr& dir) {
  return ksyncframe::Plain(*this, ops, dir, "flush folder", {kRenameBase, {"", ""}, kRenameBase, {"", ""}}, __LINE__,
                           [](KFileOpSession& session) { return session.FlushFolder(); });
}

int32_t Info::CopyFileOver(KFileOps& ops, const SyncObjectInfo::Ptr& info, const kstring& newPath) {
  // A copy that fails costs its caller a longer way, not the item: only the
  // storage's own event tells of it.
  return ksyncframe::Plain(*this, ops, info, "copy file", {kRenameBase, {"", ""}, 0, {}}, __LINE__,
                           [&](KFileOpSession& session) { return session.CopyFileOver(newPath); });
}
