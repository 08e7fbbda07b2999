// The session's retried primitives from the shell: one primitive call on a
// local root or on a scripted endpoint, with the events it fires.
//
//   primitive [--local ROOT | --script STEPS] [--null] [--sigroot DIR]
//             [--shutdown-after SECONDS[:STATE]] OP ARGS... -- ENGINE-ARGS
//   primitive bench --local ROOT --calls N -- ENGINE-ARGS
//
// OP: get-attributes PATH | change-attributes PATH MASK MODE | create-dir PATH
//     | is-writable PATH | make-writable PATH | remove-dir PATH | remove-file PATH
//     | remove-link PATH | symlink PATH TARGET | hardlink PATH EXISTING
//     | rename PATH NEW | hash PATH [LENGTH] [--client-used] | paths ITEM SIZE
//
// --script answers the successive attempts (one endpoint session each):
// ok, fail:S (suggestion S, carrying an event of the primitive's family:
// base + 1, fields PATH and "scripted failure"), bare:S (no event),
// nosession; X*N repeats.  Without --local the scripted back end of the
// tests stands behind it.  --null passes an empty object info.
// --shutdown-after requests a shutdown (state 1 by default) from another
// thread.  The engine arguments default --master and --slave to ROOT (or ".").
//
// Output: retry debug lines (level v of "sync/session" is on) as their text;
// every other event as "event CODE[ eng]: FIELD | FIELD"; then the op's own
// lines (hash=, client_used=VERSION,BLOCK,USED, changed_bytes=N; for paths
// signature_path=, change_list_path=, subfile_patching=, want_parallel=);
// last "status=N calls=N seconds=S", calls counting the session operations.
//
// bench prints overhead_ns=N: the per-call cost of GetAttributes through the
// frame minus that of the bare session call, on ROOT itself.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/FaultOps.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;

const char kUsage[] =
    "primitive [--local ROOT | --script STEPS] [--null] [--sigroot DIR] [--shutdown-after SECONDS[:STATE]] "
    "OP ARGS... -- ENGINE-ARGS  |  primitive bench --local ROOT --calls N -- ENGINE-ARGS";

// The family of each operation's failure events, the number of its
// arguments and the session operations its primitive calls.
using testsupport::FaultOp;
struct OpSpec {
  long long base;
  size_t minArgs, maxArgs;
  SyncItemType type;  // of the object when there is nothing on disk
  std::vector<FaultOp> calls;
};
const std::map<std::string, OpSpec>& Ops() {
  static const std::map<std::string, OpSpec> ops = {
      {"get-attributes", {197000, 1, 1, SYNCITEM_TYPE_FILE, {FaultOp::GetAttributes}}},
      {"change-attributes", {27000, 3, 3, SYNCITEM_TYPE_FILE, {FaultOp::SetAttributes}}},
      {"create-dir", {50000, 1, 1, SYNCITEM_TYPE_DIRECTORY, {FaultOp::CreateDirectory}}},
      {"is-writable", {54000, 1, 1, SYNCITEM_TYPE_DIRECTORY, {FaultOp::IsDirectoryWritable}}},
      {"make-writable", {47000, 1, 1, SYNCITEM_TYPE_DIRECTORY, {FaultOp::MakeDirectoryWritable}}},
      {"remove-dir", {46000, 1, 1, SYNCITEM_TYPE_DIRECTORY, {FaultOp::RemoveDirectory}}},
      {"remove-file", {53000, 1, 1, SYNCITEM_TYPE_FILE, {FaultOp::RemoveFile, FaultOp::RemoveLink}}},
      {"remove-link", {25000, 1, 1, SYNCITEM_TYPE_SYMLINK, {FaultOp::RemoveLink}}},
      {"symlink", {55000, 2, 2, SYNCITEM_TYPE_SYMLINK, {FaultOp::CreateSoftLink}}},
      {"hardlink", {199000, 2, 2, SYNCITEM_TYPE_FILE, {FaultOp::CreateHardLink}}},
      {"rename", {34000, 2, 2, SYNCITEM_TYPE_FILE, {FaultOp::Rename}}},
      {"hash", {33000, 1, 3, SYNCITEM_TYPE_FILE, {FaultOp::HashFile}}},
      {"paths", {0, 2, 2, SYNCITEM_TYPE_FILE, {}}},
  };
  return ops;
}

