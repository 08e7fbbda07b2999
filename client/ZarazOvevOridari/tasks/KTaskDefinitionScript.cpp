// Script tasks: a program from the scripts directory or at a configured
// path, its options on the command line, its output read by the "generic"
// handler.
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/dirs/KDirectories.h"

namespace {

const char* const kUnderstoodNot = "Unable to understand script command ";

const std::pair<const char*, const char*> kInformTexts[] = {
    {"name", "Execute %name"},      {"0", "Execute %name"},           {"1", "Executing %name"},
    {"2", "Executed %name"},        {"3", "Skipped Executing %name"}, {"4", "Canceled Executing %name"},
    {"5", "Failed Executing %name"}};

}  // namespace

KTaskDefinition* KTaskDefinition::BaseScriptTask(const std::string& id, const std::string& name,
                                                 const std::string& commandLine, bool forceScriptsDirectory,
                                                 bool parse) {
  if (commandLine.empty()) return nullptr;
  std::string program = commandLine;
  KUtilities::CommandLinePairs options;
  if (parse) {
    KUtilities::ParseCommandLine("-", "--", commandLine, true, options);
    if (options.empty() || !options.front().first.empty()) return nullptr;
    program = options.front().second;
    options.pop_front();
  }
  if (program.empty()) return nullptr;

  std::string stripped = program;
  KUtilities::StripTrailingPathChars(stripped);
  const size_t slash = stripped.rfind('/');
  const std::string baseName = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
  std::string path = program;
  if (slash == std::string::npos || forceScriptsDirectory) {
    KUtilities::GetScriptsDirectory(path);
    KUtilities::AppendDirectory(path, baseName, '/');
  }

  auto* task = new KTaskDefinition;
  task->mId = id.empty() ? baseName : id;
  task->mHashId = task->mId;
  task->mName = name.empty() ? baseName : name;
  task->mType = "exe";
  task->mCommand.SetPrefixes("-", "--");
  task->mCommand.Append("", path, false);
  for (const auto& option : options) task->mCommand.Append(option.first, option.second, !option.second.empty());
  task->mAttributes.emplace("param", "line");
  task->mAttributes.emplace("stdio", "generic:" + baseName);
  return task;
}

void KTaskDefinition::TmpPopulateInformationalScript(const KNode*, const KNode* taskNode, TaskDefinitions& list) {
  std::string path;
  if (!ktaskdef::Get(taskNode, "path", path)) return;
  KTaskDefinition* task = BaseScriptTask("", "", path, true, true);
  if (!task) {
    // A script's command line may carry a password option or URL.
    std::string shown = path;
    KUtilities::SuppressPasswordInCommand(shown);
    KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), kUnderstoodNot + shown);
    return;
  }
  for (const auto& text : kInformTexts) task->mDefinitions[text.first] = text.second;
  task->mCacheInfo["task_desc"] = "Hidden informational task";
  list.InsertTaskAtEnd(task);
}
