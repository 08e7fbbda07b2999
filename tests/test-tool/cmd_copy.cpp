// One file through the file step (comparisons, resume, copy start, copy
// driver) with the engine's options:
//
//   copy [--remote] [--fail-patches N] [--fail-writes N[:AFTER]] [--call-delay-ms N] [--helpers N]
//        [--write-log FILE]
//        MASTER_ROOT SLAVE_ROOT PATH [ENGINE-OPTION...]
//
// The session is set up as for a run; the item of PATH gets both sides'
// attributes and goes through the file step once.  Printed: every event as
// "event CODE[ eng]: FIELD | FIELD" (the sync-log lines among them), then
// "action=A reason=R efficiency=E uploaded=U hash=H" (E "-" when the copy
// gave no figure; U the bytes sent to the slave; H the slave's recorded hash).
// --write-log writes every write reaching the slave as "OFFSET LENGTH KIND"
// (KIND put, multi or patch; a patch's LENGTH is the range it rebuilds),
// followed by " nohash" where the write asks the store not to hash the data.
// --remote puts the slave folder behind testsupport::RemoteOps, a remote
// store that applies delta patches; --fail-patches N makes its first N
// patches fail, --fail-writes N:AFTER the N plain or multi-range writes
// after the first AFTER (the write log still shows them), --call-delay-ms N
// makes each of its reads, writes, patches and hashes wait N ms first (a
// store across a network).  --helpers N starts
// N more threads that join a copy that goes on in parallel, as the engine's
// workers do; the tool returns once the copy is complete.
// Exit code: 0 the step succeeded, 1 skipped, 2 failed, 26/27 set-up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "EventPrinter.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "support/RemoteOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/copy/KSyncCopyState.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const char kUsage[] =
    "copy [--remote] [--fail-patches N] [--fail-writes N[:AFTER]] [--call-delay-ms N] [--helpers N] "
    "[--write-log FILE] MASTER_ROOT SLAVE_ROOT PATH [ENGINE-OPTION...]";


// What the slave receives: every write, and the bytes sent.
struct WriteLog {
  std::mutex mutex;
  std::unique_ptr<std::ofstream> file;
  uint64_t sent = 0;
  void Add(int64_t offset, int64_t length, const char* kind, uint64_t bytes, KFileOpSession::HashMode hashMode) {
    std::lock_guard<std::mutex> lock(mutex);
    sent += bytes;
    if (file)
      *file << offset << " " << length << " " << kind << (hashMode == KFileOpSession::HASH_MODE_NONE ? " nohash" : "")
            << "\n";
  }
};

class LoggedSession : public KDelegateOpSession {
 public:
  LoggedSession(KFileOpSession::Ptr wrapped, WriteLog& log) : KDelegateOpSession(std::move(wrapped)), mLog(log) {}
  KOpResult::Ptr PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                         const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                         Compress compress, HashMode hashMode, SeekZero seekZero) override {
    mLog.Add(offset, length, "put", static_cast<uint64_t>(length), hashMode);
    return KDelegateOpSession::PutFile(data, length, offset, truncate, chunkHash, info, totalSize, final, compress,
                                       hashMode, seekZero);
  }
  KOpResult::Ptr PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset, int64_t rangeLength,
                           Truncate truncate, const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                           Final final, Compress compress, HashMode hashMode, SeekZero seekZero) override {
    mLog.Add(offset, rangeLength, "patch", static_cast<uint64_t>(patchLength), hashMode);
    return KDelegateOpSession::PatchFile(patch, patchLength, offset, rangeLength, truncate, chunkHash, info,
                                         totalSize, final, compress, hashMode, seekZero);
  }
  KOpResult::Ptr MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset, int64_t rangeLength,
                              Truncate truncate, SyncObjectInfo::Ptr info, int64_t totalSize, Final final,
                              Compress compress, HashMode hashMode, SeekZero seekZero) override {
    for (const KOpPutExtent& e : extents)
      mLog.Add(e.GetOffset(), e.GetBufferLength(), "multi", static_cast<uint64_t>(e.GetBufferLength()), hashMode);
    return KDelegateOpSession::MultiPutFile(extents, startOffset, rangeLength, truncate, info, totalSize, final,
                                            compress, hashMode, seekZero);
  }

 private:
  WriteLog& mLog;
};

