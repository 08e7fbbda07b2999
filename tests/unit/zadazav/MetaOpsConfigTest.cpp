// Metadata operation texts, the operation table, and the metadata layer that
// applies the table to what leaves the master endpoint.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/ScriptedOps.h"
#include "zadazav/fileops/layers/KMetaOps.h"
#include "zadazav/fileops/meta/KMetaOpsConfig.h"

using namespace testsupport;

namespace {

// "path|ns|prop|value" per operation of the table, in table order.
std::vector<std::string> Dump(const KMetaOpsConfig& config) {
  std::vector<std::string> out;
  for (const auto& entry : config.GetTable()) {
    for (const KMetaOpsConfig::Op& op : entry.second) {
      out.push_back("[" + entry.first + "]|" + op.GetName().GetNamespace() + "|[" + op.GetName().GetName() + "]|[" +
                    op.GetValue() + "]");
    }
  }
  return out;
}

TEST(MetaSpec, OperationTexts) {
  struct Case {
    std::string text;
    std::string result;  // the one operation entered, or the error text
  } cases[] = {
      {"path=docs/plan A.txt,ns=DAV:,prop=displayname,value=Plan A", "[docs/plan A.txt]|dav|[displayname]|[Plan A]"},
      {"ns = DAV: , prop = display name , path = a b ,value= x", "[ a b ]|dav|[displayname]|[ x]"},
      {"path=x,ns=v2,prop=a\\,b,value=c\\\\d", "[x]|v2|[a,b]|[c\\d]"},
      {"prop=p,path=x,ns=q,prop=r", "[x]|q|[r]|[]"},
      {"path=x,ns=dav,prop=p", "[x]|dav|[p]|[]"},
      {"path=x,ns=" + std::string("http://tovriharbor.example/dav/metadata/v2/") + ",prop=p,value=v", "[x]|v2|[p]|[v]"},
      {"path=,ns=y,prop=z,value=", "[]|y|[z]|[]"},
      {"path=a=b,ns=y,prop=z,value=k=v", "[a=b]|y|[z]|[k=v]"},
      {"\t path=a\nb,ns=n\n s,prop=p \r,value=v ", "[a\nb]|ns|[p]|[v ]"},
      {"path=\xc3\xa9,ns=y,prop=z", "[\xc3\xa9]|y|[z]|[]"},
      {"path=x,ns= \\, ,prop=z", "[x]|,|[z]|[]"},
      {"path=x,ns=y", "Error parsing \"path=x,ns=y\" at \"\""},
      {"path=x,ns=y,prop=z,", "Error parsing \"path=x,ns=y,prop=z,\" at \",\""},
      {"path=a\\b,ns=y,prop=z", "Error parsing \"path=a\\b,ns=y,prop=z\" at \"\\b,ns=y,prop=z\""},
      {"Path=x,ns=y,prop=z", "Error parsing \"Path=x,ns=y,prop=z\" at \"Path=x,ns=y,prop=z\""},
      {"", "Error parsing \"\" at \"\""},
      {"  pathx=1", "Error parsing \"  pathx=1\" at \"  pathx=1\""},
      {"path=x,ns=y,prop=z,  other=1", "Error parsing \"path=x,ns=y,prop=z,  other=1\" at \",  other=1\""},
      {"path=x,ns=y,prop=z,,", "Error parsing \"path=x,ns=y,prop=z,,\" at \",,\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KMetaOpsConfig config;
    KStatus status = config.Add(c.text);
    if (c.result.rfind("Error parsing", 0) == 0) {
      EXPECT_FALSE(status.GetSuccess());
      EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed);
      EXPECT_EQ(status.GetErrno(), EINVAL);
      EXPECT_EQ(status.GetDescription(), c.result);
      EXPECT_FALSE(config.GetEnabled());
    } else {
      ASSERT_TRUE(status.GetSuccess()) << status.GetDescription();
      EXPECT_EQ(Dump(config), std::vector<std::string>{c.result});
    }
  }
}

TEST(MetaSpec, TableEntriesAndLookups) {
  KMetaOpsConfig config;
  EXPECT_FALSE(config.GetEnabled());
  EXPECT_TRUE(config.Get("a").empty());
  EXPECT_EQ(&config.Get("a"), &KMetaOpsConfig::_mEmptyOps);

  EXPECT_TRUE(config.Add("path=a,ns=y,prop=z,value=1").GetSuccess());
  EXPECT_TRUE(config.GetEnabled());
  EXPECT_TRUE(config.Add("path=a,ns=y,prop=z,value=2").GetSuccess());  // same name: the later wins
  EXPECT_TRUE(config.Add("path=a,ns=b,prop=z,value=3").GetSuccess());
  EXPECT_TRUE(config.Add("path=a,ns=y,prop=c,value=4").GetSuccess());
  EXPECT_FALSE(config.Add("path=a,ns=y").GetSuccess());  // changes nothing
  EXPECT_EQ(Dump(config), (std::vector<std::string>{"[a]|b|[z]|[3]", "[a]|y|[c]|[4]", "[a]|y|[z]|[2]"}));
  EXPECT_EQ(config.Get("a").size(), 3u);
  for (const char* other : {"a/", "/a", "A", ""}) EXPECT_TRUE(config.Get(other).empty()) << other;

  // A copy is a value of its own.
  KMetaOpsConfig copy(config);
  copy.Add("path=b,ns=y,prop=z");
  EXPECT_TRUE(config.Get("b").empty());
  EXPECT_EQ(copy.Get("b").size(), 1u);
}

TEST(MetaSpec, ListStopsAtTheFirstFailure) {
  KMetaOpsConfig config;
  KStatus status = config.Add(std::vector<std::string>{"path=a,ns=y,prop=z", "bad", "path=c,ns=y,prop=z"});
  EXPECT_EQ(status.GetDescription(), "Error parsing \"bad\" at \"bad\"");
  EXPECT_EQ(config.Get("a").size(), 1u);
  EXPECT_TRUE(config.Get("c").empty());
  EXPECT_TRUE(KMetaOpsConfig().Add(std::vector<std::string>()).GetSuccess());
}

TEST(MetaSpec, Usage) {
  EXPECT_EQ(KMetaOpsConfig::_Usage(),
            "path=<string>,ns=<string>,prop=<string>,value=<string> ',' and '\\' escaped with '\\'");
}

// ---- the layer ---------------------------------------------------------------

// A relative path is stored canonical; a localized one as it is written.
SyncObjectInfo::Ptr Item(const std::string& path, MetaDataMap meta,
                         SyncObjectInfo::PathType kind = SyncObjectInfo::PATH_RELATIVE) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  return std::make_shared<SyncObjectInfo>(
      SYNCITEM_TYPE_FILE, kind, path,
      std::make_shared<SyncObjectProperties>(st, std::make_shared<MetaDataMap>(std::move(meta)), ""));
}

class MetaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mConfig.Add("path=docs/a,ns=DAV:,prop=displayname,value=Plan A").GetSuccess());
    ASSERT_TRUE(mConfig.Add("path=docs/a,ns=v2,prop=owner,value=").GetSuccess());
    mBackEnd = std::make_shared<FakeOps>("/m", "/m", KFileOps::COPY_MASTER, 0x17);
    mLayer = std::make_shared<KMetaOps>(mBackEnd, mConfig);
  }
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
  EXPECT_FALSE(bare->GetProperties());
}

TEST_F(MetaLayer, FailedFetchIsPassedOnWithoutCreatingAMap) {
  mBackEnd->mScript = [](FakeSession& s) {
    s.mAttributes = [] { return std::make_shared<KOpResultGetAttribute>(AnEvent()); };
  };
  KOpResultGetAttribute::Ptr failed = Attributes(*mLayer->CreateSession(Item("docs/a", {})));
  EXPECT_EQ(failed, mBackEnd->mLastSession->mLast);
  EXPECT_FALSE(failed->GetSyncObjectInfo());

  // A failure that carries an info with properties is still adjusted.
  SyncObjectInfo::Ptr item = Item("docs/a", {});
  mBackEnd->mScript = [item](FakeSession& s) {
    s.mAttributes = [item] { return std::make_shared<KOpResultGetAttribute>(true, 2, OP_RETRY, item, AnEvent()); };
  };
  EXPECT_EQ(Show(Attributes(*mLayer->CreateSession(item))->GetSyncObjectInfo()), "dav:displayname=Plan A;v2:owner=;");
}

TEST_F(MetaLayer, FactsAndSharing) {
  EXPECT_EQ(mLayer->GetSysInfo()->GetSupportedProps(), 0x17 | SYNCPROP_META);
  EXPECT_EQ(mLayer->GetSysInfo(), mLayer->GetSysInfo());
  EXPECT_EQ(mLayer->GetSysInfo()->GetURL(), "/m");
  EXPECT_TRUE(mLayer->GetSysInfo()->IsRemoteNetworkFileStore());  // the wrapped answer
  auto facts = std::dynamic_pointer_cast<KMetaOpSysInfo>(mLayer->GetSysInfo());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->GetProps("docs/a").size(), 2u);
  // The layer keeps its own copy of the table.
  mConfig.Add("path=late,ns=y,prop=z");
  EXPECT_TRUE(facts->GetProps("late").empty());
  // Every other operation passes through.
  KFileOpSession::Ptr session = mLayer->CreateSession(Item("docs/a", {}));
  session->RemoveFile();
  EXPECT_EQ(mBackEnd->mLog->Last(), "RemoveFile()");
  EXPECT_EQ(mLayer->GetCopy(), KFileOps::COPY_MASTER);
}

}  // namespace
