// The namespace primitives (directories, files, links, rename) through the
// retry frame: what each reports when the endpoint gives no session, when no
// object is given and when the endpoint fails without saying why; the
// directory count of a created directory; the file removal's choice of
// operation and its signature deletion; the link removal's consistency check.
#include <cerrno>

#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "platform/TovriException.h"
#include "support/DesireRecorder.h"
#include "support/Files.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;
using testsupport::FaultOp;

class NamespaceTest : public PrimitiveTest {};

// One primitive called on `ops` with `info`.
struct Primitive {
  const char* name;
  FaultOp call;
  std::function<int32_t(Info&, KFileOps&, const SyncObjectInfo::Ptr&)> run;
};

const std::vector<Primitive>& Primitives() {
  static const std::vector<Primitive> all = {
      {"create directory", FaultOp::CreateDirectory,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.CreateDirectoryUnlocked(o, i); }},
      {"is writable", FaultOp::IsDirectoryWritable,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.IsDirectoryWritable(o, i); }},
      {"make writable", FaultOp::MakeDirectoryWritable,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.MakeDirectoryWritable(o, i); }},
      {"remove directory", FaultOp::RemoveDirectory,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.RemoveDirectory(o, i); }},
      {"remove file", FaultOp::RemoveFile,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.RemoveFile(o, i); }},
      {"remove link", FaultOp::RemoveLink,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.RemoveLink(o, i); }},
      {"soft link", FaultOp::CreateSoftLink,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.CreateSoftLink(o, i, "target"); }},
      {"hard link", FaultOp::CreateHardLink,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.CreateHardLink(o, i, "peer"); }},
      {"rename", FaultOp::Rename,
       [](Info& s, KFileOps& o, const SyncObjectInfo::Ptr& i) { return s.RenameItem(o, i, "new"); }},
  };
  return all;
}

TEST_F(NamespaceTest, ReportsOfEachPrimitive) {
  struct Case {
    const char* primitive;
    std::vector<std::string> noSession;  // fired when the endpoint gives no session
    std::vector<std::string> bare;       // after a failure without an event
    std::vector<std::string> null;       // fired for an empty object info
  } cases[] = {
      {"create directory", {}, {}, {"50043 eng: "}},
      {"is writable", {"54001:"}, {"54001:"}, {}},
      {"make writable", {"47001: "}, {"47001: "}, {"47043 eng: "}},
      {"remove directory", {"46001: "}, {"46001: "}, {"46043 eng: "}},
      {"remove file", {"53001: x"}, {"53001: x"}, {"152022 eng: errno | 22 | " + Tovri::ErrnoToKString(EINVAL) + " | "}},
      {"remove link", {"25001: "}, {"25001: "}, {"25043 eng: "}},
      {"soft link", {"55001:  | "}, {"55001:  | "}, {"115043 eng:  | target"}},
      {"hard link", {"199001:  | "}, {"199001:  | "}, {"199043 eng:  | peer"}},
      {"rename", {"34001:  | "}, {"34001:  | "}, {}},
  };
  Configure({"--disable_retry_delay"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    const Primitive* p = nullptr;
    for (const Primitive& candidate : Primitives())
      if (std::string(candidate.name) == c.primitive) p = &candidate;
    ASSERT_TRUE(p);
    Fired();
    auto ops = Script("nosession", {p->call});
    EXPECT_EQ(p->run(*mSession, *ops, Object("x")), -1);
    EXPECT_EQ(ops->Calls(p->call), 0);
    EXPECT_EQ(Fired(), c.noSession);

    ops = Script("bare:1", {p->call});
    EXPECT_EQ(p->run(*mSession, *ops, Object("x")), -1);
    EXPECT_EQ(Fired(), c.bare);

    // An endpoint event stands in for the fallback, also after a retry
    // whose first attempt failed differently.
    ops = Script("bare:2,fail:1", {p->call}, 46001);
    EXPECT_EQ(p->run(*mSession, *ops, Object("x")), -1);
    const std::vector<std::string> fired = Fired();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1], "46001: scripted");

    // Success after a failure drops the first attempt's event.
    ops = Script("fail:2,ok", {p->call});
    EXPECT_GE(p->run(*mSession, *ops, Object("x")), 0);
    EXPECT_EQ(Fired().size(), 1u);  // the retry line only

    if (c.null.empty()) continue;  // an assertion, not tested here
    ops = Script("ok", {p->call});
    EXPECT_EQ(p->run(*mSession, *ops, nullptr), -1);
    EXPECT_EQ(ops->Calls(p->call), 0);
    EXPECT_EQ(Fired(), c.null);
  }
}

