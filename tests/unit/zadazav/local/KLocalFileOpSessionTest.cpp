// The local session on a scratch tree: the failure report (an error for a
// failed change of the store, else a warning), attribute reading, listing,
// file data, attribute writing, links and directories.
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <functional>

#include <openssl/sha.h>

#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "platform/filetree/KFileUtilities.h"
#include "platform/text/KTextUtilities.h"
#include "zadazav/utils/KZadAzavUtils.h"

using namespace localfstest;

namespace {

const auto kNotFoundOk = KFileOpSession::NOT_FOUND_OK_ON;
const auto kNotFoundFails = KFileOpSession::NOT_FOUND_OK_OFF;
const auto kLog = KFileOpSession::DO_NOT_LOG_OFF;
const auto kNoHashes = KFileOpSession::ATTRIBUTES_HASHES_OFF;
const auto kProps = KFileOpSession::INCLUDE_PROPS_ON;
const auto kNoProps = KFileOpSession::INCLUDE_PROPS_OFF;
const auto kPlain = KFileOpSession::COMPRESS_OFF;

KOpResult::Ptr Put(const std::shared_ptr<KLocalFileOpSession>& s, const std::string& data, int64_t offset,
                   bool truncate = false, SyncObjectInfo::Ptr info = nullptr) {
  return s->PutFile(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int64_t>(data.size()), offset,
                    truncate ? KFileOpSession::TRUNCATE_ON : KFileOpSession::TRUNCATE_OFF, std::string(), info,
                    static_cast<int64_t>(data.size()), KFileOpSession::FINAL_OFF, kPlain,
                    KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
}

std::string Data(const KOpResultGetFile::Ptr& got) {
  return std::string(reinterpret_cast<const char*>(got->GetResultData().get()),
                     static_cast<size_t>(got->GetResultLength()));
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

class LocalSession : public LocalTree {};

// ---- the failure report ------------------------------------------------------------

TEST_F(LocalSession, FailureIsFiredLoggedAndCarried) {
  auto ops = Endpoint();
  KOpResult::Ptr removed = Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "missing"))->RemoveLink();
  EXPECT_EQ(-1, removed->GetStatus());
  EXPECT_EQ(OP_RETRY_NEVER, removed->GetRetrySuggest());
  EXPECT_FALSE(removed->GetSuccess());
  ASSERT_TRUE(removed->GetEvent());
  EXPECT_EQ(162000 + Offset(KTranslationErrno, 162000, ENOENT), removed->GetEvent()->mEventCode);
  EXPECT_EQ("errno|" + std::to_string(ENOENT) + "|No such file or directory|" + At("missing"),
            Fields(removed->GetEvent()));
  EXPECT_FALSE(removed->GetEvent()->mEngineeringOnly);
  // Fired once at once (as an engineering notice), and in the error log.
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(removed->GetEvent()->mEventCode, fired[0].code);
  KSyncError::KErrorLog log = PopLog();
  EXPECT_EQ("unlink", log.mOperation);
  EXPECT_EQ(ENOENT, log.mCode);
  EXPECT_EQ("KLocalFileOps", log.mModule);
  EXPECT_EQ(At("missing"), log.mPath);
  EXPECT_EQ(KZadAzavError::TH_ERROR, log.mLevel) << "a removal is a change of the store";
}

// A failure to change the store's data or names goes into the error log as
// an error (the item could not be written: the run ends with errors); a
// failed read, and a failed attribute set after the data, as a warning.
TEST_F(LocalSession, FailedChangesOfTheStoreAreErrorsReadsAndAttributesWarnings) {
  auto ops = Endpoint();
  WriteFile(At("file"), "data");
  ASSERT_EQ(0, ::mkdir(At("full").c_str(), 0755));
  WriteFile(At("full/inside"), "x");
  const std::shared_ptr<KLocalFileOpSession> intoMissing = Session(ops, Item(SYNCITEM_TYPE_FILE, "nowhere/f"));
  const std::shared_ptr<KLocalFileOpSession> missing = Session(ops, Item(SYNCITEM_TYPE_FILE, "missing"));
  const std::shared_ptr<KLocalFileOpSession> dirOverFile = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "file"));
  const std::shared_ptr<KLocalFileOpSession> full = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "full"));
  const std::shared_ptr<KLocalFileOpSession> gone =
      Session(ops, Item(SYNCITEM_TYPE_FILE, "gone", Recorded(0100644, 0, 1, 1, 5)));
  const struct {
    const char* what;
    std::function<KOpResult::Ptr()> call;
    const char* operation;
    KZadAzavError::Level level;
  } cases[] = {
      {"a write into a missing folder", [&] { return Put(intoMissing, "x", 0, true); }, "open file",
       KZadAzavError::TH_ERROR},
      {"a folder where a file stands", [&] { return dirOverFile->CreateDirectory(nullptr); }, "create directory",
       KZadAzavError::TH_ERROR},
      {"a removal of a folder that is not empty", [&] { return full->RemoveDirectory(); }, "remove directory",
       KZadAzavError::TH_ERROR},
      {"a rename of what is not there", [&] { return missing->Rename("elsewhere"); }, "rename",
       KZadAzavError::TH_ERROR},
      {"a read of what is not there", [&] { return missing->GetFile(0, 10, kPlain); }, "open file",
       KZadAzavError::TH_WARNING},
      {"the owner of what is not there", [&] { return gone->SetAttributes(SYNCPROP_OWNER, nullptr); },
       "set ownership", KZadAzavError::TH_WARNING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call()->GetSuccess());
    const KSyncError::KErrorLog log = PopLog();
    EXPECT_EQ(c.operation, log.mOperation);
    EXPECT_EQ(c.level, log.mLevel);
    Notices();
  }
}

TEST_F(LocalSession, RemovalAndRename) {
  auto ops = Endpoint();
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "gone"))->RemoveFile()->GetSuccess());
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(PopLog().mOperation.empty());

  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  KOpResult::Ptr dir = Session(ops, Item(SYNCITEM_TYPE_FILE, "d"))->RemoveFile();
  EXPECT_EQ(152000 + Offset(KTranslationErrno, 152000, EISDIR), Code(dir));

  WriteFile(mScratch + "/target", "keep");
  ASSERT_EQ(0, ::symlink((mScratch + "/target").c_str(), At("link").c_str()));
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "link"))->RemoveLink()->GetSuccess());
  EXPECT_FALSE(Exists(At("link")));
  EXPECT_EQ("keep", ReadFile(mScratch + "/target"));

  WriteFile(At("d/a"), "a");
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "d/a"))->Rename("d/b")->GetSuccess());
  EXPECT_EQ("a", ReadFile(At("d/b")));
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"))->Rename("e")->GetSuccess());
  EXPECT_EQ("a", ReadFile(At("e/b")));

  KOpResult::Ptr failed = Session(ops, Item(SYNCITEM_TYPE_FILE, "nope"))->Rename("e/c");
  EXPECT_EQ("errno|" + std::to_string(ENOENT) + "|No such file or directory|" + At("nope") + "|" + At("e/c"),
            Fields(failed->GetEvent()));
  EXPECT_EQ(At("nope") + " -> " + At("e/c"), PopLog().mPath);
}

// ---- attribute reading -----------------------------------------------------------------

TEST_F(LocalSession, AttributesOfMissingItems) {
  auto ops = Endpoint();
  KOpResultGetAttribute::Ptr ok =
      Session(ops, Item(SYNCITEM_TYPE_FILE, "none"))->GetAttributes(kNotFoundOk, kLog, kNoHashes, kProps, kPlain);
  EXPECT_TRUE(ok->GetSuccess());
  EXPECT_TRUE(ok->GetNotFound());
  EXPECT_FALSE(ok->GetSyncObjectInfo());
  EXPECT_TRUE(PopLog().mOperation.empty());

  KOpResultGetAttribute::Ptr failed =
      Session(ops, Item(SYNCITEM_TYPE_FILE, "none"))->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
  EXPECT_EQ(-1, failed->GetStatus());
  EXPECT_FALSE(failed->GetNotFound());
  ASSERT_TRUE(failed->GetEvent());
  EXPECT_TRUE(failed->GetEvent()->mEngineeringOnly);
  EXPECT_EQ(123000 + Offset(KTranslationLocal, 123000, ENOENT), Code(failed));
  EXPECT_EQ("get attributes", PopLog().mOperation);

  // A missing parent is missing too.
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "no/such"))
                  ->GetAttributes(kNotFoundOk, kLog, kNoHashes, kProps, kPlain)
                  ->GetNotFound());
}

