// Network mounts: reading a mount description into the task node (and
// refusing one that would change what the mount program does), and the
// group, map and unmap definitions around a sync-engine task.
#include <gtest/gtest.h>

#include "TaskNodes.h"
#include "platform/crypto/KHashes.h"

namespace {

using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Value;
using tasktest::ScalarText;

TEST(MountSpecTest, GatherIntoTheTaskNode) {
  struct Case {
    const char* path;
    bool accepted;
    const char* values;  // the node's values afterwards
  };
  const Case cases[] = {
      {"/Volumes/Data/Documents", true, "path=/Volumes/Data/Documents;"},
      {" --source=srv:/export --target=/Volumes/exp --type=nfs", true,
       "dst_path=srv/export;fs=nfs;mount_target=/Volumes/exp;path=srv:/export;type=network;"},
      {"x--target=/mnt/t", true, "mount_target=/mnt/t;path=/mnt/t;type=network;"},
      {" --type=nfs", true, "path= --type=nfs;"},
      {" --source=host --source=last", true, "dst_path=last;path=last;type=network;"},
      {"", true, "path=;"},
      // a share's password: whole where a blank is quoted or escaped, and
      // never in the storage folder's name
      {" --source=\"//u:Qa1 Wb2@srv/share\" --target=/mnt/t --type=cifs", true,
       "dst_path=//srv/share;fs=cifs;mount_target=/mnt/t;path=//u:Qa1 Wb2@srv/share;type=network;"},
      {" --source=//u:Qa1` Wb2@srv/share --target=/mnt/t", true,
       "dst_path=//srv/share;mount_target=/mnt/t;path=//u:Qa1 Wb2@srv/share;type=network;"},
      {" --source=u:Qa1@srv:/export --target=/mnt/t", true,
       "dst_path=srv/export;mount_target=/mnt/t;path=u:Qa1@srv:/export;type=network;"},
      {" --source=srv:/home/john@corp --target=/mnt/t", true,
       "dst_path=srv/home/john@corp;mount_target=/mnt/t;path=srv:/home/john@corp;type=network;"},
      // refused: nothing changes
      {" --source=-oremount --target=/mnt/x", false, "path= --source=-oremount --target=/mnt/x;"},
      {" --source=srv:/e --target=mnt/x", false, "path= --source=srv:/e --target=mnt/x;"},
      {" --target=../x", false, "path= --target=../x;"},
      // a source a blank cuts: mounting its first part would put a piece of
      // the password on the mount program's command line
      {" --source=//u:Qa1 Wb2@srv/share --target=/mnt/t", false, "path= --source=//u:Qa1 Wb2@srv/share --target=/mnt/t;"},
      {" --target=/mnt/t --source smb://u:Qa1  Wb2@srv/share", false,
       "path= --target=/mnt/t --source smb://u:Qa1  Wb2@srv/share;"},
  };
  for (const Case& c : cases) {
    auto task = MakeNode("t", "tasks", {{"path", c.path}});
    EXPECT_EQ(KTaskDefinition::GatherDataForNetworkMount(*task, nullptr), c.accepted) << c.path;
    EXPECT_EQ(ScalarText(*task), c.values) << c.path;
    // A second pass finds no options in what the first wrote.
    if (c.accepted) {
      const std::string once = ScalarText(*task);
      KTaskDefinition::GatherDataForNetworkMount(*task, nullptr);
      EXPECT_EQ(ScalarText(*task), once) << c.path;
    }
  }
}

// A source the description's text cuts, however it cuts it, is refused
// with the reason and the advice that works; the node keeps what was
// configured. The sources as the management server may write them: a blank
// before a word that is no option, that looks like an option or is a letter
// group; a quote that a backslash does not keep open, one closed before the
// password ends.
TEST(MountSpecTest, ASourceTheTextCutsIsRefusedWithItsReason) {
  const std::string blank =
      "a blank cuts its source, so the source's password would not reach the credentials file whole (a blank of "
      "the password is written %20)";
  const std::string quote =
      "a double quote ends its source early, so the source's password would not reach the credentials file whole "
      "(a double quote of the password is written %22, a blank %20)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" --source=//u:Pa1 Sb1@srv/share --target=/mnt/t --type=cifs", blank},
      {" --source=//u:Pa2 --x=Sb2@srv/share --target=/mnt/t --type=cifs", blank},
      {" --source=//u:Pa3 --type=Sb3@srv/share --target=/mnt/t", blank},
      {" --source=//u:Pa4 -Sb4@srv/share --target=/mnt/t --type=cifs", blank},
      {" --source=u:Pa5 --x=Sb5@srv:/export --target=/mnt/t --type=nfs", blank},
      {" --x=//u:Pa6 --source=Sb6@srv/share --target=/mnt/t", blank},
      {" --source=//srv/share other --target=/mnt/t", blank},
      {" --source=\"//u:Pa7\\\"Sb7@srv/six\" --target=/mnt/t --type=cifs", quote},
      {" --source=\"//u:Pa8\" Sb8@srv/seven --target=/mnt/t --type=cifs", quote},
      {" --source=\"smb://u:Pa9\\\" Sb9@srv/eight\" --target=/mnt/t --type=cifs", quote},
      {" --source=\"u:Pa10\\\" Sb10@srv:/nine\" --target=/mnt/t --type=nfs", quote},
      {" --source=-oremount --target=/mnt/x", "its source begins with \"-\""},
      {" --source=srv:/e --target=mnt/x", "its mount point is not an absolute path"},
  };
  for (const auto& c : cases) {
    auto task = MakeNode("t", "tasks", {{"path", c.first.c_str()}});
    std::string why;
    EXPECT_FALSE(KTaskDefinition::GatherDataForNetworkMount(*task, nullptr, &why)) << c.first;
    EXPECT_EQ(why, c.second) << c.first;
    EXPECT_EQ(ScalarText(*task), "path=" + c.first + ";") << c.first;
  }
  // The advice works: the same passwords written with %20 and %22, or the
  // quote kept by the description's escape, are mounted whole.
  for (const char* path : {" --source=//u:Pa1%20Sb1@srv/share --target=/mnt/t",
                           " --source=//u:Pa7%22Sb7@srv/six --target=/mnt/t",
                           " --source=\"//u:Pa8`\" Sb8@srv/seven\" --target=/mnt/t"}) {
    auto task = MakeNode("t", "tasks", {{"path", path}});
    std::string why;
    EXPECT_TRUE(KTaskDefinition::GatherDataForNetworkMount(*task, nullptr, &why)) << path << ": " << why;
  }
}

