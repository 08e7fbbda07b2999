// The NetApp task set: the configuration file's reader (what a source node
// copies of the task node, which source is kept or dropped, which error wins,
// the debug lines) and the builders (the tasks of one source in order, their
// ids, attributes and pieces, the snapshot handed to the sync, the mount of
// the share, and the refusal of values that would change what is mounted or
// named). The file formats of the Must-show cases are in the shell test
// netapp_parse.sh and the plan goldens netapp*.
#include <gtest/gtest.h>

#include <vector>

#include "TaskNodes.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::MakeNode;
using tasktest::Md5;
using tasktest::Value;
using tasktest::ScalarText;

// "ID" of each definition in list order.
std::vector<std::string> Ids(const KTaskDefinition::TaskDefinitions& list) {
  // Plan order is kept and a repeated id appears again, so one comparison with an expected vector
  // checks the order and the number of tasks together.
  std::vector<std::string> ids;
  for (const KTaskDefinition* task : list.mTasks) ids.push_back(task->mId);
  return ids;
}

// The index must be below the number of tasks, because stepping past the end and dereferencing is
// undefined. The result refers to the task in the list, not to a copy.
const KTaskDefinition& At(const KTaskDefinition::TaskDefinitions& list, size_t index) {
  auto it = list.mTasks.begin();
  std::advance(it, index);
  return **it;
}

// Joins the pairs in the container's own order, each closed by a semicolon, for example
// "error_state=1;param=line;". A comparison with the whole text therefore also fails on an
// attribute that was not expected.
std::string Attributes(const KTaskDefinition& task) {
  std::string out;
  for (const auto& pair : task.mAttributes) out += pair.first + "=" + pair.second + ";";
  return out;
}

// Read runs the reader alone and shows the nodes it makes; Populate runs the reader and the
// builders behind it and shows the resulting tasks. Both write the text below the test's home
// first.
class NetAppTest : public tasktest::TaskTest {
 protected:
  // Writes the file (mode 0600) and reads it with the task node.
  std::string Read(const std::string& text, const KNode& taskNode, std::vector<KNode>& servers) {
    // The reader refuses a file that group or others may write, so a wider mode would turn each
    // case into "Invalid NetApp Configuration File". The debug line test expects this same file
    // name in its message.
    const std::string path = mHome.Write("netapp.conf", text, 0600);
    return KTaskDefinition::LoadAndParseNetAppConfig(path, servers, taskNode);
  }
  // The task node has an id and nothing else, so what the sources hold comes from the file, apart
  // from the ".snapshot" exclusion that the reader adds.
  std::string Read(const std::string& text, std::vector<KNode>& servers) {
    KNode taskNode("N");
    return Read(text, taskNode, servers);
  }
  // A job "J" (user u1, storage prefix) with the NetApp task node "N" naming
  // the file of the text; its plan in `list`.
  bool Populate(const std::string& text, KTaskDefinition::TaskDefinitions& list, const char* user = "u1") {
    mJob = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/vault"}, {"host", "dav.example"}});
    // A null user leaves the key out, while "" stores an empty value. The refusal test needs both,
    // since they are different inputs with the same error.
    if (user) mJob->mScalarValues.emplace("user", user);
    mConfig = mHome.Write("netapp.conf", text, 0600);
    KNode* node = AddChild(*mJob, "N", "tasks", {{"task_type", "netapp"}, {"system_netapp_path", mConfig.c_str()}});
    return KTaskDefinition::TmpPopulateNetApp(mJob.get(), node, list);
  }
  std::unique_ptr<KNode> mJob;
  // Path of the file written last. The expected ids are computed from the MD5 of this path, not of
  // the file's contents, so it has to be the same string the task node carries.
  std::string mConfig;
};

// Ends with a newline after the last key of the source, so a test can append a line such as
// "min_age: 5" and have it count for this source.
const char kOneSource[] =
    "server: filer1\n"
    "sources:\n"
    "path: /vol/a\n"
    "mount: /mnt/a\n";

