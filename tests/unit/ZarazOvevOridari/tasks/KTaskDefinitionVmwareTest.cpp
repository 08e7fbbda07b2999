// The VMware task sets: the machine record's accessors, the reading of a
// VMware task node (machines in order, the helper's parameters, stored
// credentials and the trust-store password decrypted with the system id,
// the Java runtime and class path), the server listing (only the connection
// reaches the helper), the backup group (ids, pieces, the escaped
// trust-store password, data ids, hosts, change tracking, relative
// destinations) and the restores into a machine or a local disk file; the
// helper's folders used only when safe to run code from (notice 387), and a
// "vsphereupass" kept scrambled in the node read in the clear. The whole
// plans are the goldens of the shell test plan_vmware.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include "KCommandFramework/config/KNodeSecrets.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "TaskNodes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/uri/KUriEscaping.h"
#include "support/EventCapture.h"

namespace {

using tasktest::AddChild;
using tasktest::AttributeValues;
using tasktest::LevelV;
using tasktest::MakeNode;
using tasktest::Named;
using tasktest::Names;
using tasktest::Md5;
using tasktest::Pieces;
using tasktest::Value;
using Strings = std::vector<std::string>;
using Spec = KTaskDefinition::VmwareVmSpec;

const char* const kConfigKeys[] = {"system_id", "JavaHome", "VMwareLibraries", "VMwareCertsPassword",
                                   "VMwareCertificates"};

// A password stored as the VMware credential handling stores it.
std::string Stored(const std::string& password, const std::string& systemId) {
  KUtilities::Cryptaliser encoder;
  encoder.SetSaltLength(13, 3);
  encoder.SetHumanKey(systemId, KUtilities::GetInstallationKeyPhrase());
  std::string text;
  encoder.EncryptString(password, text);
  return text;
}

void AddCredentials(const std::string& id, const std::string& host, const std::string& user,
                    const std::string& storedPassword) {
  KNode* node = new KNode(id);
  node->mType = "VMwareCredentials";
  node->mScalarValues.emplace("hostname", host);
  node->mScalarValues.emplace("uname", user);
  node->mScalarValues.emplace("upass", storedPassword);
  KConfigManager::_AddNodes({{"VMwareCredentials", node}});
}

std::string Escape(const std::string& text) {
  std::string out;
  KUtilities::PathComponentEscape(text, out);
  return out;
}

// "name=value" per piece of the name.
Strings PiecesNamed(const KTaskDefinition& task, const std::string& name) {
  Strings out;
  for (const std::string& piece : Pieces(task.mCommand))
    if (piece.compare(0, name.size() + 1, name + "=") == 0) out.push_back(piece);
  return out;
}

class VmwareTest : public tasktest::TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    Clear();
    mJavaHome = mHome.MakeDir("java", 0755);
    mSdk = mHome.MakeDir("sdk", 0755);
  }
  void TearDown() override {
    Clear();
    TaskTest::TearDown();
  }
  static void Clear() {
    for (const char* key : kConfigKeys) KConfigManager::_Remove(key);
    KConfigManager::_ResetNodes("VMwareCredentials");
  }
  // A cloud job "J" and its VMware task node "V" with a "vmware_sync" child
  // "vm" holding the values.
  void Source(tasktest::Values values, const char* taskType = "vmware_sync") {
    mJob = MakeNode("J", "job", {{"type", "sync"}, {"dst_prefix", "/vault"}, {"host", "dav.example"}});
    mTask = AddChild(*mJob, "V", "tasks",
                     {{"task_type", taskType}, {"host", "dav.example"}, {"cache_location", mHome.Path().c_str()}});
    AddChild(*mTask, "vm", "vmware_sync", values);
  }
  bool Read() {
    return KTaskDefinition::GetVmwareParams(*mTask, mParameters, mSpecs, mJava, mClassPath, mTrustStore,
                                            mTrustPassword);
  }

  // Helper folders safe to run code from.
  std::string mJavaHome, mSdk;
  std::unique_ptr<KNode> mJob;
  KNode* mTask = nullptr;
  KTaskDefinition::StringMap mParameters;
  KTaskDefinition::VmwareVmSpecs mSpecs;
  std::string mJava, mClassPath, mTrustStore, mTrustPassword;
  KTaskDefinition::TaskDefinitions mList;
};

