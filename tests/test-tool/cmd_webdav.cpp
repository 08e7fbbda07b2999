// test-tool webdav: the WebDAV back end's transfers from the shell, through
// one endpoint built as a run builds it.
//
//   put URL PATH FILE             FILE in buffer_size chunks through one
//                                 session (the last one truncating, final)
//   get URL PATH SIZE FILE        SIZE bytes in buffer_size chunks through
//                                 one session into FILE
//       [--range OFF:LEN]         only that range (one GetFile)
//       [--threads N --repeat M]  N threads each getting the file M times
//                                 (thread 0 writes FILE)
//   multiput URL PATH FILE OFF:LEN[,OFF:LEN...]
//                                 the extents of FILE in one MultiPutFile
//                                 (the file's size is FILE's)
//   patch URL PATH DELTA OFF RANGELEN SIZE
//                                 DELTA applied over RANGELEN bytes at OFF
//   truncate URL PATH SIZE
//   ls|stat|mkdir|mv|rm|rmdir|rmlink|ln|setattr ...
//                                 namespace operations (cmd_webdav_namespace.cpp)
// Options after the words: --known-storage (the endpoint starts knowing its
// server to be a storage server, as a listing would have told it); --events
// (debug level v of "fileops/webdav" on, and every notice and debug line
// fired printed first, as "notice CODE" and "debug TEXT"); every other word
// goes to the engine configuration.
// Each prints "complete=0|1 code=N retry=N event=CODE permanent=0|1 used=N
// padded=N sent=N received=N" (event 0 when none; permanent: the endpoint
// recorded a permanent error; used and padded: the storage statistics,
// summed over a put's chunks; sent and received: the run's network bytes),
// then
// " fields=F1|F2..." of the event, and exits 0 on success only (2 usage,
// 3 set-up failed).
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "TestTool.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/throttle/KSyncThrottle.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace testtool {
// The namespace words (cmd_webdav_namespace.cpp): how many words each takes
// (0: not one of them), its flags, and the run on the endpoint.
size_t WebDavNamespaceWords(const std::string& op);
bool WebDavNamespaceFlag(const std::string& word);
int WebDavNamespaceRun(KWebDavOps& ops, const Args& args, int (*finish)(const KOpResult::Ptr&));
}  // namespace testtool

namespace {

const char kUsage[] =
    "webdav put URL PATH FILE | get URL PATH SIZE FILE [--range OFF:LEN] [--threads N --repeat M] | "
    "multiput URL PATH FILE OFF:LEN[,...] | patch URL PATH DELTA OFF RANGELEN SIZE | truncate URL PATH SIZE | "
    "ls|stat|mkdir|rm|rmdir|rmlink URL PATH | mv URL PATH NEW | ln URL PATH TARGET [--hard] | "
    "setattr URL PATH MASK MODE UID GID MTIME [--props --hashes --not-found-ok --quiet --dir] "
    "[--known-storage] [ENGINE OPTIONS...]";

std::unique_ptr<testsupport::EventCapture> gEvents;
KOpSysInfo::Ptr gFacts;

int Finish(const KOpResult::Ptr& result) {
  if (gEvents) {
    const std::vector<testsupport::Fired> fired = gEvents->Take();
    for (const testsupport::Fired& f : fired) {
      if (f.code <= 2) {
        std::cout << "debug " << (f.fields.empty() ? "" : f.fields[0]) << "\n";
      } else {
        std::cout << "notice " << f.code << "\n";
      }
    }
  }
  KSyncStats::Count received = 0, sent = 0;
  KSyncStats::GetInstance()->GetNetworkTraffic(received, sent);
  const std::shared_ptr<KEvent> event = result->GetEvent();
  std::cout << "complete=" << (result->GetComplete() ? 1 : 0) << " code=" << result->GetStatus()
            << " retry=" << result->GetRetrySuggest() << " event=" << (event && event->IsValid() ? event->mEventCode : 0)
            << " permanent=" << (gFacts && gFacts->GetPermanentErrorOccurred() ? 1 : 0)
            << " used=" << result->GetStats().GetStorageUsedBytes()
            << " padded=" << result->GetStats().GetStorageChangedPaddedBytes() << " sent=" << sent
            << " received=" << received;
  if (event && event->IsValid() && !event->mFields.empty()) {
    std::cout << " fields=";
    for (size_t i = 0; i < event->mFields.size(); ++i) std::cout << (i ? "|" : "") << event->mFields[i].Text();
  }
  std::cout << "\n";
  return result->GetSuccess() ? 0 : 1;
}

bool ReadWhole(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int64_t Number(const std::string& text) { return std::stoll(text); }

SyncObjectInfo::Ptr FileInfo(const std::string& path, int64_t size, const struct stat* local) {
  struct stat st = {};
  if (local) st = *local;
  st.st_mode = S_IFREG | (local ? (local->st_mode & 07777) : 0644);
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, nullptr, ""));
}