TEST_F(NetAppTest, SourceNodeCopiesTheTaskNode) {
  KNode taskNode("N");
  taskNode.mType = "tasks";
  taskNode.mScalarValues = {{"task_type", "netapp"}, {"user", "task-user"}, {"path", "/task/path"}};
  // The record is found by its type, not by its id: "x" is an arbitrary key, and the reader's
  // exclusions are expected under it again.
  AddChild(taskNode, "x", "src_exclude", {{"file", "*.tmp"}, {"directory", "Cache"}});
  AddChild(taskNode, "localcopy", "localcopy", {{"enabled", "1"}});
  std::vector<KNode> servers;
  ASSERT_EQ(Read("server: filer1\nsources:\npath: /vol/a\nmount: /mnt/a\nuser: bob\n"
                 "exclude_directories: tmp\n",
                 taskNode, servers),
            "");
  ASSERT_EQ(servers.size(), 1u);
  // Sources are keyed by their position, starting at "0"; the path is the id of the node and not
  // its key.
  const KNode& source = *servers[0].mChildren.at("0");
  EXPECT_EQ(source.mId, "/vol/a");
  EXPECT_EQ(source.mType, "tasks");
  // The task node's values stay first; its "path" gives way to the source's.
  EXPECT_EQ(ScalarText(source), "mount=/mnt/a;path=/vol/a;task_type=netapp;user=task-user;user=bob;");
  // The task node's own exclusions first, then ".snapshot", then the file's.
  EXPECT_EQ(ScalarText(*source.mChildren.at("x")), "directory=Cache;directory=.snapshot;directory=tmp;file=*.tmp;");
  // The exclusion record and the local copy record. A third child would mean that the reader added
  // a record of its own although one was there to extend.
  EXPECT_EQ(source.mChildren.size(), 2u);
  // The task node's values go to the sources only; the server node holds just what the file says
  // about the server.
  EXPECT_EQ(ScalarText(servers[0]), "server=filer1;");
  // These are "*.tmp" and "Cache". If the copy shared its child with the task node, ".snapshot"
  // and "tmp" would show up here too and the count would be four.
  EXPECT_EQ(taskNode.mChildren.at("x")->mScalarValues.size(), 2u) << "the task node is not changed";

  // Without an exclusion record a new one is added after the children.
  KNode plain("N");
  // The existing child occupies "1", so the new record has to take "2" and must not replace the
  // schedule. On a node without children the record gets "1", which the test of the ages relies
  // on.
  AddChild(plain, "1", "schedule");
  servers.clear();
  ASSERT_EQ(Read(kOneSource, plain, servers), "");
  const KNode& second = *servers[0].mChildren.at("0");
  ASSERT_EQ(second.mChildren.count("2"), 1u);
  EXPECT_EQ(second.mChildren.at("2")->mType, "src_exclude");
  EXPECT_EQ(second.mChildren.at("2")->mId, "");
  EXPECT_EQ(ScalarText(*second.mChildren.at("2")), "directory=.snapshot;");
}

TEST_F(NetAppTest, WhichSourcesAndServersAreKept) {
  std::vector<KNode> servers;
  // Keys between "server:" and "sources:" belong to the server. After that each "path:" opens a
  // source, and the keys up to the next "path:" or "server:" belong to it.
  ASSERT_EQ(Read("# appliances\n"
                 "server: filer1\n"
                 "mount: /not/a/source\n"
                 "exclude_files: x\n"
                 "user: admin\n"
                 "sources:\n"
                 "path:\n"  // dropped: no path
                 "mount: /mnt/none\n"
                 "path: /vol/a\n"
                 "mount: /mnt/a\n"
                 "mount: /mnt/a2\n"  // the later value counts
                 "path: /vol/a\n"    // dropped: the same path again
                 "mount: /mnt/again\n"
                 "path: /vol/b\n"
                 "mount: /mnt/b\n"
                 "server: filer2\n"
                 "sources:\n"
                 "path: /vol/a\n"  // kept: another server
                 "mount: /mnt/c\n",
                 servers),
            "");
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(ScalarText(servers[0]), "exclude_files=x;mount=/not/a/source;server=filer1;user=admin;");
  // Dropped sources use up no number: "/vol/b" is the fourth path of filer1 but gets key "1". The
  // mount "/mnt/again" disappears with its repeated path and does not replace "/mnt/a2".
  ASSERT_EQ(servers[0].mChildren.size(), 2u);
  EXPECT_EQ(ScalarText(*servers[0].mChildren.at("0")), "mount=/mnt/a2;path=/vol/a;");
  EXPECT_EQ(ScalarText(*servers[0].mChildren.at("1")), "mount=/mnt/b;path=/vol/b;");
  EXPECT_EQ(ScalarText(*servers[1].mChildren.at("0")), "mount=/mnt/c;path=/vol/a;");

  // A server whose only source has no path fails; a key "Server" is none.
  servers.clear();
  // A server was opened here but ends up without a usable source, which is an error. With "Server"
  // in the next call no server is opened at all, and the result is an empty list without an error.
  EXPECT_EQ(Read("server: f\nsources:\npath:\nmount: /m\n", servers), "Server Info and source(s) are missing");
  EXPECT_EQ(Read("Server: f\nsources:\npath: /a\nmount: /m\n", servers), "");
  EXPECT_TRUE(servers.empty());
}