TEST_F(LocalSession, ARootThatIsALinkStandsForWhatItLeadsTo) {
  // root path (a link) | what the root's attributes are
  ASSERT_EQ(0, ::symlink(mRoot.c_str(), (mScratch + "/to-dir").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere", (mScratch + "/to-nothing").c_str()));
  WriteFile(mScratch + "/file", "x");
  ASSERT_EQ(0, ::symlink((mScratch + "/file").c_str(), (mScratch + "/to-file").c_str()));
  ASSERT_EQ(0, ::symlink("d", At("inner").c_str()));
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  mConfig = Config({});
  auto endpoint = [this](const std::string& name) {
    return std::make_shared<KLocalFileOps>(mScratch + "/" + name, mScratch + "/" + name, nullptr,
                                           KFileOps::COPY_MASTER, *mConfig);
  };
  auto root = [&](const std::string& name, KFileOpSession::NotFoundOk notFound) {
    return Session(endpoint(name), Item(SYNCITEM_TYPE_INVALID, ""))
        ->GetAttributes(notFound, kLog, kNoHashes, kProps, kPlain);
  };
  // A link to a folder: the folder, and what lies in it as it is.
  KOpResultGetAttribute::Ptr folder = root("to-dir", kNotFoundFails);
  ASSERT_TRUE(folder->GetSuccess());
  EXPECT_EQ(SYNCITEM_TYPE_DIRECTORY, folder->GetSyncObjectInfo()->GetType());
  KOpResultGetAttribute::Ptr inner = Session(endpoint("to-dir"), Item(SYNCITEM_TYPE_INVALID, "inner"))
                                         ->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
  ASSERT_TRUE(inner->GetSuccess());
  EXPECT_EQ(SYNCITEM_TYPE_SYMLINK, inner->GetSyncObjectInfo()->GetType());
  // A link to nothing is a failure naming it, also where "not found" is fine.
  for (auto notFound : {kNotFoundFails, kNotFoundOk}) {
    KOpResultGetAttribute::Ptr nothing = root("to-nothing", notFound);
    EXPECT_EQ(-1, nothing->GetStatus());
    EXPECT_FALSE(nothing->GetNotFound());
    ASSERT_TRUE(nothing->GetEvent());
    EXPECT_FALSE(nothing->GetEvent()->mEngineeringOnly);
    EXPECT_EQ("local|" + std::to_string(ENOENT) + "|a symbolic link to nothing|" + mScratch + "/to-nothing",
              Fields(nothing->GetEvent()));
    EXPECT_EQ("a symbolic link to nothing", PopLog().mError);
  }
  // A link to a file stays the link.
  KOpResultGetAttribute::Ptr file = root("to-file", kNotFoundFails);
  ASSERT_TRUE(file->GetSuccess());
  EXPECT_EQ(SYNCITEM_TYPE_SYMLINK, file->GetSyncObjectInfo()->GetType());
}

TEST_F(LocalSession, AttributesOfEachKind) {
  auto ops = Endpoint({"--enable_xattr"});
  WriteFile(At("f"), "12345");
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0750));
  ASSERT_EQ(0, ::mkfifo(At("p").c_str(), 0640));
  const std::string longTarget(3000, 'x');  // beyond the old fixed buffer
  ASSERT_EQ(0, ::symlink(longTarget.c_str(), At("long").c_str()));
  ASSERT_EQ(0, ::symlink("d", At("s").c_str()));
  struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, At("f").c_str(), times, 0));
  // A sparse file: its size, not its blocks.
  {
    const int fd = ::open(At("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(0, ::ftruncate(fd, 1 << 24));
    ::close(fd);
  }

  struct Case {
    std::string path;
    SyncItemType asked;
    SyncItemType type;
    std::string target;
  };
  const Case cases[] = {
      {"f", SYNCITEM_TYPE_FILE, SYNCITEM_TYPE_FILE, ""},
      {"d", SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_DIRECTORY, ""},
      {"d", SYNCITEM_TYPE_DIRECTORY, SYNCITEM_TYPE_DIRECTORY, ""},
      {"p", SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_FIFO, ""},
      {"s", SYNCITEM_TYPE_FILE, SYNCITEM_TYPE_SYMLINK, "d"},
      {"long", SYNCITEM_TYPE_INVALID, SYNCITEM_TYPE_SYMLINK, longTarget},
      {"sparse", SYNCITEM_TYPE_FILE, SYNCITEM_TYPE_FILE, ""},
  };
  for (const Case& c : cases) {
    KOpResultGetAttribute::Ptr got =
        Session(ops, Item(c.asked, c.path))->GetAttributes(kNotFoundFails, kLog, kNoHashes, kNoProps, kPlain);
    ASSERT_TRUE(got->GetSuccess()) << c.path << " " << Fields(got->GetEvent());
    const SyncObjectInfo::Ptr& info = got->GetSyncObjectInfo();
    EXPECT_EQ(c.type, info->GetType()) << c.path;
    EXPECT_EQ(c.path, info->GetPath());
    const struct stat outside = Lstat(At(c.path));
    struct stat st;
    got->GetStructStat(st);
    EXPECT_EQ(outside.st_mode, st.st_mode) << c.path;
    EXPECT_EQ(outside.st_ino, st.st_ino) << c.path;
    EXPECT_EQ(outside.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << c.path;
    EXPECT_EQ(static_cast<int64_t>(outside.st_blocks) * 512, got->GetProps()->GetUsed()) << c.path;
    EXPECT_EQ(c.target, got->GetProps()->GetLinkTarget()) << c.path;
    EXPECT_TRUE(got->GetMetaData()->empty());
  }
  struct stat st;
  Session(ops, Item(SYNCITEM_TYPE_FILE, "f"))->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain)
      ->GetStructStat(st);
  EXPECT_EQ(1600000000, st.st_mtim.tv_sec);
  EXPECT_EQ(987654321, st.st_mtim.tv_nsec);
}

// ---- extended attributes ---------------------------------------------------------------

TEST_F(LocalSession, ExtendedAttributesRoundTripAsMetadata) {
  auto ops = Endpoint({"--enable_xattr"});
  WriteFile(At("f"), "x");
  WriteFile(At("g"), "y");
  const std::string binary("a\0b\xff", 4);
  ASSERT_EQ(0, ::lsetxattr(At("f").c_str(), "user.bin", binary.data(), binary.size(), 0));
  ASSERT_EQ(0, ::lsetxattr(At("f").c_str(), "user.empty", "", 0, 0));
  ASSERT_EQ(0, ::lsetxattr(At("f").c_str(), "trusted.hidden", "t", 1, 0));  // not the item's own data

  auto session = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));
  KOpResultGetAttribute::Ptr got = session->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
  ASSERT_TRUE(got->GetSuccess());
  const MetaDataMap expected = {{MetaDataName("xattr", "bin"), binary}, {MetaDataName("xattr", "empty"), ""}};
  EXPECT_EQ(expected, *got->GetMetaData());

  // Written to another file: the same bytes, the empty value as an empty value.
  MetaDataMap toWrite = expected;
  toWrite[MetaDataName("meta", "other")] = "not an attribute";
  auto other = Session(ops, Item(SYNCITEM_TYPE_FILE, "g"));
  ASSERT_TRUE(other->SetXAttrs(At("g"), toWrite).GetSuccess());
  MetaDataMap readBack;
  ASSERT_TRUE(other->GetXAttrs(At("g"), &readBack).GetSuccess());
  EXPECT_EQ(expected, readBack);
  char buffer[8];
  EXPECT_EQ(0, ::lgetxattr(At("g").c_str(), "user.empty", buffer, sizeof buffer));
  EXPECT_EQ(-1, ::lgetxattr(At("g").c_str(), "user.other", buffer, sizeof buffer));

  // A symbolic link keeps no user attributes: writing to one does nothing
  // and fails nothing; its target is not touched.
  ASSERT_EQ(0, ::symlink("g", At("s").c_str()));
  EXPECT_TRUE(other->SetXAttrs(At("s"), {{MetaDataName("xattr", "new"), "v"}}).GetSuccess());
  EXPECT_EQ(-1, ::lgetxattr(At("g").c_str(), "user.new", buffer, sizeof buffer));
  EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "s"))
                  ->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain)
                  ->GetSuccess());
}

// Written with the metadata bit, an item's user attributes become those of
// the set: the names listed as removed go (one already gone is no failure),
// even when the set itself is empty; attributes of other namespaces stay.
TEST_F(LocalSession, ExtendedAttributesRemovedBeyondTheSet) {
  auto ops = Endpoint({"--enable_xattr"});
  WriteFile(At("f"), "x");
  for (const char* name : {"user.keep", "user.gone", "user.also"})
    ASSERT_EQ(0, ::lsetxattr(At("f").c_str(), name, "1", 1, 0));
  const bool trusted = ::geteuid() == 0 && ::lsetxattr(At("f").c_str(), "trusted.stay", "t", 1, 0) == 0;
  auto write = [&](MetaDataMap set, std::vector<MetaDataName> removed) {
    SyncObjectInfo::Ptr info =
        Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100644), std::make_shared<MetaDataMap>(std::move(set)));
    info->GetProperties()->SetMetaRemoved(std::move(removed));
    return Session(ops, Item(SYNCITEM_TYPE_FILE, "f"))->SetAttributes(SYNCPROP_META, info);
  };
  auto names = [&] {
    MetaDataMap map;
    EXPECT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "f"))->GetXAttrs(At("f"), &map).GetSuccess());
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first.GetName() + "=" + entry.second);
    return out;
  };
  KOpResult::Ptr set =
      write({{MetaDataName("xattr", "keep"), "2"}},
            {MetaDataName("xattr", "gone"), MetaDataName("xattr", "never"), MetaDataName("v2", "also")});
  ASSERT_TRUE(set->GetSuccess()) << Fields(set->GetEvent());
  EXPECT_EQ((std::vector<std::string>{"also=1", "keep=2"}), names());
  ASSERT_TRUE(write({}, {MetaDataName("xattr", "keep"), MetaDataName("xattr", "also")})->GetSuccess());
  EXPECT_TRUE(names().empty());
  char buffer[4];
  if (trusted) {
    EXPECT_EQ(1, ::lgetxattr(At("f").c_str(), "trusted.stay", buffer, sizeof buffer));
  }
}

// Attributes outside the user namespace are not carried, but counted by
// kind on the item's properties, whether it is fetched or listed; without
// extended attributes enabled nothing is read or counted.
TEST_F(LocalSession, AttributesNotCarriedAreCountedByKind) {
  if (::geteuid() != 0) GTEST_SKIP() << "trusted.* and security.* attributes are set by root only";
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  WriteFile(At("d/f"), "x");
  const std::string f = At("d/f");
  // user_obj rw, user 1000 r, group_obj r, mask r, other r
  const std::string acl("\x02\0\0\0" "\x01\0\x06\0\xff\xff\xff\xff" "\x02\0\x04\0\xe8\x03\0\0"
                        "\x04\0\x04\0\xff\xff\xff\xff" "\x10\0\x04\0\xff\xff\xff\xff"
                        "\x20\0\x04\0\xff\xff\xff\xff", 44);
  ASSERT_EQ(0, ::lsetxattr(f.c_str(), "user.keep", "k", 1, 0));
  ASSERT_EQ(0, ::lsetxattr(f.c_str(), "trusted.one", "1", 1, 0));
  ASSERT_EQ(0, ::lsetxattr(f.c_str(), "trusted.two", "2", 1, 0));
  ASSERT_EQ(0, ::lsetxattr(f.c_str(), "security.test", "s", 1, 0));
  ASSERT_EQ(0, ::lsetxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0)) << strerror(errno);

  auto counts = [](const SyncObjectProperties& props) {
    const SyncMetaLeftOut& left = props.GetMetaLeftOut();
    return std::vector<unsigned>{left.Get(SyncMetaLeftOut::KIND_ACL), left.Get(SyncMetaLeftOut::KIND_SECURITY),
                                 left.Get(SyncMetaLeftOut::KIND_TRUSTED), left.Get(SyncMetaLeftOut::KIND_OTHER)};
  };
  const std::vector<unsigned> expected = {1, 1, 2, 0};
  const MetaDataMap kept = {{MetaDataName("xattr", "keep"), "k"}};
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enable_xattr" : "no enable_xattr");
    auto ops = Endpoint(enabled ? std::vector<std::string>{"--enable_xattr"} : std::vector<std::string>{});
    KOpResultGetAttribute::Ptr got =
        Session(ops, Item(SYNCITEM_TYPE_FILE, "d/f"))->GetAttributes(kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
    ASSERT_TRUE(got->GetSuccess());
    const SyncObjectInfo::Ptr& fetched = got->GetSyncObjectInfo();
    ASSERT_TRUE(fetched && fetched->GetProperties());
    std::map<std::string, SyncObjectInfo::Ptr> seen;
    ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"))
                    ->GetDirectoryListing([&](const std::string& name, const SyncObjectInfo::Ptr& i) { seen[name] = i; },
                                          kNotFoundFails, kLog, kNoHashes, kProps, kPlain)
                    ->GetSuccess());
    ASSERT_TRUE(seen["f"] && seen["f"]->GetProperties());
    for (const SyncObjectProperties* props : {fetched->GetProperties().get(), seen["f"]->GetProperties().get()}) {
      EXPECT_EQ(enabled ? expected : std::vector<unsigned>(4, 0), counts(*props));
      EXPECT_EQ(enabled ? kept : MetaDataMap(), props->PeekMetaData() ? *props->PeekMetaData() : MetaDataMap());
    }
  }
  // A count stops at its limit without touching its neighbours, and a copy
  // of the properties keeps the counts.
  SyncMetaLeftOut left;
  for (int i = 0; i < 20; ++i) left.Add(SyncMetaLeftOut::KIND_SECURITY);
  left.Add(SyncMetaLeftOut::KIND_OTHER);
  SyncObjectProperties props;
  props.SetMetaLeftOut(left);
  EXPECT_EQ((std::vector<unsigned>{0, 15, 0, 1}), counts(SyncObjectProperties(props)));
}

TEST_F(LocalSession, ExtendedAttributeFailuresNameNoValues) {
  auto ops = Endpoint({"--enable_xattr"});
  auto session = Session(ops, Item(SYNCITEM_TYPE_FILE, "missing"));
  const std::string secret = "s3cret-value";
  KStatus failed = session->SetXAttrs(At("missing"), {{MetaDataName("xattr", "a"), secret},
                                                      {MetaDataName("xattr", "b"), "other"}});
  EXPECT_FALSE(failed.GetSuccess());
  EXPECT_EQ(ENOENT, failed.GetErrno());
  EXPECT_EQ(At("missing") + ": failed to set xattr a (12 bytes): " + At("missing") + ": failed to set xattr b (5 bytes)",
            failed.GetDescription());
  EXPECT_EQ(std::string::npos, failed.GetDescription().find(secret));

  KOpResult::Ptr set = session->SetAttributes(SYNCPROP_META, Item(SYNCITEM_TYPE_FILE, "missing", Recorded(0100644),
                                                                  std::make_shared<MetaDataMap>(MetaDataMap{
                                                                      {MetaDataName("xattr", "a"), secret}})));
  EXPECT_EQ(218000 + Offset(KTranslationLocal, 218000, ENOENT), Code(set));
  for (const testsupport::Fired& f : Notices()) {
    for (const std::string& field : f.fields) EXPECT_EQ(std::string::npos, field.find(secret));
  }

  // Reading a missing item fails the whole read.
  MetaDataMap map;
  EXPECT_FALSE(session->GetXAttrs(At("missing"), &map).GetSuccess());
}

