// The task definition record and its list: the insertion positions (pre,
// early, snapshot), insertions next to a reference, the take operations and
// ownership; the task-type ids, groups and the cloud-sync test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TaskNodes.h"

namespace {

// A definition that counts its deletions.
struct Counted : KTaskDefinition {
  explicit Counted(const std::string& id, int* deleted = nullptr) : mDeleted(deleted) { mId = id; }
  ~Counted() override {
    if (mDeleted) ++*mDeleted;
  }
  int* mDeleted;
};

std::string Order(const KTaskDefinition::TaskDefinitions& list) {
  std::string out;
  for (const KTaskDefinition* task : list.mTasks) out += task->mId;
  return out;
}

// One step of a list scenario: an operation letter and the id it inserts.
//   E end, B beginning, P pre, Y early, S snapshot, F fix snapshot position
struct Step {
  char op;
  const char* id;
};

struct ListCase {
  const char* name;
  std::vector<Step> steps;
  const char* order;
  uint64_t pre, early, snapshot;
  bool fixed;
};

void Apply(KTaskDefinition::TaskDefinitions& list, const Step& step) {
  switch (step.op) {
    case 'E': list.InsertTaskAtEnd(new Counted(step.id)); break;
    case 'B': list.InsertTaskAtBeginning(new Counted(step.id)); break;
    case 'P': list.InsertTaskPre(new Counted(step.id)); break;
    case 'Y': list.InsertTaskEarly(new Counted(step.id)); break;
    case 'S': list.InsertTaskSnapshot(new Counted(step.id)); break;
    case 'F': list.FixSnapPosition(); break;
  }
}

TEST(TaskDefinitionsTest, InsertionPositions) {
  const std::vector<ListCase> cases = {
      {"pre into an empty list, twice", {{'P', "a"}, {'P', "b"}}, "ab", 2, 2, 0, false},
      {"early behind nothing pre, then pre in front of it",
       {{'E', "1"}, {'E', "2"}, {'E', "3"}, {'Y', "y"}, {'P', "p"}}, "py123", 1, 2, 0, false},
      {"beginning after two pre moves the pre end",
       {{'P', "a"}, {'P', "b"}, {'B', "x"}, {'P', "c"}}, "xabc", 4, 4, 0, false},
      {"fixed snapshot pushed back by pre, then used",
       {{'E', "1"}, {'E', "2"}, {'E', "3"}, {'E', "4"}, {'F', ""}, {'P', "p"}, {'S', "s"}, {'F', ""}},
       "p1234s", 1, 1, 6, true},
      {"snapshot without a fixed position goes first", {{'E', "1"}, {'S', "s"}}, "s1", 0, 0, 1, true},
      {"pre in front of a fixed snapshot position moves it",
       {{'S', "s"}, {'P', "p"}}, "ps", 1, 1, 2, true},
      {"early before a later fixed snapshot moves it", {{'E', "1"}, {'F', ""}, {'Y', "y"}, {'S', "s"}},
       "y1s", 0, 1, 3, true},
  };
  for (const ListCase& c : cases) {
    KTaskDefinition::TaskDefinitions list;
    for (const Step& step : c.steps) Apply(list, step);
    EXPECT_EQ(Order(list), c.order) << c.name;
    EXPECT_EQ(list.mPreIndex, c.pre) << c.name;
    EXPECT_EQ(list.mEarlyIndex, c.early) << c.name;
    EXPECT_EQ(list.mSnapshotIndex, c.snapshot) << c.name;
    EXPECT_EQ(list.mSnapshotFixed, c.fixed) << c.name;
    EXPECT_EQ(list.CurrentIndex(), static_cast<int32_t>(list.mTasks.size())) << c.name;
  }
}

TEST(TaskDefinitionsTest, InsertionsNextToAReference) {
  KTaskDefinition::TaskDefinitions list;
  auto* a = new Counted("a");
  auto* b = new Counted("b");
  list.InsertTaskAtEnd(a);
  list.InsertTaskAtEnd(b);
  list.InsertTaskAfterTask(new Counted("x"), a);
  list.InsertTaskAfterTask(new Counted("y"), b);  // behind the last: appended
  list.InsertTaskBeforeTask(new Counted("w"), a);
  Counted stranger("?");
  list.InsertTaskAfterTask(new Counted("z"), &stranger);
  list.InsertTaskBeforeTask(new Counted("v"), &stranger);
  EXPECT_EQ(Order(list), "waxbyzv");
  EXPECT_EQ(list.mPreIndex, 0u);
  EXPECT_EQ(list.mEarlyIndex, 0u);
}

TEST(TaskDefinitionsTest, TakeMovesOwnershipOnce) {
  int deleted = 0;
  {
    KTaskDefinition::TaskDefinitions list;
    auto* ref = new Counted("r", &deleted);
    list.InsertTaskAtEnd(ref);
    list.InsertTaskAtEnd(new Counted("e", &deleted));
    {
      KTaskDefinition::TaskDefinitions other;
      other.InsertTaskPre(new Counted("1", &deleted));
      other.InsertTaskPre(new Counted("2", &deleted));
      list.InsertTasksAfterTaskAndTake(other, ref);
      EXPECT_TRUE(other.mTasks.empty());
      EXPECT_EQ(other.mPreIndex, 2u);  // positions stay
      // An emptied list with positions left over inserts at its end.
      other.InsertTaskPre(new Counted("3", &deleted));
      list.InsertTasksAtEndAndTake(other);
      EXPECT_TRUE(other.mTasks.empty());
    }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(Order(list), "r12e3");
  }
  EXPECT_EQ(deleted, 5);
}

TEST(TaskDefinitionTest, NewDefinitionAndHelpers) {
  KTaskDefinition task;
  task.mId = "J1";
  EXPECT_TRUE(task.mActive);
  EXPECT_TRUE(task.mHashId.empty() && task.mType.empty() && task.mParameters.empty() && task.mUi.empty());
  EXPECT_EQ(task.GetId(), "J1");
  KNode node("n");
  node.mScalarValues.emplace("k", "v");
  EXPECT_FALSE(task.Serialize(node));
  EXPECT_EQ(node.mScalarValues.size(), 1u);

  std::unique_ptr<KTaskDefinition> group(KTaskDefinition::BaseGroupTask("group_cache_maintenance", "Cache Maintenance"));
  EXPECT_EQ(group->mHashId, "group_cache_maintenance");
  EXPECT_EQ(group->mName, "Cache Maintenance");
  EXPECT_EQ(group->mType, "unknown");
  EXPECT_EQ(tasktest::Value(group->mCacheInfo, "task_desc"), "group");
  EXPECT_EQ(group->mUi.count("visible"), 0u);

  KTaskDefinition sync;
  EXPECT_FALSE(sync.IsSyncToTovriTask());
  sync.mCacheInfo["task_desc"] = "sync tovri";
  EXPECT_FALSE(sync.IsSyncToTovriTask());  // no "type"
  sync.mCacheInfo["type"] = "tasks";
  EXPECT_TRUE(sync.IsSyncToTovriTask());
  sync.mCacheInfo["task_desc"] = "sync local";
  EXPECT_FALSE(sync.IsSyncToTovriTask());
}

TEST(TaskDefinitionTest, TaskTypeIds) {
  const std::pair<const char*, const char*> table[] = {
      {"datasource", "10"}, {"sqlserver", "11"}, {"systemstate", "12"}, {"netapp", "13"},
      {"prescript", "14"},  {"postscript", "15"}, {"exchange", "16"},   {"hyperv", "17"},
      {"datavolume", "19"}, {"vmware_sync", "20"}, {"hyperv_sync", "21"}};
  for (const auto& entry : table) {
    EXPECT_EQ(KTaskDefinition::GetTaskTypeId(entry.first), entry.second);
    EXPECT_EQ(KTaskDefinition::GetTaskTypeFromId(entry.second), entry.first);
  }
  EXPECT_EQ(KTaskDefinition::GetTaskTypeId("HyperV"), "99");
  EXPECT_EQ(KTaskDefinition::GetTaskTypeId(""), "99");
  for (const char* id : {"18", "99", "", "010"}) EXPECT_EQ(KTaskDefinition::GetTaskTypeFromId(id), "Unknown") << id;
}

}  // namespace