TEST_F(NetAppTest, ReaderErrorsAndTheirDebugLines) {
  struct Case {
    const char* text;
    const char* error;
    // False where the server or its sources are missing, true where a source was read and then
    // refused for a key, a value or its lacking mount point.
    bool debugLine;
  } cases[] = {
      {"server: f\n", "Server Info and source(s) are missing", false},
      {"server: f\nsources:\nuser: x\npath: /a\nmount: /m\n", "Server Info and source(s) are missing", false},
      {"server:\nsources:\npath: /a\nmount: /m\n", "Server Info and source(s) are missing", false},
      // the first failing key in byte order decides
      {"server: f\nsources:\npath: /a\nmount: /m\nzeta: 1\nmin_age: 5000\n", "Illegal value for min_age/max_age: 5000",
       true},
      {"server: f\nsources:\npath: /a\nmount: /m\nexclude_other: 1\nmin_age: 5000\n", "Unrecognized key: exclude_other",
       true},
      {"server: f\nsources:\npath: /a\npass: Secret-77\n", "Missing mount point for NetApp source", true},
      {"server: f\nsources:\npath: /a\nmount: /m\npath: /a\nmax_age: +1900\n",
       "Illegal value for min_age/max_age: +1900", true},
  };
  // In the table "min_age" is reported before "zeta", and "exclude_other" before "min_age",
  // whatever their order in the file. The last case shows that a source with a repeated path is
  // still checked before it is dropped: its "+1900" fails the whole file.
  for (const Case& c : cases) {
    testsupport::EventCapture events;
    std::vector<KNode> servers;
    KNode seed;
    // Without this entry an empty vector after the call would prove nothing, as it would have been
    // empty before.
    servers.push_back(seed);  // emptied on failure
    EXPECT_EQ(Read(c.text, servers), c.error) << c.text;
    EXPECT_TRUE(servers.empty()) << c.text;
    const auto lines = testsupport::EventCapture::DebugLines(events.Take());
    if (c.debugLine) {
      ASSERT_EQ(lines.size(), 1u) << c.text;
      // The whole line is compared, so it can hold nothing but the error and the file name. In the
      // case with "pass: Secret-77" this shows that the value stays out of the log.
      EXPECT_EQ(lines[0], std::string("NetApp Config Exception: ") + c.error + " in file " + (mHome / "netapp.conf"));
    } else {
      EXPECT_TRUE(lines.empty()) << c.text;
    }
  }
  // Ages: the leading integer of a value that is not eight characters long.
  for (const char* age : {"0", "1899", " 12 days", "abc", "\"30\"", "-0", "20240101", "-1234567"}) {
    // "abc" has no leading integer and passes like 0, and 1899 is the highest number accepted.
    // "20240101" and "-1234567" would be out of range as numbers; they pass because they are eight
    // characters long.
    std::vector<KNode> servers;
    EXPECT_EQ(Read(std::string(kOneSource) + "min_age: " + age + "\n", servers), "") << age;
  }
  std::vector<KNode> servers;
  // The quotes are removed and then the blanks at both ends, so "\" 1 MB \"" becomes "1 MB" with
  // its inner blank kept.
  EXPECT_EQ(Read(std::string(kOneSource) + "max_age: \"30\"\nmin_size: \" 1 MB \"\n", servers), "");
  // Ages and sizes are stored in the exclusion record, child "1" here, next to ".snapshot" and not
  // among the values of the source itself.
  EXPECT_EQ(ScalarText(*servers[0].mChildren.at("0")->mChildren.at("1")),
            "directory=.snapshot;max_age=30;min_size=1 MB;");
  for (const char* age : {"1900", "-1", "99999999999999999999", "123456789"}) {
    servers.clear();
    // 1900 is the first number above the range and -1 the first below it. The long number does not
    // fit into 64 bits and must not wrap into the range, and "123456789" has nine characters, so
    // the exception for eight does not apply.
    EXPECT_EQ(Read(std::string(kOneSource) + "max_age: " + age + "\n", servers),
              std::string("Illegal value for min_age/max_age: ") + age);
  }
  // A file that cannot be read, or that others may change.
  EXPECT_EQ(KTaskDefinition::LoadAndParseNetAppConfig("", servers, KNode()), "Invalid NetApp Configuration File");
  EXPECT_EQ(KTaskDefinition::LoadAndParseNetAppConfig(mHome / "missing", servers, KNode()),
            "Invalid NetApp Configuration File");
  // A directory exists and can be opened for reading on Linux, so a successful open alone is not
  // enough; it has to end like the missing file.
  EXPECT_EQ(KTaskDefinition::LoadAndParseNetAppConfig(mHome.Path(), servers, KNode()),
            "Invalid NetApp Configuration File");
  for (int mode : {0620, 0602, 0666}) {
    // The three modes give write permission to the group, to others and to both. Mode 0644 below
    // passes, so read permission for others is no reason to refuse.
    const std::string path = mHome.Write("shared.conf", kOneSource, mode);
    EXPECT_EQ(KTaskDefinition::LoadAndParseNetAppConfig(path, servers, KNode()), "Invalid NetApp Configuration File")
        << std::oct << mode;
  }
  EXPECT_EQ(KTaskDefinition::LoadAndParseNetAppConfig(mHome.Write("own.conf", kOneSource, 0644), servers, KNode()),
            "");
}