TEST(VmwareVmSpec, Accessors) {
  struct Case {
    Spec spec;
    const char *visible, *value, *name;
    bool suitable;
  } cases[] = {
      {Spec("U1", "vm1", "esx"), "vm1", "U1", "vmuuid", true},
      {Spec("", "vm1", ""), "vm1", "vm1", "vmname", true},
      {Spec("U1", "", ""), "U1", "U1", "vmuuid", true},
      {Spec(), "", "", "vmname", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spec.VisibleIdValue(), c.visible);
    EXPECT_EQ(c.spec.IdParameterValue(), c.value);
    EXPECT_EQ(c.spec.IdParameterName(), c.name);
    EXPECT_EQ(c.spec.Suitable(), c.suitable);
  }
  // The accessors hand out the members and the two fixed names themselves.
  const Spec spec("U1", "", "");
  EXPECT_EQ(&spec.IdParameterName(), &_gVmwareWebApiVmUuidParameter);
  EXPECT_EQ(&spec.VisibleIdValue(), &spec.mUuid);
}

TEST_F(VmwareTest, MachinesAndParameters) {
  Source({{"vm_uuid", "B"}, {"vm_uuid", "C"}, {"vm_name", "A"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"},
          {"vsphereupass", "p w"}, {"changetracking", "1"}, {"vm_uuid", ""}});
  AddChild(*mTask, "x", "vmware_vms", {{"vm_uuid", "U9"}, {"vm_name", "db"}, {"host", "esx1"}, {"other", "o"}});
  AddChild(*mTask, "y", "vmware_vms", {{"host", "esx2"}});  // names no machine
  mJava = "stale";
  mSpecs.emplace_back("old", "", "");
  ASSERT_TRUE(Read());
  Strings specs;
  for (const Spec& spec : mSpecs) specs.push_back(spec.mUuid + "|" + spec.mName + "|" + spec.mHost);
  EXPECT_EQ(specs, (Strings{"|A|", "B||", "C||", "||", "U9|db|esx1"}));
  EXPECT_FALSE(mSpecs[3].Suitable());
  EXPECT_EQ(mParameters, (KTaskDefinition::StringMap{{"changetracking", "1"},
                                                      {"configdir", "/"},
                                                      {"vspherehost", "vc"},
                                                      {"vsphereuname", "admin"},
                                                      {"vsphereupass", "p w"}}));
  EXPECT_EQ(mJava, "");
  EXPECT_EQ(mClassPath, "");

  Source({{"vm_name", "A"}, {"configdir", "/etc/vs"}});
  ASSERT_TRUE(Read());
  EXPECT_EQ(Value(mParameters, "configdir"), "/etc/vs");
  EXPECT_EQ(Value(mParameters, "vsphereupass"), "");  // no credentials anywhere

  // Only machine records: no helper parameters, nothing of the configuration.
  KConfigManager::_Set("JavaHome", "/opt/java");
  mJob = MakeNode("J", "job");
  mTask = AddChild(*mJob, "V", "tasks");
  AddChild(*mTask, "x", "vmware_vms", {{"vm_name", "db"}});
  ASSERT_TRUE(Read());
  EXPECT_TRUE(mParameters.empty());
  EXPECT_EQ(mJava, "");
  AddChild(*mTask, "x", "vmware_vms", {{"host", "h"}});
  EXPECT_FALSE(Read());
}

TEST_F(VmwareTest, JavaAndClassPath) {
  Source({{"vm_name", "A"}});
  for (const std::string& home : {mJavaHome, mJavaHome + "/"}) {
    KConfigManager::_Set("JavaHome", home);
    KConfigManager::_Set("VMwareLibraries", mSdk);
    Read();
    EXPECT_EQ(mJava, mJavaHome + "/bin/java") << home;
  }
  std::string application;
  KUtilities::GetExecutableDirectory(application);
  EXPECT_EQ(mClassPath,
            application + "/TovriHarbor_Vstool.jar:" + mSdk + "/vim25.jar:" + mSdk + "/wssamples.jar");
}

// Folders that are not safe to run code from, whatever stored them (a Tev
// answer's "JavaHome", say): not used, notice 387 with the setting and the
// folder; a safe one beside it is still used.
TEST_F(VmwareTest, HelperFoldersNotSafeToRunCodeFromAreNotUsed) {
  Source({{"vm_name", "A"}});
  const std::string open = mHome.MakeDir("open", 0777);
  ::chmod(open.c_str(), 0777);
  const std::string groupWritable = mHome.MakeDir("group", 0775);
  ::chmod(groupWritable.c_str(), 0775);
  const std::string file = mHome.Write("file", "x");
  struct Case {
    const char* key;
    std::string folder;
  } cases[] = {
      {"JavaHome", "/nonexistent/evil-java"},
      {"VMwareLibraries", "/nonexistent/evil-java"},
      {"JavaHome", open},
      {"VMwareLibraries", groupWritable},
      {"JavaHome", file},
      {"VMwareLibraries", "relative/sdk"},
      {"JavaHome", mJavaHome + "/../open"},
  };
  for (const Case& c : cases) {
    KConfigManager::_Set("JavaHome", mJavaHome);
    KConfigManager::_Set("VMwareLibraries", mSdk);
    KConfigManager::_Set(c.key, c.folder);
    testsupport::EventCapture events;
    Read();
    const bool java = std::string(c.key) == "JavaHome";
    EXPECT_EQ(mJava.empty(), java) << c.key << " " << c.folder;
    EXPECT_EQ(mClassPath.empty(), !java) << c.key << " " << c.folder;
    const auto notices = testsupport::EventCapture::WithCode(events.Take(), 387);
    ASSERT_EQ(notices.size(), 1u) << c.key << " " << c.folder;
    EXPECT_EQ(notices.front().fields, (Strings{c.key, c.folder}));
  }
}

TEST_F(VmwareTest, StoredCredentials) {
  KConfigManager::_Set("system_id", "S1");
  AddCredentials("c1", "other.example", "root", Stored("Other-Pw", "S1"));
  AddCredentials("c2", "vc.example", "admin", Stored("Stored @:/ %+Pw", "S1"));
  AddCredentials("c3", "vc.example", "bob", Stored("Bobs-Pw", "S1"));
  struct Case {
    tasktest::Values values;
    const char *host, *user, *password;
  } cases[] = {
      {{{"vm_name", "A"}, {"vspherehost", "vc.example"}}, "vc.example", "admin", "Stored @:/ %+Pw"},
      // no host: the first record's host, and only its records count
      {{{"vm_name", "A"}}, "other.example", "root", "Other-Pw"},
      // records of the host for another user are passed over
      {{{"vm_name", "A"}, {"vspherehost", "vc.example"}, {"vsphereuname", "bob"}}, "vc.example", "bob", "Bobs-Pw"},
      {{{"vm_name", "A"}, {"vspherehost", "vc.example"}, {"vsphereuname", "carol"}, {"vsphereupass", ""}},
       "vc.example", "carol", ""},
      // both given: the stored ones are never consulted
      {{{"vm_name", "A"}, {"vspherehost", "vc.example"}, {"vsphereuname", "x"}, {"vsphereupass", "Given"}},
       "vc.example", "x", "Given"},
  };
  for (const Case& c : cases) {
    Source(c.values);
    Read();
    EXPECT_EQ(Value(mParameters, "vspherehost"), c.host);
    EXPECT_EQ(Value(mParameters, "vsphereuname"), c.user);
    EXPECT_EQ(Value(mParameters, "vsphereupass"), c.password);
  }

  // Another system's key: the stored text does not decrypt to the password.
  KConfigManager::_Set("system_id", "S2");
  Source({{"vm_name", "A"}, {"vspherehost", "vc.example"}});
  Read();
  EXPECT_NE(Value(mParameters, "vsphereupass"), "Stored @:/ %+Pw");
  // No system id: a debug line, and no password comes out in the clear.
  KConfigManager::_Remove("system_id");
  LevelV on(true);
  testsupport::EventCapture events;
  Read();
  EXPECT_NE(Value(mParameters, "vsphereupass"), "Stored @:/ %+Pw");
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()), Strings{"Missing system configuration"});
}

