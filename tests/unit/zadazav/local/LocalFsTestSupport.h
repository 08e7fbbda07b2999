// Helpers of the local back-end tests: a scratch tree, endpoints over it,
// sessions for its items, and what the operations reported.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/local/KLocalFileOps.h"

namespace localfstest {

// The dictionaries shipped beside the built programs.
inline void UseShippedConfig() { setenv("KAPPDIR", TOVRI_BIN_DIR, 0); }

inline std::shared_ptr<KSyncConfig> Config(std::vector<std::string> words = {}) {
  auto config = std::make_shared<KSyncConfig>();
  testsupport::ConfigureEngine(*config, words);
  return config;
}

using testsupport::ReadFile;
using testsupport::WriteFile;

inline struct stat Lstat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  return st;
}

inline bool Exists(const std::string& path) { return testsupport::PathExists(path); }

// A scratch directory with the tree root "root/" inside it (and room for
// "outside" objects next to the root); removed at the end.
class LocalTree : public ::testing::Test {
 protected:
  void SetUp() override {
    UseShippedConfig();
    testsupport::EventLog::_Get().Take();
    mScratchDir = std::make_unique<testsupport::ScratchDir>("localfs-test");
    mScratch = mScratchDir->Path();
    mRoot = mScratch + "/root/";
    ASSERT_EQ(0, ::mkdir(mRoot.c_str(), 0755));
    KSyncError::_ClearLog();
  }
  void TearDown() override { mScratchDir.reset(); }

  std::string At(const std::string& relative) const { return mRoot + relative; }

  std::shared_ptr<KLocalFileOps> Endpoint(std::vector<std::string> words = {},
                                          KFileOps::Copy copy = KFileOps::COPY_SLAVE) {
    mConfig = Config(std::move(words));
    return std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, copy, *mConfig);
  }

  static SyncObjectInfo::Ptr Item(SyncItemType type, const std::string& path) {
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path);
  }
  static SyncObjectInfo::Ptr Item(SyncItemType type, const std::string& path, const struct stat& st,
                                  MetaDataMapPtr metaData = MetaDataMapPtr()) {
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                            std::make_shared<SyncObjectProperties>(st, metaData, std::string()));
  }
  static struct stat Recorded(mode_t mode, int64_t size = 0, uid_t uid = static_cast<uid_t>(-1),
                              gid_t gid = static_cast<gid_t>(-1), time_t mtime = 0) {
    struct stat st = {};
    st.st_mode = mode;
    st.st_size = size;
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_mtime = mtime;
    return st;
  }

  std::shared_ptr<KLocalFileOpSession> Session(const std::shared_ptr<KLocalFileOps>& ops, SyncObjectInfo::Ptr info) {
    return std::dynamic_pointer_cast<KLocalFileOpSession>(ops->CreateSession(std::move(info)));
  }
  // A session for an existing item, with the attributes the back end reads.
  std::shared_ptr<KLocalFileOpSession> Examined(const std::shared_ptr<KLocalFileOps>& ops, const std::string& path) {
    auto probe = Session(ops, Item(SYNCITEM_TYPE_INVALID, path));
    KOpResultGetAttribute::Ptr got = probe->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                                          KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                                          KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
    EXPECT_TRUE(got->GetSuccess()) << path;
    return Session(ops, got->GetSyncObjectInfo());
  }

  static std::vector<testsupport::Fired> Notices() {
    return testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
  }
  static KSyncError::KErrorLog PopLog() {
    KSyncError::KErrorLog entry;
    KSyncError::_Pop(&entry);
    return entry;
  }

  std::unique_ptr<testsupport::ScratchDir> mScratchDir;
  std::string mScratch;  // the scratch directory's path
  std::string mRoot;
  std::shared_ptr<KSyncConfig> mConfig;
};

// The event's fields as one text, "|" between them.
inline std::string Fields(const std::shared_ptr<KEvent>& event) {
  std::string out;
  if (!event) return out;
  for (size_t i = 0; i < event->mFields.size(); ++i) out += (i ? "|" : "") + event->mFields[i].Text();
  return out;
}

inline long long Code(const KOpResult::Ptr& result) {
  return result->GetEvent() ? result->GetEvent()->mEventCode : -1;
}

// The error offset that the shipped "errno"/"local" dictionaries give an
// errno value.
inline int Offset(KTranslationType type, long long base, int err) {
  return KTranslationDictionary::_TranslateToKErrorCode(base, type, err);
}

// How far the user of AsUser reaches: only where the folders' modes let it,
// or also through folders closed to it (the scratch tree lies below $TMPDIR,
// which may be a folder private to root, as `mktemp -d` makes it): it keeps
// the right to search and read any folder (CAP_DAC_READ_SEARCH), and no
// other right of root's (changing owners, writing where the modes forbid).
enum class Reach { kByModes, kThroughClosedFolders };

// Runs `body` in a child process under the effective user and group
// `uid`/`gid` (the parent stays root); true when the body returned true.
inline bool AsUser(uid_t uid, gid_t gid, const std::function<bool()>& body, Reach reach = Reach::kByModes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setegid(gid) != 0 || ::seteuid(uid) != 0) ::_exit(3);
    if (reach == Reach::kThroughClosedFolders) {
      // The effective set is empty now; the permitted one is still root's.
      struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
      struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
      if (::syscall(SYS_capget, &header, data) != 0) ::_exit(4);
      for (auto& word : data) word.effective = 0;
      data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(4);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

}  // namespace localfstest
