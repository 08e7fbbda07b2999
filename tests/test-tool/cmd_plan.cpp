// The job task plan, as the job manager builds it when it loads a job:
//
//   plan [--stamp SECONDS] [--set KEY=VALUE]... [--argfiles DIR] [--argv DIR]
//        [--time] JOBFILE
//
// JOBFILE holds nodes in the configuration's node-file form (a sequence of
// node maps with "node_id", "node_type", values and "child"; a single map is
// taken as a sequence of one). Every node goes into the configuration store;
// the first node of type "job" is planned through the store. A log module is
// started first, so the log uploads and the cleanup task see the log
// directory of the running test home. The group "NextJob" of the test home
// is recalled and the job manager's cache table loaded from it, as a
// configuration change does: its pending cache-removal requests and cache
// table take part in the plan.
//
// Output: the notices raised while the job is planned (a task left out of
// the plan, with why), one "event CODE: FIELD | FIELD" line each; then one
// line per definition, fields separated by tabs:
//   POSITION KIND ID HASH-ID DATA-ID NAME ATTRIBUTES
// POSITION is "job" for the job's own definition, then 0, 1, ...; an empty
// data id shows as "-"; ATTRIBUTES are the definition's attributes as
// KEY=VALUE joined by ";", the parameters of "map", "unmap", "snaptev" and
// "dummy" definitions as "param.KEY=VALUE", then "ui.parent=", "ui.visible=" and
// "desc=" (the task's role) when set; the job's line shows "active=" and
// "job_type=".
// Parameter values (which may hold passwords) are never printed; in the
// attribute values the password of every address with user information
// ("fixed_param_mod" = "multi_master,vmdk://user:PASSWORD@host/") shows as
// "XXXXX". The argument files and vectors hold the command lines as
// rendered, passwords included.
//
//   --stamp SECONDS   the load time, so the hash ids are reproducible
//   --set KEY=VALUE   sets a configuration key in memory (repeatable)
//   --argfiles DIR    writes the command line of each executable definition
//                     that the job runner starts with an argument file (no
//                     "param" "line" or "env"), as the runner writes that
//                     file (every piece but the program, one a line), to
//                     DIR/ID.args (mode 600); a definition whose id an
//                     earlier one had (the syncs of one NetApp task node)
//                     to DIR/ID.POSITION.args; DIR and its missing parents
//                     are made (mode 700: the files hold passwords)
//   --argv DIR        writes the argument vector of each executable definition
//                     that the job runner starts with its arguments on the
//                     command line ("param" "line"), as the runner renders it
//                     without the pieces it adds when it starts the task
//                     (program first), each element followed by a NUL byte,
//                     to DIR/POSITION.argv (mode 600); DIR is made as for
//                     --argfiles
//   --time            adds "plan_ms=" with the time of the plan build alone
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <set>
#include <string>

#include "EventPrinter.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "TestTool.h"
#include "ZarazOvevOridari/jobmanager/KJobManager.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "platform/dirs/KDirectories.h"
#include "platform/masking/KUrlMasking.h"

namespace {

const char kUsage[] =
    "plan [--stamp SECONDS] [--set KEY=VALUE]... [--argfiles DIR] [--argv DIR] [--time] JOBFILE";

// Reads the nodes of the file into the store; the id of the first job node.
bool LoadNodes(const std::string& path, std::string& jobId) {
  KYamlNode document;
  try {
    document = KYamlReader::LoadFile(path);
  } catch (const KYamlException& e) {
    std::fprintf(stderr, "plan: %s: %s\n", path.c_str(), e.what());
    return false;
  }
  std::list<KYamlNode> maps;
  if (document.IsSequence()) {
    for (const KYamlNode& element : document.Elements()) maps.push_back(element);
  } else if (document.IsMap()) {
    maps.push_back(document);
  }
  KConfigManager::NodesByType nodes;
  for (const KYamlNode& map : maps) {
    std::string id, type;
    const KYamlNode* idNode = map.IsMap() ? map.Find("node_id") : nullptr;
    const KYamlNode* typeNode = map.IsMap() ? map.Find("node_type") : nullptr;
    if (!idNode || !typeNode || !idNode->Read(id) || !typeNode->Read(type)) {
      std::fprintf(stderr, "plan: %s: a node without \"node_id\" or \"node_type\"\n", path.c_str());
      for (auto& entry : nodes) delete entry.second;
      return false;
    }
    auto* node = new KNode(id);
    KYaml::_Recall(*node, map, false);
    if (type == "job" && jobId.empty()) jobId = id;
    nodes.emplace(type, node);
  }
  KConfigManager::_AddNodes(nodes);
  if (jobId.empty()) {
    std::fprintf(stderr, "plan: %s: no node of type \"job\"\n", path.c_str());
    return false;
  }
  return true;
}

// The value with the password of each "scheme://user:password@" in it as
// "XXXXX" (the one masking rule).
std::string MaskedAddresses(const std::string& value) {
  return KUtilities::WithUrlPasswordsMasked(value, KUtilities::UrlExtent::kValue, "XXXXX");
}

std::string Attributes(const KTaskDefinition& task) {
  std::string text;
  auto add = [&text](const std::string& key, const std::string& value) {
    if (!text.empty()) text += ';';
    text += key + "=" + value;
  };
  for (const auto& attribute : task.mAttributes) add(attribute.first, MaskedAddresses(attribute.second));
  // The parameters of the kinds that carry no secret.
  if (task.mType == "map" || task.mType == "unmap" || task.mType == "snaptev" || task.mType == "dummy")
    for (const auto& parameter : task.mParameters) add("param." + parameter.first, parameter.second);
  for (const char* key : {"parent", "visible"}) {
    auto it = task.mUi.find(key);
    if (it != task.mUi.end()) add(std::string("ui.") + key, it->second);
  }
  auto desc = task.mCacheInfo.find("task_desc");
  if (desc != task.mCacheInfo.end()) add("desc", desc->second);
  return text;
}

void PrintLine(const std::string& position, const KTaskDefinition& task, const std::string& attributes) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", position.c_str(), task.mType.c_str(), task.mId.c_str(),
              task.mHashId.c_str(), task.mDataId.empty() ? "-" : task.mDataId.c_str(), task.mName.c_str(),
              attributes.c_str());
}