// The trust-store password that "urlencoded" names reaches the helper
// escaped, as the credentials do.
TEST_F(VmwareTest, StoredTrustStorePasswordIsEscaped) {
  const std::string password = "Trust @:/ %+Pw";
  KConfigManager::_Set("system_id", "S1");
  KConfigManager::_Set("VMwareCertsPassword", Stored(password, "S1"));
  KConfigManager::_Set("VMwareCertificates", "/etc/vs/trust.jks");
  Source({{"vm_uuid", "U1"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"}, {"vsphereupass", "pw"}});
  Read();
  EXPECT_EQ(mTrustPassword, password);
  EXPECT_EQ(mTrustStore, "/etc/vs/trust.jks");

  const std::string piece = "trustpass=\"" + Escape(password) + "\"";
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, mList));
  EXPECT_EQ(PiecesNamed(*Named(mList, "Snapshot U1"), "trustpass"), Strings{piece});
  EXPECT_EQ(PiecesNamed(*Named(mList, "Snapshot U1"), "urlencoded"),
            Strings{"urlencoded=trustpass,vsphereuname,vsphereupass"});
  EXPECT_TRUE(PiecesNamed(*Named(mList, "Remove snapshot U1"), "trustpass").empty());

  Source({{"vm_uuid", "U1"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"}, {"vsphereupass", "pw"},
          {"disksize", "10"}},
         "vmware_restore_vmdk");
  mTask->mScalarValues.emplace("path", "/b/disk1.vmdk");
  KTaskDefinition::TaskDefinitions restore;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, restore));
  EXPECT_EQ(PiecesNamed(*Named(restore, "Prepare U1"), "trustpass"), Strings{piece});
  EXPECT_EQ(PiecesNamed(*Named(restore, "Create disk for disk1.vmdk on U1"), "trustpass"), Strings{piece});
}

