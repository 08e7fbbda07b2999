// A restore run as root must not be led out of the slave tree by what the
// tree holds: symbolic links planted in it (to a directory or to a file
// outside) and paths that climb with "..".  Every case runs with the kernel's
// beneath resolution and with the component walk that replaces it on older
// kernels.
#include <sys/xattr.h>

#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/local/KLocalAnchor.h"

using namespace localfstest;

namespace {

class LocalFsEscape : public LocalTree, public ::testing::WithParamInterface<KLocalAnchor::Mode> {
 protected:
  void SetUp() override {
    LocalTree::SetUp();
    KLocalAnchor::_SetMode(GetParam());
    mOutside = mScratch + "/outside";
    ASSERT_EQ(0, ::mkdir(mOutside.c_str(), 0750));
    WriteFile(mOutside + "/secret", "secret");
    ASSERT_EQ(0, ::chmod((mOutside + "/secret").c_str(), 0600));
    struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (mOutside + "/secret").c_str(), times, 0));
    mBefore = Lstat(mOutside + "/secret");
    // The planted links: a directory and a file of the tree that lead out.
    ASSERT_EQ(0, ::symlink(mOutside.c_str(), At("dir").c_str()));
    ASSERT_EQ(0, ::symlink((mOutside + "/secret").c_str(), At("file").c_str()));
  }
  void TearDown() override {
    KLocalAnchor::_SetMode(KLocalAnchor::MODE_AUTO);
    LocalTree::TearDown();
  }

  // The outside stays exactly as it was: contents, mode, owner, times, and no
  // new entries.
  void ExpectOutsideUntouched(const std::string& what) {
    EXPECT_EQ("secret", ReadFile(mOutside + "/secret")) << what;
    const struct stat now = Lstat(mOutside + "/secret");
    EXPECT_EQ(mBefore.st_mode, now.st_mode) << what;
    EXPECT_EQ(mBefore.st_uid, now.st_uid) << what;
    EXPECT_EQ(mBefore.st_gid, now.st_gid) << what;
    EXPECT_EQ(mBefore.st_mtim.tv_sec, now.st_mtim.tv_sec) << what;
    EXPECT_EQ(mBefore.st_nlink, now.st_nlink) << what;
    EXPECT_EQ(040750u, Lstat(mOutside).st_mode) << what;
    EXPECT_EQ(0, std::system(("test $(ls -A '" + mOutside + "' | wc -l) -eq 1").c_str())) << what;
    EXPECT_TRUE(Exists(mScratch + "/outside")) << what;
  }

  std::string mOutside;
  struct stat mBefore;
};

TEST_P(LocalFsEscape, WritesThroughPlantedLinksFail) {
  auto ops = Endpoint({"--enable_xattr"});
  const struct stat recorded = Recorded(0100666, 3, 4242, 4242, 5000);
  const std::string data = "pwned";
  auto put = [&](const std::string& path, int64_t offset, bool truncate) {
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, path, recorded));
    KOpResult::Ptr r = s->PutFile(reinterpret_cast<const unsigned char*>(data.data()), 5, offset,
                                  truncate ? KFileOpSession::TRUNCATE_ON : KFileOpSession::TRUNCATE_OFF, "",
                                  Item(SYNCITEM_TYPE_FILE, path, recorded), 5, KFileOpSession::FINAL_ON,
                                  KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL,
                                  KFileOpSession::SeekZero());
    s->CloseFile();
    return r;
  };
  for (const std::string& path : {std::string("dir/secret"), std::string("dir/new"),
                                  std::string("../outside/secret"), std::string("a/../../outside/new")}) {
    for (bool truncate : {false, true}) {
      EXPECT_FALSE(put(path, 0, truncate)->GetSuccess()) << path;
      ExpectOutsideUntouched("put " + path);
    }
  }
  // The link planted at a file's own name is removed, never followed: a
  // write that goes on from the file's data fails, one that begins the file
  // anew makes it in the link's place.
  EXPECT_FALSE(put("file", 0, false)->GetSuccess());
  ExpectOutsideUntouched("put file, going on");
  EXPECT_FALSE(Exists(At("file")));
  ASSERT_EQ(0, ::symlink((mOutside + "/secret").c_str(), At("file").c_str()));
  EXPECT_TRUE(put("file", 0, true)->GetSuccess());
  ExpectOutsideUntouched("put file, anew");
  EXPECT_TRUE(S_ISREG(Lstat(At("file")).st_mode));
  EXPECT_EQ(data, ReadFile(At("file")));
  EXPECT_EQ(ELOOP, KLocalAnchor::_Resolve(mRoot, At("dir/secret")).GetErrno());
  EXPECT_EQ(EXDEV, KLocalAnchor::_Resolve(mRoot, At("../outside/secret")).GetErrno());
}

