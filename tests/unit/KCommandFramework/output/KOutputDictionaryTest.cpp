// The output dictionary's YAML reading, its binary cache and the adoption of
// a downloaded replacement file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "unit/KCommandFramework/DictionaryTestFiles.h"
#include "platform/filetree/KFileUtilities.h"

namespace {

using dicttest::Exists;
using dicttest::Read;
using dicttest::SetMTime;
using dicttest::Write;

// Each test's scratch directory.
class TempDir : public dicttest::TempDir {
 public:
  TempDir() : dicttest::TempDir("outputdict") {}
};

const char kHeader[] =
    "schema_version: 1\n"
    "dictionary_version: \"3.1\"\n"
    "format_parse: \"$EC|$1\"\n"
    "format_parse_delimiter: \"|x\"\n"
    "time_default: \"%Y\"\n"
    "time_mini: \"%H\"\n"
    "translate: {a: b}\n";

struct Loaded {
  std::unique_ptr<KOutputDictionary> dictionary;
  std::string output;  // what the load wrote to standard output
};

class OutputDictionaryFiles : public ::testing::Test {
 protected:
  // A new YAML file (without a cache: it could carry the same second).
  Loaded Load(const std::string& yaml) {
    Write(Yaml(), yaml);
    std::remove(Cache().c_str());
    return Reopen();
  }
  Loaded Reopen() {
    Loaded loaded;
    loaded.output = dicttest::Reported([&] { loaded.dictionary = std::make_unique<KOutputDictionary>(Yaml(), Cache()); });
    return loaded;
  }
  std::string Yaml() const { return mDir.File("customer_output_dict.yaml"); }
  std::string Cache() const { return mDir.File("customer_output_dict.cache"); }

  TempDir mDir;
};

TEST_F(OutputDictionaryFiles, ReadsHeaderErrorTextsAndDefinitions) {
  const Loaded loaded = Load(std::string(kHeader) +
                             "---\n"
                             "999: last\n"
                             "1000: skipped\n"
                             "-1: skipped\n"
                             "4: first\n"
                             "4: second\n"
                             "---\n"
                             "event_code: 7000\n"
                             "severity: medium\n"
                             "customer_visible: \"true\"\n"
                             "fire_once: \"true\"\n"
                             "max_fire_count: \"25\"\n"
                             "format_default: \"D $1\"\n"
                             "format_stdio: \"S $1\"\n"
                             "format_trayicon_msg: \"M\"\n"
                             "unknown_key: ignored\n"
                             "---\n"
                             "event_code: 7000\n"
                             "severity: high\n"
                             "customer_visible: \"true\"\n"
                             "---\n"
                             "event_code: -5\n"
                             "---\n"
                             "event_code: 105\n"
                             "severity: low\n"
                             "customer_visible: True\n"
                             "max_fire_count: none\n"
                             "---\n"
                             "event_code: 106\n"
                             "severity: low\n"
                             "customer_visible: yes\n");
  KOutputDictionary& d = *loaded.dictionary;
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(d.GetSchemaVersion(), 1);
  EXPECT_EQ(d.GetDictionaryVersion(), "3.1");
  EXPECT_EQ(d.GetParseFormat(), "$EC|$1");
  EXPECT_EQ(d.GetParseDelimiter(), '|');
  EXPECT_EQ(d.GetTimeFormat("format_default"), "%Y");
  EXPECT_EQ(d.GetTimeFormat("format_mini"), "%H");

  std::string text = "untouched";
  EXPECT_TRUE(d.GetErrorString(999, text));
  EXPECT_EQ(text, "last");
  EXPECT_TRUE(d.GetErrorString(4, text));
  EXPECT_EQ(text, "second");  // a later entry of a number replaces an earlier one
  text = "untouched";
  EXPECT_FALSE(d.GetErrorString(1000, text));
  EXPECT_FALSE(d.GetErrorString(-1, text));
  EXPECT_EQ(text, "untouched");

  EXPECT_EQ(d.GetDefinitionCount(), 3u);
  KOutputDefinition first;
  ASSERT_TRUE(d.GetOutputDefinition(7000, &first));
  EXPECT_EQ(first.mSeverity, "medium");  // the first definition of a code wins
  EXPECT_TRUE(first.mCustomerVisible);
  EXPECT_TRUE(first.mFireOnce);
  EXPECT_EQ(first.mMaxFireCount, 25);
  const std::map<std::string, std::string> formats = {
      {"format_default", "D $1"}, {"format_stdio", "S $1"}, {"format_trayicon_msg", "M"}};
  EXPECT_EQ(first.mFormats, formats);

  KOutputDefinition notice;
  ASSERT_TRUE(d.GetOutputDefinition(105, &notice));
  EXPECT_FALSE(notice.mCustomerVisible);  // only the text "true" counts
  EXPECT_FALSE(notice.mFireOnce);
  EXPECT_EQ(notice.mMaxFireCount, 0);  // no leading digits
  ASSERT_TRUE(d.GetOutputDefinition(106, &notice));
  EXPECT_FALSE(notice.mCustomerVisible);
  EXPECT_EQ(notice.mMaxFireCount, 10000);  // the default
  EXPECT_FALSE(d.GetOutputDefinition(-5, &notice));
}

TEST_F(OutputDictionaryFiles, DelimiterFallsBackToTab) {
  for (const char* value : {"\"\"", "\"\\n\"", "\"\\r;\"", "\"\\0\""}) {
    const Loaded loaded = Load(std::string("schema_version: 1\ndictionary_version: x\nformat_parse: p\n") +
                               "format_parse_delimiter: " + value + "\n");
    EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), 1) << value;
    EXPECT_EQ(loaded.dictionary->GetParseDelimiter(), '\t') << value;
  }
}