TEST(MountSpecTest, LocalCopyNodeHoldsTheSpecification) {
  auto task = MakeNode("t", "tasks", {{"type", "tasks-type"}, {"path", "/src"}});
  auto local = MakeNode("lc", "localcopy", {{"dst_path_prefix", " --source=nas:/b --target=/mnt/b --type=nfs"}});
  EXPECT_TRUE(KTaskDefinition::GatherDataForNetworkMount(*task, local.get()));
  EXPECT_EQ(ScalarText(*local), "dst_path_prefix=nas:/b;");
  EXPECT_EQ(ScalarText(*task), "fs=nfs;local_copy_mount=/mnt/b;mount_status=mount_needed;path=/src;type=tasks-type;");
}

class MountPathTest : public tasktest::TaskTest {};

TEST_F(MountPathTest, GroupMapSyncUnmap) {
  auto job = MakeNode("J", "job");
  auto node = MakeNode("T9", "tasks", {{"mount_target", "/mnt/exp"}, {"fs", "nfs"}});
  KTaskDefinition::TaskDefinitions list;
  auto* sync = new KTaskDefinition;
  sync->mId = "T9";
  sync->mType = "exe";
  sync->mUi["parent"] = "outer";
  sync->mAttributes = {{"tdependency", "before"}, {"exe_group", "g1"}};
  KTaskDefinition::MountNetworkPath("srv:/export//", "", {"slave", "cache_path"}, job.get(), node.get(), *sync, list);

  std::string digest;
  KUtilities::ToMD5("srv:/export", digest);
  ASSERT_EQ(list.mTasks.size(), 4u);
  auto it = list.mTasks.begin();
  KTaskDefinition* group = *it++;
  KTaskDefinition* map = *it++;
  EXPECT_EQ(*it++, sync);
  KTaskDefinition* unmap = *it;

  EXPECT_EQ(group->mId, "T9_group_map_" + digest);
  EXPECT_EQ(group->mName, "Network Drive Sync srv:/export");
  EXPECT_EQ(Value(group->mUi, "parent"), "outer");
  EXPECT_EQ(AttributeValues(*group, "exe_group"), "g1");

  EXPECT_EQ(map->mId, "map_" + digest);
  EXPECT_EQ(map->mHashId, "T9_map_" + digest);
  EXPECT_EQ(map->mType, "map");
  EXPECT_EQ(Value(map->mParameters, "host"), "srv:/export");
  EXPECT_EQ(Value(map->mParameters, "target"), "/mnt/exp");
  EXPECT_EQ(Value(map->mParameters, "fs"), "nfs");
  EXPECT_EQ(AttributeValues(*map, "tdependency"), "before");
  EXPECT_EQ(Value(map->mUi, "parent"), group->mHashId);
  EXPECT_EQ(Value(map->mDefinitions, "1"), "Connecting Drive %name");

  EXPECT_EQ(unmap->mHashId, "T9_unmap_" + digest);
  EXPECT_EQ(Value(unmap->mParameters, "fs"), "<absent>");
  EXPECT_EQ(AttributeValues(*unmap, "tdependency"), map->mHashId);
  EXPECT_EQ(AttributeValues(*unmap, "error_state"), "1");
  EXPECT_EQ(Value(unmap->mCacheInfo, "task_desc"), "umount");

  EXPECT_EQ(Value(sync->mUi, "parent"), group->mHashId);
  EXPECT_EQ(AttributeValues(*sync, "subj_map"), "slave|cache_path");
  EXPECT_EQ(AttributeValues(*sync, "tdependency"), map->mHashId);
}