TEST_F(NetAppTest, OneSourceInOrder) {
  KTaskDefinition::TaskDefinitions list;
  ASSERT_TRUE(Populate("server: filer1\nsources:\npath: /vol/a\nmount: /mnt/a\n", list));
  const std::string file = Md5(mConfig);
  // The server name is put directly before the share, "filer1" and "filer1:/vol/a", without a
  // separator. The map and unmap ids hash the share alone.
  const std::string suffix = "_" + Md5("filer1filer1:/vol/a");
  const std::string share = Md5("filer1:/vol/a");
  // The calls of At below use the positions of this list, for example 5 for the snapshot and 8 for
  // the sync. A task added in between moves them all.
  ASSERT_EQ(Ids(list), (std::vector<std::string>{"group_netapp_" + file, "Validate NetApp Config File",
                                                 "sanity_checkfiler1", "group_netapp_sync" + suffix,
                                                 "verify_sharename" + suffix, "snapshot" + suffix,
                                                 "N_group_map_" + share, "map_" + share, "N", "unmap_" + share,
                                                 "unsnapshot" + suffix}));
  // This task is settled while the plan is made: its status is already set, to "2" here and to "5"
  // when the file is refused.
  const KTaskDefinition& validation = At(list, 1);
  EXPECT_EQ(validation.mHashId, "Validate NetApp Config File_" + file);
  EXPECT_EQ(validation.mType, "dummy");
  EXPECT_EQ(validation.mName, "Validate Config File " + mConfig);
  EXPECT_EQ(Value(validation.mParameters, "task_status"), "2");
  EXPECT_EQ(Value(validation.mUi, "parent"), "group_netapp_" + file);

  const KTaskDefinition& server = At(list, 2);
  EXPECT_EQ(server.mHashId, "sanity_check" + Md5("filer1"));
  EXPECT_EQ(server.mName, "Validate NetApp Server ");
  // Start of a chain of dependencies: the server check waits for the validation, the share check
  // for the server check, the snapshot and the map for the share check, and the sync for the map.
  EXPECT_EQ(Attributes(server), "error_state=1;param=line;tdependency=" + validation.mHashId + ";");
  EXPECT_EQ(Value(server.mParameters, "command"), "sanity_check");
  EXPECT_EQ(Value(server.mParameters, "config_file"), mConfig);
  std::string directory;
  KUtilities::GetExecutableDirectory(directory);
  EXPECT_EQ(Value(server.mParameters, ""), directory + "/KNetAppConfig") << "the helper beside the daemon";

  const KTaskDefinition& group = At(list, 3);
  EXPECT_EQ(group.mName, "NetApp Sync: filer1:/vol/a");
  EXPECT_EQ(Value(group.mUi, "parent"), "group_netapp_" + file);
  const KTaskDefinition& check = At(list, 4);
  EXPECT_EQ(Attributes(check), "error_state=1;param=line;tdependency=" + server.mHashId + ";");
  EXPECT_EQ(Value(check.mParameters, "path"), "/vol/a");
  EXPECT_EQ(Value(check.mCacheInfo, "task_desc"), "netapp verify share name");

  const KTaskDefinition& snapshot = At(list, 5);
  const KTaskDefinition& sync = At(list, 8);
  // Attribute order within a key is insertion order; across keys the map's.
  EXPECT_EQ(AttributeValues(snapshot, "tdependency"), check.mHashId);
  // The snapshot names the sync, one of its parameters and a new value for it. The sync is planned
  // with the live share as "master", and the snapshot's path is what is to replace it.
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_id"), sync.mHashId);
  // A position of 0 makes rfind a plain prefix test. The snapshot stands before the sync in the
  // list, yet must carry the id the sync ends up with, or it would refer to no task in the plan.
  EXPECT_EQ(sync.mHashId.rfind("13_", 0), 0u) << "the final hash id of the sync, not the source node's id";
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_spr"), "master");
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_spv"), "filer1:/vol/a/.snapshot/TovriSnap_u1");
  EXPECT_EQ(Value(snapshot.mParameters, "snap_name"), "TovriSnap_u1");
  EXPECT_EQ(Value(snapshot.mParameters, "path"), "/vol/a");

  const KTaskDefinition& map = At(list, 7);
  EXPECT_EQ(Value(map.mParameters, "host"), "filer1:/vol/a");
  EXPECT_EQ(Value(map.mParameters, "target"), "/mnt/a");
  EXPECT_EQ(Value(map.mParameters, "fs"), "nfs");
  EXPECT_EQ(AttributeValues(map, "tdependency"), check.mHashId);
  EXPECT_EQ(AttributeValues(sync, "tdependency"), map.mHashId);
  EXPECT_EQ(AttributeValues(sync, "subj_map"), "master");
  EXPECT_EQ(Value(sync.mParameters, "master"), "filer1:/vol/a");
  EXPECT_EQ(Value(sync.mParameters, "slave"), "https://u1@dav.example/vault/filer1/vol/a");
  EXPECT_EQ(sync.mName, "filer1:/vol/a");
  EXPECT_EQ(Value(At(list, 6).mUi, "parent"), group.mHashId);

  const KTaskDefinition& unsnapshot = At(list, 10);
  // The snapshot is the only dependency; the sync is not among the conditions for removing it. The
  // name must equal the one the snapshot task used.
  EXPECT_EQ(Attributes(unsnapshot), "error_state=1;param=line;tdependency=" + snapshot.mHashId + ";");
  EXPECT_EQ(Value(unsnapshot.mParameters, "snap_name"), "TovriSnap_u1");
  EXPECT_EQ(Value(unsnapshot.mParameters, "command"), "unsnapshot");
}