// ---- listing -----------------------------------------------------------------------------

TEST_F(LocalSession, ListingDeliversEachEntryOnce) {
  auto ops = Endpoint();
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  for (const char* name : {"f", "x.hash", ".hash2", ".HASH", ".hash"}) WriteFile(At(std::string("d/") + name), "1");
  ASSERT_EQ(0, ::mkdir(At("d/sub").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("sub", At("d/link").c_str()));
  ASSERT_EQ(0, ::mkfifo(At("d/fifo").c_str(), 0600));

  std::map<std::string, SyncObjectInfo::Ptr> seen;
  auto collect = [&](const std::string& name, const SyncObjectInfo::Ptr& info) {
    EXPECT_TRUE(seen.emplace(name, info).second) << name;
  };
  KOpResultGetDirectoryListing::Ptr listed =
      Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"))->GetDirectoryListing(collect, kNotFoundFails, kLog, kNoHashes,
                                                                            kProps, kPlain);
  EXPECT_TRUE(listed->GetSuccess());
  EXPECT_EQ(7u, seen.size());
  EXPECT_FALSE(seen.count(".hash"));
  EXPECT_EQ(SYNCITEM_TYPE_SYMLINK, seen["link"]->GetType());
  EXPECT_EQ("sub", seen["link"]->GetProperties()->GetLinkTarget());
  EXPECT_EQ(SYNCITEM_TYPE_DIRECTORY, seen["sub"]->GetType());
  EXPECT_EQ(SYNCITEM_TYPE_FIFO, seen["fifo"]->GetType());
  EXPECT_EQ("d/sub", seen["sub"]->GetPath());
  EXPECT_EQ(-1, seen["f"]->GetProperties()->GetUsed());
  EXPECT_EQ(Lstat(At("d/f")).st_ino, seen["f"]->GetProperties()->GetInode());

  seen.clear();
  Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, ""))->GetDirectoryListing(collect, kNotFoundFails, kLog, kNoHashes,
                                                                       kNoProps, kPlain);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("d", seen["d"]->GetPath());
  EXPECT_EQ(SYNCITEM_TYPE_NOT_YET_KNOWN, seen["d"]->GetType());
  EXPECT_FALSE(seen["d"]->GetProperties());
}

// Each child's path is its directory's path, one separator and its name, in
// the directory's own kind of path; with extended attributes enabled each
// entry carries its own, and an entry without any carries none.
TEST_F(LocalSession, ListingNamesChildrenAndCarriesTheirAttributes) {
  auto ops = Endpoint({"--enable_xattr"});
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  WriteFile(At("d/tagged"), "1");
  WriteFile(At("d/plain"), "2");
  ASSERT_EQ(0, ::lsetxattr(At("d/tagged").c_str(), "user.colour", "red", 3, 0));

  struct Case {
    SyncObjectInfo::PathType kind;
    std::string dir;
    std::string child;  // the path of d/tagged as the listing names it
  } cases[] = {
      {SyncObjectInfo::PATH_RELATIVE, "", "d"},
      {SyncObjectInfo::PATH_RELATIVE, "d", "d/tagged"},
      {SyncObjectInfo::PATH_LOCALIZED_FULL, At("d"), At("d/tagged")},
      {SyncObjectInfo::PATH_LOCALIZED_FULL, At("d/"), At("d/tagged")},
  };
  for (const Case& c : cases) {
    std::map<std::string, SyncObjectInfo::Ptr> seen;
    KOpResultGetDirectoryListing::Ptr listed =
        Session(ops, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, c.kind, c.dir))
            ->GetDirectoryListing([&](const std::string& name, const SyncObjectInfo::Ptr& info) { seen[name] = info; },
                                  kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
    ASSERT_TRUE(listed->GetSuccess()) << c.dir;
    const std::string name = c.dir.empty() ? "d" : "tagged";
    ASSERT_TRUE(seen.count(name)) << c.dir;
    EXPECT_EQ(c.child, seen[name]->GetPath()) << c.dir;
    EXPECT_EQ(c.kind, seen[name]->GetPathType()) << c.dir;
    if (c.dir.empty()) continue;
    const MetaDataMap expected = {{MetaDataName("xattr", "colour"), "red"}};
    ASSERT_TRUE(seen["tagged"]->GetProperties()->PeekMetaData()) << c.dir;
    EXPECT_EQ(expected, *seen["tagged"]->GetProperties()->PeekMetaData()) << c.dir;
    EXPECT_FALSE(seen["plain"]->GetProperties()->PeekMetaData()) << c.dir;
  }
  EXPECT_TRUE(Notices().empty());
}

TEST_F(LocalSession, ListingFailures) {
  auto ops = Endpoint();
  int calls = 0;
  auto count = [&](const std::string&, const SyncObjectInfo::Ptr&) { ++calls; };
  KOpResultGetDirectoryListing::Ptr missing =
      Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "none"))->GetDirectoryListing(count, kNotFoundOk, kLog, kNoHashes,
                                                                               kProps, kPlain);
  EXPECT_TRUE(missing->GetSuccess());
  EXPECT_TRUE(missing->GetNotFound());

  missing = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "none"))->GetDirectoryListing(count, kNotFoundFails, kLog,
                                                                                     kNoHashes, kProps, kPlain);
  EXPECT_EQ(-1, missing->GetStatus());
  EXPECT_FALSE(missing->GetNotFound());
  EXPECT_EQ(165000 + Offset(KTranslationLocal, 165000, ENOENT), Code(missing));
  EXPECT_TRUE(missing->GetEvent()->mEngineeringOnly);

  WriteFile(At("file"), "x");
  KOpResultGetDirectoryListing::Ptr notDir =
      Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "file"))->GetDirectoryListing(count, kNotFoundOk, kLog, kNoHashes,
                                                                               kProps, kPlain);
  EXPECT_EQ(165000 + Offset(KTranslationLocal, 165000, ENOTDIR), Code(notDir));
  EXPECT_FALSE(notDir->GetEvent()->mEngineeringOnly);

  // An entry that vanishes under the listing is delivered as an error entry;
  // the listing itself completes.
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  WriteFile(At("d/a"), "1");
  WriteFile(At("d/b"), "2");
  std::vector<SyncItemType> types;
  KOpResultGetDirectoryListing::Ptr raced = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"))
      ->GetDirectoryListing(
          [&](const std::string& name, const SyncObjectInfo::Ptr& info) {
            types.push_back(info->GetType());
            ::unlink(At(name == "a" ? "d/b" : "d/a").c_str());
          },
          kNotFoundFails, kLog, kNoHashes, kProps, kPlain);
  EXPECT_EQ(0, raced->GetStatus());
  EXPECT_FALSE(raced->GetSuccess());
  EXPECT_EQ(173000 + Offset(KTranslationLocal, 173000, ENOENT), Code(raced));
  ASSERT_EQ(2u, types.size());
  EXPECT_EQ(SYNCITEM_TYPE_ERROR, types[1]);
  EXPECT_EQ(0, calls);
}

// ---- reading ---------------------------------------------------------------------------------

TEST_F(LocalSession, ReadingInOrderKeepsOneDescriptor) {
  auto ops = Endpoint();
  const std::string data = Pattern(2621440);  // two and a half pieces of 1 MiB
  WriteFile(At("f"), data);
  auto s = Examined(ops, "f");
  std::string read;
  std::vector<bool> complete;
  int descriptor = -1;
  for (int64_t offset = 0; offset < static_cast<int64_t>(data.size());) {
    KOpResultGetFile::Ptr got = s->GetFile(offset, 1048576, kPlain);
    ASSERT_TRUE(got->GetSuccess());
    EXPECT_EQ(offset, got->GetResultOffset());
    if (descriptor == -1) descriptor = s->GetDescriptor();
    if (!got->GetComplete()) {
      EXPECT_EQ(descriptor, s->GetDescriptor());
    }
    read += Data(got);
    complete.push_back(got->GetComplete());
    offset += got->GetResultLength();
  }
  EXPECT_EQ(data, read);
  EXPECT_EQ((std::vector<bool>{false, false, true}), complete);
  EXPECT_EQ(-1, s->GetDescriptor());

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  KUtilities::BufferToHexString(digest, sizeof digest, hex);
  KOpResultHashFile::Ptr hashed = Examined(ops, "f")->HashFile(-1, kPlain, nullptr, nullptr);
  EXPECT_EQ(hex, hashed->GetHash());
  EXPECT_EQ(static_cast<int64_t>(data.size()), hashed->GetHashedLength());
}

// A piece handed out stays as it was read while the caller holds it, also
// when the session reads the next pieces (the read buffer is only reused
// once the caller has let it go).
TEST_F(LocalSession, PiecesHeldByTheCallerStayIntact) {
  auto ops = Endpoint();
  const std::string data = Pattern(5 * 65536 + 100);
  WriteFile(At("f"), data);
  auto s = Examined(ops, "f");
  std::vector<KOpResultGetFile::Ptr> held;
  int64_t offset = 0;
  for (int piece = 0; offset < static_cast<int64_t>(data.size()); ++piece) {
    KOpResultGetFile::Ptr got = s->GetFile(offset, 65536, kPlain);
    ASSERT_TRUE(got->GetSuccess());
    offset += got->GetResultLength();
    // Every other piece is let go at once, so the buffer is free for reuse.
    if (piece % 2 == 0) held.push_back(got);
  }
  for (size_t i = 0; i < held.size(); ++i)
    EXPECT_EQ(data.substr(2 * i * 65536, 65536), Data(held[i])) << "piece " << 2 * i;
}