TEST_F(VmwareTest, ServerInfoPassesTheConnectionOnly) {
  KConfigManager::_Set("system_id", "S1");
  KConfigManager::_Set("JavaHome", mJavaHome);
  KConfigManager::_Set("VMwareLibraries", mSdk);
  KConfigManager::_Set("VMwareCertificates", "/etc/vs/trust.jks");
  Source({{"vspherehost", "vc"}, {"vsphereuname", "ad min"}, {"vsphereupass", "a/b"}, {"truststore", "/evil"},
          {"zz", "1"}, {"configdir", "/c"}});
  LevelV on(true);
  testsupport::EventCapture events;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareServerInfo(mJob.get(), mTask, mList));
  ASSERT_EQ(mList.mTasks.size(), 1u);
  const KTaskDefinition& task = *mList.mTasks.front();
  const Strings pieces = Pieces(task.mCommand);
  EXPECT_EQ(Strings(pieces.begin() + 2, pieces.end()),
            (Strings{"=hello", "=listvms", "=liststores", "verbose=", "truststore=\"/etc/vs/trust.jks\"",
                     "trusthost=", "configdir=\"/c\"", "vspherehost=\"vc\"", "vsphereuname=\"ad%20min\"",
                     "vsphereupass=\"a%2fb\"", "urlencoded=vsphereuname,vsphereupass"}));
  EXPECT_EQ(pieces[1], "Xmx1024M=tovriharbor.vstool.Main");
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            (Strings{"VMware server info: parameter not passed to the helper: truststore",
                     "VMware server info: parameter not passed to the helper: zz"}));
  EXPECT_EQ(task.mId + "|" + task.mHashId + "|" + task.mType, "VMware Server Info|VMware Server Info|exe");
  EXPECT_EQ(Value(task.mParameters, ""), mJavaHome + "/bin/java");
  EXPECT_EQ(AttributeValues(task, "param") + AttributeValues(task, "stdio"), "linevmserver");
  EXPECT_EQ(Value(task.mUi, "visible") + Value(task.mTev, "no_job_id") + Value(task.mTev, _gStatSuppression),
            "falsetruetrue");

  // No connection child, no Java: the task all the same, ending after the
  // fixed pieces, and the debug line.
  KConfigManager::_Remove("JavaHome");
  KConfigManager::_Remove("VMwareCertificates");
  mTask->DeleteChildren();
  KTaskDefinition::TaskDefinitions bare;
  KTaskDefinition::TmpPopulateVmwareServerInfo(mJob.get(), mTask, bare);
  EXPECT_EQ(Value(bare.mTasks.front()->mParameters, ""), "");
  EXPECT_EQ(Pieces(bare.mTasks.front()->mCommand).back(), "verbose=");
  EXPECT_EQ(testsupport::EventCapture::DebugLines(events.Take()),
            Strings{"Java and/or VMware libraries not initialized"});
}

