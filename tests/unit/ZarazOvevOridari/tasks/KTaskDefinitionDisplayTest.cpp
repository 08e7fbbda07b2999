// Display texts: the job's name and templates by job type and sync type,
// the task templates by kind, and which texts a builder's own survive.
#include <gtest/gtest.h>

#include "TaskNodes.h"

namespace {

using tasktest::MakeNode;
using tasktest::Value;

TEST(TaskDisplayTest, JobNameVisibilityAndTemplates) {
  struct Case {
    tasktest::Values values;
    const char* name;
    const char* visible;
    const char* noStats;
  };
  const Case cases[] = {
      {{{"type", "restore"}}, "Restore", "true", "<absent>"},
      {{{"type", "restore"}, {"sync_type", "full"}}, "Rescan and Sync", "true", "<absent>"},
      {{{"type", "restore"}, {"sync_type", "FULL"}}, "Standard Sync", "true", "<absent>"},
      {{{"type", "restore"}, {"sync_type", ""}}, "Standard Sync", "true", "<absent>"},
      {{{"type", "RemoveCache"}}, "Remove Cache", "false", "<absent>"},
      {{{"type", "MoveCache"}}, "Move Cache", "false", "<absent>"},
      {{{"type", "joint"}}, "kept", "false", "true"},
      {{{"type", "sync"}}, "kept", "true", "<absent>"},
  };
  for (const Case& c : cases) {
    auto job = MakeNode("J", "job", c.values);
    KTaskDefinition task;
    task.mName = "kept";
    TmpAddPrettyDefinitions(job.get(), &task, true);
    EXPECT_EQ(task.mName, c.name);
    EXPECT_EQ(Value(task.mUi, "visible"), c.visible) << c.name;
    EXPECT_EQ(Value(task.mTev, "no_stats"), c.noStats) << c.name;
    EXPECT_EQ(Value(task.mDefinitions, "2"), "Completed %name %state");
    EXPECT_EQ(Value(task.mDefinitions, "e1"), "with Warnings");
    for (const char* key : {"name", "4", "5"}) EXPECT_EQ(task.mDefinitions.count(key), 0u) << key;
  }
}

TEST(TaskDisplayTest, TaskTemplatesByKind) {
  struct Case {
    const char* kind;
    bool master, slave;
    const char* jobType;
    const char* name;   // the "name" template, "<absent>" for none
    const char* state1;
  };
  const Case cases[] = {
      {"exe", true, true, "sync", "Sync %name", "Syncing %name"},
      {"exe", true, true, "restore", "Restore %name", "Restoring %name"},
      {"exe", true, true, "Restore", "Sync %name", "Syncing %name"},
      {"exe", true, false, "sync", "%name", "%name in progress"},
      {"snap", false, false, "sync", "Create %name", "Creating %name"},
      {"map", false, false, "sync", "Connect Mapped Drive %name", "Connecting Drive %name"},
      {"unmap", false, false, "sync", "Disconnect Mapped Drive %name", "Disconnecting Drive %name"},
      {"unsnap", false, false, "sync", "<absent>", "<absent>"},
      {"snaptev", false, false, "sync", "%name", "%name in progress"},
  };
  for (const Case& c : cases) {
    auto job = MakeNode("J", "job", {{"type", c.jobType}});
    KTaskDefinition task;
    task.mType = c.kind;
    task.mUi["visible"] = "false";
    if (c.master) task.mParameters["master"] = "/a";
    if (c.slave) task.mParameters["slave"] = "/b";
    TmpAddPrettyDefinitions(job.get(), &task, false);
    EXPECT_EQ(Value(task.mDefinitions, "name"), c.name) << c.kind << " " << c.jobType;
    EXPECT_EQ(Value(task.mDefinitions, "1"), c.state1) << c.kind << " " << c.jobType;
    EXPECT_EQ(Value(task.mUi, "visible"), "true") << c.kind;
  }
}

TEST(TaskDisplayTest, BuilderTextsSurviveOnlyForSyncTasks) {
  KTaskDefinition sync;
  sync.mType = "exe";
  sync.mParameters = {{"master", "/a"}, {"slave", "/b"}};
  sync.mDefinitions["name"] = "Own %name";
  TmpAddPrettyDefinitions(nullptr, &sync, false);
  EXPECT_EQ(sync.mDefinitions.size(), 1u);
  EXPECT_EQ(Value(sync.mDefinitions, "name"), "Own %name");

  KTaskDefinition fresh;  // a null job node gives the sync texts
  fresh.mType = "exe";
  fresh.mParameters = sync.mParameters;
  TmpAddPrettyDefinitions(nullptr, &fresh, false);
  EXPECT_EQ(Value(fresh.mDefinitions, "4"), "Canceled %name");

  KTaskDefinition snap;
  snap.mType = "snap";
  snap.mDefinitions = {{"name", "old"}, {"extra", "kept"}};
  TmpAddPrettyDefinitions(nullptr, &snap, false);
  EXPECT_EQ(Value(snap.mDefinitions, "name"), "Create %name");
  EXPECT_EQ(Value(snap.mDefinitions, "extra"), "kept");
}

}  // namespace
