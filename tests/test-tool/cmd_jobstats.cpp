// The statistics of job runs as Tev would get them: a job manager, the log
// listener and a bucket manager whose workers do not publish (no data token
// unless --set gives one), with the command timers running.
//
//   jobstats [--set KEY=VALUE]... SCRIPT
//     sets each key in memory, then runs the script's lines in order (words
//     as the shell splits them; blank lines and lines starting with "#" are
//     skipped). Ids are hash ids.
//       job ID [KEY=VALUE]...       a job; "name" its name, "no_stats" into
//                                   its Tev settings, any other key into its
//                                   attributes (such as job_type)
//       task JOB ID [KEY=VALUE]...  a task of JOB, after the ones before:
//                                   "name"; "task_desc"; "parent", "visible"
//                                   (interface settings); "tdependency",
//                                   "exe_group", "error_state" (options);
//                                   any other key into its attributes
//       state ID STATE [action=TEXT]
//                                   a "TaskState" of the job or task stamped
//                                   now; a task's state 1 starts a run
//                                   session of its own
//       event TASK CODE TEXT        event CODE with the field TEXT fired in
//                                   the task's run session
//       report TASK [title=T|NAME=VALUE]...
//                                   a "status_report" of the task's run: a
//                                   section title, or a count (the status
//                                   keys as numbers)
//       forget ID                   the job's and its tasks' records leave
//                                   the job manager's table (as when a new
//                                   configuration no longer holds the job)
//       sleep SECONDS               (fractions allowed)
//     Prints one JSON line per call of a bucket session:
//       {"t": seconds since the start, "op": "open"|"update"|"release",
//        "type": bucket type, "key": the hash id the run holds it under,
//        "data": {KEY: [VALUES]}, "create_ts": ms or 0}
//     Exit 0; 2 for a bad script.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KTaskStat.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "ZarazOvevOridari/bucket/KLogListener.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

const char kUsage[] = "jobstats [--set KEY=VALUE]... SCRIPT";
short gComponent = KEventPublisher::_FindOrCreateComponent("test-tool/jobstats");

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