// The session operations invoked through `ops`.
int SessionCalls(const testsupport::FaultOps& ops) {
  int calls = 0;
  for (int op = static_cast<int>(FaultOp::CreateSoftLink); op < static_cast<int>(FaultOp::CreateSession); ++op)
    calls += ops.Calls(static_cast<FaultOp>(op));
  return calls;
}

// Prints the retry lines (the session's debug lines) as their text and
// every other event as "event CODE[ eng]: FIELD | FIELD".
void Print(const std::vector<testsupport::Fired>& fired) {
  for (const testsupport::Fired& f : fired) {
    std::string line;
    if (f.code >= 0 && f.code <= 2) {
      if (f.Value(KEvent::kComponent) != "sync/session" || f.fields.empty()) continue;
      line = f.fields[0];
    } else {
      line = "event " + std::to_string(f.code) + (f.Value(KEvent::kEngineeringOnly) == "true" ? " eng" : "") + ":";
      for (size_t i = 0; i < f.fields.size(); ++i) line += (i == 0 ? " " : " | ") + f.fields[i];
    }
    std::printf("%s\n", line.c_str());
  }
}

struct Options {
  std::string local;
  bool hasScript = false;
  std::string script;
  bool null = false;
  std::string sigroot;
  double shutdownAfter = -1;
  int shutdownState = S::SHUTDOWN_ASYNC;
  std::string op;
  std::vector<std::string> opArgs;
  bool clientUsed = false;
  long calls = 0;  // bench
};

// The engine configuration from the words after "--", with --master and
// --slave defaulting to `root`.  False (after a message) when it is refused.
bool Configure(std::vector<std::string> engine, const std::string& root) {
  auto has = [&engine](const char* a, const char* b) {
    return std::find(engine.begin(), engine.end(), a) != engine.end() ||
           std::find(engine.begin(), engine.end(), b) != engine.end();
  };
  if (!has("--master", "-m")) engine.insert(engine.begin(), {"--master", root});
  if (!has("--slave", "-s")) engine.insert(engine.begin(), {"--slave", root});
  const KConfigResult configured = testsupport::ConfigureEngine(*KSyncConfig::GetInstance(), engine);
  if (configured.GetResultValue() == KConfigResult::kError) {
    std::cerr << "configuration: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return false;
  }
  return true;
}

bool ParseOptions(const testtool::Args& args, Options* o, std::vector<std::string>* engine) {
  size_t i = 0;
  const bool bench = !args.empty() && args[0] == "bench";
  if (bench) i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--local" && more) {
      o->local = args[++i];
    } else if (a == "--script" && more && !bench) {
      o->hasScript = true;
      o->script = args[++i];
    } else if (a == "--null" && !bench) {
      o->null = true;
    } else if (a == "--sigroot" && more && !bench) {
      o->sigroot = args[++i];
    } else if (a == "--shutdown-after" && more && !bench) {
      const std::string& v = args[++i];
      o->shutdownAfter = std::atof(v.c_str());
      const size_t colon = v.find(':');
      if (colon != std::string::npos) o->shutdownState = std::atoi(v.c_str() + colon + 1);
      if (o->shutdownState < S::SHUTDOWN_ASYNC || o->shutdownState > S::SHUTDOWN_FATAL) return false;
    } else if (a == "--calls" && more && bench) {
      o->calls = std::atol(args[++i].c_str());
    } else if (a == "--client-used" && o->op == "hash") {
      o->clientUsed = true;
    } else if (!bench && o->op.empty() && Ops().count(a)) {
      o->op = a;
    } else if (!o->op.empty() && (a.size() < 2 || a.compare(0, 2, "--") != 0)) {
      o->opArgs.push_back(a);
    } else {
      return false;
    }
  }
  if (i == args.size()) return false;
  engine->assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (bench) return !o->local.empty() && o->calls > 0;
  if (o->op.empty() || (!o->local.empty() && o->hasScript)) return false;
  const OpSpec& spec = Ops().at(o->op);
  return o->opArgs.size() >= spec.minArgs && o->opArgs.size() <= spec.maxArgs;
}