TEST_F(LocalSession, ReadingBoundsAndRefusals) {
  auto ops = Endpoint();
  WriteFile(At("f"), "0123456789");
  auto s = Examined(ops, "f");
  WriteFile(At("f"), "0123456789-grown");  // read stops at the recorded size

  KOpResultGetFile::Ptr tail = s->GetFile(4, -1, kPlain);
  EXPECT_EQ("456789", Data(tail));
  EXPECT_TRUE(tail->GetComplete());
  KOpResultGetFile::Ptr atEnd = s->GetFile(10, 5, kPlain);
  EXPECT_TRUE(atEnd->GetSuccess());
  EXPECT_EQ(0, atEnd->GetResultLength());

  KOpResultGetFile::Ptr beyond = s->GetFile(11, 5, kPlain);
  EXPECT_EQ(145000 + Offset(KTranslationLocal, 145000, EINVAL), Code(beyond));
  EXPECT_EQ(-1, s->GetDescriptor());
  EXPECT_EQ(-1, beyond->GetResultLength());

  KOpResultGetFile::Ptr negative = s->GetFile(-1, 5, kPlain);
  EXPECT_EQ(193027, Code(negative));
  EXPECT_EQ(At("f") + "|-1|10|", Fields(negative->GetEvent()));
  EXPECT_EQ(-1, PopLog().mCode);

  // A session writing its file refuses reads and keeps its write descriptor.
  auto writer = Session(ops, Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100644, 3)));
  ASSERT_TRUE(Put(writer, "abc", 0)->GetSuccess());
  const int descriptor = writer->GetDescriptor();
  KOpResultGetFile::Ptr busy = writer->GetFile(0, 3, kPlain);
  EXPECT_EQ(193028, Code(busy));
  EXPECT_EQ(descriptor, writer->GetDescriptor());
  EXPECT_EQ(static_cast<uint32_t>(KLocalFileOpSession::OPEN_WRITE), writer->GetOpenMode());

  KOpResultGetFile::Ptr missing = Session(ops, Item(SYNCITEM_TYPE_FILE, "none", Recorded(0100644, 3)))
                                      ->GetFile(0, -1, kPlain);
  EXPECT_EQ(138000 + Offset(KTranslationLocal, 138000, ENOENT), Code(missing));
  EXPECT_TRUE(missing->GetEvent()->mEngineeringOnly);

  // An empty file: nothing read, the buffer still there, nothing left open.
  WriteFile(At("empty"), "");
  auto empty = Examined(ops, "empty");
  KOpResultGetFile::Ptr none = empty->GetFile(0, -1, kPlain);
  EXPECT_TRUE(none->GetSuccess());
  EXPECT_TRUE(none->GetComplete());
  EXPECT_TRUE(none->GetResultData());
  EXPECT_EQ(-1, empty->GetDescriptor());
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(LocalSession, WritingChunksAndTruncation) {
  auto ops = Endpoint();
  WriteFile(At("long"), std::string(500, 'z'));
  {
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "long"));
    ASSERT_TRUE(Put(s, "abc", 0, true)->GetSuccess());  // O_TRUNC at open
    ASSERT_TRUE(s->CloseFile()->GetSuccess());
    EXPECT_EQ("abc", ReadFile(At("long")));
  }
  WriteFile(At("mid"), std::string(500, 'z'));
  {
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "mid"));
    ASSERT_TRUE(Put(s, std::string(50, 'a'), 100, true)->GetSuccess());
    EXPECT_EQ(150, Lstat(At("mid")).st_size);
  }
  {
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "new"));
    ASSERT_TRUE(Put(s, "0123", 0)->GetSuccess());
    const int descriptor = s->GetDescriptor();
    ASSERT_TRUE(Put(s, "4567", 4)->GetSuccess());
    EXPECT_EQ(descriptor, s->GetDescriptor());
    EXPECT_EQ(8, s->GetPosition());
    KOpResult::Ptr again = Put(s, "xy", 0, true);  // open already: truncated afterwards
    ASSERT_TRUE(again->GetSuccess());
    EXPECT_EQ(2u, again->GetStats().GetStorageChangedPaddedBytes());
    EXPECT_LT(0, again->GetStats().GetStorageUsedBytes());
    ASSERT_TRUE(s->CloseFile()->GetSuccess());
    EXPECT_EQ("xy", ReadFile(At("new")));
    EXPECT_EQ(0600u, Lstat(At("new")).st_mode & 07777 & ~0022u);
  }
  {
    // Zero bytes with data: the file exists and is empty.
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "zero"));
    KOpResult::Ptr put = Put(s, "", 0);
    EXPECT_TRUE(put->GetSuccess());
    EXPECT_EQ(-1, put->GetStats().GetStorageUsedBytes());
    EXPECT_TRUE(Exists(At("zero")));
  }
  {
    // Pieces larger than what one write call takes land whole, where they
    // are asked to, and every byte is counted once.
    const std::string head = Pattern(2621441);
    const std::string tail = Pattern(3145728 + 7);
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "big"));
    KOpResult::Ptr first = Put(s, head, 0, true);
    ASSERT_TRUE(first->GetSuccess());
    EXPECT_EQ(head.size(), first->GetStats().GetStorageChangedPaddedBytes());
    KOpResult::Ptr second = Put(s, tail, static_cast<int64_t>(head.size()));
    ASSERT_TRUE(second->GetSuccess());
    EXPECT_EQ(tail.size(), second->GetStats().GetStorageChangedPaddedBytes());
    EXPECT_EQ(static_cast<int64_t>(head.size() + tail.size()), s->GetPosition());
    ASSERT_TRUE(s->CloseFile()->GetSuccess());
    EXPECT_TRUE(ReadFile(At("big")) == head + tail);
  }
  auto idle = Session(ops, Item(SYNCITEM_TYPE_FILE, "idle"));
  KOpResult::Ptr noDescriptor = idle->TruncateFile(0);
  EXPECT_EQ(-1, noDescriptor->GetStatus());
  EXPECT_FALSE(noDescriptor->GetEvent());
  EXPECT_TRUE(idle->CloseFile()->GetSuccess());
  EXPECT_TRUE(idle->CloseFile()->GetSuccess());
}

TEST_F(LocalSession, WritingRefusalsAndFailures) {
  auto ops = Endpoint();
  auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));
  ASSERT_TRUE(Put(s, "abc", 0)->GetSuccess());
  KOpResult::Ptr badOffset = Put(s, "abc", -2);
  EXPECT_EQ(195027, Code(badOffset));
  EXPECT_EQ(At("f") + "|-2", Fields(badOffset->GetEvent()));
  EXPECT_EQ(-1, s->GetDescriptor());  // the failed call closed the write descriptor
  EXPECT_EQ(-2, PopLog().mCode);

  KOpResult::Ptr noData = s->PutFile(nullptr, 0, 0, KFileOpSession::TRUNCATE_OFF, std::string(), nullptr, 0,
                                     KFileOpSession::FINAL_OFF, kPlain, KFileOpSession::HASH_MODE_NORMAL,
                                     KFileOpSession::SeekZero());
  EXPECT_EQ(195031, Code(noData));
  EXPECT_EQ("zero byte write request", PopLog().mError);

  WriteFile(At("r"), "read me");
  auto reader = Examined(ops, "r");
  ASSERT_TRUE(reader->GetFile(0, 2, kPlain)->GetSuccess());
  KOpResult::Ptr busy = Put(reader, "x", 0);
  EXPECT_EQ(195028, Code(busy));
  EXPECT_NE(-1, reader->GetDescriptor());
  EXPECT_LT(0, busy->GetStats().GetStorageUsedBytes());

  KOpResult::Ptr missingDir = Put(Session(ops, Item(SYNCITEM_TYPE_FILE, "no/f")), "abc", 0);
  EXPECT_EQ(138000 + Offset(KTranslationLocal, 138000, ENOENT), Code(missingDir));
  EXPECT_EQ(-1, missingDir->GetStats().GetStorageUsedBytes());

  KOpResult::Ptr patched = s->PatchFile(nullptr, 0, 0, 0, KFileOpSession::TRUNCATE_OFF, std::string(), nullptr, 0,
                                        KFileOpSession::FINAL_OFF, kPlain, KFileOpSession::HASH_MODE_NORMAL,
                                        KFileOpSession::SeekZero());
  EXPECT_EQ(ENOSYS, patched->GetStatus());
  EXPECT_EQ(141000 + Offset(KTranslationLocal, 141000, ENOSYS), Code(patched));
  KSyncError::KErrorLog log = PopLog();
  EXPECT_EQ("patch file is not implemented", log.mOperation);
  EXPECT_EQ(KZadAzavError::TH_ERROR, log.mLevel);
}

TEST_F(LocalSession, AFailedFlushIsAFailedClose) {
  // procfs refuses to flush its files (EINVAL): the data written there (this
  // thread's name) is not on any disk, and closing says so.
  char name[16] = {};
  ASSERT_EQ(0, ::prctl(PR_GET_NAME, name, 0, 0, 0));
  struct NameBack {
    const char* name;
    ~NameBack() { ::prctl(PR_SET_NAME, name, 0, 0, 0); }
  } nameBack{name};
  const SyncObjectInfo::Ptr comm =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_LOCALIZED_FULL, "/proc/thread-self/comm");
  auto flushed = Endpoint();
  auto s = Session(flushed, comm);
  ASSERT_TRUE(Put(s, "abc", -1)->GetSuccess());
  KOpResult::Ptr closed = s->CloseFile();
  EXPECT_EQ(-1, closed->GetStatus());
  EXPECT_EQ(OP_RETRY_NEVER, closed->GetRetrySuggest());
  EXPECT_EQ(174000 + Offset(KTranslationLocal, 174000, EINVAL), Code(closed));
  EXPECT_EQ("write file", PopLog().mOperation);
  EXPECT_EQ(-1, s->GetDescriptor());
  EXPECT_TRUE(s->CloseFile()->GetSuccess());

  // Left open, the destructor closes it and reports the same way.
  Notices();
  {
    auto dropped = Session(flushed, comm);
    ASSERT_TRUE(Put(dropped, "abc", -1)->GetSuccess());
  }
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(174000 + Offset(KTranslationLocal, 174000, EINVAL), fired[0].code);

  // With no_fsync nothing is flushed, so nothing fails.
  auto unflushed = Endpoint({"--no_fsync"});
  auto quick = Session(unflushed, comm);
  ASSERT_TRUE(Put(quick, "abc", -1)->GetSuccess());
  EXPECT_TRUE(quick->CloseFile()->GetSuccess());
  // A read descriptor's close never fails the result.
  WriteFile(At("r"), "r");
  auto reader = Examined(flushed, "r");
  ASSERT_TRUE(reader->GetFile(0, 0, kPlain)->GetSuccess());
  EXPECT_TRUE(reader->CloseFile()->GetSuccess());
}

// What a session wrote is stated, once it closed the file, by its own
// descriptor: the size the file held after the session's last write (not
// another session's later range).  Nothing while a descriptor is open,
// after a read or a close that failed, nor through a layer (which may
// change what it passes on).
TEST_F(LocalSession, AClosedWriteIsStatedByItsOwnDescriptor) {
  auto ops = Endpoint();
  auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));
  EXPECT_EQ(-1, s->GetClosedWrittenSize());
  ASSERT_TRUE(Put(s, "abcd", 0)->GetSuccess());
  EXPECT_EQ(-1, s->GetClosedWrittenSize());
  auto other = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));
  ASSERT_TRUE(Put(other, "efgh", 4)->GetSuccess());
  ASSERT_TRUE(other->CloseFile()->GetSuccess());
  ASSERT_TRUE(s->CloseFile()->GetSuccess());
  EXPECT_EQ(4, s->GetClosedWrittenSize());
  ASSERT_TRUE(Put(s, "i", 8)->GetSuccess());
  EXPECT_EQ(-1, s->GetClosedWrittenSize());
  ASSERT_TRUE(s->CloseFile()->GetSuccess());
  EXPECT_EQ(9, s->GetClosedWrittenSize());
  EXPECT_TRUE(s->CloseFile()->GetSuccess());
  EXPECT_EQ(-1, s->GetClosedWrittenSize());

  auto reader = Examined(ops, "f");
  ASSERT_TRUE(reader->GetFile(0, 2, kPlain)->GetSuccess());
  ASSERT_TRUE(reader->CloseFile()->GetSuccess());
  EXPECT_EQ(-1, reader->GetClosedWrittenSize());

  // procfs refuses to flush its files: the close fails
  const SyncObjectInfo::Ptr comm =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_LOCALIZED_FULL, "/proc/self/comm");
  auto unflushed = Session(ops, comm);
  ASSERT_TRUE(Put(unflushed, std::string(), -1)->GetSuccess());
  EXPECT_FALSE(unflushed->CloseFile()->GetSuccess());
  EXPECT_EQ(-1, unflushed->GetClosedWrittenSize());
  PopLog();

  auto layered = std::make_shared<KDelegateOpSession>(Session(ops, Item(SYNCITEM_TYPE_FILE, "g")));
  ASSERT_TRUE(layered->PutFile(reinterpret_cast<const unsigned char*>("xy"), 2, 0, KFileOpSession::TRUNCATE_OFF,
                               std::string(), nullptr, 2, KFileOpSession::FINAL_OFF, kPlain,
                               KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero())
                  ->GetSuccess());
  ASSERT_TRUE(layered->CloseFile()->GetSuccess());
  EXPECT_EQ(-1, layered->GetClosedWrittenSize());
  EXPECT_EQ(2, std::static_pointer_cast<KLocalFileOpSession>(layered->GetWrapped())->GetClosedWrittenSize());
}