TEST_F(NetAppTest, PathsAndMountsAsWritten) {
  KTaskDefinition::TaskDefinitions list;
  // The path lacks its leading slash, contains a blank and ends with a slash. The tasks below need
  // different forms of it, so a change to one form must leave the others alone.
  ASSERT_TRUE(Populate("server: filer1\nsources:\npath: vol/my share/\nmount: /mnt/my mount\n", list));
  const KTaskDefinition& snapshot = At(list, 5);
  EXPECT_EQ(Value(snapshot.mParameters, "path"), "vol/my share/") << "the path as written";
  // The leading slash is added and the one at the end is not doubled before ".snapshot".
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_spv"), "filer1:/vol/my share/.snapshot/TovriSnap_u1");
  EXPECT_EQ(At(list, 3).mName, "NetApp Sync: filer1:/vol/my share/");
  const KTaskDefinition& map = At(list, 7);
  // For the mount the slash at the end is dropped, while the blank stays a blank; only the URL of
  // the sync has it as "%20", and there the slash at the end is kept.
  EXPECT_EQ(Value(map.mParameters, "host"), "filer1:/vol/my share");
  EXPECT_EQ(Value(map.mParameters, "target"), "/mnt/my mount");
  EXPECT_EQ(Value(At(list, 8).mParameters, "slave"), "https://u1@dav.example/vault/filer1/vol/my%20share/");
}

TEST_F(NetAppTest, TheSamePathUnderTwoServers) {
  KTaskDefinition::TaskDefinitions list;
  ASSERT_TRUE(Populate("server: f1\nsources:\npath: /v\nmount: /m1\nserver: f2\nsources:\npath: /v\nmount: /m2\n",
                       list));
  std::vector<std::string> groups;
  // The prefix includes "sync_", which leaves out the group of the whole file, whose id continues
  // with a hash right after "group_netapp_".
  for (const KTaskDefinition* task : list.mTasks)
    if (task->mId.rfind("group_netapp_sync_", 0) == 0) groups.push_back(task->mId);
  EXPECT_EQ(groups, (std::vector<std::string>{"group_netapp_sync_" + Md5("f1f1:/v"), "group_netapp_sync_" + Md5("f2f2:/v")}));
}