// The object info of PATH: as it is on disk below the local root, else of
// the operation's own type.
SyncObjectInfo::Ptr ObjectInfo(const Options& o, const std::string& path, SyncItemType fallback) {
  struct stat st = {};
  SyncItemType type = fallback;
  if (!o.local.empty() && ::lstat((o.local + "/" + path).c_str(), &st) == 0) {
    type = S_ISDIR(st.st_mode) ? SYNCITEM_TYPE_DIRECTORY : S_ISLNK(st.st_mode) ? SYNCITEM_TYPE_SYMLINK
                                                                                : SYNCITEM_TYPE_FILE;
  } else {
    st = {};
    st.st_mode = fallback == SYNCITEM_TYPE_DIRECTORY ? (S_IFDIR | 0755)
                 : fallback == SYNCITEM_TYPE_SYMLINK ? (S_IFLNK | 0777)
                                                     : (S_IFREG | 0644);
    st.st_nlink = 1;
    st.st_mtime = std::time(nullptr);
  }
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

// Requests the shutdown after the delay unless the call ended first.
class ShutdownTimer {
 public:
  ShutdownTimer(Info& session, double seconds, int state) {
    if (seconds < 0) return;
    mThread = std::thread([this, &session, seconds, state] {
      std::unique_lock<std::mutex> lock(mMutex);
      if (mCondition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return mDone; })) return;
      if (state == S::SHUTDOWN_ASYNC) {
        session.RequestShutdownAsyncUnlocked();
        return;
      }
      // A later state, as the worker loop would set it.
      std::lock_guard<std::mutex> work(session.mWork.mMutex);
      session.mWork.mShutdown = std::max(session.mWork.mShutdown, state);
      session.mWork.mWorkCondition.notify_all();
      session.mWork.mShutdownCondition.notify_all();
      session.mWork.mRetrySleepCondition.notify_all();
    });
  }
  ~ShutdownTimer() {
    if (!mThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mCondition.notify_all();
    mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mDone = false;
  std::thread mThread;
};

int Paths(Info& session, const Options& o) {
  // The run's root is a directory.
  session.mWork.mRoot = S::SyncItem::_Create("", S::ZADAZAV_NOTES_OFF);
  session.mWork.mRoot->SetType(SYNCITEM_TYPE_DIRECTORY, "primitive, ");
  // Item paths are canonical: the item is made from the signature path.
  const kstring signaturePath = Info::_GetSignaturePath(o.opArgs[0]);
  const S::SyncItemPtr item = S::SyncItem::_Create(signaturePath, S::ZADAZAV_NOTES_OFF);
  const int64_t size = std::atoll(o.opArgs[1].c_str());
  std::printf("signature_path=%s\n", signaturePath.c_str());
  std::printf("change_list_path=%s\n", session.GetChangeListPath(*item).c_str());
  std::printf("subfile_patching=%s\n", session.FileSubjectToSubfilePatching(size) ? "yes" : "no");
  std::printf("want_parallel=%s\n",
              session.GetWantParallelIntraFile(*item, S::CopyFile::SUBFILE_OFF) ? "yes" : "no");
  std::printf("status=0 calls=0 seconds=0.000\n");
  return 0;
}

int Bench(const Options& o, KSyncConfig& config) {
  KShutdownFnList shutdown;
  Info session(config, *KSyncStats::GetInstance(), shutdown);
  auto ops = std::make_shared<KLocalFileOps>(o.local, o.local, nullptr, KFileOps::COPY_SLAVE, config);
  if (ops->Initialize(shutdown) != 0) return 1;
  session.mSlaveFO = session.mMasterFO = ops;
  const SyncObjectInfo::Ptr root = ObjectInfo(o, "", SYNCITEM_TYPE_DIRECTORY);
  typedef KFileOpSession F;
  auto bare = [&] {
    const KFileOpSession::Ptr s = ops->CreateSession(root);
    const KOpResultGetAttribute::Ptr r =
        s->GetAttributes(F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF, F::ATTRIBUTES_HASHES_OFF, F::INCLUDE_PROPS_ON,
                         F::COMPRESS_OFF);
    if (r->GetStatus() != 0) std::abort();
  };
  SyncObjectInfo::Ptr out;
  auto framed = [&] {
    if (session.GetAttributes(*ops, root, &out, F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF, F::ATTRIBUTES_HASHES_OFF,
                              F::INCLUDE_PROPS_ON, nullptr) != 0)
      std::abort();
  };
  // Alternating rounds; the fastest round of each stands for it.
  auto time = [&](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < o.calls; ++i) call();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(o.calls);
  };
  double bestBare = 1e18, bestFramed = 1e18;
  for (int round = 0; round < 5; ++round) {
    bestBare = std::min(bestBare, time(bare));
    bestFramed = std::min(bestFramed, time(framed));
  }
  std::printf("bare_ns=%.0f\nframed_ns=%.0f\noverhead_ns=%.0f\n", bestBare, bestFramed, bestFramed - bestBare);
  return 0;
}