// The regular files the process holds open (the endpoint keeps folders).
size_t OpenFiles() {
  size_t files = 0;
  for (const std::string& fd : testsupport::DirectoryNames("/proc/self/fd")) {
    struct stat st;
    if (::fstat(std::stoi(fd), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  return files;
}

using Names = std::set<std::string>;
Names NamesIn(const std::string& dir) { return testsupport::DirectoryNames(dir); }

// The link road the process takes, put back at the end of a scope.
struct LinkRoadScope {
  explicit LinkRoadScope(KLocalOpSysInfo::LinkRoad road) { KLocalOpSysInfo::_SetLinkRoad(road); }
  ~LinkRoadScope() { KLocalOpSysInfo::_SetLinkRoad(KLocalOpSysInfo::LINK_ROAD_AUTO); }
};

// A new file asked to be written without a name stands under no name while
// its data arrive, nor once its close flushed it: the session holds it,
// states what it holds, and the move through the session gives it its
// name with its data and attributes whole, by either road; without a road
// it is written under the session's own name as any other.  The
// descriptor goes with the move, or with the session when the file is
// abandoned: nothing is left behind.
TEST_F(LocalSession, AFileWithoutANameTakesItsNameWhole) {
  auto ops = Endpoint();
  const size_t before = OpenFiles();
  const struct {
    KLocalOpSysInfo::LinkRoad road;
    bool unnamed;
  } roads[] = {{KLocalOpSysInfo::LINK_ROAD_DESCRIPTOR, true},
               {KLocalOpSysInfo::LINK_ROAD_PROC, true},
               {KLocalOpSysInfo::LINK_ROAD_NONE, false}};
  for (const auto& c : roads) {
    SCOPED_TRACE(c.road);
    LinkRoadScope road(c.road);
    const std::string d = "d" + std::to_string(c.road);
    ASSERT_EQ(0, ::mkdir(At(d).c_str(), 0755));
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, d + "/f.tmp"));
    EXPECT_EQ(c.unnamed, s->WriteUnnamed());
    ASSERT_TRUE(Put(s, "abcd", 0, true)->GetSuccess());
    ASSERT_TRUE(Put(s, "ef", 4, true, Item(SYNCITEM_TYPE_FILE, d + "/f", Recorded(0100640, 6, 12, 34, 1234567)))
                    ->GetSuccess());
    EXPECT_EQ(c.unnamed ? Names{} : Names{"f.tmp"},
              NamesIn(At(d)));
    ASSERT_TRUE(s->CloseFile()->GetSuccess());
    EXPECT_EQ(c.unnamed, s->GetClosedUnnamed());
    EXPECT_EQ(6, s->GetClosedWrittenSize());
    // a second close keeps a file without a name as it was (one with a
    // name is no longer the session's to state)
    ASSERT_TRUE(s->CloseFile()->GetSuccess());
    EXPECT_EQ(c.unnamed ? 6 : -1, s->GetClosedWrittenSize());
    EXPECT_EQ(c.unnamed ? Names{} : Names{"f.tmp"},
              NamesIn(At(d)));
    ASSERT_TRUE(s->MoveFileOverUnflushed(d + "/f")->GetSuccess());
    EXPECT_FALSE(s->GetClosedUnnamed());
    EXPECT_EQ(Names{"f"}, NamesIn(At(d)));
    EXPECT_EQ("abcdef", ReadFile(At(d + "/f")));
    const struct stat st = Lstat(At(d + "/f"));
    EXPECT_EQ(0100640u, st.st_mode);
    EXPECT_EQ(12u, st.st_uid);
    EXPECT_EQ(34u, st.st_gid);
    EXPECT_EQ(1234567, st.st_mtim.tv_sec);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(before, OpenFiles());

    // abandoned, written or closed: nothing is left
    {
      auto dropped = Session(ops, Item(SYNCITEM_TYPE_FILE, d + "/g.tmp"));
      dropped->WriteUnnamed();
      ASSERT_TRUE(Put(dropped, "gone", 0, true)->GetSuccess());
      auto closed = Session(ops, Item(SYNCITEM_TYPE_FILE, d + "/h.tmp"));
      closed->WriteUnnamed();
      ASSERT_TRUE(Put(closed, "gone", 0, true)->GetSuccess());
      ASSERT_TRUE(closed->CloseFile()->GetSuccess());
    }
    EXPECT_EQ(before, OpenFiles());
    EXPECT_EQ(c.unnamed ? Names{"f"} : (Names{"f", "g.tmp", "h.tmp"}),
              NamesIn(At(d)));
  }

  // Only a write that begins the file anew, below the root, makes it
  // without a name; nor does a layer pass the wish on.
  WriteFile(At("kept.tmp"), "0123");
  auto onward = Session(ops, Item(SYNCITEM_TYPE_FILE, "kept.tmp"));
  EXPECT_TRUE(onward->WriteUnnamed());
  ASSERT_TRUE(Put(onward, "45", 4)->GetSuccess());
  ASSERT_TRUE(onward->CloseFile()->GetSuccess());
  EXPECT_FALSE(onward->GetClosedUnnamed());
  EXPECT_EQ("012345", ReadFile(At("kept.tmp")));
  const SyncObjectInfo::Ptr outside =
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_LOCALIZED_FULL, mScratch + "/beside");
  auto beside = Session(ops, outside);
  EXPECT_TRUE(beside->WriteUnnamed());
  ASSERT_TRUE(Put(beside, "b", 0, true)->GetSuccess());
  ASSERT_TRUE(beside->CloseFile()->GetSuccess());
  EXPECT_FALSE(beside->GetClosedUnnamed());
  EXPECT_EQ("b", ReadFile(mScratch + "/beside"));
  auto layered = std::make_shared<KDelegateOpSession>(Session(ops, Item(SYNCITEM_TYPE_FILE, "layered.tmp")));
  EXPECT_FALSE(layered->WriteUnnamed());

  // Extended attributes reach it through its descriptor.
  auto carrying = Endpoint({"--enable_xattr"});
  auto x = Session(carrying, Item(SYNCITEM_TYPE_FILE, "x.tmp"));
  ASSERT_TRUE(x->WriteUnnamed());
  const MetaDataMapPtr meta = std::make_shared<MetaDataMap>(MetaDataMap{{MetaDataName("xattr", "colour"), "red"}});
  ASSERT_TRUE(Put(x, "x", 0, true, Item(SYNCITEM_TYPE_FILE, "x", Recorded(0100600, 1), meta))->GetSuccess());
  ASSERT_TRUE(x->CloseFile()->GetSuccess());
  ASSERT_TRUE(x->GetClosedUnnamed());
  ASSERT_TRUE(x->MoveFileOver("x")->GetSuccess());
  char value[8] = {};
  EXPECT_EQ(3, ::lgetxattr(At("x").c_str(), "user.colour", value, sizeof value));
  EXPECT_EQ("red", std::string(value));
  EXPECT_EQ(before, OpenFiles());
}

// Where something came to stand at the name while the file was written,
// the file takes the session's own name (whatever stood there removed, as
// for a fresh temporary, never followed) and is renamed over it, as a
// file written under that name would be: a file or a link there is
// replaced, a folder is not, and the file then stands at the session's
// name.  What links led to is never touched.
TEST_F(LocalSession, AFileWithoutANameMeetingANameTakenIsMovedAsANamedOne) {
  auto ops = Endpoint();
  const size_t before = OpenFiles();
  WriteFile(mScratch + "/outside", "theirs");
  int done = 0;
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool moved;
  } cases[] = {
      {"a file", [](const std::string& at) { WriteFile(at, "planted"); }, true},
      {"a link", [this](const std::string& at) { ASSERT_EQ(0, ::symlink((mScratch + "/outside").c_str(), at.c_str())); },
       true},
      {"a folder", [](const std::string& at) { ASSERT_EQ(0, ::mkdir(at.c_str(), 0755)); }, false},
  };
  for (const auto& c : cases) {
    for (const bool atTemporaryToo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (atTemporaryToo ? ", and a file at the temporary's name" : ""));
      const std::string d = "d" + std::to_string(done++);
      ASSERT_EQ(0, ::mkdir(At(d).c_str(), 0755));
      auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, d + "/f.tmp"));
      ASSERT_TRUE(s->WriteUnnamed());
      ASSERT_TRUE(Put(s, "mine", 0, true)->GetSuccess());
      ASSERT_TRUE(s->CloseFile()->GetSuccess());
      c.plant(At(d + "/f"));
      if (atTemporaryToo) WriteFile(At(d + "/f.tmp"), "planted at the temporary");
      KOpResult::Ptr moved = s->MoveFileOver(d + "/f");
      EXPECT_EQ(c.moved, moved->GetSuccess());
      EXPECT_FALSE(s->GetClosedUnnamed());
      if (c.moved) {
        EXPECT_EQ(Names{"f"}, NamesIn(At(d)));
        EXPECT_EQ("mine", ReadFile(At(d + "/f")));
        EXPECT_TRUE(S_ISREG(Lstat(At(d + "/f")).st_mode));
      } else {
        EXPECT_EQ(153000 + Offset(KTranslationErrno, 153000, EISDIR), Code(moved));
        EXPECT_EQ("rename", PopLog().mOperation);
        EXPECT_EQ((Names{"f", "f.tmp"}), NamesIn(At(d)));
        EXPECT_TRUE(S_ISDIR(Lstat(At(d + "/f")).st_mode));
        EXPECT_EQ("mine", ReadFile(At(d + "/f.tmp")));
      }
      s.reset();
      EXPECT_EQ(before, OpenFiles());
      EXPECT_EQ("theirs", ReadFile(mScratch + "/outside"));
    }
  }
}

