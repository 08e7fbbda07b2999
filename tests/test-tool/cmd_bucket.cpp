// The bucket manager, its workers and the log listener in one process.
//
//   bucket run [--set KEY=VALUE]... SCRIPT
//     recalls the groups "Debug", "System" and "Config" of the test home,
//     sets each --set key in memory (sensitive keys such as system_key and
//     dataapi_token as the store keeps them: see "config encode"), starts
//     the command processor with its timers, registers the web-service
//     module, the bucket manager and the log listener, processes
//     "ConfigChanged", then runs the script's lines in order (blank lines
//     and lines starting with "#" are skipped):
//       open NAME TYPE        a bucket session of TYPE named NAME
//       data NAME KEY=V1[,V2...]...
//                             hands the data to NAME ("KEY=" is a key
//                             without values)
//       log NAME SEVERITY CODE TEXT...
//                             a "LogV2" line for NAME's bucket: a job line
//                             (job NAME) for a "job_log_v1" session, a task
//                             line (task NAME) for a "task_log_v1" one
//       size NAME             prints "NAME size=N" (rows waiting)
//       release NAME
//       set KEY=VALUE...      sets the keys, then "ConfigChanged"
//       sleep SECONDS         (fractions allowed)
//       restart               an orderly stop, then a new processor and
//                             manager with every key given so far set again
//                             (as a daemon gets its configuration again);
//                             the sessions are gone
//       stop                  an orderly stop; the end of the script
//     Prints "NAME id=N" once NAME's bucket has its id, "NAME refused" when
//     the session does not take data, and every event above the debug
//     levels as EventPrinter prints it. Exit 0; 2 for a bad script.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventPrinter.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

const char kUsage[] = "bucket run [--set KEY=VALUE]... SCRIPT";
constexpr std::chrono::milliseconds kIdPoll(20);

struct Bucket {
  std::shared_ptr<KBucketSession> session;
  std::string type;
  bool idShown = false;
};

class Run {
 public:
  explicit Run(KConfigManager::Pairs settings) : mSettings(std::move(settings)) {}

  void Start() {
    for (const auto& setting : mSettings) KConfigManager::_Set(setting.first, setting.second);
    KCommandProcessor::_Init(true);
    KCommandProcessor::_RegisterCommandModule(new testtool::EventPrinter(), false);
    KCommandProcessor::_RegisterCommandModule(new KNetworkCommand_v1(), true);
    KCommandProcessor::_RegisterCommandModule(KBucketManager::_GetInstance(), true);
    KCommandProcessor::_RegisterCommandModule(new KLogListener(), true);
    KLogListener::_SetSessionLookup([this](const std::string& job, const std::string& type, const std::string& owner,
                                           std::shared_ptr<KBucketSession>& session) {
      return Lookup(job, type, owner, session);
    });
    KCommandProcessor::_Process(std::string(KBucketManager::kConfigChanged));
  }

  void Stop() {
    KCommandProcessor::_Destroy();
    KLogListener::_SetSessionLookup(nullptr);
    std::lock_guard<std::mutex> lock(mMutex);
    mBuckets.clear();
  }

