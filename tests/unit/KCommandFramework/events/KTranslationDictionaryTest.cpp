// Translation dictionaries: lookup order, file reading, and the shipped
// errno tables checked against this platform's constants.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "TestPaths.h"
#include "KCommandFramework/events/KErrnoOffsets.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "platform/filetree/KFileUtilities.h"
#include "support/ScratchDir.h"
#include "unit/KCommandFramework/DictionaryTestFiles.h"

namespace {

// Checks how foreign error numbers become this system's own offsets. Fixture tests write a small
// YAML text to a scratch folder, load it into a dictionary of their own and compare lookups,
// versions and reported output. The other tests use the static calls, which share one instance per
// type across the process, or load the shipped errno files. A lookup tries the table of the given
// base code, then the default table, then passes 900 to 999 through unchanged, and otherwise gives
// 1.
class TranslationFiles : public ::testing::Test {
 protected:

  // Loads `yaml` as an "errno" dictionary; `output` receives what the load reported.
  std::unique_ptr<KTranslationDictionary> Load(const std::string& yaml, std::string* output = nullptr) {
    const std::string path = mDir + "/dict.yaml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the dictionary opens it. A second Load in the same test overwrites the first file.
    std::ofstream(path) << yaml;
    std::unique_ptr<KTranslationDictionary> dictionary;
    const std::string printed =
        dicttest::Reported([&] { dictionary = std::make_unique<KTranslationDictionary>(KTranslationErrno, path); });
    if (output) *output = printed;
    return dictionary;
  }

  testsupport::ScratchDir mScratch{"translation"};
  std::string mDir = mScratch.Path();
};

const char kHeader[] = "schema_version: 1\ndictionary_version: v7\n";

}  // namespace

TEST(Translation, NoTypeUsesTheNumberItself) {
  const std::vector<std::pair<long long, int>> cases = {{17, 17}, {0, 0}, {999, 999}, {1000, 1}, {-3, 1}};
  EXPECT_EQ(dicttest::Reported([&] {  // no file read
              for (const auto& c : cases)
                EXPECT_EQ(KTranslationDictionary::_TranslateToKErrorCode(168000, KTranslationNone, c.first), c.second)
                    << c.first;
            }),
            "");
  // A type without a dictionary translates by the last fall-back.
  EXPECT_EQ(KTranslationDictionary::_TranslateToKErrorCode(168000, static_cast<KTranslationType>(9), 950), 1);
  // With no instance for the type, even 950 gave 1 above, though a loaded dictionary would pass it
  // through unchanged.
  EXPECT_EQ(KTranslationDictionary::_GetInstance(static_cast<KTranslationType>(9)), nullptr);
}

TEST(Translation, ReloadOfAnUnusedTypeCreatesNothing) {
  // Instances outlive the test that made them, so this holds only while no earlier test in the
  // same run has used the Netapp type.
  ASSERT_FALSE(KTranslationDictionary::_HasInstance(KTranslationNetapp));
  EXPECT_EQ(dicttest::Reported([] { KTranslationDictionary::_Reload(KTranslationNetapp); }), "");
  EXPECT_FALSE(KTranslationDictionary::_HasInstance(KTranslationNetapp));
}

TEST_F(TranslationFiles, LookupOrder) {
  auto d = Load(std::string(kHeader) + "---\n2: 5\n950: 3\n---\nevent_code: 168000\n2: 7\n");
  EXPECT_EQ(d->GetDictionaryVersion(), "v7");
  EXPECT_EQ(d->GetSchemaVersion(), 1);
  struct Case {
    long long base, foreign;
    int offset;
  };
  // Base 168000 has its own 2, giving 7; 169000 and -1 have no table and fall to the default 5.
  // 950 shows that a default entry (3) beats the 900 to 999 pass-through, which 951 then takes.
  // 899 and 1200 lie outside that range and give 1.
  for (const Case& c : {Case{168000, 2, 7}, Case{169000, 2, 5}, Case{168000, 950, 3},
                        Case{168000, 951, 951}, Case{168000, 900, 900}, Case{168000, 999, 999},
                        Case{168000, 1200, 1}, Case{168000, 899, 1}, Case{-1, 2, 5}})
    EXPECT_EQ(d->TranslateToKErrorCode(c.base, c.foreign), c.offset) << c.base << " " << c.foreign;
  // "event_code" is never a mapping of its table.
  EXPECT_EQ(d->GetTables().at(168000).size(), 1u);
}

TEST_F(TranslationFiles, DocumentsOfOneBaseMergeAndFirstEntriesWin) {
  auto d = Load(std::string(kHeader) + "---\n4: 40\n4: 41\n" +
                "---\nevent_code: 5000\n1: 10\n" +
                "---\nevent_code: 5000\n1: 11\n2: 20\n");
  // Key 1 stays 10 although the second 5000 document says 11, while key 2 is added from that
  // document. Key 4 is only in the default table, where 40 came before 41.
  EXPECT_EQ(d->TranslateToKErrorCode(5000, 1), 10);
  EXPECT_EQ(d->TranslateToKErrorCode(5000, 2), 20);
  EXPECT_EQ(d->TranslateToKErrorCode(5000, 4), 40);
}