TEST_F(LocalSession, WhatStandsAtAFilesNameIsNeverWrittenThrough) {
  // Objects put at the name of a file the back end writes (a temporary in a
  // folder others may write into): a write that goes on from the file's data
  // fails and removes the object, one that begins the file anew and a copy
  // over the name make a new file in its place; the outside file stays as
  // it was, and nothing is ever opened through the object.
  const std::string outside = mScratch + "/outside";
  auto ops = Endpoint();
  WriteFile(At("source"), "copied");
  struct Case {
    const char* name;
    std::function<int()> plant;
    long long errnoReported;
    bool rootOnly;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { return ::mkfifo(At("t").c_str(), 0666); }, EINVAL, false},
      {"a symbolic link", [&] { return ::symlink(outside.c_str(), At("t").c_str()); }, ELOOP, false},
      {"a hard link", [&] { return ::link(outside.c_str(), At("t").c_str()); }, EMLINK, false},
      {"another user's file",
       [&] {
         WriteFile(At("t"), "theirs");
         return ::chown(At("t").c_str(), 65534, 65534);
       },
       EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;
    WriteFile(outside, "outside");
    ASSERT_EQ(0, c.plant());
    auto going = Session(ops, Item(SYNCITEM_TYPE_FILE, "t"));
    KOpResult::Ptr refused = Put(going, "more", 6);
    EXPECT_FALSE(refused->GetSuccess());
    EXPECT_EQ(138000 + Offset(KTranslationLocal, 138000, static_cast<int>(c.errnoReported)), Code(refused));
    EXPECT_NE(std::string::npos, PopLog().mError.find("stood at the name; removed"));
    EXPECT_EQ(-1, going->GetDescriptor());
    EXPECT_FALSE(Exists(At("t")));

    ASSERT_EQ(0, c.plant());
    auto anew = Session(ops, Item(SYNCITEM_TYPE_FILE, "t"));
    ASSERT_TRUE(Put(anew, "new", 0, true)->GetSuccess());
    ASSERT_TRUE(anew->CloseFile()->GetSuccess());
    EXPECT_EQ("new", ReadFile(At("t")));
    EXPECT_TRUE(S_ISREG(Lstat(At("t")).st_mode));
    EXPECT_EQ(1u, Lstat(At("t")).st_nlink);
    ASSERT_EQ(0, ::unlink(At("t").c_str()));

    ASSERT_EQ(0, c.plant());
    ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "source"))->CopyFileOver("t")->GetSuccess());
    EXPECT_EQ("copied", ReadFile(At("t")));
    EXPECT_EQ(1u, Lstat(At("t")).st_nlink);
    EXPECT_EQ(0600u, Lstat(At("t")).st_mode & 07777);
    ASSERT_EQ(0, ::unlink(At("t").c_str()));

    EXPECT_EQ("outside", ReadFile(outside));
    EXPECT_EQ(1u, Lstat(outside).st_nlink);
  }

  // The run's own file there is written through, and keeps its mode.
  WriteFile(At("own"), "0123456789");
  ASSERT_EQ(0, ::chmod(At("own").c_str(), 0640));
  auto going = Session(ops, Item(SYNCITEM_TYPE_FILE, "own"));
  ASSERT_TRUE(Put(going, "ab", 4)->GetSuccess());
  ASSERT_TRUE(going->CloseFile()->GetSuccess());
  EXPECT_EQ("0123ab6789", ReadFile(At("own")));
  auto anew = Session(ops, Item(SYNCITEM_TYPE_FILE, "own"));
  ASSERT_TRUE(Put(anew, "xy", 0, true)->GetSuccess());
  ASSERT_TRUE(anew->CloseFile()->GetSuccess());
  EXPECT_EQ("xy", ReadFile(At("own")));
  EXPECT_EQ(0100640u, Lstat(At("own")).st_mode);
}

// As root, a backup that keeps owners gives a file the master's owner: a
// regular file of the owner the written file's information states is the
// engine's own as one of the run's user is, written through and never
// removed (the item's own file keeps its last good version); a file of any
// other user stays refused and removed.
TEST_F(LocalSession, AFileOfTheStatedOwnerIsTheEnginesOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  auto ops = Endpoint();
  WriteFile(At("kept"), "0123456789");
  ASSERT_EQ(0, ::chown(At("kept").c_str(), 1000, 1000));
  auto keeping = Session(ops, Item(SYNCITEM_TYPE_FILE, "kept", Recorded(S_IFREG | 0644, 10, 1000, 1000)));
  ASSERT_TRUE(Put(keeping, "ab", 10)->GetSuccess());
  ASSERT_TRUE(keeping->CloseFile()->GetSuccess());
  EXPECT_EQ("0123456789ab", ReadFile(At("kept")));
  EXPECT_EQ(1000u, Lstat(At("kept")).st_uid);

  auto other = Session(ops, Item(SYNCITEM_TYPE_FILE, "kept", Recorded(S_IFREG | 0644, 12, 2000, 2000)));
  EXPECT_FALSE(Put(other, "cd", 12)->GetSuccess());
  EXPECT_NE(std::string::npos, PopLog().mError.find("a file of user 1000 stood at the name; removed"));
  EXPECT_FALSE(Exists(At("kept")));
}

TEST_F(LocalSession, AFolderAtANameReservedForTemporariesIsRemovedWithWhatItHolds) {
  // A folder someone made at a name reserved for the engine's temporaries
  // goes when the name is removed or written anew, with everything in it,
  // no link in it followed; a folder at any other name, also one of the
  // temporaries' form with other digits, stays and the call fails.  The
  // same beside a root that is a file (a run of one file), whose temporary
  // lies in the folder that holds it, outside the tree: there only the
  // root's own temporary is reserved.
  const std::string outside = mScratch + "/outside";
  WriteFile(outside, "outside");
  const std::string reserved = KZadAzavUtils::GetReplacementName("f");
  const std::string lookalike = "f.krand.0.0123456789abcdef0123456789abcdef";
  auto tree = Endpoint();
  auto fileRoot = std::make_shared<KLocalFileOps>(At("f"), At("f"), nullptr, KFileOps::COPY_SLAVE, *mConfig);
  const auto plant = [&](const std::string& name) {
    ASSERT_EQ(0, ::mkdir(At(name).c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(At(name + "/inner").c_str(), 0755));
    WriteFile(At(name + "/inner/file"), "data");
    ASSERT_EQ(0, ::symlink(outside.c_str(), At(name + "/link").c_str()));
    ASSERT_EQ(0, ::symlink("..", At(name + "/up").c_str()));
  };
  // the session of the name: below the tree's root, or a full path beside
  // the file root
  const auto at = [&](bool besideFile, const std::string& name) {
    return besideFile ? Session(fileRoot, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE,
                                                                          SyncObjectInfo::PATH_LOCALIZED_FULL, At(name)))
                      : Session(tree, Item(SYNCITEM_TYPE_FILE, name));
  };
  struct Call {
    const char* name;
    std::function<KOpResult::Ptr(const std::shared_ptr<KLocalFileOpSession>&)> call;
  };
  const std::vector<Call> calls = {
      {"removed", [](const std::shared_ptr<KLocalFileOpSession>& s) { return s->RemoveFile(); }},
      {"written anew",
       [](const std::shared_ptr<KLocalFileOpSession>& s) {
         KOpResult::Ptr put = Put(s, "new", 0, true);
         return put->GetSuccess() ? s->CloseFile() : put;
       }},
  };
  const struct {
    bool besideFile;
    std::string name;
    bool reservedPlace;
  } places[] = {
      {false, reserved, true},
      {false, lookalike, false},
      {false, "f", false},
      {true, reserved, true},
      {true, KZadAzavUtils::GetReplacementName("g"), false},
      {true, lookalike, false},
  };
  for (const Call& c : calls) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(c.name) + (place.besideFile ? ", beside a file root: " : ": ") + place.name);
      plant(place.name);
      if (place.reservedPlace) {
        EXPECT_TRUE(c.call(at(place.besideFile, place.name))->GetSuccess());
        if (std::string(c.name) == "removed")
          EXPECT_FALSE(Exists(At(place.name)));
        else
          EXPECT_EQ("new", ReadFile(At(place.name)));
        ::unlink(At(place.name).c_str());
      } else {
        EXPECT_FALSE(c.call(at(place.besideFile, place.name))->GetSuccess());
        PopLog();
        EXPECT_EQ("data", ReadFile(At(place.name + "/inner/file")));
        ASSERT_EQ(0, KFileUtilities::RecursiveDeleteDirectory(At(place.name)));
      }
      EXPECT_EQ("outside", ReadFile(outside));
    }
  }
  // the links led nowhere they were followed to
  EXPECT_TRUE(Exists(At("")));
}

// What the engine may write through where it resumes a temporary, judged
// from what an attribute fetch shows (the rule the opening for writing
// applies to what stands at the name): a regular file with one link, of the
// run's user or of the owner the written file states.
TEST_F(LocalSession, WhatTheEngineMayWriteThrough) {
  auto ops = Endpoint();
  const uid_t me = ::geteuid();
  const uid_t other = me + 1000;
  const auto found = [](SyncItemType type, uid_t owner, nlink_t links) {
    struct stat st = Recorded(type == SYNCITEM_TYPE_FILE ? S_IFREG | 0644 : S_IFLNK | 0777, 16, owner, owner);
    st.st_nlink = links;
    return Item(type, "t", st);
  };
  const struct {
    const char* what;
    SyncObjectInfo::Ptr found;
    uint32_t stated;
    bool may;
  } cases[] = {
      {"the run's own file", found(SYNCITEM_TYPE_FILE, me, 1), static_cast<uint32_t>(-1), true},
      {"another user's file", found(SYNCITEM_TYPE_FILE, other, 1), static_cast<uint32_t>(-1), false},
      {"a file of the owner stated", found(SYNCITEM_TYPE_FILE, other, 1), other, true},
      {"the run's own file with two links", found(SYNCITEM_TYPE_FILE, me, 2), static_cast<uint32_t>(-1), false},
      {"the run's own symbolic link", found(SYNCITEM_TYPE_SYMLINK, me, 1), static_cast<uint32_t>(-1), false},
      {"a file without properties", Item(SYNCITEM_TYPE_FILE, "t"), static_cast<uint32_t>(-1), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.may, ops->GetSysInfo()->GetMayWriteThrough(*c.found, c.stated)) << c.what;
}

TEST_F(LocalSession, WritingWithAttributesAppliesThemAfterTheData) {
  auto ops = Endpoint();
  auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));
  KOpResult::Ptr put = Put(s, "data", 0, true, Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100640, 4, 12, 34, 1234567)));
  ASSERT_TRUE(put->GetSuccess());
  ASSERT_TRUE(s->CloseFile()->GetSuccess());
  const struct stat st = Lstat(At("f"));
  EXPECT_EQ(0100640u, st.st_mode);
  EXPECT_EQ(12u, st.st_uid);
  EXPECT_EQ(34u, st.st_gid);
  EXPECT_EQ(1234567, st.st_mtim.tv_sec);
}

// A write whose data land and whose attributes cannot be set (an extended
// attribute whose name is too long for the system) says that only the
// attributes failed; a write whose data fail, and one that succeeds, do not.
TEST_F(LocalSession, AWriteSaysWhenOnlyItsAttributesFailed) {
  auto ops = Endpoint({"--enable_xattr"});
  const SyncObjectInfo::Ptr unsettable =
      Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100644),
           std::make_shared<MetaDataMap>(MetaDataMap{{MetaDataName("xattr", std::string(300, 'n')), "v"}}));
  struct Case {
    const char* name;
    std::string path;
    SyncObjectInfo::Ptr info;
    bool success;
    bool onlyAttributes;
  };
  const std::vector<Case> cases = {
      {"attributes that cannot be set", "f", unsettable, false, true},
      {"attributes that are set", "g", Item(SYNCITEM_TYPE_FILE, "g", Recorded(0100640)), true, false},
      {"data that cannot be written", "no/f", unsettable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, c.path));
    KOpResult::Ptr put = Put(s, "data", 0, true, c.info);
    EXPECT_EQ(c.success, put->GetSuccess());
    EXPECT_EQ(c.onlyAttributes, put->GetOnlyAttributesFailed());
    if (c.onlyAttributes) {
      EXPECT_EQ("set extended attributes", PopLog().mOperation);
      EXPECT_EQ("data", ReadFile(At(c.path)));
    }
    KSyncError::_ClearLog();
  }
}

// ---- attribute writing ----------------------------------------------------------------------

