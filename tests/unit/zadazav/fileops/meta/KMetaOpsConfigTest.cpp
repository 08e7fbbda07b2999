// Metadata operation texts and the operation table.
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

}  // namespace