TEST_F(VmwareTest, BackupGroup) {
  Source({{"vm_uuid", "U1"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"}, {"vsphereupass", "p@ss"},
          {"unquiescedafter", "5"}, {"changetracking", "0"}});
  AddChild(*mTask, "m", "vmware_vms", {{"vm_uuid", "U2"}, {"vm_name", "db"}, {"host", "esx2.example"}});
  // The earlier restore point names U1's data id.
  KNode* volumes = AddChild(*mJob, "pv", "postsync_snapshot_volumes");
  AddChild(*volumes, "a", "src", {{"task_id", "U1"}, {"data_id", "d-41"}});
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 3, mList));
  const std::string suffix = "_" + Md5("group_vmware_3");
  EXPECT_EQ(Names(mList), (Strings{"VMware Backup", "Snapshot db", "Configuration db", "db", "Remove snapshot db",
                                   "Configuration clean db", "Snapshot U1", "Configuration U1", "U1",
                                   "Remove snapshot U1", "Configuration clean U1", "Change Tracking"}));
  const KTaskDefinition& snapshot = *Named(mList, "Snapshot db");
  EXPECT_EQ(snapshot.mHashId, "Snapshot db" + suffix);
  EXPECT_EQ(PiecesNamed(snapshot, "unquiescedafter"), Strings{"unquiescedafter=5"});
  EXPECT_EQ(PiecesNamed(snapshot, "vmuuid"), Strings{"vmuuid=\"U2\""});
  EXPECT_TRUE(PiecesNamed(snapshot, "changetracking").empty());
  EXPECT_EQ(PiecesNamed(snapshot, "vsphereupass"), Strings{"vsphereupass=\"p%40ss\""});
  EXPECT_EQ(AttributeValues(snapshot, "vmware_changeid"), "changeid");

  const KTaskDefinition& db = *Named(mList, "db");
  EXPECT_EQ(db.mId, "U2");
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_id"), db.mHashId);
  EXPECT_EQ(AttributeValues(snapshot, "taskmod_id_s1"), "Configuration db" + suffix);
  EXPECT_EQ(AttributeValues(db, "tdependency"), snapshot.mHashId);
  EXPECT_EQ(AttributeValues(db, "fixed_param_mod"), "multi_master,vmdk://admin:p%40ss@vc/");
  EXPECT_EQ(Value(db.mCacheInfo, "host"), "esx2.example");  // the machine's host replaces the node's
  EXPECT_EQ(Value(db.mCacheInfo, "cache_id_add"), "<absent>");
  EXPECT_EQ(db.mDataId, KTaskDefinition::GenerateDataId("vmware_sync", "db"));
  const KTaskDefinition& web = *Named(mList, "U1");
  EXPECT_EQ(web.mId, "U1");
  EXPECT_EQ(web.mDataId, "d-41");
  EXPECT_EQ(Value(web.mCacheInfo, "host"), "dav.example");
  EXPECT_NE(Value(web.mCacheInfo, "cache_id"), Value(db.mCacheInfo, "cache_id"));  // a cache per machine
  const std::string changes = PiecesNamed(web, "change_list").at(0);
  EXPECT_EQ(PiecesNamed(*Named(mList, "Snapshot U1"), "changeout"),
            Strings{"changeout=" + changes.substr(0, changes.size() - 1).substr(12) + "/vc/U1\""});

  const KTaskDefinition& removal = *Named(mList, "Remove snapshot U1");
  EXPECT_EQ(PiecesNamed(removal, "urlencoded"), Strings{"urlencoded=vsphereuname,vsphereupass"});
  EXPECT_TRUE(PiecesNamed(removal, "unquiescedafter").empty());
  EXPECT_EQ(AttributeValues(removal, "stdio"), "");
  EXPECT_EQ(mList.mTasks.back()->mName, "Change Tracking");
  EXPECT_EQ(Value(mList.mTasks.back()->mUi, "parent"), "group_vmware_3");
}