TEST_F(LocalSession, AttributeWritingStepByStep) {
  auto ops = Endpoint();
  WriteFile(At("f"), "x");
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0700));
  auto file = Session(ops, Item(SYNCITEM_TYPE_FILE, "f"));

  EXPECT_TRUE(file->SetAttributes(0, Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100000)))->GetSuccess());
  EXPECT_EQ(0100644u & ~0022u, Lstat(At("f")).st_mode & ~0022u);

  struct timeval before;
  ::gettimeofday(&before, nullptr);
  struct stat recorded = Recorded(0104751, 0, 5, 6, 1000000000);
  recorded.st_mtim.tv_nsec = 999999999;  // only whole seconds are set
  ASSERT_TRUE(file->SetAttributes(SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES,
                                  Item(SYNCITEM_TYPE_FILE, "f", recorded))
                  ->GetSuccess());
  struct stat st = Lstat(At("f"));
  EXPECT_EQ(0104751u, st.st_mode);
  EXPECT_EQ(5u, st.st_uid);
  EXPECT_EQ(6u, st.st_gid);
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
  EXPECT_EQ(0, st.st_mtim.tv_nsec);
  EXPECT_GE(st.st_atim.tv_sec, before.tv_sec);

  // An unknown group: no ownership change, a notice, no failure.
  Notices();
  ASSERT_TRUE(file->SetAttributes(SYNCPROP_OWNER, Item(SYNCITEM_TYPE_FILE, "f", Recorded(0100644, 0, 7)))
                  ->GetSuccess());
  EXPECT_EQ(5u, Lstat(At("f")).st_uid);
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(261000 + Offset(KTranslationLocal, 261000, 900), fired[0].code);
  EXPECT_EQ((std::vector<std::string>{"local", "900", At("f")}), fired[0].fields);

  // The session's own info when none is given; steps go on after a failure.
  auto dir = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d", Recorded(040750)));
  ASSERT_TRUE(dir->SetAttributes(SYNCPROP_MODE, nullptr)->GetSuccess());
  EXPECT_EQ(040750u, Lstat(At("d")).st_mode);
  auto gone = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "gone", Recorded(040755, 0, 1, 1, 5)));
  KOpResult::Ptr both = gone->SetAttributes(SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES, nullptr);
  EXPECT_EQ(-1, both->GetStatus());
  EXPECT_EQ(158000 + Offset(KTranslationLocal, 158000, ENOENT), Code(both));
  fired = Notices();
  ASSERT_EQ(3u, fired.size());
  EXPECT_EQ(168000 + Offset(KTranslationLocal, 168000, ENOENT), fired[0].code);
  EXPECT_EQ(167000 + Offset(KTranslationErrno, 167000, ENOENT), fired[1].code);
  EXPECT_EQ("16877", fired[1].fields.back());
}

// The kernel clears the set-user-ID and set-group-ID bits of a file whose
// owner or group is written: where only they are to change, the file keeps
// the mode it is to have: the stated one, else the one it has.
TEST_F(LocalSession, AChangeOfOwnerKeepsTheSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners takes root";
  auto ops = Endpoint();
  struct Case {
    const char* what;
    mode_t mode;    // the file's, before and after; its owner and group are 0
    bool stated;    // whether the information states the mode
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"a set-group-ID program given another group", 0102755, true, 0, 6},
      {"a set-user-ID program given another owner", 0104755, true, 1234, 0},
      {"both bits, owner and group given again as they are", 0106755, true, 0, 0},
      {"a program whose mode is not stated", 0106750, false, 1234, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "program" + std::to_string(&c - cases);
    WriteFile(At(path), "x");
    ASSERT_EQ(0, ::chmod(At(path).c_str(), c.mode & 07777));
    const SyncObjectInfo::Ptr wanted = Item(SYNCITEM_TYPE_FILE, path, Recorded(c.stated ? c.mode : 0, 0, c.uid, c.gid));
    if (!c.stated) wanted->GetProperties()->SetUnstated(SYNCPROP_MODE);
    ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, path))->SetAttributes(SYNCPROP_OWNER, wanted)->GetSuccess());
    const struct stat st = Lstat(At(path));
    EXPECT_EQ(c.uid, st.st_uid);
    EXPECT_EQ(c.gid, st.st_gid);
    EXPECT_EQ(c.mode, st.st_mode);
  }
}

// A user without the right to change owners: an owner it may not give an
// item is not tried and fails nothing (the other steps run, the endpoint
// counts the item once); its own user and group are set; a refusal where
// its rules seemed to allow the change (an item someone else owns) counts
// the same; a new link gets no owner it may not give either. (The user
// reaches the scratch tree whatever the folders above it allow others.)
TEST_F(LocalSession, OwnersAnOrdinaryUserMayNotSetAreCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  auto ops = Endpoint();
  ASSERT_EQ(0, ::chmod(mScratch.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(mRoot.c_str(), 0777));
  for (const char* name : {"mine", "theirs"}) WriteFile(At(name), "x");
  ASSERT_EQ(0, ::chown(At("mine").c_str(), kNobody, kNogroup));
  struct Case {
    const char* what;
    const char* path;
    int64_t mask;
    uid_t uid;
    gid_t gid;
    uint64_t counted;  // owners not carried by the case (each runs in a child of its own)
    uid_t owner;       // the item's owner afterwards
  } cases[] = {
      {"another user's owner", "mine", SYNCPROP_OWNER | SYNCPROP_MODE, 0, 0, 1, kNobody},
      {"its own user and group", "mine", SYNCPROP_OWNER, kNobody, kNogroup, 0, kNobody},
      {"refused on an item someone else owns", "theirs", SYNCPROP_OWNER, kNobody, kNogroup, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(AsUser(kNobody, kNogroup, [&] {
      EXPECT_FALSE(ops->GetSysInfo()->GetMaySetOwner(0, 0));
      const SyncObjectInfo::Ptr wanted = Item(SYNCITEM_TYPE_FILE, c.path, Recorded(0100600, 0, c.uid, c.gid));
      KOpResult::Ptr set = Session(ops, Item(SYNCITEM_TYPE_FILE, c.path))->SetAttributes(c.mask, wanted);
      return set->GetStatus() == 0 && !set->GetEvent() && ops->GetSysInfo()->GetOwnersNotCarried() == c.counted &&
             ((c.mask & SYNCPROP_MODE) == 0 || (Lstat(At(c.path)).st_mode & 0777) == 0600);
    }, Reach::kThroughClosedFolders)) << c.what;
    EXPECT_EQ(c.owner, Lstat(At(c.path)).st_uid) << c.what;
  }
  EXPECT_TRUE(AsUser(kNobody, kNogroup, [&] {
    struct stat recorded = Recorded(0120777, 0, 0, 0, 1400000000);
    KOpResult::Ptr made = Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "link", recorded))->CreateSoftLink("mine");
    return made->GetStatus() == 0 && !made->GetEvent() && ops->GetSysInfo()->GetOwnersNotCarried() == 1 &&
           Lstat(At("link")).st_mtim.tv_sec == 1400000000;
  }, Reach::kThroughClosedFolders)) << "a new link";
  // Root may give any owner.
  EXPECT_TRUE(ops->GetSysInfo()->GetMaySetOwner(1234, 1234));
  EXPECT_EQ(0u, ops->GetSysInfo()->GetOwnersNotCarried());
}

// ---- links ---------------------------------------------------------------------------------------

TEST_F(LocalSession, SymbolicLinks) {
  auto ops = Endpoint();
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  WriteFile(At("d/t"), "t");
  struct stat recorded = Recorded(0120777, 0, 3, 4, 1400000000);
  recorded.st_atime = 0;
  KOpResult::Ptr made = Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "d/s", recorded))->CreateSoftLink("t");
  ASSERT_TRUE(made->GetSuccess()) << Fields(made->GetEvent());
  const struct stat st = Lstat(At("d/s"));
  EXPECT_EQ(3u, st.st_uid);
  EXPECT_EQ(1400000000, st.st_mtim.tv_sec);
  EXPECT_EQ(0, st.st_atim.tv_sec);
  char target[16] = {};
  ASSERT_EQ(1, ::readlink(At("d/s").c_str(), target, sizeof target));
  EXPECT_EQ("t", std::string(target));
  EXPECT_EQ("t", ReadFile(At("d/s")));  // relative to its own directory

  KOpResult::Ptr exists = Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "d/s", recorded))->CreateSoftLink("u");
  EXPECT_EQ(164000 + Offset(KTranslationLocal, 164000, EEXIST), Code(exists));
  EXPECT_EQ("u", Fields(exists->GetEvent()).substr(Fields(exists->GetEvent()).rfind('|') + 1));
  EXPECT_EQ(At("d/s") + " -> u", PopLog().mPath);

  // A default property set: the link is made, then its time is missing.
  KOpResult::Ptr unset = Session(ops, Item(SYNCITEM_TYPE_SYMLINK, "d/s2", Recorded(0120777)))->CreateSoftLink("t");
  EXPECT_TRUE(Exists(At("d/s2")));
  EXPECT_EQ(-1, unset->GetStatus());
  EXPECT_EQ(172000 + Offset(KTranslationLocal, 172000, 901), Code(unset));
  EXPECT_EQ("local|901||" + At("d/s2"), Fields(unset->GetEvent()));
  KSyncError::KErrorLog log = PopLog();
  EXPECT_EQ("uninitialized timestamp", log.mError);
  EXPECT_EQ(-1, log.mCode);
}

TEST_F(LocalSession, HardLinksStayInsideTheTree) {
  auto ops = Endpoint();
  WriteFile(At("f"), "shared");
  KOpResult::Ptr linked = Session(ops, Item(SYNCITEM_TYPE_FILE, "g", Recorded(0100644, 0, 8, 9)))->CreateHardLink("f");
  ASSERT_TRUE(linked->GetSuccess()) << Fields(linked->GetEvent());
  EXPECT_EQ(Lstat(At("f")).st_ino, Lstat(At("g")).st_ino);
  EXPECT_EQ(8u, Lstat(At("f")).st_uid);  // one inode, one owner

  // Targets that climb out of the tree are refused.
  for (const std::string& target : {std::string("../../etc/passwd"), std::string(".."), std::string("a/../../x")}) {
    KOpResult::Ptr refused = Session(ops, Item(SYNCITEM_TYPE_FILE, "h", Recorded(0100644)))->CreateHardLink(target);
    EXPECT_EQ(114000 + Offset(KTranslationLocal, 114000, EXDEV), Code(refused)) << target;
    EXPECT_FALSE(Exists(At("h"))) << target;
  }
  // An absolute target is a path of the tree, not of the system.
  KOpResult::Ptr inside = Session(ops, Item(SYNCITEM_TYPE_FILE, "h", Recorded(0100644)))->CreateHardLink("/etc/passwd");
  EXPECT_EQ(114000 + Offset(KTranslationLocal, 114000, ENOENT), Code(inside));
  // A session of full paths may name its target in full, but only below the root.
  auto full = Session(ops, std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_LOCALIZED_FULL,
                                                            At("h"), std::make_shared<SyncObjectProperties>()));
  EXPECT_EQ(114000 + Offset(KTranslationLocal, 114000, EXDEV), Code(full->CreateHardLink("/etc/passwd")));
  EXPECT_TRUE(full->CreateHardLink(At("f"))->GetSuccess());
  EXPECT_EQ(3u, Lstat(At("f")).st_nlink);
  EXPECT_FALSE(Exists(At("h")) && Lstat(At("h")).st_ino == Lstat("/etc/passwd").st_ino);

  // A session of relative paths takes the target's full path below the root
  // (as the engine names a link's peer), but not one that climbs out of it.
  KOpResult::Ptr byFull = Session(ops, Item(SYNCITEM_TYPE_FILE, "k", Recorded(0100644)))->CreateHardLink(At("f"));
  ASSERT_TRUE(byFull->GetSuccess()) << Fields(byFull->GetEvent());
  EXPECT_EQ(Lstat(At("f")).st_ino, Lstat(At("k")).st_ino);
  KOpResult::Ptr climbing =
      Session(ops, Item(SYNCITEM_TYPE_FILE, "m", Recorded(0100644)))->CreateHardLink(At("../../etc/passwd"));
  EXPECT_EQ(114000 + Offset(KTranslationLocal, 114000, EXDEV), Code(climbing));
  EXPECT_FALSE(Exists(At("m")));
}

// ---- directories ----------------------------------------------------------------------------------