class LoggedOps : public KDelegateOps {
 public:
  LoggedOps(KFileOps::Ptr wrapped, WriteLog& log) : KDelegateOps(std::move(wrapped)), mLog(log) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr session = mWrapped->CreateSession(info);
    return session ? std::make_shared<LoggedSession>(session, mLog) : session;
  }

 private:
  WriteLog& mLog;
};

// The side's attributes: 1 found (in `out`), 0 absent, -1 failed.
int Attributes(Info& session, KFileOps& ops, const std::string& path, SyncObjectInfo::Ptr* out) {
  const SyncObjectInfo::Ptr probe =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, path);
  if (session.GetAttributes(ops, probe, out, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                            KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == -1)
    return -1;
  return *out && (*out)->GetType() != SYNCITEM_TYPE_INVALID ? 1 : 0;
}

}  // namespace

TESTTOOL_COMMAND(copy, kUsage) {
  std::vector<std::string> rest(args);
  WriteLog log;
  bool remote = false;
  int failPatches = 0;
  int failWrites = 0, failWritesAfter = 0;
  int callDelayMs = 0;
  int helpers = 0;
  for (;;) {
    if (!rest.empty() && rest[0] == "--remote") {
      remote = true;
      rest.erase(rest.begin());
      continue;
    }
    if (rest.size() < 2) break;
    if (rest[0] == "--fail-patches") {
      failPatches = std::atoi(rest[1].c_str());
    } else if (rest[0] == "--fail-writes") {
      failWrites = std::atoi(rest[1].c_str());
      const size_t colon = rest[1].find(':');
      if (colon != std::string::npos) failWritesAfter = std::atoi(rest[1].c_str() + colon + 1);
    } else if (rest[0] == "--call-delay-ms") {
      callDelayMs = std::atoi(rest[1].c_str());
    } else if (rest[0] == "--helpers") {
      helpers = std::atoi(rest[1].c_str());
    } else if (rest[0] == "--write-log") {
      log.file.reset(new std::ofstream(rest[1]));
    } else {
      break;
    }
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  if (rest.size() < 3 || (!remote && (failPatches || failWrites || callDelayMs)) || helpers < 0 || callDelayMs < 0)
    return testtool::Usage(kUsage);
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new testtool::EventPrinter, false);
  std::vector<std::string> engine{"--disable_ipc", "--master", rest[0], "--slave", rest[1]};
  engine.insert(engine.end(), rest.begin() + 3, rest.end());
  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult configured = testsupport::ConfigureEngine(*config, engine);
  if (configured.GetResultValue() == KConfigResult::kError) {
    std::cerr << "configuration: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 26;
  }
  KSyncStats stats(*config);
  KShutdownFnList shutdown;
  Info session(*config, stats, shutdown);
  session.InstallItemSteps();
  if (std::shared_ptr<KEvent> failure = session.Initialize()) {
    failure->Fire();
    return 27;
  }
  if (remote) {
    auto remoteOps = std::make_shared<testsupport::RemoteOps>(session.mSlaveFO);
    remoteOps->FailPatches(failPatches);
    remoteOps->FailWrites(failWrites, failWritesAfter);
    remoteOps->SetCallDelay(std::chrono::milliseconds(callDelayMs));
    session.mSlaveFO = remoteOps;
    // a remote slave keeps block signatures whenever sub-file updates are on
    if (config->GetSubfileActive() && !session.mSignatureCache) {
      KSourceCache cache(config->GetCachePath(), config->GetCachePathObsolete(), config->GetCacheVolume(),
                         config->GetRawMasterURL(), config->GetRawMasterObsoleteURL(), "");
      session.mSignatureCache = KSignatureCache::_GetInstance();
      session.mSignatureCache->SetConfig(cache.SubfileLocation(), cache.SubfileTempLocation(),
                                         cache.SubfileTempInfixParanoia(), config->GetRawMasterURL(), "");
    }
  }
  session.mSlaveFO = std::make_shared<LoggedOps>(session.mSlaveFO, log);
  if (session.mSlaveCache)
    session.mSlaveCache =
        S::Cache::_Create(session.mSlaveFO, static_cast<uint32_t>(std::max(config->GetThreadCount(), 0)));

  const std::string path = rest[2];
  const S::SyncItemPtr item = S::SyncItem::_Create(path, S::ZADAZAV_NOTES_OFF);
  SyncObjectInfo::Ptr master, slave;
  if (Attributes(session, *session.mMasterFO, path, &master) != 1 || master->GetType() != SYNCITEM_TYPE_FILE) {
    std::cerr << "copy: " << path << " is not a file on the master\n";
    return 2;
  }
  const int onSlave = Attributes(session, *session.mSlaveFO, path, &slave);
  if (onSlave == -1) return 2;
  item->SetType(SYNCITEM_TYPE_FILE, "");
  item->SetAction(S::ZADAZAV_ACTION_SYNC, "");
  item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, master, "");
  if (onSlave == 1)
    item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, slave, "");
  else
    item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");

  // Helpers take shares of a copy that goes on in parallel: they poll the
  // session's parallel copy queue under the work lock and continue the copy
  // at its front through the file step, as workers do.  The share that
  // finishes the copy gets its result; the others get "running".
  std::atomic<bool> stop{false};
  std::atomic<int> finished{S::ZADAZAV_SYNC_RUNNING};
  std::vector<std::thread> helperThreads;
  auto share = [&session, &finished](S::KProcessWorkState& state) {
    if (!session.mWork.mWaitCopy.empty()) {
      const std::shared_ptr<S::CopyFile::State> copy = session.mWork.mWaitCopy.front();
      copy->DequeueLocked();
      const S::SyncReturn r = session.ProcessSyncFileRelock(state, copy->GetItem(), copy);
      if (r != S::ZADAZAV_SYNC_RUNNING) finished = r;
      return;
    }
    state.Unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.Lock();
  };
  // as in a run once the listing is done and little work is left
  if (helpers > 0) session.CheckEnableParallelIntraFile();
  for (int i = 0; i < helpers; ++i)
    helperThreads.emplace_back([&] {
      S::KProcessWorkState state(session.mWork.mMutex);
      while (!stop) share(state);
    });
  S::SyncReturn result;
  {
    S::KProcessWorkState state(session.mWork.mMutex);
    result = session.ProcessSyncFileRelock(state, item, nullptr);
    // the calling thread keeps working until the last share completed the copy
    while (result == S::ZADAZAV_SYNC_RUNNING && finished == S::ZADAZAV_SYNC_RUNNING) share(state);
  }
  stop = true;
  for (std::thread& t : helperThreads) t.join();
  if (result == S::ZADAZAV_SYNC_RUNNING) result = static_cast<S::SyncReturn>(finished.load());
  const std::shared_ptr<KSyncReportItem>& report = item->GetReportItem();
  const KSyncReportItem::Attributes& attributes = report->GetAttributes();
  const auto efficiency = attributes.find("efficiency");
  const SyncObjectInfo::ConstPtr slaveNow = item->GetHasSlaveInfo() ? item->GetSlaveInfo() : nullptr;
  const std::string hash = slaveNow && slaveNow->GetProperties() ? slaveNow->GetProperties()->GetHash() : "";
  std::printf("action=%s reason=%s efficiency=%s uploaded=%llu hash=%s\n", ToKString(report->GetItemAction()).c_str(),
              ToKString(report->GetItemReason()).c_str(),
              efficiency == attributes.end() ? "-" : efficiency->second.c_str(),
              static_cast<unsigned long long>(log.sent), hash.empty() ? "-" : hash.c_str());
  if (log.file) log.file->flush();
  // the sync-log lines of this item
  std::ifstream syncLog(stats.GetSyncLogPath());
  for (std::string line; std::getline(syncLog, line);)
    if (line.find(path + ": ") != std::string::npos) std::printf("synclog %s\n", line.c_str());
  std::fflush(stdout);
  return result == S::ZADAZAV_SYNC_SUCCESS ? 0 : result == S::ZADAZAV_SYNC_SKIPPED ? 1 : 2;
}