TEST_F(VmwareTest, BackupWithoutMachinesOrHost) {
  Source({{"vspherehost", "vc"}});
  EXPECT_FALSE(KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, mList));
  EXPECT_TRUE(mList.mTasks.empty());

  // An unidentified entry: the debug line, the group alone.
  Source({{"vm_uuid", ""}, {"vsphereuname", "admin"}, {"vsphereupass", "pw"}});
  LevelV on(true);
  testsupport::EventCapture events;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, mList));
  EXPECT_EQ(Names(mList), Strings{"VMware Backup"});
  const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sync task with unidentified VMware VM missing both UUID and name"),
            lines.end());

  // No vCenter host: no echo of it, no fixed start of the disks' addresses.
  Source({{"vm_name", "A"}, {"vsphereuname", "admin"}, {"vsphereupass", "pw"}});
  KTaskDefinition::TaskDefinitions list;
  KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, list);
  EXPECT_EQ(PiecesNamed(*Named(list, "Snapshot A"), "echo").size(), 1u);
  EXPECT_EQ(AttributeValues(*Named(list, "A"), "fixed_param_mod"), "");
  EXPECT_EQ(PiecesNamed(*Named(list, "Configuration A"), "srcbase"), Strings{"srcbase=\"https://admin:pw@/\""});
}

// A job without a storage prefix writes to local paths: the upload of the
// change information (relative "CHANGETRACK/VMWARE") is left out with
// notice 386, and a disk sync needs the node's own absolute "dst_path".
TEST_F(VmwareTest, RelativeDestinationsWithoutStoragePrefix) {
  Source({{"vm_name", "A"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"}, {"vsphereupass", "pw"}});
  mJob->mScalarValues.erase("dst_prefix");
  testsupport::EventCapture events;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, mList));
  EXPECT_EQ(Names(mList), (Strings{"VMware Backup", "Snapshot A", "Configuration A", "Remove snapshot A",
                                   "Configuration clean A"}));
  EXPECT_EQ(AttributeValues(*Named(mList, "Snapshot A"), "taskmod_id"), "");
  Strings refused;
  for (const auto& notice : testsupport::EventCapture::WithCode(events.Take(), 386))
    refused.push_back(notice.fields.at(1));
  EXPECT_EQ(refused, (Strings{"V", "Change Tracking"}));

  mTask->mScalarValues.emplace("dst_path", "/backup/vms");
  KTaskDefinition::TaskDefinitions list;
  KTaskDefinition::TmpPopulateVmwareSync(mJob.get(), "_1", mTask, 1, list);
  const KTaskDefinition* sync = Named(list, "A");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(Value(sync->mParameters, "slave"), "/backup/vms");
  EXPECT_EQ(Named(list, "Change Tracking"), nullptr);
}

TEST_F(VmwareTest, RestoreGroup) {
  Source({{"vm_uuid", "U1"}, {"vm_name", "ignored"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"},
          {"vsphereupass", "a:b"}},
         "vmware_restore_vmdk");
  AddChild(*mTask, "m", "vmware_vms", {{"vm_uuid", "U1"}, {"vm_name", "vm1"}, {"host", "esx1"}});
  mTask->mScalarValues.emplace("path", "/a/b/disk1.vmdk");
  LevelV on(true);
  testsupport::EventCapture events;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 3, mList));
  const std::string suffix = "_" + Md5("group_vmware_3");
  EXPECT_EQ(Names(mList), (Strings{"VMware Restore", "Prepare vm1", "disk1.vmdk to vm1"}));
  const KTaskDefinition& prepare = *Named(mList, "Prepare vm1");
  const KTaskDefinition& restore = *Named(mList, "disk1.vmdk to vm1");
  EXPECT_EQ(prepare.mHashId, "Prepare vm1" + suffix);
  EXPECT_EQ(PiecesNamed(prepare, "vmuuid"), Strings{"vmuuid=\"U1\""});
  EXPECT_EQ(PiecesNamed(prepare, "echo"), Strings{"echo=\"filename=disk1.vmdk\""});
  EXPECT_EQ(AttributeValues(prepare, "taskmod_id"), restore.mHashId);
  EXPECT_EQ(restore.mId, "U1");
  EXPECT_EQ(restore.mDataId, "99" + Md5("U1").substr(0, 14));
  EXPECT_EQ(AttributeValues(restore, "fixed_param_mod"), "slave,vmdk://admin:a%3ab@vc/");
  EXPECT_EQ(Value(restore.mCacheInfo, "host"), "esx1");
  const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "VMware restore task specifies multiple target VMs. Selecting only the first."),
            lines.end());

  // A "path" without "/", "disksize", no user: names, order, no fixed start.
  Source({{"vm_name", "vm2"}, {"vspherehost", "vc"}, {"disksize", "7"}}, "vmware_restore_vmdk");
  mTask->mScalarValues.emplace("path", "disk2.vmdk");
  KTaskDefinition::TaskDefinitions list;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, list));
  EXPECT_EQ(Names(list),
            (Strings{"VMware Restore", "Prepare vm2", "Create disk for disk2.vmdk on vm2", "disk2.vmdk to vm2"}));
  EXPECT_EQ(AttributeValues(*Named(list, "disk2.vmdk to vm2"), "fixed_param_mod"), "");
  EXPECT_EQ(PiecesNamed(*Named(list, "Create disk for disk2.vmdk on vm2"), "vmname"), Strings{"vmname=\"vm2\""});

  // Without "path": the create-disk and restore names lose the file.
  mTask->mScalarValues.erase("path");
  KTaskDefinition::TaskDefinitions nameless;
  KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, nameless);
  EXPECT_EQ(Names(nameless)[2], "Create disk on vm2");
  EXPECT_TRUE(PiecesNamed(*Named(nameless, "Prepare vm2"), "echo").empty());
}

