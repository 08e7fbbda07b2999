// The user interface's model of the daemon: which members each answer
// changes and which it keeps (an invalid job summary, a missing percentage or
// run mode, an unregistered system state), the colour of error states, and
// the dialog's lists and kept link members.
#include <gtest/gtest.h>

#include <string>

#include "KCommandFramework/command/KCommandObject.h"
#include "ui/KUIInfo.h"

namespace {

// The tests build commands as string pairs, feed them to a model's Process methods and read its
// public members after each one. Within a test the steps share one model, so their order matters:
// later checks rely on values that earlier commands left behind. A handler answers false to
// another command's name and leaves its members alone. The colour test is the exception, as it
// works on the shared instance.
class TestInfo : public KUIInfo {};  // a fresh model per case, not the singleton

// Returns a copy the caller can still add to, which is how the tests put in optional or repeated
// keys.
KCommandObject Command(const std::string& name, KCommandObject::DataMap data) {
  KCommandObject command(name);
  command.mData = std::move(data);
  return command;
}

// Every number is nonzero and every text nonempty, so later steps can tell a kept member from a
// cleared one.
KCommandObject FullSummary() {
  return Command("UIJobSummaryResp", {{"UIKJobValid", "true"},
                                      {"UIKJobTitle", "Job A"},
                                      {"UIKTaskTitle", "Task 1"},
                                      {"UIKInfoString", "Job A is Running"},
                                      {"UIKNextStartString", "Next: tomorrow"},
                                      {"UIKCurJobStart", "100"},
                                      {"UIKCurJobEnd", "200"},
                                      {"UIKTaskPercent", "42"},
                                      {"UIKJobRunMode", "1"},
                                      {"UIKJobErrMode", "2"},
                                      {"UIKTaskErrMode", "1"}});
}

TEST(KUIInfoTest, JobSummaryFillsAndInvalidOnesKeep) {
  TestInfo info;
  // Refused by its name alone, although the data holds a valid flag.
  EXPECT_FALSE(info.ProcessJobStatusCmd(Command("UIConfigChanged", {{"UIKJobValid", "true"}})));
  EXPECT_FALSE(info.mJobValid);

  ASSERT_TRUE(info.ProcessJobStatusCmd(FullSummary()));
  EXPECT_TRUE(info.mJobValid);
  EXPECT_EQ(info.mJobTitle, "Job A");
  EXPECT_EQ(info.mTaskTitle, "Task 1");
  EXPECT_EQ(info.mInfoString, "Job A is Running");
  EXPECT_EQ(info.mNextStartString, "Next: tomorrow");
  EXPECT_EQ(info.mCurJobStart, 100);
  EXPECT_EQ(info.mCurJobEnd, 200);
  EXPECT_EQ(info.mTaskPercent, 42);
  EXPECT_EQ(info.mJobRunMode, 1);
  EXPECT_EQ(info.mJobErrMode, 2);
  EXPECT_EQ(info.mTaskErrMode, 1);

  // Only the exact text "true" counts as valid. The list's type is spelled out because it cannot
  // be deduced from string literals mixed with nullptr.
  for (const char* valid : std::initializer_list<const char*>{"false", "True", nullptr}) {
    SCOPED_TRACE(valid ? valid : "missing");
    KCommandObject invalid = Command("UIJobSummaryResp", {{"UIKJobTitle", "Other"}, {"UIKTaskPercent", "7"}});
    // A null pointer stands for the missing key; a string must not be built from it.
    if (valid) invalid.mData.emplace("UIKJobValid", valid);
    // True means the command was recognised, not that it was applied: the flag falls, but title
    // and percentage stay at "Job A" and 42, not "Other" and 7.
    EXPECT_TRUE(info.ProcessJobStatusCmd(invalid));
    EXPECT_FALSE(info.mJobValid);
    EXPECT_EQ(info.mJobTitle, "Job A");
    EXPECT_EQ(info.mTaskPercent, 42);
  }

  // Without a percentage it is 0; without a run mode the last one stays; a
  // missing text empties its member; a number is read as atoll reads it.
  ASSERT_TRUE(info.ProcessJobStatusCmd(
      Command("UIJobSummaryResp", {{"UIKJobValid", "true"}, {"UIKJobTitle", "Job B"}, {"UIKCurJobEnd", " 12x"}})));
  // Falls from 42 to 0, while the run mode below keeps the 1 from the full summary.
  EXPECT_EQ(info.mTaskPercent, 0);
  EXPECT_EQ(info.mJobRunMode, 1);
  EXPECT_EQ(info.mTaskTitle, "");
  EXPECT_EQ(info.mCurJobStart, 0);
  // Leading blanks are skipped and reading stops at the x, so " 12x" gives 12.
  EXPECT_EQ(info.mCurJobEnd, 12);
}

TEST(KUIInfoTest, SystemStateKeepsModesWhenUnregisteredOrWithoutJobs) {
  TestInfo info;
  const KCommandObject::DataMap modes = {{"UIKJobRunMode", "5"}, {"UIKJobErrMode", "6"}};
  // These two states come before the running one because the modes must still be the new model's
  // 0; the 5 and 6 in the command are not taken.
  for (const char* state : {"2", "3"}) {
    KCommandObject command = Command("UISystemStateChanged", modes);
    command.mData.emplace("UIKSystemState", state);
    EXPECT_TRUE(info.ProcessSysStateCmd(command));
    EXPECT_EQ(info.mJobRunMode, 0) << state;
    EXPECT_EQ(info.mJobErrMode, 0) << state;
  }
  KCommandObject running = Command("UISystemStateChanged", modes);
  running.mData.emplace("UIKSystemState", "1");
  // In state 1 the same pairs are taken.
  EXPECT_TRUE(info.ProcessSysStateCmd(running));
  EXPECT_EQ(info.mSystemState, 1);
  EXPECT_EQ(info.mJobRunMode, 5);
  EXPECT_EQ(info.mJobErrMode, 6);
  EXPECT_FALSE(info.ProcessSysStateCmd(Command("UIConfigChanged", {})));
}

TEST(KUIInfoTest, ErrorStateColours) {
  KUIInfo* info = KUIInfo::_GetInstance();
  // The instance outlives this test, so its run mode is put back at the end.
  const int32_t saved = info->mJobRunMode;
  info->mJobRunMode = 0;
  // In run mode 0 the colour is 0 whatever the error state.
  for (int32_t state : {0, 1, 2, 9}) EXPECT_EQ(KUIInfo::_ErrorStateToColor(state), 0) << state;
  info->mJobRunMode = 1;
  // In run mode 1 the colour is the state plus one, up to 3: state 2 gives 3, and so does state 9.
  EXPECT_EQ(KUIInfo::_ErrorStateToColor(0), 1);
  EXPECT_EQ(KUIInfo::_ErrorStateToColor(1), 2);
  EXPECT_EQ(KUIInfo::_ErrorStateToColor(2), 3);
  EXPECT_EQ(KUIInfo::_ErrorStateToColor(9), 3);
  // Reached even after a failed check, since EXPECT, unlike ASSERT, does not leave the test.
  info->mJobRunMode = saved;
}

TEST(KUIInfoTest, ConfigurationEmptiesMissingValues) {
  TestInfo info;
  // A configuration without a proxy must clear this old value, unlike a job summary without a run
  // mode.
  info.mProxyServer = "old";
  EXPECT_TRUE(info.ProcessConfigCmd(Command("UIConfigChanged", {{"system_name", "box1"}, {"configure_url", "u"}})));
  EXPECT_EQ(info.mSystemName, "box1");
  EXPECT_EQ(info.mConfigureUrl, "u");
  EXPECT_EQ(info.mProxyServer, "");
  EXPECT_FALSE(info.ProcessConfigCmd(Command("UIJobSummaryResp", {{"system_name", "x"}})));
  EXPECT_EQ(info.mSystemName, "box1");
}

TEST(KUIInfoTest, DialogListsAndKeptMembers) {
  TestInfo info;
  // The byte 0x7f in a context becomes a line break in the model. The literal is split because "d"
  // would otherwise count as a hex digit.
  KCommandObject first = Command("UITEVDialog", {{"context", "c\x7f" "d"}, {"message", "m"}, {"title", "T"},
                                                 {"linktxt", "L"}, {"linkurl", "http://l"}, {"menulabel", "M"},
                                                 {"menuvalue", "v1"}, {"menuvalue", "v2"}});
  // Repeated keys add up, and the labels must come out in the order they were added.
  first.mData.emplace("btnlabel", "Yes");
  first.mData.emplace("btnlabel", "No");
  first.mData.emplace("btnlabel", "Later");
  ASSERT_TRUE(info.ProcessTEVDlgCmd(first, ""));
  EXPECT_EQ(info.mDlgContext, "c\nd");
  EXPECT_EQ(info.mDlgButtonLabels, (std::list<std::string>{"Yes", "No", "Later"}));
  EXPECT_EQ(info.mDlgMenuValues, (std::list<std::string>{"v1", "v2"}));

  // No buttons: both lists emptied, link and menu label kept; no title: the default.
  ASSERT_TRUE(info.ProcessTEVDlgCmd(Command("UITEVDialog", {{"context", "c2"}, {"message", "m2"}}), "Default"));
  EXPECT_TRUE(info.mDlgButtonLabels.empty());
  EXPECT_TRUE(info.mDlgMenuValues.empty());
  EXPECT_EQ(info.mDlgLinkText, "L");
  EXPECT_EQ(info.mDlgLinkUrl, "http://l");
  EXPECT_EQ(info.mDlgMenuLabel, "M");
  EXPECT_EQ(info.mDlgTitle, "Default");
  // With neither a title nor a default, the agent name is used.
  ASSERT_TRUE(info.ProcessTEVDlgCmd(Command("UITEVDialog", {{"context", "c"}, {"message", "m"}}), ""));
  EXPECT_EQ(info.mDlgTitle, KUIInfo::kAgentName);

  // Without a message: the context is stored, nothing else changes.
  info.mDlgButtonLabels = {"kept"};
  // The return is false and the title "X" is not taken, although the new context is.
  EXPECT_FALSE(info.ProcessTEVDlgCmd(Command("UITEVDialog", {{"context", "c3"}, {"title", "X"}}), ""));
  EXPECT_EQ(info.mDlgContext, "c3");
  EXPECT_EQ(info.mDlgTitle, KUIInfo::kAgentName);
  EXPECT_EQ(info.mDlgButtonLabels, (std::list<std::string>{"kept"}));
}

}  // namespace