// The words of a line as the shell splits them (quotes and backslashes);
// false for an unclosed quote.
bool SplitWords(const std::string& line, Words& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\')) ++j;
        word += line[j];
      }
      if (j >= line.size()) return false;
      i = j;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Run {
 public:
  Run() : mStart(Clock::now()) {}

  void Start() {
    KCommandProcessor::_Init(true);
    mManager = new KJobManager();
    KCommandProcessor::_RegisterCommandModule(mManager, true);
    KCommandProcessor::_RegisterCommandModule(KBucketManager::_GetInstance(), true);
    KCommandProcessor::_RegisterCommandModule(new KLogListener(), true);
    KLogListener::_SetSessionLookup([this](const std::string& job, const std::string& type, const std::string& owner,
                                           std::shared_ptr<KBucketSession>& session) {
      return mManager->RetrieveBucketSession(job, type, owner, session);
    });
    KBucketSession::_SetObserverForTesting(
        [this](const char* op, const KBucketSession& session, const KBucketData* data, uint64_t createTs) {
          Observe(op, session, data, createTs);
        });
    KCommandProcessor::_Process(std::string(KBucketManager::kConfigChanged));
  }

  // Session calls after this (a timer firing during the end) are not shown.
  void Stop() {
    FlushOpens();
    mStopped = true;
    KCommandProcessor::_Destroy();
    KBucketSession::_SetObserverForTesting(nullptr);
    KLogListener::_SetSessionLookup(nullptr);
  }

  bool Line(const Words& words, std::string& error) {
    const std::string& verb = words[0];
    if (verb == "sleep") {
      double seconds = -1;
      if (words.size() == 2) seconds = std::atof(words[1].c_str());
      if (seconds < 0) return Bad("sleep needs seconds", error);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      return true;
    }
    if (verb == "job") return Job(words, error);
    if (verb == "task") return Task(words, error);
    if (verb == "state") return State(words, error);
    if (verb == "event") return Event(words, error);
    if (verb == "report") return Report(words, error);
    if (verb == "forget") {
      if (words.size() != 2 || !mManager->Find(words[1])) return Bad("forget needs a held ID", error);
      mManager->Forget(words[1]);
      return true;
    }
    return Bad("unknown line: " + verb, error);
  }

  void FlushOpens() {
    std::vector<Pending> opens;
    {
      std::lock_guard<std::mutex> lock(mPrintMutex);
      opens.swap(mOpens);
    }
    for (Pending& open : opens) {
      std::string key;
      mManager->BucketSessionKey(open.session, key);
      Print(open.t, "open", open.type, key, nullptr, 0);
    }
  }

 private:
  struct Pending {
    double t;
    const KBucketSession* session;
    std::string type;
  };

  static bool Bad(const std::string& why, std::string& error) {
    error = why;
    return false;
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - mStart).count(); }

  // On the caller's thread, which holds the job manager's mutex (statistics
  // and the log listener run under it), so the session is found where the
  // run keeps it. An opening is printed once the run holds the session.
  void Observe(const char* op, const KBucketSession& session, const KBucketData* data, uint64_t createTs) {
    if (mStopped) return;
    const double t = Seconds();
    if (std::string(op) == "open") {
      std::lock_guard<std::mutex> lock(mPrintMutex);
      mOpens.push_back(Pending{t, &session, session.GetType()});
      return;
    }
    FlushOpens();
    std::string key;
    mManager->BucketSessionKey(&session, key);
    Print(t, op, session.GetType(), key, data, createTs);
  }

  void Print(double t, const char* op, const std::string& type, const std::string& key, const KBucketData* data,
             uint64_t createTs) {
    std::string line = "{\"t\": " + std::to_string(t) + ", \"op\": \"" + op + "\", \"type\": " + Json(type) +
                       ", \"key\": " + Json(key) + ", \"data\": {";
    if (data) {
      bool first = true;
      for (const auto& entry : *data) {
        line += first ? "" : ", ";
        first = false;
        line += Json(entry.first) + ": [";
        for (size_t i = 0; i < entry.second.size(); ++i) line += (i ? ", " : "") + Json(entry.second[i]);
        line += "]";
      }
    }
    line += "}, \"create_ts\": " + std::to_string(createTs) + "}\n";
    std::lock_guard<std::mutex> lock(mPrintMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  bool Job(const Words& words, std::string& error) {
    if (words.size() < 2) return Bad("job needs an id", error);
    auto job = std::make_shared<KTask>(words[1], "job", words[1]);
    for (size_t i = 2; i < words.size(); ++i) {
      std::string key, value;
      if (!testtool::SplitPair(words[i], key, value)) return Bad("job: KEY=VALUE expected", error);
      if (key == "name")
        job->mName = value;
      else if (key == "no_stats")
        job->mTev[key] = value;
      else
        job->mCacheInfo[key] = value;
    }
    mManager->Enter(job);
    return true;
  }

  bool Task(const Words& words, std::string& error) {
    if (words.size() < 3) return Bad("task needs JOB ID", error);
    KJobManager::TaskPointer job = mManager->Find(words[1]);
    if (!job || !job->IsJob()) return Bad("no job " + words[1], error);
    auto task = std::make_shared<KTask>(words[2], "exe", words[2]);
    task->mName = words[2];
    for (size_t i = 3; i < words.size(); ++i) {
      std::string key, value;
      if (!testtool::SplitPair(words[i], key, value)) return Bad("task: KEY=VALUE expected", error);
      if (key == "name")
        task->mName = value;
      else if (key == "parent" || key == "visible")
        task->mUi[key] = value;
      else if (key == "tdependency" || key == "exe_group" || key == "error_state")
        task->mAttributes.emplace(key, value);
      else
        task->mCacheInfo[key] = value;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(mManager->Mutex());
      job->mChildren.push_back(task);
    }
    mManager->Enter(job);
    return true;
  }

  bool State(const Words& words, std::string& error) {
    if (words.size() < 3 || words.size() > 4) return Bad("state needs ID STATE [action=TEXT]", error);
    KJobManager::TaskPointer record = mManager->Find(words[1]);
    if (!record) return Bad("no job or task " + words[1], error);
    std::string jobHashId = record->mHashId;
    if (!record->IsJob() && !JobOf(record->mHashId, jobHashId)) return Bad("no job holds " + words[1], error);
    const int state = std::atoi(words[2].c_str());
    KCommandObject command("TaskState");
    command.mData.emplace("job_hashid", jobHashId);
    command.mData.emplace("state", std::to_string(state));
    command.mData.emplace("error", "0");
    command.mData.emplace("ts", std::to_string(KUtilities::GetCurrentTimeInMS() / 1000));
    if (words.size() == 4) {
      std::string key, value;
      if (!testtool::SplitPair(words[3], key, value) || key != "action") return Bad("state: action=TEXT expected", error);
      command.mData.emplace("task_action", value);
    }
    if (record->IsJob()) {
      command.mData.emplace("job_session", SessionOf(record->mHashId, jobHashId, state == 1));
    } else {
      command.mData.emplace("task_hashid", record->mHashId);
      command.mData.emplace("task_session", SessionOf(record->mHashId, jobHashId, state == 1));
    }
    KCommandProcessor::_Process(command);
    return true;
  }

  bool Event(const Words& words, std::string& error) {
    if (words.size() != 4) return Bad("event needs TASK CODE TEXT", error);
    auto session = mSessions.find(words[1]);
    if (session == mSessions.end()) return Bad("no run session of " + words[1], error);
    KEvent event;
    event.Init(std::atoll(words[2].c_str()), gComponent, session->second, false, "cmd_jobstats.cpp", __LINE__);
    event.mFields.push_back(KEvent::Field(words[3]));
    event.Fire();
    return true;
  }

  bool Report(const Words& words, std::string& error) {
    if (words.size() < 2) return Bad("report needs TASK", error);
    auto session = mSessions.find(words[1]);
    if (session == mSessions.end()) return Bad("no run session of " + words[1], error);
    std::list<KTaskStat> stats{{"task_session", std::to_string(session->second), kStatString}};
    for (size_t i = 2; i < words.size(); ++i) {
      std::string key, value;
      if (!testtool::SplitPair(words[i], key, value)) return Bad("report: title=T or NAME=VALUE expected", error);
      if (key == "title")
        stats.emplace_back("title", value, kStatString);
      else if (KJobManager::_mKStatKeys.count(key) != 0)
        stats.emplace_back(key, value, kStatInteger);
      else
        stats.emplace_back(key, value, kStatCount);
    }
    KCommandObject report("status_report");
    KTaskUtils::PackTaskStats(stats, report.mData);
    KCommandProcessor::_Process(report);
    return true;
  }

  bool JobOf(const std::string& taskHashId, std::string& jobHashId) {
    std::lock_guard<std::recursive_mutex> lock(mManager->Mutex());
    for (const auto& entry : mManager->Tasks()) {
      if (!entry.second || !entry.second->IsJob()) continue;
      for (const auto& child : entry.second->mChildren)
        if (child && child->mHashId == taskHashId) {
          jobHashId = entry.first;
          return true;
        }
    }
    return false;
  }

  // The run session of the job or task: a new one when `fresh`, else the
  // last one (0 for none). Its context names the task and its job.
  std::string SessionOf(const std::string& hashId, const std::string& jobHashId, bool fresh) {
    if (fresh) {
      KSessionManager::Context context{{"job_hashid", jobHashId}};
      if (hashId != jobHashId) context.emplace("task_hashid", hashId);
      const KSessionManager::SessionId previous = KSessionManager::_GetActiveSessionId();
      const KSessionManager::SessionId id = KSessionManager::_PushContext(context);
      KSessionManager::_SetSessionDataForKey(id, "session_id", std::to_string(id));
      KSessionManager::_ActivateSession(previous);
      mSessions[hashId] = id;
    }
    auto found = mSessions.find(hashId);
    return found == mSessions.end() ? "0" : std::to_string(found->second);
  }

  Clock::time_point mStart;
  std::atomic<bool> mStopped{false};
  KJobManager* mManager = nullptr;  // owned by the command processor
  std::map<std::string, KSessionManager::SessionId> mSessions;
  std::mutex mPrintMutex;  // guards mOpens and the output
  std::vector<Pending> mOpens;
};

}  // namespace

TESTTOOL_COMMAND(jobstats, kUsage) {
  std::string script;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--set" && i + 1 < args.size()) {
      std::string key, value;
      if (!testtool::SplitPair(args[++i], key, value)) return testtool::Usage(kUsage);
      KConfigManager::_Set(key, value);
    } else if (script.empty()) {
      script = args[i];
    } else {
      return testtool::Usage(kUsage);
    }
  }
  std::ifstream in(script);
  if (script.empty() || !in) {
    std::fprintf(stderr, "jobstats: cannot read the script [%s]\n", script.c_str());
    return 2;
  }
  KEventPublisher::_SetProcessName("test-tool");
  Run run;
  run.Start();
  int status = 0;
  std::string line, error;
  Words words;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!SplitWords(line, words)) {
      error = "unclosed quote";
    } else if (words.empty() || words[0][0] == '#' || run.Line(words, error)) {
      run.FlushOpens();
      continue;
    }
    std::fprintf(stderr, "jobstats: line %d: %s\n", number, error.c_str());
    status = 2;
    break;
  }
  run.Stop();
  return status;
}