TEST_F(VmwareTest, RestoreToLocalDisk) {
  Source({{"vspherehost", "vc"}}, "vmware_restore_vmdk");
  LevelV on(true);
  testsupport::EventCapture events;
  EXPECT_FALSE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, mList));
  mTask->mScalarValues.emplace("path", "/backups/vm/disk1.vmdk");
  EXPECT_FALSE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, mList));
  EXPECT_TRUE(mList.mTasks.empty());
  const Strings lines = testsupport::EventCapture::DebugLines(events.Take());
  for (const char* line : {"VMware local restore task missing source path",
                           "VMware local restore task missing destination path"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

  mTask->mScalarValues.emplace("dst_path", "/Volumes/Disk A/r\xc3\xa9stored.vmdk");
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkVcenter(mJob.get(), mTask, 1, mList));
  KTaskDefinition::TaskDefinitions other;
  ASSERT_TRUE(KTaskDefinition::TmpPopulateVmwareRestoreVmdkLocal(mJob.get(), mTask, 9, other));
  ASSERT_EQ(mList.mTasks.size(), 1u);
  const KTaskDefinition& task = *mList.mTasks.front();
  EXPECT_EQ(task.mName, "disk1.vmdk");
  EXPECT_EQ(Value(task.mParameters, "slave"), "vmdk://localhost/?diskPath=/Volumes/Disk%20A/r%c3%a9stored.vmdk");
  EXPECT_EQ(Value(task.mUi, "parent"), "<absent>");
  // The order number has no effect.
  const KTaskDefinition& same = *other.mTasks.front();
  EXPECT_EQ(same.mHashId + same.mDataId + Value(same.mParameters, "slave"),
            task.mHashId + task.mDataId + Value(task.mParameters, "slave"));
}

TEST_F(VmwareTest, AScrambledNodePasswordReachesTheHelperInTheClear) {
  const std::string kept = knodesecrets::Scrambled("vsphereupass", "Node Pw/1");
  Source({{"vm_name", "A"}, {"vspherehost", "vc"}, {"vsphereuname", "admin"}, {"vsphereupass", kept.c_str()}});
  ASSERT_TRUE(Read());
  EXPECT_EQ(Value(mParameters, "vsphereupass"), "Node Pw/1");
}

}  // namespace