TEST_F(MountPathTest, UnmapSettingAndMountNameAsTarget) {
  struct Case {
    const char* job;  // "unmap" values; nullptr: absent
    const char* task;
    bool unmap;
  };
  const Case cases[] = {{nullptr, nullptr, true}, {"true", "false", false}, {"false", "-1", false},
                        {"false", "true", true},   {"maybe", nullptr, false}};
  for (const Case& c : cases) {
    auto job = MakeNode("J", "job");
    auto node = MakeNode("T", "tasks", {{"mount_target", "/mnt/t"}});
    if (c.job) job->mScalarValues.emplace("unmap", c.job);
    if (c.task) node->mScalarValues.emplace("unmap", c.task);
    KTaskDefinition::TaskDefinitions list;
    auto* sync = new KTaskDefinition;
    KTaskDefinition::MountNetworkPath("/mnt/t", "", {"master"}, job.get(), node.get(), *sync, list);
    EXPECT_EQ(list.mTasks.size(), c.unmap ? 4u : 3u) << (c.job ? c.job : "-") << "/" << (c.task ? c.task : "-");
    // The mount name is the mount point itself: the map's host is emptied.
    const KTaskDefinition* map = *std::next(list.mTasks.begin());
    EXPECT_EQ(Value(map->mParameters, "host"), "");
    EXPECT_EQ(AttributeValues(*sync, "tdependency"), map->mHashId);
  }
}

}  // namespace
