// The metadata layer: it applies the operation table to what leaves the
// master endpoint, and passes failures on.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/ScriptedOps.h"
#include "zadazav/fileops/layers/KMetaOps.h"
#include "zadazav/fileops/meta/KMetaOpsConfig.h"

using namespace testsupport;

namespace {

// ---- the layer ---------------------------------------------------------------

// A relative path is stored canonical; a localized one as it is written.
SyncObjectInfo::Ptr Item(const std::string& path, MetaDataMap meta,
                         SyncObjectInfo::PathType kind = SyncObjectInfo::PATH_RELATIVE) {
  // Zeroing the struct first leaves the mode as the one field with a value, so size, owner and
  // times are the same in each item a test builds.
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  return std::make_shared<SyncObjectInfo>(
      SYNCITEM_TYPE_FILE, kind, path,
      std::make_shared<SyncObjectProperties>(st, std::make_shared<MetaDataMap>(std::move(meta)), ""));
}

// The fixture puts the layer over a scripted back end whose answers carry items made by Item. The
// layer changes the property map inside the delivered info, so a test looks at the info it gets
// back, through Show.
class MetaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The namespace written DAV: in the table comes back as dav in the entries, which is the
    // spelling the expected strings use.
    ASSERT_TRUE(mConfig.Add("path=docs/a,ns=DAV:,prop=displayname,value=Plan A").GetSuccess());
    // An empty value sets the property to an empty string and does not remove it, hence
    // "v2:owner=;" in the results.
    ASSERT_TRUE(mConfig.Add("path=docs/a,ns=v2,prop=owner,value=").GetSuccess());
    mBackEnd = std::make_shared<FakeOps>("/m", "/m", KFileOps::COPY_MASTER, 0x17);
    // The table has to be filled before this line, because the layer copies it when it is built.
    mLayer = std::make_shared<KMetaOps>(mBackEnd, mConfig);
  }
  // Keeps a missing map apart from an empty one: "none" means that the info, its properties or the
  // map is absent, while "" means a map with nothing in it. Entries come out in the map's own
  // order (dav, v2, xattr), whatever order they were added in.
  static std::string Show(const SyncObjectInfo::Ptr& info) {
    if (!info || !info->GetProperties() || !info->GetProperties()->GetMetaData()) return "none";
    std::string text;
    for (const auto& entry : *info->GetProperties()->GetMetaData()) {
      text += entry.first.GetNamespace() + ":" + entry.first.GetName() + "=" + entry.second + ";";
    }
    return text;
  }
  KOpResultGetAttribute::Ptr Attributes(KFileOpSession& session) {
    return session.GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                                 KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                 KFileOpSession::COMPRESS_OFF);
  }

  KMetaOpsConfig mConfig;
  std::shared_ptr<FakeOps> mBackEnd;
  std::shared_ptr<KMetaOps> mLayer;
};

TEST_F(MetaLayer, AttributesCarryTheConfiguredProperties) {
  struct Case {
    const char* name;
    std::string path;
    MetaDataMap meta;
    std::string expected;
    SyncObjectInfo::PathType kind;
  } cases[] = {
      {"no operations for the path",
       "docs/b",
       {{MetaDataName("dav", "displayname"), "x"}},
       "dav:displayname=x;",
       SyncObjectInfo::PATH_RELATIVE},
      {"names added",
       "docs/a",
       {{MetaDataName("xattr", "k"), "1"}},
       "dav:displayname=Plan A;v2:owner=;xattr:k=1;",
       SyncObjectInfo::PATH_RELATIVE},
      {"a delivered value replaced",
       "docs/a",
       {{MetaDataName("dav", "displayname"), "old"}},
       "dav:displayname=Plan A;v2:owner=;",
       SyncObjectInfo::PATH_RELATIVE},
      {"trailing slash does not match", "docs/a/", {}, "", SyncObjectInfo::PATH_LOCALIZED_FULL},
      {"leading slash does not match", "/docs/a", {}, "", SyncObjectInfo::PATH_LOCALIZED_FULL},
      {"case differs", "Docs/a", {}, "", SyncObjectInfo::PATH_RELATIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new item, since the layer writes into the item's map and a shared one
    // would carry "Plan A" into the next case.
    SyncObjectInfo::Ptr item = Item(c.path, c.meta, c.kind);
    mBackEnd->mScript = [item](FakeSession& s) {
      s.mAttributes = [item] { return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, item, nullptr); };
    };
    KFileOpSession::Ptr session = mLayer->CreateSession(item);
    KOpResultGetAttribute::Ptr result = Attributes(*session);
    EXPECT_EQ(result, mBackEnd->mLastSession->mLast);  // the wrapped result itself
    EXPECT_EQ(Show(result->GetSyncObjectInfo()), c.expected);
  }
}