// The task's command line as the job manager hands it to the scheduler: the
// parameters in name order (the program first), the free engine arguments,
// then the task's own pieces.
Kchedule::PiecemealCommand CommandLine(const KTaskDefinition& task) {
  Kchedule::PiecemealCommand line;
  line.SetPrefixes("-", "--");
  if (!task.mCommand.ShortPrefix().empty() && !task.mCommand.LongPrefix().empty()) line.SetPrefixes(task.mCommand);
  std::string freeArguments;
  for (const auto& parameter : task.mParameters) {
    if (parameter.first == "zadazav_args") {
      freeArguments = parameter.second;
      continue;
    }
    line.Append(parameter.first, parameter.second, !parameter.first.empty());
  }
  if (!freeArguments.empty()) line.AppendBatch(freeArguments);
  line.Append(task.mCommand);
  return line;
}

// The way the job runner hands an executable task its arguments: its
// "param" attribute, "file" (an argument file) when it has none.
std::string ParameterMode(const KTaskDefinition& task) {
  if (task.mType != "exe") return std::string();
  auto param = task.mAttributes.find("param");
  return param == task.mAttributes.end() ? "file" : param->second;
}

// An executable task whose arguments travel in an argument file: one
// without a "param" attribute, or whose "param" is neither "line" nor "env".
bool ArgumentFileMode(const KTaskDefinition& task) {
  const std::string mode = ParameterMode(task);
  return !mode.empty() && mode != "line" && mode != "env";
}

bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// Makes DIR (relative: from the working directory) and its missing parents,
// each 0700, before the first file is written into it.
bool MakeOutputDirectory(const std::string& directory) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(directory, error).string();
  if (!error && KUtilities::MakeDirectory(absolute, 077, false)) return true;
  std::perror(directory.c_str());
  return false;
}

bool WriteArgumentFile(const std::string& directory, const std::string& name, const KTaskDefinition& task) {
  std::list<std::string> lines;
  CommandLine(task).AsList(lines, true);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return WriteFile(directory + "/" + name + ".args", text);
}

bool WriteArgumentVector(const std::string& directory, const std::string& position, const KTaskDefinition& task) {
  std::list<std::string> words;
  CommandLine(task).AsList(words, false);
  std::string text;
  for (const std::string& word : words) text += word + '\0';
  return WriteFile(directory + "/" + position + ".argv", text);
}

}  // namespace

TESTTOOL_COMMAND(plan, kUsage) {
  std::string argfiles, argv, file;
  bool timed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--stamp" && hasValue) {
      KTaskDefinition::_SetLoadTime(static_cast<time_t>(std::atoll(args[++i].c_str())));
    } else if (arg == "--set" && hasValue) {
      const std::string& pair = args[++i];
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) return testtool::Usage(kUsage);
      KConfigManager::_Set(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--argfiles" && hasValue) {
      argfiles = args[++i];
    } else if (arg == "--argv" && hasValue) {
      argv = args[++i];
    } else if (arg == "--time") {
      timed = true;
    } else if (file.empty() && arg.compare(0, 2, "--") != 0) {
      file = arg;
    } else {
      return testtool::Usage(kUsage);
    }
  }
  if (file.empty()) return testtool::Usage(kUsage);
  if (!argfiles.empty() && !MakeOutputDirectory(argfiles)) return 1;
  if (!argv.empty() && !MakeOutputDirectory(argv)) return 1;

  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new testtool::EventPrinter, false);
  KLoggerModule logger;
  logger.Init();
  std::string jobId;
  if (!LoadNodes(file, jobId)) return 1;
  KConfigManager::_Recall("NextJob");
  KJobManager::_GetInstance()->CacheInfoPersistence(false);

  KTaskDefinition job;
  job.mId = jobId;
  const auto start = std::chrono::steady_clock::now();
  KConfigManager::_GetNode("job", job);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  auto desc = job.mCacheInfo.find("job_type");
  PrintLine("job", job,
            std::string("active=") + (job.mActive ? "true" : "false") +
                ";job_type=" + (desc == job.mCacheInfo.end() ? "" : desc->second));
  int position = 0;
  bool ok = true;
  std::set<std::string> written;
  for (const KTaskDefinition* task : job.mChildren.mTasks) {
    const std::string at = std::to_string(position++);
    PrintLine(at, *task, Attributes(*task));
    if (!argfiles.empty() && ArgumentFileMode(*task)) {
      const std::string name = written.insert(task->mId).second ? task->mId : task->mId + "." + at;
      ok = WriteArgumentFile(argfiles, name, *task) && ok;
    }
    if (!argv.empty() && ParameterMode(*task) == "line") ok = WriteArgumentVector(argv, at, *task) && ok;
  }
  if (timed) std::printf("plan_ms=%.3f\n", std::chrono::duration<double, std::milli>(elapsed).count());
  logger.Destroy();
  return ok ? 0 : 1;
}