// The bytes of a directory made count at once; the directory itself counts
// as synced when its item is complete, after it counted as processed.
TEST_F(NamespaceTest, CreatedDirectoryCountsAnExistingOneDoesNot) {
  Configure();
  KSyncStats::Count files, subfile, dirs, bytes, processed, transferred;
  EXPECT_EQ(mSession->CreateDirectoryUnlocked(*mSession->mSlaveFO, Object("new", SYNCITEM_TYPE_DIRECTORY)), 0);
  mStats.GetSyncedStats(files, subfile, dirs, bytes, processed, transferred);
  EXPECT_EQ(dirs, 0u);
  EXPECT_EQ(bytes, 4096u);
  EXPECT_TRUE(testsupport::IsDirectory(mDir.Path() + "/s/new"));
  EXPECT_EQ(mSession->CreateDirectoryUnlocked(*mSession->mSlaveFO, Object("new", SYNCITEM_TYPE_DIRECTORY)),
            Info::kDirectoryExisted);
  mStats.GetSyncedStats(files, subfile, dirs, bytes, processed, transferred);
  EXPECT_EQ(dirs, 0u);
  EXPECT_EQ(bytes, 4096u);
}

TEST_F(NamespaceTest, WritableAnswers) {
  Configure();
  auto ops = Script("ok", {FaultOp::IsDirectoryWritable});
  EXPECT_EQ(mSession->IsDirectoryWritable(*ops, Object("d", SYNCITEM_TYPE_DIRECTORY)), 1);
  testsupport::Fault notWritable;
  notWritable.status = 0;
  ops->FailNth(FaultOp::IsDirectoryWritable, 2, notWritable);
  EXPECT_EQ(mSession->IsDirectoryWritable(*ops, Object("d", SYNCITEM_TYPE_DIRECTORY)), 0);
  // a folder the slave does not hold: told apart, and nothing said (the
  // caller decides what its absence means)
  EXPECT_EQ(mSession->IsDirectoryWritable(*mSession->mSlaveFO, Object("gone", SYNCITEM_TYPE_DIRECTORY)),
            Info::kDirectoryMissing);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(NamespaceTest, RemoveFileTakesTheSignaturesOfFilesOnly) {
  Configure();
  KSignatureCache cache;
  const std::string sigRoot = mDir.Path() + "/sig";
  ASSERT_EQ(cache.SetConfig(sigRoot, "", "", "", ""), 1);
  const uint8_t signature[20] = {1};
  ASSERT_EQ(cache.Write("d/f", 0, 4096, signature, sizeof signature), 0);
  ASSERT_EQ(cache.Write("d/l", 0, 4096, signature, sizeof signature), 0);
  ASSERT_TRUE(testsupport::PathExists(sigRoot + "/d/f"));

  // Without a cache in the session nothing is touched.
  auto ops = Script("ok", {FaultOp::RemoveFile});
  EXPECT_EQ(mSession->RemoveFile(*ops, Object("d/f")), 0);
  EXPECT_EQ(mFake->mLog->Last(), "RemoveFile()");
  EXPECT_TRUE(testsupport::PathExists(sigRoot + "/d/f"));

  mSession->mSignatureCache = &cache;
  EXPECT_EQ(mSession->RemoveFile(*ops, Object("d/l", SYNCITEM_TYPE_SYMLINK)), 0);
  EXPECT_EQ(mFake->mLog->Last(), "RemoveLink()");
  EXPECT_TRUE(testsupport::PathExists(sigRoot + "/d/l"));
  EXPECT_EQ(mSession->RemoveFile(*ops, Object("d/f")), 0);
  EXPECT_FALSE(testsupport::PathExists(sigRoot + "/d/f"));
  // A failed removal keeps them.
  auto failing = Script("fail:1", {FaultOp::RemoveFile});
  ASSERT_EQ(cache.Write("d/f", 0, 4096, signature, sizeof signature), 0);
  EXPECT_EQ(mSession->RemoveFile(*failing, Object("d/f")), -1);
  EXPECT_TRUE(testsupport::PathExists(sigRoot + "/d/f"));
  // Signatures that cannot be deleted do not fail the removal.
  EXPECT_EQ(mSession->RemoveFile(*ops, Object("never/signed")), 0);
  mSession->mSignatureCache = nullptr;
  cache.Shutdown();
}

TEST_F(NamespaceTest, RemoveLinkChecksEventAgainstStatus) {
  Configure({"--disable_retry_delay"});
  struct Case {
    const char* steps;
    bool noticeOnSuccess;
    size_t desires;
  } cases[] = {{"ok", false, 0}, {"fail:1", false, 0}, {"nosession", false, 1}, {"bare:1", false, 1},
               {"ok", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    auto ops = Script(c.steps, {FaultOp::RemoveLink}, 25001);
    if (c.noticeOnSuccess) {
      testsupport::Fault notice;
      notice.status = 0;
      notice.event = KNotice::_BuildVariant(25000, KTranslationNone, 1, ksyncsession::Origin(__LINE__), {"n"});
      ops->FailNth(FaultOp::RemoveLink, 1, notice);
    }
    testsupport::DesireRecorder desires;
    mSession->RemoveLink(*ops, Object("l", SYNCITEM_TYPE_SYMLINK));
    EXPECT_EQ(desires.mExpressions.size(), c.desires);
    if (c.desires) {
      EXPECT_EQ(desires.mExpressions[0], "(knotice != __null) == (rv < 0)");
    }
  }
}

}  // namespace