// Reads SIZE bytes (or the range) through one session; false on failure.
KOpResult::Ptr GetThrough(KWebDavOps& ops, const std::string& path, int64_t size, int64_t offset, int64_t length,
                          std::ostream* out) {
  KFileOpSession::Ptr session = ops.CreateSession(FileInfo(path, size, nullptr));
  const int64_t end = length < 0 ? size : offset + length;
  KOpResult::Ptr last = std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
  while (offset < end || (size == 0 && offset == 0 && length < 0)) {
    const int64_t want = length < 0 ? -1 : end - offset;
    KOpResultGetFile::Ptr got = session->GetFile(offset, want, KFileOpSession::COMPRESS_ON);
    last = got;
    if (!got->GetSuccess()) return got;
    if (out) out->write(reinterpret_cast<const char*>(got->GetResultData().get()), got->GetResultLength());
    if (got->GetResultLength() <= 0) break;
    offset += got->GetResultLength();
    if (length >= 0 && offset >= end) break;
  }
  session->CloseFile();
  return last;
}

}  // namespace

TESTTOOL_COMMAND(webdav, kUsage) {
  if (args.size() < 3) return testtool::Usage(kUsage);
  const std::string op = args[0], url = args[1], path = args[2];
  const size_t namespaceWords = testtool::WebDavNamespaceWords(op);
  size_t words = op == "put" || op == "truncate" ? 4 : op == "get" || op == "multiput" ? 5 : op == "patch" ? 7 : 0;
  if (namespaceWords) words = namespaceWords;
  if (words == 0 || args.size() < words) return testtool::Usage(kUsage);
  bool knownStorage = false;
  int threads = 1, repeat = 1;
  int64_t rangeOffset = -1, rangeLength = -1;
  std::vector<std::string> engine;
  for (size_t i = words; i < args.size(); ++i) {
    if (args[i] == "--known-storage") {
      knownStorage = true;
    } else if (args[i] == "--events") {
      const short component = KEventPublisher::_FindOrCreateComponent("fileops/webdav");
      KEventPublisher::_ShouldLog(0, component);
      const bool on[KDebugLevelCount] = {true, false, false};
      KEventPublisher::_GetInstance()->SetComponentLevels(component, on);
      gEvents.reset(new testsupport::EventCapture);
    } else if (args[i] == "--threads" && i + 1 < args.size()) {
      threads = std::stoi(args[++i]);
    } else if (args[i] == "--repeat" && i + 1 < args.size()) {
      repeat = std::stoi(args[++i]);
    } else if (args[i] == "--range" && i + 1 < args.size()) {
      const std::string range = args[++i];
      const std::string::size_type colon = range.find(':');
      if (colon == std::string::npos) return testtool::Usage(kUsage);
      rangeOffset = Number(range.substr(0, colon));
      rangeLength = Number(range.substr(colon + 1));
    } else if (!namespaceWords || !testtool::WebDavNamespaceFlag(args[i])) {
      engine.push_back(args[i]);
    }
  }

  KSyncConfig* config = KSyncConfig::GetInstance();
  const KConfigResult configured = testsupport::ConfigureEngine(*config, engine);
  if (configured.GetResultValue() == KConfigResult::kError && configured.GetArgument() != "!master || !slave") {
    std::cerr << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 3;
  }
  KWebDavOps ops(url, url, KSyncThrottle::Create(*config, KBlockingAPIBoost::Create()), KFileOps::COPY_SLAVE,
                 *config);
  if (ops.Initialize(testsupport::NoShutdownList()) != 0) {
    std::cerr << "the endpoint did not initialise\n";
    return 3;
  }
  if (knownStorage) ops.GetWebDavSysInfo()->LearnStorageServer();
  gFacts = ops.GetSysInfo();
  const int64_t buffer = config->GetReadWriteBufferSize();
  if (namespaceWords) return testtool::WebDavNamespaceRun(ops, args, Finish);

  if (op == "put") {
    std::vector<unsigned char> data;
    struct stat st = {};
    if (!ReadWhole(args[3], data) || stat(args[3].c_str(), &st) != 0) return 3;
    const int64_t size = static_cast<int64_t>(data.size());
    SyncObjectInfo::Ptr info = FileInfo(path, size, &st);
    KFileOpSession::Ptr session = ops.CreateSession(info);
    static const unsigned char kEmpty = 0;
    int64_t offset = 0;
    KOpResult::Ptr result;
    KSyncItemStats sum;
    do {
      const int64_t chunk = std::min(buffer, size - offset);
      const bool last = offset + chunk >= size;
      result = session->PutFile(size == 0 ? &kEmpty : data.data() + offset, chunk, -1,
                                last ? KFileOpSession::TRUNCATE_ON : KFileOpSession::TRUNCATE_OFF, "", info, size,
                                last ? KFileOpSession::FINAL_ON : KFileOpSession::FINAL_OFF,
                                KFileOpSession::COMPRESS_ON, KFileOpSession::HASH_MODE_NORMAL,
                                KFileOpSession::SeekZero());
      offset += chunk;
      sum.Sum(result->GetStats());
    } while (result->GetSuccess() && offset < size);
    result->GetStats() = sum;
    return Finish(result);
  }
  if (op == "get") {
    const int64_t size = Number(args[3]);
    std::ofstream out(args[4], std::ios::binary);
    if (!out) return 3;
    if (threads <= 1 && repeat <= 1) {
      return Finish(GetThrough(ops, path, size, rangeOffset < 0 ? 0 : rangeOffset, rangeLength, &out));
    }
    std::vector<KOpResult::Ptr> results(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int r = 0; r < repeat; ++r) {
          KOpResult::Ptr got = GetThrough(ops, path, size, rangeOffset < 0 ? 0 : rangeOffset, rangeLength,
                                          t == 0 && r == 0 ? &out : nullptr);
          if (!results[static_cast<size_t>(t)] || results[static_cast<size_t>(t)]->GetSuccess()) {
            results[static_cast<size_t>(t)] = got;
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    for (const KOpResult::Ptr& result : results) {
      if (!result->GetSuccess()) return Finish(result);
    }
    return Finish(results[0]);
  }
  if (op == "multiput") {
    std::vector<unsigned char> data;
    if (!ReadWhole(args[3], data)) return 3;
    const int64_t size = static_cast<int64_t>(data.size());
    std::vector<KOpPutExtent> extents;
    std::string list = args[4];
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const std::string::size_type colon = item.find(':');
      if (colon == std::string::npos) return testtool::Usage(kUsage);
      const int64_t off = Number(item.substr(0, colon)), len = Number(item.substr(colon + 1));
      if (off < 0 || len <= 0 || off + len > size) return testtool::Usage(kUsage);
      extents.emplace_back(off, data.data() + off, len);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    const int64_t first = extents.front().GetOffset();
    const int64_t end = extents.back().GetOffset() + extents.back().GetBufferLength();
    KFileOpSession::Ptr session = ops.CreateSession(FileInfo(path, size, nullptr));
    return Finish(session->MultiPutFile(extents, first, end - first, KFileOpSession::TRUNCATE_OFF, nullptr, size,
                                        KFileOpSession::FINAL_ON, KFileOpSession::COMPRESS_ON,
                                        KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero()));
  }
  if (op == "patch") {
    std::vector<unsigned char> delta;
    if (!ReadWhole(args[3], delta)) return 3;
    const int64_t offset = Number(args[4]), range = Number(args[5]), size = Number(args[6]);
    KFileOpSession::Ptr session = ops.CreateSession(FileInfo(path, size, nullptr));
    static const unsigned char kEmpty = 0;
    return Finish(session->PatchFile(delta.empty() ? &kEmpty : delta.data(), static_cast<int64_t>(delta.size()),
                                     offset, range, KFileOpSession::TRUNCATE_OFF, "", nullptr, size,
                                     KFileOpSession::FINAL_ON, KFileOpSession::COMPRESS_ON,
                                     KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero()));
  }
  // truncate
  KFileOpSession::Ptr session = ops.CreateSession(FileInfo(path, 0, nullptr));
  return Finish(session->TruncateFile(Number(args[3])));
}
