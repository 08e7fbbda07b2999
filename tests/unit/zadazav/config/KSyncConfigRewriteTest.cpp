// The engine configuration's option rewriting (ignore, filter, conditions,
// conditional substitutions) and the URL options of the endpoints.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/EngineSession.h"
#include "zadazav/config/KOptionConditional.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/config/KSyncPeriodic.h"

namespace {

struct ConfigRun {
  std::unique_ptr<KSyncConfig> config{new KSyncConfig()};
  KConfigResult result;
};

ConfigRun InitRun(std::vector<std::string> words) {
  words.insert(words.begin(), {"-m", "/master", "-s", "/slave"});
  ConfigRun run;
  run.result = testsupport::ConfigureEngine(*run.config, words);
  return run;
}

std::vector<std::string> Files(const ConfigRun& run) {
  return run.config->GetGlobPatterns(run.config->GetExcludeFileList().GetName());
}

TEST(SyncConfigRewrite, IgnoreAndFilter) {
  EXPECT_EQ(InitRun({"-t", "3", "--option_ignore", "threads"}).config->GetThreadCount(), 10);
  // A short alias or an option not given changes nothing.
  EXPECT_EQ(InitRun({"-t", "3", "--option_ignore", "t", "--option_ignore", "nope"}).config->GetThreadCount(), 3);

  ConfigRun filtered = InitRun({"--exclude_files", "A", "B", "A", "--option_filter_option=exclude_files",
                                "--option_filter_value=A"});
  EXPECT_EQ(Files(filtered), (std::vector<std::string>{"B", "A"}));
  ConfigRun twice = InitRun({"--exclude_files", "A", "B", "A", "--option_filter_option=exclude_files",
                             "--option_filter_option=exclude_files", "--option_filter_value=A",
                             "--option_filter_value=A"});
  EXPECT_EQ(Files(twice), (std::vector<std::string>{"B"}));
  ConfigRun emptied = InitRun({"--exclude_files", "A", "--option_filter_option=exclude_files",
                               "--option_filter_value=A"});
  EXPECT_EQ(emptied.result.GetResultValue(), KConfigResult::kRun);
  EXPECT_TRUE(Files(emptied).empty());

  const char* const coordinated = "must be coordinated with option_filter_value";
  ConfigRun lone = InitRun({"--option_filter_option=exclude_files"});
  EXPECT_EQ(lone.result.GetArgument(), "option_filter_option");
  EXPECT_EQ(lone.result.GetReason(), coordinated);
  ConfigRun ignoredHalf = InitRun({"--option_filter_option=a", "--option_filter_value=b",
                                   "--option_ignore=option_filter_option"});
  EXPECT_EQ(ignoredHalf.result.GetReason(), coordinated);
  // Fewer values than names is refused rather than read past the list.
  ConfigRun shorter = InitRun({"--option_filter_option=exclude_files", "--option_filter_option=exclude_paths",
                               "--option_filter_value=A"});
  EXPECT_EQ(shorter.result.GetResultValue(), KConfigResult::kError);
  EXPECT_EQ(shorter.result.GetReason(), coordinated);

  // Filtering an option that is not a list ends through the general handler.
  ConfigRun notList = InitRun({"--option_filter_option=master", "--option_filter_value=/master"});
  EXPECT_EQ(notList.result.GetArgument(), "<unknown>");
  EXPECT_EQ(notList.result.GetReason(), "boost::bad_any_cast: failed conversion using boost::any_cast");
}

TEST(SyncConfigRewrite, ConditionalOptions) {
  const std::string rule = "option=threads,condition=slow,action=regex";
  EXPECT_EQ(InitRun({"-t", "10", "--condition=slow", "--option_conditional", rule, "--option_conditional_value",
                     "s/10/2/"})
                .config->GetThreadCount(),
            2);
  // Not enabled: parsed, not applied.
  EXPECT_EQ(InitRun({"-t", "10", "--option_conditional", rule, "--option_conditional_value", "s/10/2/"})
                .config->GetThreadCount(),
            10);
  // Removing the condition by filter disables it.
  EXPECT_EQ(InitRun({"-t", "10", "--condition=slow", "--option_filter_option=condition",
                     "--option_filter_value=slow", "--option_conditional", rule, "--option_conditional_value",
                     "s/10/2/"})
                .config->GetThreadCount(),
            10);
  // A rewritten number that is no number fails through the general handler.
  ConfigRun notNumber = InitRun({"-t", "10", "--condition=slow", "--option_conditional", rule,
                                 "--option_conditional_value", "s/1/x/"});
  EXPECT_EQ(notNumber.result.GetArgument(), "<unknown>");
  // Two conditionals apply in order; a list rewrites every entry; white space
  // anywhere in the entry is dropped.
  ConfigRun chained = InitRun({"--condition=local", "--exclude_files", "a.x", "b.x", "--option_conditional",
                               " option = exclude_files , condition = lo cal , action = regex",
                               "--option_conditional", "option=exclude_files,condition=local,action=regex",
                               "--option_conditional_value", "s|\\.x$|.y|", "--option_conditional_value",
                               "s/\\(.\\)\\.y/&-\\1/g"});
  EXPECT_EQ(Files(chained), (std::vector<std::string>{"a.y-a", "b.y-b"}));
  // An unsigned option cannot be rewritten.
  EXPECT_EQ(InitRun({"--condition=c", "--session_cache_seconds=5", "--option_conditional",
                     "option=session_cache_seconds,condition=c,action=regex", "--option_conditional_value", "s/5/6/"})
                .result.GetReason(),
            "boost::bad_any_cast: failed conversion using boost::any_cast");
  // Fewer substitutions than entries is refused.
  ConfigRun shorter = InitRun({"--option_conditional", rule, "--option_conditional", rule,
                               "--option_conditional_value", "s/1/2/"});
  EXPECT_EQ(shorter.result.GetArgument(), "option_conditional");
  EXPECT_EQ(shorter.result.GetReason(), "option_conditional must be coordinated with option_conditional_value");
}

TEST(SyncConfigRewrite, ConditionalEntryGrammar) {
  struct Case {
    const char* spec;
    bool ok;
    const char* option;
    const char* condition;
  } cases[] = {
      {"option=threads,condition=slow,action=regex", true, "threads", "slow"},
      {"action=regex,condition=a,option=b,option=c", true, "c", "a"},
      {"option = a\\,b , condition=\\\\x ,action = regex ", true, "a,b", "\\x"},
      {"option=,condition=,action=regex", true, "", ""},
      {"option=a,condition=b", false, "", ""},
      {"condition=b,action=regex", false, "", ""},
      {"option=a,action=regex", false, "", ""},
      {"option=a,condition=b,action=regex,", false, "", ""},
      {"opton=a,condition=b,action=regex", false, "", ""},
      {"option=a\\x,condition=b,action=regex", false, "", ""},
      {"option=a,condition=b,action=sed", false, "", ""},
      {"Option=a,condition=b,action=regex", false, "", ""},
      {"option=\xc3\xa9,condition=b,action=regex", true, "\xc3\xa9", "b"},
  };
  for (const Case& c : cases) {
    KOptionConditional conditional;
    KConfigResult r = conditional.Parse("option_conditional", "option_conditional_value", c.spec, "s/a/b/");
    if (c.ok) {
      EXPECT_EQ(r.GetResultValue(), KConfigResult::kRun) << c.spec;
      EXPECT_EQ(conditional.GetOption(), c.option) << c.spec;
      EXPECT_EQ(conditional.GetCondition(), c.condition) << c.spec;
    } else {
      EXPECT_EQ(r.GetResultValue(), KConfigResult::kError) << c.spec;
      EXPECT_EQ(r.GetArgument(), "option_conditional") << c.spec;
      EXPECT_EQ(r.GetReason(), "parse failure") << c.spec;
    }
  }
}

TEST(SyncConfigRewrite, SubstitutionChecksAndApply) {
  struct Case {
    const char* substitution;
    const char* reason;  // empty: accepted
    const char* input;
    const char* output;
  } cases[] = {
      {"", "empty value", "", ""},
      {"t/a/b/", "t/a/b/ does not start with s", "", ""},
      {"s", "s no separator character", "", ""},
      {"s/a", "s/a no lhs end", "", ""},
      {"s/a/b", "s/a/b no rhs end", "", ""},
      {"s/a/b/gx", "s/a/b/gxtrailing garbage", "", ""},
      {"s/a/b/x", "s/a/b/xbad flag x", "", ""},
      {"s/a/b/", "", "banana", "bbnana"},
      {"s/a/b/g", "", "banana", "bbnbnb"},
      {"s,a,b,", "", "banana", "bbnana"},
      {"s/z/b/", "", "banana", "banana"},
      {"s/\\(an\\)\\1/[&]/", "", "banana", "b[anan]a"},
      {"s/a+/X/", "", "aa+a", "aXa"},
      // Empty matches as sed treats them.
      {"s/a*/X/g", "", "baaac", "XbXcX"},
      {"s/x*/-/g", "", "abc", "-a-b-c-"},
      {"s/^/>/g", "", "ab", ">ab"},
      {"s/b*$/!/", "", "abb", "a!"},  // basic syntax: "+" is an ordinary character
  };
  for (const Case& c : cases) {
    KOptionConditional conditional;
    KConfigResult r = conditional.Parse("option_conditional", "option_conditional_value",
                                        "option=threads,condition=c,action=regex", c.substitution);
    if (*c.reason) {
      EXPECT_EQ(r.GetResultValue(), KConfigResult::kError) << c.substitution;
      EXPECT_EQ(r.GetArgument(), "option_conditional_value option=threads");
      EXPECT_EQ(r.GetReason(), c.reason);
    } else {
      ASSERT_EQ(r.GetResultValue(), KConfigResult::kRun) << c.substitution;
      EXPECT_EQ(conditional.Apply(std::string(c.input)), c.output) << c.substitution;
    }
  }
  KOptionConditional numbers;
  ASSERT_EQ(numbers.Parse("n", "v", "option=x,condition=c,action=regex", "s/^-//").GetResultValue(),
            KConfigResult::kRun);
  EXPECT_EQ(numbers.Apply<int>(-42), 42);
  EXPECT_EQ(numbers.Apply<long long>(-9000000000LL), 9000000000LL);
  EXPECT_EQ(boost::any_cast<std::string>(numbers.Apply(boost::any(std::string()))), "");
  EXPECT_TRUE(numbers.Apply(boost::any()).empty());
  EXPECT_THROW(numbers.Apply(boost::any(5u)), boost::bad_any_cast);
  // A pattern the library refuses (an empty one too) throws its error.
  KOptionConditional broken;
  EXPECT_ANY_THROW(broken.Parse("n", "v", "option=x,condition=c,action=regex", "s/\\(/x/"));
  EXPECT_ANY_THROW(broken.Parse("n", "v", "option=x,condition=c,action=regex", "s//x/"));
}

TEST(SyncConfigUri, EndpointOptions) {
  const std::string master = "https://u@m.example/src";
  const std::string slave = "https://v@s.example";
  ConfigRun run = InitRun({"--master", master, "--master_password", EncryptUriPassword(master, "mpw"), "--slave",
                           slave, "--slave_password", EncryptUriPassword(slave, "spw"), "--slave_obsolete",
                           "https://v@old.example/a", "--slave_obsolete", "HTTPS://v@S.example/old",
                           "--slave_obsolete", "https://v@s.example:8443/b", "--change_list_dump",
                           "https://w@d.example/dump"});
  ASSERT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << run.result.GetReason();
  KSyncConfig& c = *run.config;
  EXPECT_EQ(c.GetMasterURL(), "https://u:mpw@m.example/src");
  EXPECT_EQ(c.GetRawMasterURL(), "https://m.example/src");
  EXPECT_EQ(c.GetSlaveURL(), "https://v:spw@s.example/");
  EXPECT_EQ(c.GetRawSlaveURL(), "https://s.example/");
  // The slave's password goes only to the slave's own server (scheme, host
  // and port), never to another one.
  ASSERT_EQ(c.GetSlaveObsoletes().size(), 3u);
  EXPECT_EQ(c.GetSlaveObsoletes()[0].mURL, "https://v@old.example/a");
  EXPECT_EQ(c.GetSlaveObsoletes()[0].mRawURL, "https://old.example/a");
  EXPECT_NE(c.GetSlaveObsoletes()[1].mURL.find(":spw@"), std::string::npos) << c.GetSlaveObsoletes()[1].mURL;
  EXPECT_EQ(c.GetSlaveObsoletes()[2].mURL.find("spw"), std::string::npos) << c.GetSlaveObsoletes()[2].mURL;
  EXPECT_EQ(c.GetRawDumpURL(), "https://d.example/dump");
  // No setting shown carries a password.
  for (const auto& s : c.Describe()) {
    EXPECT_EQ(s.second.find("mpw"), std::string::npos) << s.first;
    EXPECT_EQ(s.second.find("spw"), std::string::npos) << s.first;
  }

  EXPECT_EQ(InitRun({"--rawmaster", ""}).config->GetRawMasterURL(), "/master");
  EXPECT_EQ(InitRun({"--rawslave", ""}).config->GetRawSlaveURL(), "");
  EXPECT_TRUE(InitRun({"--slave_obsolete", "/x"}).config->GetSlaveObsoletes().size() == 1);
}

TEST(SyncConfigUri, MultiMasters) {
  const char* const uncoordinated = "must be coordinated with multi_rawmaster and multi_remotemaster";
  EXPECT_EQ(InitRun({"--multi_master", "/a"}).result.GetReason(), uncoordinated);
  EXPECT_EQ(InitRun({"--multi_rawmaster", "/a"}).result.GetReason(), uncoordinated);
  EXPECT_EQ(InitRun({"--multi_master", "/a", "/b", "--multi_remotemaster", "x"}).result.GetReason(), uncoordinated);

  ConfigRun dup = InitRun({"--multi_master", "/a", "/b", "/a", "--multi_remotemaster", "x", "y", "x"});
  ASSERT_EQ(dup.result.GetResultValue(), KConfigResult::kRun);
  ASSERT_EQ(dup.config->GetMultiMasters().size(), 2u);
  EXPECT_EQ(dup.config->GetMultiMasters()[1].mRawMaster, "/b");
  EXPECT_EQ(dup.config->GetMultiMasters()[1].mRemoteMaster, "y");

  ConfigRun clash = InitRun({"--multi_master", "https://u:pw@h/a", "https://u:pw@h/a", "--multi_remotemaster", "x",
                             "z"});
  EXPECT_EQ(clash.result.GetArgument(), "multi_master");
  // The later remote first; the URL without its credentials.
  EXPECT_EQ(clash.result.GetReason(), "multi_master https://h/a maps to both z and x");
  // A tree of any other scheme keeps its user and shows its password masked.
  ConfigRun disk = InitRun({"--multi_master", "vmdk://u:pw@h/a", "vmdk://u:pw@h/a", "--multi_remotemaster", "x",
                            "z"});
  EXPECT_EQ(disk.result.GetReason(), "multi_master vmdk://u:XXX@h/a maps to both z and x");

  ConfigRun skipped = InitRun({"--multi_master", "/a", "", "--multi_remotemaster", "x", "y", "--multi_rawmaster",
                               "ra", "rb"});
  ASSERT_EQ(skipped.config->GetMultiMasters().size(), 1u);
  EXPECT_EQ(skipped.config->GetMultiMasters()[0].mRawMaster, "ra");
  // A tree at an empty path is refused whatever its kind, naming it by its
  // place in the list; a position without a tree is skipped all the same.
  ConfigRun empty = InitRun({"--multi_master", "/a", "https://u:pw@h/b", "--multi_remotemaster", "x", ""});
  EXPECT_EQ(empty.result.GetArgument(), "multi_remotemaster");
  EXPECT_EQ(empty.result.GetReason(), "tree 2 of multi_master is joined at an empty path, where the master tree stands");
  ConfigRun noTree = InitRun({"--multi_master", "/a", "", "--multi_remotemaster", "x", ""});
  ASSERT_EQ(noTree.result.GetResultValue(), KConfigResult::kRun);
  EXPECT_EQ(noTree.config->GetMultiMasters().size(), 1u);
  // Trees on a server are not looked into: one inside another's path runs.
  ConfigRun served = InitRun({"--multi_master", "https://h/a", "https://h/b", "--multi_remotemaster", "x", "x/y"});
  EXPECT_EQ(served.result.GetResultValue(), KConfigResult::kRun);

  const std::string first = "https://u@h.example/one";
  ConfigRun pw = InitRun({"--multi_master", first, "https://u@h.example/two", "--multi_remotemaster", "1", "2",
                          "--master_password", EncryptUriPassword(first, "k")});
  ASSERT_EQ(pw.config->GetMultiMasters().size(), 2u);
  EXPECT_EQ(pw.config->GetMultiMasters()[1].mMaster, "https://u:k@h.example/two");
  // A multi-master alone satisfies the master requirement.
  KSyncConfig alone;
  EXPECT_EQ(testsupport::ConfigureEngine(alone, {"-s", "/s", "--multi_master", "/a", "--multi_remotemaster", "x"})
                .GetResultValue(),
            KConfigResult::kRun);
}

}  // namespace
