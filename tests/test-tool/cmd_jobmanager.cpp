// test-tool snapshot: the job manager's restore-point request for a staged
// job. Prints the JSON body of "snap_tev_tasks_network", or "no request".
//
//   snapshot [--prefix P] [--retry N] [--job-hash H] TASK...
//     TASK = "ID|KIND|STATE|ERROR|BYTES|SLAVE|PROPS": a sync task of the job
//     (its "Transferred" statistics report BYTES in one file), named by the
//     restore-point task under KIND with the property list PROPS
//     ("name:value,..."). The data id is "d-" and ID.
#include <iostream>
#include <memory>
#include <sstream>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "TestTool.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"

namespace {

struct Recorder : KCommandModule {
  explicit Recorder(std::string* body) : mBody(body) {}
  bool Process(const KCommandObject& command) override {
    auto it = command.mData.find("postsync_snapshot_volumes");
    if (it != command.mData.end()) *mBody = it->second;
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"snap_tev_tasks_network"}; }
  void Init() override {}
  void Destroy() override {}
  std::string* mBody;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

TESTTOOL_COMMAND(snapshot,
                 "snapshot [--prefix P] [--retry N] [--job-hash H] ID|KIND|STATE|ERROR|BYTES|SLAVE|PROPS...") {
  std::string prefix = "/v", retry = "0", jobHash = "J_1700000000";
  std::vector<std::string> tasks;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--prefix" && i + 1 < args.size())
      prefix = args[++i];
    else if (args[i] == "--retry" && i + 1 < args.size())
      retry = args[++i];
    else if (args[i] == "--job-hash" && i + 1 < args.size())
      jobHash = args[++i];
    else
      tasks.push_back(args[i]);
  }
  std::string body;
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new Recorder(&body), false);
  KJobManager manager;
  auto job = std::make_shared<KTask>("J", "job", jobHash);
  auto snap = std::make_shared<KTask>("snap", "snaptev", "snap");
  snap->mCacheInfo["dst_prefix"] = prefix;
  for (const std::string& spec : tasks) {
    const auto f = Split(spec, '|');
    if (f.size() != 7) return testtool::Usage("snapshot: a task is ID|KIND|STATE|ERROR|BYTES|SLAVE|PROPS");
    auto task = std::make_shared<KTask>(f[0], "exe", "h" + f[0]);
    task->mDataId = "d-" + f[0];
    task->mCacheInfo["type"] = "tasks";
    task->mParameters["slave"] = f[5];
    task->mStatus.mState = std::stoi(f[2]);
    task->mStatus.mErrorState = std::stoi(f[3]);
    task->mStatus.mStats = {
        {"title", "Transferred", kStatString}, {"Files", "1", kStatCount}, {"Bytes", f[4], kStatBytes}};
    job->mChildren.push_back(task);
    snap->mAttributes.emplace(f[1], f[0]);
    snap->mParameters[f[0]] = f[6];
  }
  job->mChildren.push_back(snap);
  manager.Enter(job);
  KCommandObject request("snap_tev_tasks");
  request.mData = {{"job_hashid", jobHash}, {"task_hashid", "snap"}, {"retry_attempt", retry}};
  const bool handled = manager.Process(request);
  std::cout << (body.empty() ? "no request" : body) << std::endl;
  manager.Enter(job);  // kept: nothing of this run is stored
  KCommandProcessor::_Destroy();
  return handled ? 0 : 1;
}