TEST_F(LocalSession, CreatingDirectories) {
  auto ops = Endpoint();
  KOpResultCreateDirectory::Ptr made =
      Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d", Recorded(044751, 0, 2, 3, 1300000000)))->CreateOneDirectory();
  ASSERT_TRUE(made->GetSuccess());
  EXPECT_FALSE(made->DidDirectoryAlreadyExist());
  struct stat st = Lstat(At("d"));
  EXPECT_EQ(044751u, st.st_mode);  // the attribute step sets the whole mode
  EXPECT_EQ(2u, st.st_uid);
  EXPECT_EQ(1300000000, st.st_mtim.tv_sec);

  // A given info names the directory, and its attributes go to it.
  auto other = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"));
  ASSERT_TRUE(other->CreateDirectory(Item(SYNCITEM_TYPE_DIRECTORY, "e", Recorded(040700, 0, 4, 4)))->GetSuccess());
  EXPECT_EQ(4u, Lstat(At("e")).st_uid);
  EXPECT_EQ(2u, Lstat(At("d")).st_uid);

  KOpResultCreateDirectory::Ptr existed = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d", Recorded(040700)))
                                              ->CreateOneDirectory();
  EXPECT_TRUE(existed->GetSuccess());
  EXPECT_TRUE(existed->DidDirectoryAlreadyExist());
  EXPECT_EQ(044751u, Lstat(At("d")).st_mode);

  WriteFile(At("file"), "x");
  ASSERT_EQ(0, ::symlink("d", At("link").c_str()));
  for (const char* path : {"file", "link"}) {
    KOpResultCreateDirectory::Ptr blocked =
        Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, path, Recorded(040755)))->CreateOneDirectory();
    EXPECT_EQ(-1, blocked->GetStatus()) << path;
    EXPECT_FALSE(blocked->DidDirectoryAlreadyExist());
    EXPECT_EQ(111000 + Offset(KTranslationErrno, 111000, EEXIST), Code(blocked));
  }
  KOpResultCreateDirectory::Ptr orphan =
      Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "no/d", Recorded(040755)))->CreateOneDirectory();
  EXPECT_EQ(111000 + Offset(KTranslationErrno, 111000, ENOENT), Code(orphan));
}

TEST_F(LocalSession, RemovingAndOpeningUpDirectories) {
  auto ops = Endpoint();
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0555));
  WriteFile(At("full/x"), "");
  ::mkdir(At("full").c_str(), 0755);
  WriteFile(At("full/x"), "x");
  EXPECT_EQ(151000 + Offset(KTranslationErrno, 151000, ENOTEMPTY),
            Code(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "full"))->RemoveDirectory()));
  EXPECT_EQ(151000 + Offset(KTranslationErrno, 151000, ENOENT),
            Code(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "none"))->RemoveDirectory()));

  auto d = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "d"));
  ASSERT_TRUE(d->MakeDirectoryWritable()->GetSuccess());
  EXPECT_EQ(040755u, Lstat(At("d")).st_mode);
  EXPECT_TRUE(d->RemoveDirectory()->GetSuccess());
  EXPECT_FALSE(Exists(At("d")));

  KOpResult::Ptr missing = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "none"))->MakeDirectoryWritable();
  EXPECT_EQ(123000 + Offset(KTranslationLocal, 123000, ENOENT), Code(missing));
  EXPECT_EQ("get attributes", PopLog().mOperation);

  // A symbolic link is never made writable, and what it leads to keeps its mode.
  ASSERT_EQ(0, ::mkdir((mScratch + "/elsewhere").c_str(), 0555));
  ASSERT_EQ(0, ::symlink((mScratch + "/elsewhere").c_str(), At("link").c_str()));
  KOpResult::Ptr link = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "link"))->MakeDirectoryWritable();
  EXPECT_EQ(-1, link->GetStatus());
  EXPECT_EQ(040555u, Lstat(mScratch + "/elsewhere").st_mode);
}

// Directories renamed or removed through the endpoint are never reached
// again under their old names: a file put under the old name afterwards
// goes to whatever stands there now (or fails), never into the directory
// that was moved away.
TEST_F(LocalSession, DirectoriesChangedThroughTheEndpointAreSeenAtOnce) {
  auto ops = Endpoint();
  const auto mkdir = [&](const std::string& path) {
    return Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, path, Recorded(040755)))->CreateOneDirectory()->GetSuccess();
  };
  const auto put = [&](const std::string& path) {
    auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, path));
    const bool ok = Put(s, path, 0, true)->GetSuccess();
    return s->CloseFile()->GetSuccess() && ok;
  };
  ASSERT_TRUE(mkdir("a") && mkdir("a/b") && put("a/b/one"));
  ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "a"))->Rename("moved")->GetSuccess());
  EXPECT_FALSE(put("a/b/two"));
  EXPECT_FALSE(Exists(At("moved/b/two")));
  ASSERT_TRUE(mkdir("a") && mkdir("a/b") && put("a/b/three"));
  EXPECT_EQ("a/b/three", ReadFile(At("a/b/three")));
  EXPECT_FALSE(Exists(At("moved/b/three")));

  ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_FILE, "a/b/three"))->RemoveFile()->GetSuccess());
  ASSERT_TRUE(Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "a/b"))->RemoveDirectory()->GetSuccess());
  ASSERT_TRUE(mkdir("a/b") && put("a/b/four"));
  EXPECT_EQ("a/b/four", ReadFile(At("a/b/four")));
  EXPECT_FALSE(Exists(At("moved/b/four")));
}

TEST_F(LocalSession, WritabilityAsTheKernelSeesIt) {
  auto ops = Endpoint();
  ASSERT_EQ(0, ::chmod(mScratch.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(At("closed").c_str(), 0));
  ASSERT_EQ(0, ::mkdir(At("theirs").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(At("mine").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(At("mineRO").c_str(), 0555));
  ASSERT_EQ(0, ::chown(At("mine").c_str(), kNobody, kNogroup));
  ASSERT_EQ(0, ::chown(At("mineRO").c_str(), kNobody, kNogroup));
  auto writable = [&](const std::string& path) {
    KOpResultIsDirectoryWritable::Ptr w = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, path))->IsDirectoryWritable();
    return w->GetSuccess() && w->GetIsWritable();
  };
  EXPECT_TRUE(writable("closed"));  // root
  EXPECT_TRUE(AsUser(kNobody, kNogroup, [&] {
    return writable("mine") && !writable("mineRO") && !writable("theirs") && !writable("closed");
  }));
  // a folder that is not there is no failure of the check: told not found,
  // with no notice (the caller decides what the absence means)
  KOpResultIsDirectoryWritable::Ptr missing = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "none"))->IsDirectoryWritable();
  EXPECT_TRUE(missing->GetSuccess());
  EXPECT_TRUE(missing->GetNotFound());
  EXPECT_FALSE(missing->GetIsWritable());
  // one whose path cannot be followed fails as before
  ASSERT_EQ(0, ::symlink("mine", At("link").c_str()));
  KOpResultIsDirectoryWritable::Ptr below = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "top/none"))->IsDirectoryWritable();
  EXPECT_TRUE(below->GetNotFound()) << "a missing parent is a missing folder too";
  KOpResultIsDirectoryWritable::Ptr through = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "link/x"))->IsDirectoryWritable();
  EXPECT_EQ(-1, through->GetStatus());
  EXPECT_FALSE(through->GetNotFound());
}

// What stands at a folder's name and is no folder (another user's file, a
// link to a folder elsewhere, a named pipe) is told by its type, without a
// notice and never followed; no folder's rights are given to it, and what
// a link leads to keeps its mode.
TEST_F(LocalSession, WhatIsNoFolderAtAFoldersNameIsToldAndNeverOpenedUp) {
  auto ops = Endpoint();
  WriteFile(At("file"), "junk");
  ASSERT_EQ(0, ::chmod(At("file").c_str(), 0600));
  ASSERT_EQ(0, ::mkdir((mScratch + "/elsewhere").c_str(), 0555));
  ASSERT_EQ(0, ::symlink((mScratch + "/elsewhere").c_str(), At("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(At("pipe").c_str(), 0600));
  const struct {
    const char* name;
    SyncItemType type;
  } cases[] = {{"file", SYNCITEM_TYPE_FILE}, {"link", SYNCITEM_TYPE_SYMLINK}, {"pipe", SYNCITEM_TYPE_FIFO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mode_t before = Lstat(At(c.name)).st_mode;
    KOpResultIsDirectoryWritable::Ptr told =
        Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, c.name))->IsDirectoryWritable();
    EXPECT_TRUE(told->GetSuccess());
    EXPECT_FALSE(told->GetNotFound());
    EXPECT_FALSE(told->GetIsWritable());
    EXPECT_EQ(c.type, told->GetStandingType());
    EXPECT_TRUE(Notices().empty());
    KOpResult::Ptr granted = Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, c.name))->MakeDirectoryWritable();
    EXPECT_EQ(-1, granted->GetStatus());
    EXPECT_EQ(before, Lstat(At(c.name)).st_mode);
    Notices();
  }
  EXPECT_EQ(040555u, Lstat(mScratch + "/elsewhere").st_mode);
  ASSERT_EQ(0, ::mkdir(At("dir").c_str(), 0755));
  EXPECT_EQ(SYNCITEM_TYPE_INVALID,
            Session(ops, Item(SYNCITEM_TYPE_DIRECTORY, "dir"))->IsDirectoryWritable()->GetStandingType());
}

// A new file's move takes a name no listing held: on a disk that tells case
// apart it is moved as MoveFileOver moves it, by a rename that may not
// replace or, where the file system has none, after the name was taken by
// an empty file made exclusively; the entry of that very name (one that a
// manifest did not know) is replaced, a folder there refuses the move.
TEST_F(LocalSession, ANewFileTakesItsNameAsAnyOther) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool moved;
  } cases[] = {
      {"a free name", [](const std::string&) {}, true},
      {"a file of that name", [](const std::string& at) { WriteFile(at, "planted"); }, true},
      {"a folder of that name", [](const std::string& at) { ASSERT_EQ(0, ::mkdir(at.c_str(), 0755)); }, false},
  };
  int done = 0;
  for (const bool noReplace : {true, false}) {
    auto ops = Endpoint();
    if (!noReplace) ops->GetLocalSysInfo()->NoteNoReplaceRefused();
    for (const bool unnamed : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (noReplace ? ", a rename that may not replace" : ", the name taken first") +
                     (unnamed ? ", a file without a name" : ""));
        const std::string d = "d" + std::to_string(done++);
        ASSERT_EQ(0, ::mkdir(At(d).c_str(), 0755));
        auto s = Session(ops, Item(SYNCITEM_TYPE_FILE, d + "/f.tmp"));
        if (unnamed) {
          ASSERT_TRUE(s->WriteUnnamed());
        }
        ASSERT_TRUE(Put(s, "mine", 0, true)->GetSuccess());
        ASSERT_TRUE(s->CloseFile()->GetSuccess());
        c.plant(At(d + "/f"));
        KOpResult::Ptr moved = s->MoveFileToNewName(d + "/f", true);
        EXPECT_EQ("", moved->GetNameTakenBy());
        EXPECT_EQ(c.moved, moved->GetSuccess());
        if (c.moved) {
          EXPECT_EQ(Names{"f"}, NamesIn(At(d)));
          EXPECT_EQ("mine", ReadFile(At(d + "/f")));
        } else {
          EXPECT_EQ(-1, moved->GetStatus());
          EXPECT_TRUE(S_ISDIR(Lstat(At(d + "/f")).st_mode));
          EXPECT_EQ(Names{}, NamesIn(At(d + "/f")));
          PopLog();
        }
        Notices();
      }
    }
  }
}

}  // namespace
