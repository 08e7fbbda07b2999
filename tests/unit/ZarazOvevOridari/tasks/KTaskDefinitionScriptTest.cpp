// Script tasks: program path, options and output label from a command line
// (parsed or whole), and the informational script of an "inform" task node.
#include <gtest/gtest.h>

#include <memory>

#include "TaskNodes.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Pieces;
using Strings = std::vector<std::string>;

std::string Scripts(const std::string& name) {
  std::string dir;
  KUtilities::GetScriptsDirectory(dir);
  return dir + "/" + name;
}

TEST(ScriptTaskTest, CommandLines) {
  struct Case {
    const char* line;
    bool force, parse;
    bool made;
    std::string program;
    Strings options;  // the pieces after the program
    const char* label;
  };
  const Case cases[] = {
      {"cleanup.sh", false, false, true, Scripts("cleanup.sh"), {}, "cleanup.sh"},
      {"cleanup.sh", false, true, true, Scripts("cleanup.sh"), {}, "cleanup.sh"},
      {"/usr/local/bin/report.sh --level=full -v -n 3", false, true, true, "/usr/local/bin/report.sh",
       {"level=\"full\"", "v=", "n=\"3\""}, "report.sh"},
      {"/usr/local/bin/report.sh --level=full", true, true, true, Scripts("report.sh"), {"level=\"full\""}, "report.sh"},
      {"\"/opt/my tools/run it.sh\" --fast", false, true, true, "/opt/my tools/run it.sh", {"fast="}, "run it.sh"},
      {"backup.sh nightly", false, true, true, Scripts("backup.sh"), {}, "backup.sh"},
      {"--fast run.sh", false, true, false, "", {}, ""},
      {"x.sh -a", false, false, true, Scripts("x.sh -a"), {}, "x.sh -a"},
      {"/opt/tools/", false, false, true, "/opt/tools/", {}, "tools"},
      {"", false, false, false, "", {}, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KTaskDefinition> task(KTaskDefinition::BaseScriptTask("", "", c.line, c.force, c.parse));
    ASSERT_EQ(task != nullptr, c.made) << c.line;
    if (!task) continue;
    Strings expected{"=" + c.program};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(Pieces(task->mCommand), expected) << c.line;
    EXPECT_EQ(task->mId, c.label) << c.line;
    EXPECT_EQ(task->mName, c.label) << c.line;
    EXPECT_EQ(task->mHashId, task->mId) << c.line;
    EXPECT_EQ(task->mType, "exe");
    EXPECT_EQ(AttributeValues(*task, "stdio"), std::string("generic:") + c.label) << c.line;
    EXPECT_EQ(task->mAttributes.begin()->first, "param");
    EXPECT_EQ(AttributeValues(*task, "param"), "line");
    EXPECT_EQ(task->mCommand.ShortPrefix(), "-");
    EXPECT_EQ(task->mCommand.LongPrefix(), "--");
  }
  std::unique_ptr<KTaskDefinition> named(KTaskDefinition::BaseScriptTask("tidPreJobScript", "Pre-Job Script", "a.sh", false, false));
  EXPECT_EQ(named->mId, "tidPreJobScript");
  EXPECT_EQ(named->mName, "Pre-Job Script");
  EXPECT_EQ(AttributeValues(*named, "stdio"), "generic:a.sh");
}

class InformTest : public tasktest::TaskTest {};

TEST_F(InformTest, InformationalScript) {
  auto job = MakeNode("J", "job");
  KTaskDefinition::TaskDefinitions list;
  auto task = MakeNode("i", "tasks", {{"task_type", "inform"}, {"path", "/opt/x/info.sh --mode=quick"}});
  KTaskDefinition::TmpPopulateInformationalScript(job.get(), task.get(), list);
  ASSERT_EQ(list.mTasks.size(), 1u);
  const KTaskDefinition& info = *list.mTasks.front();
  EXPECT_EQ(Pieces(info.mCommand), (Strings{"=" + Scripts("info.sh"), "mode=\"quick\""}));
  EXPECT_EQ(info.mId, "info.sh");
  EXPECT_EQ(tasktest::Value(info.mDefinitions, "1"), "Executing %name");
  EXPECT_EQ(tasktest::Value(info.mCacheInfo, "task_desc"), "Hidden informational task");
  EXPECT_EQ(info.mUi.count("visible"), 0u);

  testsupport::EventCapture events;
  auto empty = MakeNode("e", "tasks", {{"task_type", "inform"}, {"path", ""}});
  KTaskDefinition::TmpPopulateInformationalScript(job.get(), empty.get(), list);
  auto none = MakeNode("n", "tasks", {{"task_type", "inform"}});
  KTaskDefinition::TmpPopulateInformationalScript(job.get(), none.get(), list);
  // A command line that yields no program is logged without its password.
  auto secret = MakeNode("s", "tasks", {{"task_type", "inform"}, {"path", "--from=https://u:hunter2@h/x run.sh"}});
  KTaskDefinition::TmpPopulateInformationalScript(job.get(), secret.get(), list);
  EXPECT_EQ(list.mTasks.size(), 1u);
  const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Unable to understand script command ");
  EXPECT_EQ(lines[1], "Unable to understand script command --from=https://u:XXX@h/x run.sh");
}

}  // namespace