// Operations are looked up by the path in the info, not by the listed name: the entry named "a"
// matches the table through "docs/a", and "docs/b" has no operations and keeps its empty map.
TEST_F(MetaLayer, ListingEntriesAreAdjustedInOrder) {
  SyncObjectInfo::Ptr bare = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE,
                                                              "docs/a");  // no property set
  mBackEnd->mScript = [bare](FakeSession& s) {
    s.mEntries = {{"b", Item("docs/b", {})}, {"a", Item("docs/a", {})}, {"a2", bare}};
  };
  KFileOpSession::Ptr session = mLayer->CreateSession(Item("docs", {}));
  std::vector<std::string> seen;
  KOpResultGetDirectoryListing::Ptr result = session->GetDirectoryListing(
      [&seen](const std::string& name, const SyncObjectInfo::Ptr& info) { seen.push_back(name + " " + Show(info)); },
      KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
  EXPECT_EQ(result, mBackEnd->mLastSession->mLast);
  EXPECT_EQ(seen, (std::vector<std::string>{"b ", "a dav:displayname=Plan A;v2:owner=;", "a2 none"}));
  // The path of this item is in the table, yet the layer creates no property set for an item that
  // came without one.
  EXPECT_FALSE(bare->GetProperties());
}

TEST_F(MetaLayer, FailedFetchIsPassedOnWithoutCreatingAMap) {
  mBackEnd->mScript = [](FakeSession& s) {
    // This result is built from an event alone, so it has no info for the layer to adjust.
    s.mAttributes = [] { return std::make_shared<KOpResultGetAttribute>(AnEvent()); };
  };
  KOpResultGetAttribute::Ptr failed = Attributes(*mLayer->CreateSession(Item("docs/a", {})));
  EXPECT_EQ(failed, mBackEnd->mLastSession->mLast);
  EXPECT_FALSE(failed->GetSyncObjectInfo());

  // A failure that carries an info with properties is still adjusted.
  SyncObjectInfo::Ptr item = Item("docs/a", {});
  mBackEnd->mScript = [item](FakeSession& s) {
    // Status 2 and an event make this a failure, but the info is there, and the presence of its
    // map is what counts for the layer, not success.
    s.mAttributes = [item] { return std::make_shared<KOpResultGetAttribute>(true, 2, OP_RETRY, item, AnEvent()); };
  };
  EXPECT_EQ(Show(Attributes(*mLayer->CreateSession(item))->GetSyncObjectInfo()), "dav:displayname=Plan A;v2:owner=;");
}

TEST_F(MetaLayer, FactsAndSharing) {
  // The layer adds its own bit to the mask of the back end, 0x17, and leaves the bits already
  // there as they are.
  EXPECT_EQ(mLayer->GetSysInfo()->GetSupportedProps(), 0x17 | SYNCPROP_META);
  // Repeated calls give the same object, so a caller may compare or keep the pointer.
  EXPECT_EQ(mLayer->GetSysInfo(), mLayer->GetSysInfo());
  EXPECT_EQ(mLayer->GetSysInfo()->GetURL(), "/m");
  EXPECT_TRUE(mLayer->GetSysInfo()->IsRemoteNetworkFileStore());  // the wrapped answer
  auto facts = std::dynamic_pointer_cast<KMetaOpSysInfo>(mLayer->GetSysInfo());
  ASSERT_TRUE(facts);
  // Two operations were added for this path in SetUp, the displayname and the owner.
  EXPECT_EQ(facts->GetProps("docs/a").size(), 2u);
  // The layer keeps its own copy of the table.
  mConfig.Add("path=late,ns=y,prop=z");
  EXPECT_TRUE(facts->GetProps("late").empty());
  // Every other operation passes through.
  KFileOpSession::Ptr session = mLayer->CreateSession(Item("docs/a", {}));
  session->RemoveFile();
  // The log belongs to the back end, so the entry shows that the call reached the wrapped session.
  EXPECT_EQ(mBackEnd->mLog->Last(), "RemoveFile()");
  EXPECT_EQ(mLayer->GetCopy(), KFileOps::COPY_MASTER);
}

}  // namespace
