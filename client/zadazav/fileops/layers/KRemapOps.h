// The remap layer: several master endpoints joined into one tree that the
// engine reads as a single master.  Each endpoint is mounted at a relative
// path of the joined tree (an entry; the empty path is the root).  The
// directories that lead to entries but belong to no endpoint are made up
// (synthetic), so that a walk from the root reaches every entry; where no
// endpoint is mounted at the root, Initialize puts a reject-all endpoint
// there.  Every session is read-only: changes through the joined tree are
// refused.
//
//   KRemapOps         the endpoint; the stack builder makes it for the master
//                     side of a multi-master run and adds the entries.
//   KRemapOpSysInfo   the endpoint's facts (those of the first entry in map
//                     order) and the entry map, which routes each path to
//                     the deepest entry that covers it.
//   KRemapOpSession   (KRemapOpSession.h) the session of one object.
//
// The entry map is ordered by the manifest path order (KManifest::PathLess):
// the entries of a subtree are contiguous and end with the subtree's root,
// the root entry is last.  Entry paths are relative, '/'-separated, canonical
// and never step outside the joined tree: AddEntry refuses anything else
// (event 290043).
//
// Threading: entries are added and Initialize runs on the set-up thread
// before any session exists; afterwards the map is only read, from any
// thread.  Every routing call builds its own PathInfo.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KManifest/manifest/KManifestPathLess.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"

class KRemapOpSysInfo : public KOpSysInfo, public std::enable_shared_from_this<KRemapOpSysInfo> {
 public:
  typedef std::shared_ptr<KRemapOpSysInfo> Ptr;

  // How much of a path the layer makes up.
  enum Synthetic : int32_t {
    SYNTHETIC_NONE = 0,     // served directly by its entry's endpoint
    SYNTHETIC_PARTIAL = 1,  // a directory of an endpoint below which entries lie; made up when missing
    SYNTHETIC_FULL = 2,     // in the reject-all root: always made up
  };
  // What GetPathInfo computes.
  enum Get : int32_t { GET_PATH_ONLY = 0, GET_SPECIAL_CHILDREN = 1 };

  struct PathEntry {
    std::string mPath;  // the relative path (a special child: its full relative path)
    KFileOps::Ptr mOps;
    Synthetic mSynthetic;
  };
  typedef std::map<std::string, PathEntry, KManifest::PathLess> RelativeMap;
  // Child name -> the entry below it.
  typedef std::map<std::string, PathEntry, KManifest::PathLess> SpecialChildren;

  // The routing of one path.
  struct PathInfo {
    RelativeMap::const_iterator mEntry;
    std::string mRelativePath;  // the covering entry's path
    KFileOps::Ptr mOps;
    Synthetic mSynthetic;
    std::string mUniquePath;  // the path inside the entry's endpoint
    std::shared_ptr<SpecialChildren> mSpecialChildren;  // null for GET_PATH_ONLY
  };

  // The supported-property bits every entry shares with the first.
  static constexpr int64_t _mPropertyMatch = 7;

  static Ptr _Create(std::shared_ptr<KSyncThrottle> throttle, KSynthesizeOpResult::FailureHook hook);

  // 0, or -1 with event 290043 and nothing stored.
  int AddEntry(const std::string& path, KFileOps::Ptr ops, Synthetic synthetic);
  // Initialises every entry in map order and adds the reject-all root where
  // none was given; 0, or the first failure.
  int Initialize(KFileOps& remap, KShutdownFnList& shutdownList);

  std::shared_ptr<PathInfo> GetPathInfo(const std::string& path, Get get) const;
  // Whether entries lie below `path` (`start` is its lower bound); their
  // first components into `out` when given.
  bool GetChildren(const std::string& path, RelativeMap::const_iterator start,
                   std::shared_ptr<SpecialChildren>* out) const;
  // The object with another relative path, sharing its properties; the object
  // itself when the path does not change.
  static SyncObjectInfo::Ptr _ChangePath(const SyncObjectInfo::Ptr& info, const std::string& path);

  // The facts of the first entry in map order.
  bool IsRemoteNetworkFileStore() const override;
  char GetSlashChar() const override;
  URLType GetType() const override;
  int64_t GetSupportedProps() const override;
  bool GetCanonicalPath(const std::string& path, std::string* out) const override;
  // The covering entry's paths, then those of the outermost real entry that
  // covers the path.
  bool GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const override;
  virtual bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length);

  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 KFileOps::FilterAction action, KFileOps::Copy copy, SyncObjectInfo::Ptr info);
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info);
  KOpResult::Ptr InitializeDirectory();

  const RelativeMap& GetEntries() const { return mRelativeMap; }
  const KSynthesizeOpResult::FailureHook& GetFailureFn() const { return mFailureFn; }

 private:
  KRemapOpSysInfo(std::shared_ptr<KSyncThrottle> throttle, KSynthesizeOpResult::FailureHook hook);
  const KOpSysInfo& First() const;

  RelativeMap mRelativeMap;
  RelativeMap::iterator mRootEntry;
  bool mHasRoot;
  KSynthesizeOpResult::FailureHook mFailureFn;
  KSynthesizeReadOnlyResult mSynthesize;
  std::shared_ptr<KSyncThrottle> mThrottle;
};

class KRemapOps : public KFileOps {
 public:
  KRemapOps(std::shared_ptr<KSyncThrottle> throttle, Copy copy, KSynthesizeOpResult::FailureHook hook);

  // 0, and this layer becomes the endpoint's parent; -1 when refused.  This
  // layer must be owned by a shared pointer.
  int AddEntry(const std::string& path, KFileOps::Ptr ops);

  int32_t Initialize(KShutdownFnList& shutdownList) override { return mSysInfo->Initialize(*this, shutdownList); }
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override { return mSysInfo->CreateSession(info); }
  KOpResult::Ptr InitializeDirectory() override { return mSysInfo->InitializeDirectory(); }
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override {
    return mSysInfo->FilterInfo(config, master, slave, action, copy, info);
  }
  bool GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) override {
    return mSysInfo->GetInexpensiveHash(info, length);
  }
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override {
    return ClientUsedUnknown(data, length, offset, truncate, totalSize, final);
  }

  const KRemapOpSysInfo::Ptr& GetRemapSysInfo() const { return mSysInfo; }

 private:
  KRemapOpSysInfo::Ptr mSysInfo;
};