// Files that fail: the whole dictionary is empty, the message names the YAML
// path, and no cache is written.
TEST_F(OutputDictionaryFiles, FailedLoadsLeaveAnEmptyDictionary) {
  const std::string definition = "event_code: 7000\nseverity: low\ncustomer_visible: \"true\"\n";
  const struct {
    const char* what;
    std::string yaml;
  } cases[] = {
      {"definition without severity",
       std::string(kHeader) + "---\n{}\n---\nevent_code: 7000\ncustomer_visible: \"true\"\n"},
      {"definition without customer_visible",
       std::string(kHeader) + "---\n{}\n---\nevent_code: 7000\nseverity: low\n"},
      {"header without format_parse", "schema_version: 1\ndictionary_version: x\nformat_parse_delimiter: x\n"},
      {"second document is a definition", std::string(kHeader) + "---\n" + definition},
      {"error texts as a sequence", std::string(kHeader) + "---\n- 1\n- 2\n"},
      {"event code not a number", std::string(kHeader) + "---\n{}\n---\nevent_code: abc\n"},
      {"syntax error", std::string(kHeader) + "---\n{}\n---\nevent_code: [7000\n"},
      {"schema 2, then a document without schema_version",
       "schema_version: 2\n---\n" + definition},
  };
  for (const auto& c : cases) {
    std::remove(Cache().c_str());
    const Loaded loaded = Load(c.yaml);
    EXPECT_EQ(loaded.output.rfind("YAML Exception : ", 0), 0u) << c.what << ": " << loaded.output;
    EXPECT_NE(loaded.output.find(" in file " + Yaml() + "\n"), std::string::npos) << c.what;
    EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u) << c.what;
    EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), -1) << c.what;
    EXPECT_EQ(loaded.dictionary->GetParseFormat(), KOutputDictionary::kDefaultParseFormat) << c.what;
    EXPECT_EQ(loaded.dictionary->GetParseDelimiter(), '\t') << c.what;
    EXPECT_FALSE(Exists(Cache())) << c.what;
  }
}

