// Parameter overrides: collecting them (remove cancels earlier overrides of
// the name for the same task), distributing them by a task's attribute, and
// applying them to the copy of the task that NextTask hands out (add, replace,
// remove, path appends from the current value, a fixed base or an add-base
// override).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarazOvevOridari/schedule/Kchedule.h"

namespace {

using Override = Kchedule::ParameterOverride;
using Attributes = Kchedule::Attributes;

struct Collected {
  const char* target;  // modification id
  Override change;
};

// The rendering of task "t" (command "prog --snap=/base/dir --keep=1") as
// NextTask hands it out with the collected overrides applied.
std::string Applied(const std::vector<Collected>& overrides, const Attributes& attributes = {}) {
  Kchedule job("job", "jobhash", "Job", "ts");
  Kchedule::PiecemealCommand command;
  command.SetPrefixes("-", "--");
  command.AppendBatch("--snap=/base/dir --keep=1");
  Kchedule::PiecemealCommand program;
  program.SetPrefixes("-", "--");
  program.Append("", "prog", false);
  program.Append(command);
  EXPECT_TRUE(job.AddTask("t", "t", "T", "exe", program, attributes, true));
  for (const auto& collected : overrides) job.AddCommandlineParameterOverride(collected.target, collected.change);

  Kchedule::TaskDescriptor out;
  EXPECT_TRUE(job.NextTask(out, true));
  std::string rendered;
  out.mCommand.AsString(rendered);

  // The stored task keeps its own command line.
  Kchedule::TaskDescriptor bare;
  job.NextTask(bare, false);
  EXPECT_EQ(bare.mCommand, program);
  return rendered;
}

Override Add(const char* name, const char* value) { return Override(name, value, kFlagAdd, kValueAsIs, false); }
Override Replace(const char* name, const char* value) { return Override(name, value, kFlagReplace, kValueAsIs, false); }
Override Remove(const char* name) { return Override(name, "", kFlagRemove, kValueAsIs, false); }
Override AppendPath(const char* name, const char* value, KFlagDispensation flag = kFlagReplace) {
  return Override(name, value, flag, kValueAppendPath, false);
}

TEST(ParameterOverride, ApplicationTable) {
  struct Case {
    const char* what;
    std::vector<Collected> overrides;
    Attributes attributes;
    const char* rendered;
  } cases[] = {
      {"none", {}, {}, "prog --snap=\"/base/dir\" --keep=\"1\""},
      {"add keeps the old piece", {{"t", Add("keep", "2")}}, {}, "prog --snap=\"/base/dir\" --keep=\"1\" --keep=2"},
      {"two replaces: the old piece goes, both new ones follow",
       {{"t", Replace("keep", "a")}, {"t", Replace("keep", "b")}}, {}, "prog --snap=\"/base/dir\" --keep=a --keep=b"},
      {"remove", {{"t", Remove("keep")}}, {}, "prog --snap=\"/base/dir\""},
      {"remove after add under one id cancels the add", {{"t", Add("new", "x")}, {"t", Remove("new")}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\""},
      {"remove and add under different ids both stay", {{"", Add("new", "x")}, {"t", Remove("new")}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\""},
      {"overrides for every task come first",
       {{"t", Add("new", "y")}, {"", Add("new", "x")}}, {}, "prog --snap=\"/base/dir\" --keep=\"1\" --new=x --new=y"},
      {"another task's override does not apply", {{"other", Add("new", "x")}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\""},
      {"path append to the current value", {{"t", AppendPath("snap", "sub")}}, {},
       "prog --keep=\"1\" --snap=/base/dir/sub"},
      {"path append to a fixed base", {{"t", AppendPath("snap", "sub")}}, {{"fixed_param_mod", "snap,/fixed"}},
       "prog --keep=\"1\" --snap=/fixed/sub"},
      {"fixed base holds however the line changed",
       {{"t", Replace("snap", "/elsewhere")}, {"t", AppendPath("snap", "sub", kFlagAdd)}},
       {{"fixed_param_mod", "snap,/fixed"}}, "prog --keep=\"1\" --snap=/elsewhere --snap=/fixed/sub"},
      {"add-base override gives the base", {{"", Override("snap", "C:\\vol", kFlagBase, kValueAsIs, false)},
                                            {"t", AppendPath("snap", "sub")}},
       {}, "prog --snap=\"/base/dir\" --keep=\"1\" --snap=C:\\vol --snap=C:\\vol\\sub"},
      {"path append without a value or base", {{"t", AppendPath("missing", "sub")}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\" --missing=/sub"},
      {"path append of a rooted value", {{"t", AppendPath("missing", "/sub")}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\" --missing=/sub"},
      {"malformed fixed bases are ignored", {{"t", AppendPath("snap", "sub")}},
       {{"fixed_param_mod", ",x"}, {"fixed_param_mod", "snap,"}, {"fixed_param_mod", "snap"}},
       "prog --keep=\"1\" --snap=/base/dir/sub"},
      {"first fixed base wins", {{"t", AppendPath("snap", "s")}},
       {{"fixed_param_mod", "snap,/one"}, {"fixed_param_mod", "snap,/two"}}, "prog --keep=\"1\" --snap=/one/s"},
      {"quoted override", {{"t", Override("quoted", "a b", kFlagAdd, kValueAsIs, true)}}, {},
       "prog --snap=\"/base/dir\" --keep=\"1\" --quoted=\"a b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Applied(c.overrides, c.attributes), c.rendered) << c.what;
}

TEST(ParameterOverride, DistributionFollowsTheSendingTasksAttribute) {
  Kchedule job("job", "jobhash", "Job", "ts");
  Kchedule::PiecemealCommand command;
  job.AddTask("s", "s", "S", "exe", command, {{"taskmod_id", "t1"}, {"taskmod_id", "t2"}, {"taskmod_id_s1", "t3"}},
              true);
  job.AddTask("t1", "t1", "T1", "exe", command, {}, true);

  job.DistributeCommandlineParameterOverride("s", "", Add("a", "1"));
  job.DistributeCommandlineParameterOverride("s", "taskmod_id_s1", Add("b", "2"));
  job.DistributeCommandlineParameterOverride("t1", "", Add("c", "3"));    // no such attribute
  job.DistributeCommandlineParameterOverride("nosuch", "", Add("d", "4"));  // no such task

  std::vector<std::pair<std::string, std::string>> collected;
  for (const auto& entry : job.Overrides().All()) collected.emplace_back(entry.first, entry.second.mName);
  EXPECT_EQ(collected, (std::vector<std::pair<std::string, std::string>>{{"t1", "a"}, {"t2", "a"}, {"t3", "b"}}));

  // A clone for a job runner starts without them.
  EXPECT_TRUE(job.IncompleteExecutableClone()->Overrides().Empty());
}

}  // namespace