int Run(const testtool::Args& args) {
  Options o;
  std::vector<std::string> engine;
  if (!ParseOptions(args, &o, &engine)) return testtool::Usage(kUsage);
  testsupport::EventCapture events;
  if (!Configure(engine, o.local.empty() ? "." : o.local)) return 26;
  KSyncConfig& config = *KSyncConfig::GetInstance();
  if (!args.empty() && args[0] == "bench") return Bench(o, config);

  bool levels[KDebugLevelCount] = {true, false, false};
  KEventPublisher::_GetInstance()->SetComponentLevels(ksyncsession::Component(), levels);

  KShutdownFnList shutdown;
  KSyncStats* stats = KSyncStats::GetInstance();
  Info session(config, *stats, shutdown);
  if (!o.sigroot.empty()) {
    KSignatureCache* cache = KSignatureCache::_GetInstance();
    if (cache->SetConfig(o.sigroot, "", "", "", "") != 1) {
      std::cerr << "the signature root was refused\n";
      return 1;
    }
    session.mSignatureCache = cache;
  }
  if (o.op == "paths") return Paths(session, o);

  const OpSpec& spec = Ops().at(o.op);
  KFileOps::Ptr inner;
  if (!o.local.empty())
    inner = std::make_shared<KLocalFileOps>(o.local, o.local, nullptr, KFileOps::COPY_SLAVE, config);
  else
    inner = std::make_shared<testsupport::FakeOps>("scripted", "scripted", KFileOps::COPY_SLAVE);
  const std::string& path = o.opArgs[0];
  const std::shared_ptr<KEvent> failure = KNotice::_BuildVariant(
      spec.base, KTranslationNone, 1, ksyncsession::Origin(__LINE__), {path, "scripted failure"});
  auto ops = std::make_shared<testsupport::FaultOps>(inner);
  if (o.hasScript && !testsupport::PlantAttempts(*ops, o.script, spec.calls, failure)) return testtool::Usage(kUsage);
  if (ops->Initialize(shutdown) != 0) {
    std::cerr << "the endpoint could not be initialised\n";
    return 1;
  }
  session.mMasterFO = session.mSlaveFO = ops;

  const SyncObjectInfo::Ptr info = o.null ? nullptr : ObjectInfo(o, path, spec.type);
  KSyncStats::Count files0, subfile0, dirs0, bytes0, processed0, transferred0;
  stats->GetSyncedStats(files0, subfile0, dirs0, bytes0, processed0, transferred0);
  typedef KFileOpSession F;
  int32_t status = -1;
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  {
    ShutdownTimer timer(session, o.shutdownAfter, o.shutdownState);
    if (o.op == "get-attributes") {
      SyncObjectInfo::Ptr out;
      status = session.GetAttributes(*ops, info, &out, F::NOT_FOUND_OK_OFF, F::DO_NOT_LOG_OFF,
                                     F::ATTRIBUTES_HASHES_OFF, F::INCLUDE_PROPS_ON, nullptr);
    } else if (o.op == "change-attributes") {
      if (info && info->GetProperties())
        info->GetProperties()->SetMode(static_cast<uint16_t>((info->GetProperties()->GetMode() & S_IFMT) |
                                                             std::strtol(o.opArgs[2].c_str(), nullptr, 8)));
      status = session.ChangeAttributes(*ops, info, std::strtoll(o.opArgs[1].c_str(), nullptr, 0));
    } else if (o.op == "create-dir") {
      status = session.CreateDirectoryUnlocked(*ops, info);
      KSyncStats::Count files, subfile, dirs, bytes, processed, transferred;
      stats->GetSyncedStats(files, subfile, dirs, bytes, processed, transferred);
      lines.push_back("changed_bytes=" + std::to_string(bytes - bytes0));
    } else if (o.op == "is-writable") {
      status = session.IsDirectoryWritable(*ops, info);
    } else if (o.op == "make-writable") {
      status = session.MakeDirectoryWritable(*ops, info);
    } else if (o.op == "remove-dir") {
      status = session.RemoveDirectory(*ops, info);
    } else if (o.op == "remove-file") {
      status = session.RemoveFile(*ops, info);
    } else if (o.op == "remove-link") {
      status = session.RemoveLink(*ops, info);
    } else if (o.op == "symlink") {
      status = session.CreateSoftLink(*ops, info, o.opArgs[1]);
    } else if (o.op == "hardlink") {
      status = session.CreateHardLink(*ops, info, o.opArgs[1]);
    } else if (o.op == "rename") {
      status = session.RenameItem(*ops, info, o.opArgs[1]);
    } else if (o.op == "hash") {
      const int64_t length = o.opArgs.size() >= 2 ? std::atoll(o.opArgs[1].c_str()) : -1;
      KFileOpSession::ClientUsedCallback counter;
      if (o.clientUsed) {
        // Bound as the resume check binds it: the limit is the length hashed
        // (the recorded size for -1), whatever size the pass reports.
        const KFileOpSession::SeekZero seekZero(config.GetSeekZeroLength());
        const int64_t limit = length >= 0 || !info || !info->GetProperties() ? length
                                                                             : info->GetProperties()->GetSize();
        counter = [&session, seekZero, limit](const unsigned char* data, int64_t bytes, int64_t offset,
                                              F::Truncate truncate, int64_t /*size*/, F::Final final) {
          return session.MigrateClientUsed(data, bytes, offset, truncate, limit, final, seekZero);
        };
      }
      kstring hash;
      KClientUsed used;
      status = session.GetHash(*ops, info, length, nullptr, counter, hash, o.clientUsed ? &used : nullptr);
      lines.push_back("hash=" + hash);
      if (o.clientUsed)
        lines.push_back("client_used=" + std::to_string(used.GetVersion()) + "," +
                        std::to_string(used.GetBlockSize()) + "," + std::to_string(used.GetUsedRaw()));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Print(events.Take());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("status=%d calls=%d seconds=%.3f\n", status, SessionCalls(*ops), seconds);
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(primitive, kUsage) { return Run(args); }