TEST_F(TranslationFiles, SchemaOtherThanOneIsSkippedUntilAHeader) {
  // The first header's schema 3 makes the reader pass over what follows until the header with
  // schema 1, whose version v7 and table then count.
  auto d = Load("schema_version: 3\ndictionary_version: x\n---\n" + std::string(kHeader) + "---\n8: 80\n");
  EXPECT_EQ(d->TranslateToKErrorCode(0, 8), 80);
  EXPECT_EQ(d->GetDictionaryVersion(), "v7");
}

TEST_F(TranslationFiles, FaultyFilesLeaveItEmpty) {
  struct Case {
    const char* name;
    std::string yaml;
  };
  const std::vector<Case> cases = {
      {"event_code in the default table", std::string(kHeader) + "---\nevent_code: 168000\n2: 7\n"},
      {"offset not a number", std::string(kHeader) + "---\n2: seven\n"},
      {"key not a number", std::string(kHeader) + "---\nENOENT: 7\n"},
      {"table without event_code", std::string(kHeader) + "---\n2: 5\n---\n3: 6\n"},
      {"header without schema", "dictionary_version: v\n---\n2: 5\n"},
      {"syntax error", std::string(kHeader) + "---\n2: [5\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    auto d = Load(c.yaml, &output);
    EXPECT_EQ(output.rfind("YAML Exception : ", 0), 0u) << c.name << ": " << output;
    EXPECT_NE(output.find(" in file " + mDir + "/dict.yaml\n"), std::string::npos) << c.name;
    // A fault discards the whole file: in the case without event_code the valid default entry 2: 5
    // is lost too, so 2 gives 1 below, while 901 still passes through.
    EXPECT_TRUE(d->GetTables().empty()) << c.name;
    EXPECT_EQ(d->GetSchemaVersion(), -1) << c.name;
    EXPECT_EQ(d->TranslateToKErrorCode(168000, 2), 1) << c.name;
    EXPECT_EQ(d->TranslateToKErrorCode(168000, 901), 901) << c.name;
  }
}

TEST_F(TranslationFiles, MissingFileIsReportedOnce) {
  std::unique_ptr<KTranslationDictionary> d;
  EXPECT_EQ(dicttest::Reported([&] { d = std::make_unique<KTranslationDictionary>(KTranslationHttp, mDir + "/none.yaml"); }),
            "Failed to open http translation dictionary: " + mDir + "/none.yaml\n");
  EXPECT_EQ(d->TranslateToKErrorCode(0, 404), 1);
  EXPECT_EQ(d->TranslateToKErrorCode(0, 904), 904);
}

// The shipped errno tables are keyed by this platform's constants.
TEST(TranslationShipped, ErrnoTablesMatchThePlatformConstants) {
  for (const char* file : {"errno_translation_dict", "apple_translation_dict"}) {
    std::unique_ptr<KTranslationDictionary> d;
    EXPECT_EQ(dicttest::Reported([&] {
                d = std::make_unique<KTranslationDictionary>(KTranslationErrno,
                                                             std::string(TOVRI_SOURCE_DIR "/config/") + file + ".yaml");
              }),
              "")
        << file;
    const auto tables = d->GetTables();
    ASSERT_EQ(tables.size(), 1u) << file;
    KTranslationDictionary::Table expected;
    // If two entries have the same value, emplace keeps the first, just as the dictionary and
    // offsetOf below do.
    for (const KErrnoOffset& entry : KErrnoOffsetTable()) expected.emplace(entry.value, entry.offset);
    EXPECT_EQ(tables.at(KTranslationDictionary::kDefaultTable), expected) << file;
  }
  // Offsets are the system's own numbers, whatever the platform's values.
  auto offsetOf = [](int value) {
    for (const KErrnoOffset& entry : KErrnoOffsetTable())
      if (entry.value == value) return entry.offset;
    return -1;
  };
  // On Linux these constants are 2, 13 and 28, so the offsets 3, 14 and 28 follow no fixed shift
  // and have to come from the table.
  EXPECT_EQ(offsetOf(ENOENT), 3);
  EXPECT_EQ(offsetOf(EACCES), 14);
  EXPECT_EQ(offsetOf(ENOSPC), 28);
  EXPECT_EQ(offsetOf(EWOULDBLOCK), offsetOf(EAGAIN));
}

// The process's own dictionaries come from the configuration directory.
TEST(TranslationShipped, ConfiguredLocalDictionaryTranslates) {
  EXPECT_EQ(KTranslationDictionary::_TranslateToKErrorCode(165000, KTranslationLocal, ENOENT), 3);
  EXPECT_TRUE(KTranslationDictionary::_HasInstance(KTranslationLocal));
  EXPECT_EQ(KTranslationDictionary::_TranslateToKErrorCode(165000, KTranslationLocal, 100000), 1);
}