  // Runs one line; false for a bad one (with the reason in `error`).
  bool Line(const std::string& line, std::string& error, bool& stop) {
    std::istringstream words(line);
    std::string verb, name;
    words >> verb;
    if (verb.empty() || verb[0] == '#') return true;
    if (verb == "stop") {
      stop = true;
      return true;
    }
    if (verb == "restart") {
      Stop();
      Start();
      return true;
    }
    if (verb == "sleep") {
      double seconds = -1;
      words >> seconds;
      if (seconds < 0) return Bad("sleep needs seconds", error);
      Sleep(std::chrono::duration<double>(seconds));
      return true;
    }
    if (verb == "set") {
      std::string pair;
      while (words >> pair) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return Bad("set needs KEY=VALUE", error);
        const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
        mSettings.erase(key);
        mSettings.emplace(key, value);
        KConfigManager::_Set(key, value);
      }
      KCommandProcessor::_Process(std::string(KBucketManager::kConfigChanged));
      return true;
    }
    words >> name;
    if (name.empty()) return Bad(verb + " needs a name", error);
    if (verb == "open") {
      std::string type;
      words >> type;
      std::shared_ptr<KBucketSession> session;
      if (type.empty() || !KBucketManager::_GetInstance()->GetBucketSession(type, session))
        return Bad("no bucket session of type [" + type + "]", error);
      std::lock_guard<std::mutex> lock(mMutex);
      mBuckets[name] = Bucket{session, type, false};
      return true;
    }
    std::shared_ptr<KBucketSession> session = Session(name);
    if (!session) return Bad("no bucket named " + name, error);
    if (verb == "data") {
      KBucketData data;
      std::string pair;
      while (words >> pair) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return Bad("data needs KEY=VALUES", error);
        std::vector<std::string>& values = data[pair.substr(0, equals)];
        std::istringstream list(pair.substr(equals + 1));
        for (std::string value; std::getline(list, value, ',');) values.push_back(value);
      }
      if (!session->UpdateData(data)) Print(name + " refused");
    } else if (verb == "log") {
      return Log(name, session, words, error);
    } else if (verb == "size") {
      Print(name + " size=" + std::to_string(session->GetBucketSize()));
    } else if (verb == "release") {
      session->Release();
    } else {
      return Bad("unknown line: " + line, error);
    }
    return true;
  }

  // Prints the ids that became known.
  void ShowIds() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& bucket : mBuckets) {
      if (bucket.second.idShown) continue;
      const std::string id = bucket.second.session->GetBucketId();
      if (id.empty()) continue;
      bucket.second.idShown = true;
      Print(bucket.first + " id=" + id);
    }
  }

 private:
  static bool Bad(const std::string& why, std::string& error) {
    error = why;
    return false;
  }

  static void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  void Sleep(std::chrono::duration<double> length) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(length);
    while (std::chrono::steady_clock::now() < until) {
      ShowIds();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          kIdPoll, until - std::chrono::steady_clock::now()));
    }
  }

  std::shared_ptr<KBucketSession> Session(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mBuckets.find(name);
    return found == mBuckets.end() ? nullptr : found->second.session;
  }

  // The listener's lookup: the session of the job or task named like it.
  bool Lookup(const std::string& job, const std::string& type, const std::string& owner,
              std::shared_ptr<KBucketSession>& session) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mBuckets.find(owner);
    if (found == mBuckets.end() || found->second.type != type) return false;
    if (type == "job_log_v1" && job != owner) return false;
    session = found->second.session;
    return true;
  }

  bool Log(const std::string& name, const std::shared_ptr<KBucketSession>& session, std::istringstream& words,
           std::string& error) {
    std::string severity, code, text;
    words >> severity >> code;
    std::getline(words >> std::ws, text);
    if (severity.empty() || code.empty()) return Bad("log needs SEVERITY CODE TEXT", error);
    KCommandObject line("LogV2");
    line.mData = {{"severity", severity}, {"event_code", code}, {"log", text}};
    if (session->GetType() == "task_log_v1") {
      line.mData.emplace("job_hashid", "job-of-" + name);
      line.mData.emplace("task_hashid", name);
      KCommandProcessor::_Process(line);
      return true;
    }
    // A job's line: the job comes from the session context of the event.
    line.mData.emplace("job_hashid", name);
    const KSessionManager::SessionId id = KSessionManager::_PushContext({{"job_id", name}});
    line.mData.emplace("session_id", std::to_string(id));
    KCommandProcessor::_Process(line);
    KSessionManager::_PopContext();
    return true;
  }

  KConfigManager::Pairs mSettings;
  std::mutex mMutex;  // guards mBuckets (the listener looks up from other threads)
  std::map<std::string, Bucket> mBuckets;
};

int RunScript(const testtool::Args& args) {
  KConfigManager::Pairs settings;
  std::string script;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--set" && i + 1 < args.size()) {
      const std::string& pair = args[++i];
      const size_t equals = pair.find('=');
      if (equals == std::string::npos || equals == 0) return testtool::Usage(kUsage);
      settings.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    } else if (script.empty()) {
      script = args[i];
    } else {
      return testtool::Usage(kUsage);
    }
  }
  std::ifstream in(script);
  if (script.empty() || !in) {
    std::fprintf(stderr, "bucket run: cannot read the script [%s]\n", script.c_str());
    return 2;
  }
  for (const char* group : {"Debug", "System", "Config"}) KConfigManager::_Recall(group);
  Run run(settings);
  run.Start();
  bool stop = false;
  int status = 0;
  std::string line, error;
  for (int number = 1; !stop && std::getline(in, line); ++number) {
    if (!run.Line(line, error, stop)) {
      std::fprintf(stderr, "bucket run: line %d: %s\n", number, error.c_str());
      status = 2;
      break;
    }
    run.ShowIds();
  }
  run.Stop();
  return status;
}

}  // namespace

TESTTOOL_COMMAND(bucket, kUsage) {
  if (args.empty() || args[0] != "run") return testtool::Usage(kUsage);
  return RunScript(args);
}