TEST_P(LocalFsEscape, AttributesAreNeverChangedThroughALink) {
  auto ops = Endpoint({"--enable_xattr"});
  auto metaData = std::make_shared<MetaDataMap>(MetaDataMap{{MetaDataName("xattr", "tag"), "x"}});
  const struct stat recorded = Recorded(0100777, 0, 4242, 4242, 5000);
  const int64_t all = SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_META;

  // The planted link itself may take owner and times; its target takes nothing.
  KOpResult::Ptr onLink =
      Session(ops, Item(SYNCITEM_TYPE_FILE, "file"))->SetAttributes(all, Item(SYNCITEM_TYPE_FILE, "file", recorded, metaData));
  EXPECT_TRUE(onLink->GetSuccess()) << Fields(onLink->GetEvent());
  ExpectOutsideUntouched("setattr file");
  EXPECT_EQ(4242u, Lstat(At("file")).st_uid);
  char value[4];
  EXPECT_EQ(-1, ::getxattr((mOutside + "/secret").c_str(), "user.tag", value, sizeof value));

  // Items behind the planted directory link are out of reach.
  for (const std::string& path : {std::string("dir/secret"), std::string("../outside/secret")}) {
    KOpResult::Ptr behind =
        Session(ops, Item(SYNCITEM_TYPE_FILE, path))->SetAttributes(all, Item(SYNCITEM_TYPE_FILE, path, recorded, metaData));
    EXPECT_FALSE(behind->GetSuccess()) << path;
    ExpectOutsideUntouched("setattr " + path);
  }
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "dir"))->MakeDirectoryWritable()->GetSuccess());
  ExpectOutsideUntouched("make writable");
}

TEST_P(LocalFsEscape, NamespaceChangesStayInTheTree) {
  auto ops = Endpoint();
  const struct stat recorded = Recorded(0100644, 0, 0, 0, 5000);
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "dir/secret"))->RemoveFile()->GetSuccess());
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "../outside/secret"))->RemoveFile()->GetStatus() != 0);
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "dir/secret"))->Rename("stolen")->GetSuccess());
  WriteFile(At("mine"), "mine");
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "mine"))->Rename("dir/mine")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "mine"))->Rename("../outside/mine")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "dir/sub", Recorded(040777)))->CreateOneDirectory()->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "dir/l", recorded))->CreateSoftLink("x")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "dir/h", recorded))->CreateHardLink("mine")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "h", recorded))->CreateHardLink("dir/secret")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "h", recorded))->CreateHardLink("../outside/secret")->GetSuccess());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "h", recorded))->CreateHardLink("../../etc/passwd")->GetSuccess());
  EXPECT_FALSE(Exists(At("h")));
  ExpectOutsideUntouched("namespace");
  EXPECT_EQ("mine", ReadFile(At("mine")));

  // Reads do not wander either: the listing and the attributes of what lies
  // behind the link are refused, the link itself is described as a link.
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "dir"))
                   ->GetDirectoryListing(nullptr, KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                         KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                         KFileOpSession::COMPRESS_OFF)
                   ->GetSuccess());
  KOpResultGetAttribute::Ptr link = Session(ops, Item(SYNCITEM_TYPE_INVALID, "dir"))
                                        ->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                                        KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                                        KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
  ASSERT_TRUE(link->GetSuccess());
  EXPECT_EQ(SYNCITEM_TYPE_SYMLINK, link->GetSyncObjectInfo()->GetType());
  EXPECT_EQ(mOutside, link->GetProps()->GetLinkTarget());
  EXPECT_FALSE(Session(ops, Item(SYNCITEM_TYPE_FILE, "file", Recorded(0100644, 6)))
                   ->GetFile(0, -1, KFileOpSession::COMPRESS_OFF)
                   ->GetSuccess());
}

TEST_P(LocalFsEscape, TheRootItselfMayBeALink) {
  // The configured root path is the administrator's: a link there is followed.
  ASSERT_EQ(0, ::symlink(mRoot.c_str(), (mScratch + "/alias").c_str()));
  auto config = Config();
  auto ops = std::make_shared<KLocalFileOps>(mScratch + "/alias", "", nullptr, KFileOps::COPY_SLAVE, *config);
  auto s = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "sub", Recorded(040755)));
  ASSERT_TRUE(s->CreateOneDirectory()->GetSuccess());
  EXPECT_TRUE(Exists(At("sub")));
  WriteFile(At("sub/f"), "f");
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "sub/f"))->RemoveFile()->GetSuccess());
  EXPECT_FALSE(Exists(At("sub/f")));
}

INSTANTIATE_TEST_SUITE_P(Resolution, LocalFsEscape,
                         ::testing::Values(KLocalAnchor::MODE_AUTO, KLocalAnchor::MODE_WALK),
                         [](const ::testing::TestParamInfo<KLocalAnchor::Mode>& info) {
                           return info.param == KLocalAnchor::MODE_AUTO ? "Kernel" : "Walk";
                         });

}  // namespace