TEST_F(OutputDictionaryFiles, OtherSchemaVersionsAreSkipped) {
  Loaded loaded = Load("schema_version: 2\ndictionary_version: x\n");
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), 2);
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);

  // A later header with schema 1 is read as the header.
  loaded = Load(std::string("schema_version: 7\n---\n") + kHeader +
                "---\n{}\n---\nevent_code: 5\nseverity: low\ncustomer_visible: \"true\"\n");
  EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), 1);
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 1u);

  loaded = Load("");
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
}

TEST_F(OutputDictionaryFiles, MissingFileIsReported) {
  const Loaded loaded = Reopen();
  EXPECT_EQ(loaded.output, "Failed to open output dictionary: " + Yaml() + "\n");
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
}

TEST_F(OutputDictionaryFiles, CacheHoldsTheWholeContent) {
  const std::string yaml = std::string(kHeader) +
                           "---\n12: twelve\n---\n"
                           "event_code: 7000\nseverity: high\ncustomer_visible: \"true\"\n"
                           "fire_once: \"true\"\nmax_fire_count: \"3\"\nformat_stdio: \"S\"\n"
                           "format_mini: \"m\"\n";
  const Loaded fromYaml = Load(yaml);
  ASSERT_TRUE(Exists(Cache()));
  SetMTime(Cache(), 1000000000);  // a cache read must not rewrite it

  // Changing the YAML text but not its time: a current cache wins.
  const time_t yamlTime = fromYaml.dictionary->GetYamlModifiedTime();
  Write(Yaml(), "garbage: [");
  SetMTime(Yaml(), yamlTime);
  const Loaded fromCache = Reopen();
  EXPECT_EQ(fromCache.output, "");
  EXPECT_TRUE(*fromCache.dictionary == *fromYaml.dictionary);
  KOutputDefinition definition;
  ASSERT_TRUE(fromCache.dictionary->GetOutputDefinition(7000, &definition));
  EXPECT_EQ(definition.mMaxFireCount, 3);
  EXPECT_TRUE(definition.mFireOnce);
  EXPECT_EQ(fromCache.dictionary->GetParseDelimiter(), '|');
  struct stat info;
  ASSERT_EQ(stat(Cache().c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
}

TEST_F(OutputDictionaryFiles, CacheOfAnotherBuildIsDiscarded) {
  const std::string yaml = std::string(kHeader) + "---\n{}\n---\nevent_code: 5\nseverity: low\ncustomer_visible: \"true\"\n";
  Load(yaml);
  KOutputDictionary::_SetBuildStampForTesting("Jan  1 2001", "01:02:03");
  const Loaded other = Reopen();
  KOutputDictionary::_SetBuildStampForTesting("", "");
  // The stamp line, then the archive's refusal; the YAML file is read instead.
  EXPECT_EQ(other.output.rfind("Jan  1 2001 01:02:03 " + KOutputDictionary::_GetBuildDate() + " " +
                                   KOutputDictionary::_GetBuildTime() + "\n",
                               0),
            0u)
      << other.output;
  EXPECT_NE(other.output.find("Corrupt cache archive detected; discarding; "), std::string::npos);
  EXPECT_EQ(other.dictionary->GetDefinitionCount(), 1u);
}

TEST_F(OutputDictionaryFiles, DamagedCacheIsRebuilt) {
  const std::string yaml = std::string(kHeader) + "---\n{}\n---\nevent_code: 5\nseverity: low\ncustomer_visible: \"true\"\n";
  Load(yaml);
  const std::string good = Read(Cache());
  Write(Cache(), good.substr(0, good.size() - 9));
  const Loaded damaged = Reopen();
  EXPECT_EQ(damaged.output.rfind("Corrupt cache archive detected; discarding; ", 0), 0u) << damaged.output;
  EXPECT_EQ(damaged.dictionary->GetDefinitionCount(), 1u);
  EXPECT_EQ(Read(Cache()), good);
}

// Damage inside the cache that the archive itself would read without
// complaint (a changed format text, a count) is caught before the content is
// built, as is a file cut short or grown; the YAML's content is loaded again.
TEST_F(OutputDictionaryFiles, DamagedBytesAnywhereAreDiscarded) {
  const std::string yaml = std::string(kHeader) + "---\n{}\n---\nevent_code: 5\nseverity: low\n"
                           "customer_visible: \"true\"\nformat_stdio: \"copied $1\"\n";
  Load(yaml);
  const std::string good = Read(Cache());
  const size_t format = good.find("copied $1");
  ASSERT_NE(format, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string changedFormat = good;
  changedFormat[format] = 'C';
  std::string hugeLength = good;
  hugeLength.replace(format - 8, 8, std::string("\x00\x00\x00\x80\x03\x00\x00\x00", 8));
  const std::vector<Case> cases = {
      {"format text changed", changedFormat},
      {"length before the format made huge", hugeLength},
      {"first byte changed", std::string(1, static_cast<char>(good[0] ^ 0x40)) + good.substr(1)},
      {"last byte changed", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 0x01)},
      {"one byte cut", good.substr(0, good.size() - 1)},
      {"bytes appended", good + std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    Write(Cache(), c.bytes);
    const Loaded damaged = Reopen();
    EXPECT_EQ(damaged.output.rfind("Corrupt cache archive detected; discarding; ", 0), 0u) << c.name << ": "
                                                                                           << damaged.output;
    KOutputDefinition definition;
    ASSERT_TRUE(damaged.dictionary->GetOutputDefinition(5, &definition)) << c.name;
    EXPECT_EQ(definition.mFormats[KOutputDictionary::kFormatStdio], "copied $1") << c.name;
    EXPECT_EQ(Read(Cache()), good) << c.name;
  }
}

TEST_F(OutputDictionaryFiles, ClearRestoresTheDefaults) {
  Loaded loaded = Load(std::string(kHeader) + "---\n{}\n---\nevent_code: 5\nseverity: low\ncustomer_visible: \"true\"\n");
  loaded.dictionary->Clear();
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
  EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), -1);
  EXPECT_EQ(loaded.dictionary->GetParseFormat(), "$TS\t$EC\t$PN\t$CN\t$SI\t$FN\t$LN\t$CS\t$EO");
  EXPECT_EQ(loaded.dictionary->GetParseDelimiter(), '\t');
  EXPECT_EQ(loaded.dictionary->GetTimeFormat("format_default"), "");
  EXPECT_EQ(loaded.dictionary->GetYamlPath(), Yaml());
}

// ---------------------------------------------------------------- replacement

const char kCurrent[] =
    "schema_version: 1\ndictionary_version: \"old\"\nformat_parse: p\nformat_parse_delimiter: \"|\"\n"
    "---\n{}\n---\nevent_code: 5\nseverity: low\ncustomer_visible: \"true\"\n";
const char kNew[] =
    "schema_version: 1\ndictionary_version: \"new\"\nformat_parse: p\nformat_parse_delimiter: \"|\"\n"
    "---\n{}\n---\nevent_code: 5\nseverity: high\ncustomer_visible: \"true\"\n"
    "---\nevent_code: 6\nseverity: low\ncustomer_visible: \"false\"\n";

class OutputDictionaryReplacement : public OutputDictionaryFiles {
 protected:
  void SetUp() override {
    // Reload's debug lines load the process's event dictionary; its own
    // messages don't belong to the reload.
    dicttest::Reported([] { KEventDictionary::_GetInstance(); });
    mCurrent = Load(kCurrent);
    // An old time, so that a rewritten YAML file gets another one.
    SetMTime(Yaml(), 1000000000);
    mCurrent = Reopen();
    ASSERT_EQ(mCurrent.dictionary->GetDictionaryVersion(), "old");
  }
  std::string Tmp() const { return Yaml() + ".tmp"; }
  std::string Reload() {
    return dicttest::Reported([&] { mCurrent.dictionary->Reload(); });
  }

  Loaded mCurrent;
};

TEST_F(OutputDictionaryReplacement, CleanReplacementIsAdopted) {
  chmod(Yaml().c_str(), 0640);
  Write(Tmp(), kNew);
  EXPECT_EQ(Reload(), "");
  EXPECT_EQ(mCurrent.dictionary->GetDictionaryVersion(), "new");
  EXPECT_EQ(mCurrent.dictionary->GetDefinitionCount(), 2u);
  EXPECT_EQ(Read(Yaml()), kNew);
  EXPECT_FALSE(Exists(Tmp()));
  struct stat yaml;
  ASSERT_EQ(stat(Yaml().c_str(), &yaml), 0);
  EXPECT_EQ(mCurrent.dictionary->GetYamlModifiedTime(), yaml.st_mtime);
  EXPECT_EQ(yaml.st_mode & 0777, 0640u);  // the replaced file's mode stays

  // Another process reads the new content from the rewritten cache.
  Write(Yaml(), "not: [read");
  SetMTime(Yaml(), yaml.st_mtime);
  const Loaded next = Reopen();
  EXPECT_EQ(next.output, "");
  EXPECT_EQ(next.dictionary->GetDictionaryVersion(), "new");
  EXPECT_TRUE(*next.dictionary == *mCurrent.dictionary);
}

TEST_F(OutputDictionaryReplacement, IdenticalReplacementRewritesTheCache) {
  std::remove(Cache().c_str());
  Write(Tmp(), kCurrent);
  SetMTime(Yaml(), 1000000000);
  EXPECT_EQ(Reload(), "");
  EXPECT_FALSE(Exists(Tmp()));
  EXPECT_TRUE(Exists(Cache()));
  struct stat yaml;
  ASSERT_EQ(stat(Yaml().c_str(), &yaml), 0);
  EXPECT_EQ(yaml.st_mtime, 1000000000);  // nothing copied
  EXPECT_EQ(mCurrent.dictionary->GetDictionaryVersion(), "old");
}

// Replacements that are not adopted: the previous content comes back, the
// dictionary file is untouched and the replacement is removed.
TEST_F(OutputDictionaryReplacement, UnusableReplacementKeepsThePreviousFile) {
  const struct {
    const char* what;
    const char* text;
    bool parseError;
  } cases[] = {
      {"syntax error", "schema_version: 1\ndictionary_version: [x\n", true},
      {"missing required key", "schema_version: 1\ndictionary_version: x\n", true},
      {"empty file", "", false},
      {"header only", "schema_version: 1\ndictionary_version: x\nformat_parse: p\nformat_parse_delimiter: \"|\"\n", false},
      {"other schema", "schema_version: 2\n", false},
  };
  for (const auto& c : cases) {
    Write(Tmp(), c.text);
    const std::string output = Reload();
    EXPECT_EQ(output.find("YAML Exception : ") == 0, c.parseError) << c.what << ": " << output;
    EXPECT_EQ(output.find("Failed to remove"), std::string::npos) << c.what;
    EXPECT_EQ(mCurrent.dictionary->GetDictionaryVersion(), "old") << c.what;
    EXPECT_EQ(mCurrent.dictionary->GetDefinitionCount(), 1u) << c.what;
    EXPECT_EQ(Read(Yaml()), kCurrent) << c.what;
    EXPECT_FALSE(Exists(Tmp())) << c.what;
  }
}

TEST_F(OutputDictionaryReplacement, ReloadWithoutReplacementReloadsTheFile) {
  EXPECT_EQ(Reload(), "Failed to remove temp output dictionary: " + Tmp() + "\n");
  EXPECT_EQ(mCurrent.dictionary->GetDictionaryVersion(), "old");
  EXPECT_EQ(mCurrent.dictionary->GetDefinitionCount(), 1u);
}

TEST(OutputDictionaryPaths, ReplacementPathFollowsTheDictionaryPath) {
  EXPECT_EQ(KOutputDictionary::_GetTmpPath(), KOutputDictionary::_GetPath() + ".tmp");
  const std::string path = KOutputDictionary::_GetPath();
  EXPECT_EQ(path.substr(path.size() - std::string("/config/customer_output_dict.yaml").size()),
            "/config/customer_output_dict.yaml");
}

}  // namespace