TEST_F(NetAppTest, RefusedFilesGiveOnlyTheFailedValidation) {
  struct Case {
    const char* text;
    const char* user;
    const char* error;
  } cases[] = {
      {"server: f\n", "u1", "Server Info and source(s) are missing"},
      {kOneSource, nullptr, "Missing user for NetApp snapshot name"},
      {kOneSource, "", "Missing user for NetApp snapshot name"},
      {kOneSource, "ann@corp", "Missing user for NetApp snapshot name"},
      {kOneSource, "../x", "Missing user for NetApp snapshot name"},
      {"server: -oremount\nsources:\npath: /v\nmount: /m\n", "u1", "Invalid NetApp server: -oremount"},
      {"server: a/b\nsources:\npath: /v\nmount: /m\n", "u1", "Invalid NetApp server: a/b"},
      {"server: ..\nsources:\npath: /v\nmount: /m\n", "u1", "Invalid NetApp server: .."},
      {"server: f\nsources:\npath: /v/../etc\nmount: /m\n", "u1", "Invalid NetApp source path: /v/../etc"},
      {"server: f\nsources:\npath: /v/\"x\nmount: /m\n", "u1", "Invalid NetApp source path: /v/\"x"},
      {"server: f\nsources:\npath: /v/\x01x\nmount: /m\n", "u1", "Invalid NetApp source path: /v/\\x1x"},
      {"server: f\nsources:\npath: /v\nmount: m\n", "u1", "Invalid NetApp mount point: m"},
      {"server: f\nsources:\npath: /v\nmount: /m/./n\n", "u1", "Invalid NetApp mount point: /m/./n"},
      {"server: f\nsources:\npath: /v\nmount: /m\" --type=x\n", "u1", "Invalid NetApp mount point: /m\" --type=x"},
  };
  // A user such as "ann@corp" is reported as missing, because the name becomes part of the
  // snapshot's name. A server beginning with "-" would read as an option, and a quote in the mount
  // point would end the quoted value early. The byte 1 in a path appears in the message as the
  // readable text "\x1".
  for (const Case& c : cases) {
    KTaskDefinition::TaskDefinitions list;
    EXPECT_FALSE(Populate(c.text, list, c.user)) << c.text;
    ASSERT_EQ(list.mTasks.size(), 1u) << c.text;
    const KTaskDefinition& validation = At(list, 0);
    EXPECT_EQ(validation.mId, "Validate NetApp Config File");
    EXPECT_EQ(Value(validation.mParameters, "task_status"), "5");
    EXPECT_EQ(Value(validation.mParameters, "event_error_code"), "82");
    EXPECT_EQ(Value(validation.mParameters, "event_error_message"), c.error) << c.text;
    // Nothing else of the plan is kept, not even the file's group, so the validation has no parent
    // to name.
    EXPECT_EQ(Value(validation.mUi, "parent"), "<absent>");
  }
  // Without a file name: the name is empty, the file unreadable.
  auto job = MakeNode("J", "job", {{"user", "u1"}});
  KNode* node = AddChild(*job, "N", "tasks", {{"task_type", "netapp"}});
  KTaskDefinition::TaskDefinitions list;
  EXPECT_FALSE(KTaskDefinition::TmpPopulateNetApp(job.get(), node, list));
  ASSERT_EQ(list.mTasks.size(), 1u);
  EXPECT_EQ(At(list, 0).mName, "Validate Config File ");
  EXPECT_EQ(At(list, 0).mHashId, "Validate NetApp Config File_" + Md5(""));
  EXPECT_EQ(Value(At(list, 0).mParameters, "event_error_message"), "Invalid NetApp Configuration File");

  // A file without servers: the group and the completed validation; a user
  // is then not needed.
  KTaskDefinition::TaskDefinitions empty;
  // The "user" key stands before any server line and opens no server. Unlike a refused file, this
  // one keeps its group in the plan.
  EXPECT_TRUE(Populate("user: nobody\n", empty, nullptr));
  EXPECT_EQ(Ids(empty), (std::vector<std::string>{"group_netapp_" + Md5(mConfig), "Validate NetApp Config File"}));
}

}  // namespace
