// The event dictionary: code classes, YAML reading, and the binary cache
// beside the YAML file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestPaths.h"
#include "KCommandFramework/events/KEventDictionary.h"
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
  TempDir() : dicttest::TempDir("eventdict") {}
};

// Gives -1 for a file that can't be examined, and otherwise whole seconds. Two writes in the same
// second therefore look alike, which is why the tests set times with SetMTime instead of relying
// on a rewrite to move them.
time_t MTime(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

// The first YAML document of a file, holding only the versions. Each definition is appended behind
// its own "---", so code that extends this text must start with that separator.
const char kHeader[] = "schema_version: 1\ndictionary_version: \"2.5\"\n";

// Loads `yaml` from a fresh directory, with what the load reported.
struct Loaded {
  std::unique_ptr<KEventDictionary> dictionary;
  std::string output;
};

// Only what the constructor prints is captured, because the dictionary is built inside the lambda.
// Later queries on it are not part of `output`.
Loaded LoadFrom(const std::string& yamlPath, const std::string& cachePath) {
  Loaded loaded;
  loaded.output =
      dicttest::Reported([&] { loaded.dictionary = std::make_unique<KEventDictionary>(yamlPath, cachePath); });
  return loaded;
}

class EventDictionaryFiles : public ::testing::Test {
 protected:
  // Replaces the YAML but leaves any cache file where it is. A test that loads several texts and
  // wants each one parsed has to remove the cache in between.
  Loaded Load(const std::string& yaml) {
    Write(Yaml(), yaml);
    return LoadFrom(Yaml(), Cache());
  }
  // Builds a second dictionary from whatever the two files hold now. The existing object's own
  // Reload() method is a different path, used in the last fixture test.
  Loaded Reload() { return LoadFrom(Yaml(), Cache()); }
  std::string Yaml() const { return mDir.File("event_dict.yaml"); }
  std::string Cache() const { return mDir.File("event_dict.cache"); }

  TempDir mDir;
};

// One code from the thousands and one from the hundreds, since lookup treats the two differently.
// The keys "1" and "2" become extra-data indexes 0 and 1, and in a list like [bytes, ignored] the
// first item decides the type.
const std::string kTwoEvents = std::string(kHeader) +
                               "---\nevent_code: 168000\nevent_scope: system\n"
                               "\"1\": [string]\n\"2\": [bytes, ignored]\n"
                               "---\nevent_code: 100\n";

}  // namespace

// ---------------------------------------------------------------- code classes

TEST(EventDictionaryCodes, ClassesActionIdsAndOffsets) {
  KEventDictionary& d = *KEventDictionary::_GetInstance();
  // From 1000 up, the action id is the code rounded down to a thousand and the error code is the
  // remainder: 168004 gives 168000 and 4. Below 1000 a code is its own action id and has no error
  // code, hence -1 for 500. Negative codes share the action id -1.
  EXPECT_EQ(d.GetActionID(168004), 168000);
  EXPECT_EQ(d.GetActionID(999), 999);
  EXPECT_EQ(d.GetActionID(-5), -1);
  EXPECT_EQ(d.GetTovriErrorCode(168004), 4);
  EXPECT_EQ(d.GetTovriErrorCode(500), -1);
  // A negative code counts as an action id although GetActionID(-5) is -1 and not -5, so the check
  // can't be reduced to comparing a code with its action id.
  EXPECT_TRUE(d.IsActionID(-5));
  EXPECT_TRUE(d.IsActionID(168000));
  EXPECT_FALSE(d.IsActionID(168004));
  // Both sides of each class border are checked: up to 99 is debug, 100 to 999 is a notice, 1000
  // and up is a notice variant.
  EXPECT_TRUE(d.IsDbg(99) && !d.IsDbg(100));
  EXPECT_TRUE(d.IsNtc(100) && d.IsNtc(999) && !d.IsNtc(1000));
  EXPECT_TRUE(d.IsNVr(1000) && !d.IsNVr(-1000));
}

TEST(EventDictionaryCodes, NamesAndTags) {
  // Names match by exact case. "Count" and the empty name fall back to 5, the number of "string",
  // so a caller can't tell an unknown name from a real string type.
  const std::vector<std::pair<std::string, int>> types = {
      {"count", 0},   {"timestamp", 1}, {"duration", 2},  {"bytes", 3},
      {"bytes_per_second", 4}, {"string", 5}, {"Count", 5}, {"percentage", 6},
      {"password", 7}, {"integer", 8},  {"boolean", 9},   {"", 5}};
  for (const auto& type : types)
    EXPECT_EQ(KEventDictionary::_NameToExtraDataType(type.first), type.second) << type.first;
  EXPECT_EQ(KEventDictionary::_KTranslateToEnglish(0), "block device");
  EXPECT_EQ(KEventDictionary::_KTranslateToEnglish(11), "uninitialized");
  EXPECT_EQ(KEventDictionary::_KTranslateToEnglish(12), "invalid");
  EXPECT_EQ(KEventDictionary::_KTranslateToEnglish(-1), "invalid");
  // The round trip also proves that the twelve names differ: if two tags shared a name, one of
  // them would come back as the other.
  for (int tag = 0; tag < 12; ++tag)
    EXPECT_EQ(KEventDictionary::_KTranslateFromEnglish(KEventDictionary::_KTranslateToEnglish(tag)), tag);
  EXPECT_EQ(KEventDictionary::_KTranslateFromEnglish("Directory"), REPORT_TYPE_INVALID);
  // This lookup takes the enumerator's spelling, not the English word, so "socket" is invalid
  // here.
  EXPECT_EQ(KEventDictionary::_KTranslateFromTag("REPORT_TYPE_SOCKET"), REPORT_TYPE_SOCKET);
  EXPECT_EQ(KEventDictionary::_KTranslateFromTag("socket"), REPORT_TYPE_INVALID);
}

// ---------------------------------------------------------------- YAML

TEST_F(EventDictionaryFiles, ReadsDefinitionsScopesAndTypes) {
  Loaded loaded = Load(kTwoEvents + "---\nevent_code: 0\n---\nevent_code: 99\n---\nevent_code: 1000\n");
  KEventDictionary& d = *loaded.dictionary;
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(d.GetSchemaVersion(), 1);
  EXPECT_EQ(d.GetDictionaryVersion(), "2.5");
  // Two definitions come from kTwoEvents and three from the codes 0, 99 and 1000 added above.
  EXPECT_EQ(d.GetDefinitionCount(), 5u);
  EXPECT_TRUE(d.IsValid(168000));
  // One definition at 168000 answers for the whole thousand, 168000 to 168999, because lookup goes
  // through the action id. 169000 belongs to the next thousand. Codes below 1000 need their own
  // entry, so 100 does not cover 101.
  EXPECT_TRUE(d.IsValid(168999));
  EXPECT_TRUE(d.IsNoticeVariant(168000));
  EXPECT_TRUE(d.IsNoticeVariant(168999));
  EXPECT_FALSE(d.IsValid(169000));
  EXPECT_FALSE(d.IsNotice(168000));
  EXPECT_TRUE(d.IsNotice(100));
  EXPECT_FALSE(d.IsNotice(101));
  EXPECT_TRUE(d.IsDebug(99));
  EXPECT_TRUE(d.IsNoticeVariant(1000));
  EXPECT_FALSE(d.IsValid(-1));
  EXPECT_EQ(d.GetScope(168123), kScopeSystem);
  EXPECT_EQ(d.GetScope(100), kScopeGlobal);
  // An undefined code reports the global scope, just as a definition without event_scope does. Use
  // IsValid to learn whether a code is defined.
  EXPECT_EQ(d.GetScope(5000), kScopeGlobal);
  EXPECT_EQ(d.GetExtraDataCount(168001), 2);
  EXPECT_EQ(d.GetExtraDataType(168001, 0), kStatString);
  EXPECT_EQ(d.GetExtraDataType(168001, 1), kStatBytes);
  // An index outside the list yields the string type on either side, so callers must take the
  // bounds from GetExtraDataCount.
  EXPECT_EQ(d.GetExtraDataType(168001, 2), kStatString);
  EXPECT_EQ(d.GetExtraDataType(168001, -1), kStatString);
  EXPECT_EQ(d.GetExtraDataCount(100), 0);
}

TEST_F(EventDictionaryFiles, ScopesGapsDuplicatesAndNegativeCodes) {
  Loaded loaded = Load(std::string(kHeader) +
                       "---\nevent_code: 200\nevent_scope: Global\n"
                       "---\nevent_code: 201\nevent_scope: local\n\"1\": [count]\n\"2\": [duration]\n"
                       "\"4\": [bytes]\n"
                       "---\nevent_code: 201\nevent_scope: system\n"
                       "---\nevent_code: -7\n\"1\": plain\n");
  KEventDictionary& d = *loaded.dictionary;
  EXPECT_EQ(d.GetScope(200), kScopeGlobal);
  EXPECT_EQ(d.GetScope(201), kScopeLocal);  // the first definition stays
  EXPECT_EQ(d.GetExtraDataCount(201), 2);     // "4" follows a gap
  // Four documents leave two definitions: 200 and the first 201. The -7 entry has a plain value
  // where a list is needed, which would fail the whole file under a valid code, as the next test
  // shows.
  EXPECT_EQ(d.GetDefinitionCount(), 2u);       // the negative code is skipped unread
}

TEST_F(EventDictionaryFiles, FaultyFilesLeaveItEmptyAndWriteNoCache) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string message;  // start of the first output line
  };
  const std::vector<Case> cases = {
      {"plain extra", std::string(kHeader) + "---\nevent_code: 100\n\"1\": string\n", "YAML Exception : "},
      {"schema 2 first", "schema_version: 2\n---\nevent_code: 100\n", "YAML Exception : "},
      {"no version", "schema_version: 1\n---\nevent_code: 100\n", "YAML Exception : "},
      {"code not a number", std::string(kHeader) + "---\nevent_code: abc\n", "YAML Exception : "},
      {"syntax error", std::string(kHeader) + "---\nevent_code: [100\n", "YAML Exception : "},
  };
  for (const Case& c : cases) {
    // Without this, a cache left from before could hide a new one being written, or be read in
    // place of the faulty YAML.
    std::remove(Cache().c_str());
    Loaded loaded = Load(c.yaml);
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(loaded.output.rfind(c.message, 0), 0u) << c.name << ": " << loaded.output;
    EXPECT_NE(loaded.output.find(" in file " + Yaml() + "\n"), std::string::npos) << c.name;
    EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u) << c.name;
    // A failed load is all or nothing. Several cases have a good header with schema version 1, yet
    // the version reads -1 because nothing parsed before the error is kept.
    EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), -1) << c.name;
    EXPECT_FALSE(loaded.dictionary->IsValid(100)) << c.name;
    EXPECT_FALSE(Exists(Cache())) << c.name;
  }
}

TEST_F(EventDictionaryFiles, EmptyFileLoadsAndIsCached) {
  // An empty file is a valid dictionary with no documents: it prints nothing, keeps the initial
  // versions and is cached, unlike a file that can't be opened.
  Loaded loaded = Load("");
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
  EXPECT_EQ(loaded.dictionary->GetSchemaVersion(), -1);
  EXPECT_EQ(loaded.dictionary->GetDictionaryVersion(), "");
  EXPECT_TRUE(Exists(Cache()));
}

TEST_F(EventDictionaryFiles, MissingFileGivesEmptyDictionary) {
  Loaded loaded = LoadFrom(mDir.File("none.yaml"), Cache());
  EXPECT_EQ(loaded.output, "Failed to open event dictionary: " + mDir.File("none.yaml") + "\n");
  EXPECT_FALSE(loaded.dictionary->IsValid(0));
  EXPECT_EQ(loaded.dictionary->GetScope(0), 0);
  EXPECT_EQ(loaded.dictionary->GetExtraDataType(0, 0), kStatString);
  EXPECT_FALSE(Exists(Cache()));
}

// ---------------------------------------------------------------- cache

TEST_F(EventDictionaryFiles, SecondLoadReadsTheCacheAndWritesNothing) {
  Loaded first = Load(kTwoEvents);
  ASSERT_TRUE(Exists(Cache()));
  const std::string cacheBytes = Read(Cache());
  const time_t yamlTime = MTime(Yaml());
  // An old time that serves as a marker: any rewrite of the cache would replace it with the
  // current time, which the check further down would notice.
  SetMTime(Cache(), 1000000000);

  // Change the YAML's content but not its modification time: the cache wins.
  Write(Yaml(), std::string(kHeader) + "---\nevent_code: 300\n");
  // Write has moved the time, so the value saved before it must be put back, or the cache would
  // count as out of date.
  SetMTime(Yaml(), yamlTime);
  Loaded second = Reload();
  EXPECT_EQ(second.output, "");
  EXPECT_TRUE(*first.dictionary == *second.dictionary);
  EXPECT_TRUE(second.dictionary->IsValid(168000));
  EXPECT_FALSE(second.dictionary->IsValid(300));
  EXPECT_EQ(MTime(Cache()), 1000000000);
  EXPECT_EQ(Read(Cache()), cacheBytes);
}

TEST_F(EventDictionaryFiles, ChangedYamlTimeRebuildsTheCache) {
  Load(kTwoEvents);
  SetMTime(Cache(), 1000000000);
  Write(Yaml(), std::string(kHeader) + "---\nevent_code: 168000\nevent_scope: local\n");
  // Ten seconds ahead makes the difference certain, as the rewrite may fall in the same second as
  // the first write.
  SetMTime(Yaml(), MTime(Yaml()) + 10);
  Loaded second = Reload();
  EXPECT_EQ(second.output, "");  // an out-of-date cache is rejected silently
  EXPECT_EQ(second.dictionary->GetScope(168000), kScopeLocal);
  EXPECT_FALSE(second.dictionary->IsValid(100));
  EXPECT_NE(MTime(Cache()), 1000000000);
  EXPECT_EQ(second.dictionary->GetYamlModifiedTime(), MTime(Yaml()));
  // The third load finds the YAML time unchanged, so it checks that the rebuilt cache holds the
  // same content as the parse that made it.
  Loaded third = Reload();
  EXPECT_TRUE(*second.dictionary == *third.dictionary);
}

TEST_F(EventDictionaryFiles, DamagedCachesAreDiscardedWithAMessage) {
  Load(kTwoEvents);
  const std::string good = Read(Cache());
  const std::string message = "KEventDictionary.cpp: Corrupt cache archive detected; discarding\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // An empty cache file is damage and is reported, while a cache that doesn't exist is not: the
  // first load in a fresh directory prints nothing.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"last eight bytes cut", good.substr(0, good.size() - 8)},
      {"half", good.substr(0, good.size() / 2)},
      {"garbage", std::string(64, 'x')},
  };
  for (const Case& c : cases) {
    Write(Cache(), c.bytes);
    Loaded loaded = Reload();
    EXPECT_EQ(loaded.output, message) << c.name;
    EXPECT_TRUE(loaded.dictionary->IsValid(168000)) << c.name;
    // Byte equality works only while the YAML and its modification time stay untouched and the
    // cache is written the same way each time.
    EXPECT_EQ(Read(Cache()), good) << c.name;  // rebuilt
  }
}

// Damage anywhere in the cache: a changed bit, a count or length field
// overwritten with a huge number, or a file cut short at any length. Each one
// is discarded before anything is built from it, and the YAML's content is
// loaded and cached again.
TEST_F(EventDictionaryFiles, DamageAtAnyOffsetIsDiscarded) {
  Load(kTwoEvents);
  const std::string good = Read(Cache());
  ASSERT_GT(good.size(), 64u);
  const std::string message = "KEventDictionary.cpp: Corrupt cache archive detected; discarding\n";
  struct Damage {
    const char* name;
    std::string (*apply)(const std::string& good, size_t offset);
  };
  const Damage kinds[] = {
      {"bit flipped", [](const std::string& g, size_t at) {
         std::string b = g;
         // Flipping the lowest bit changes the byte whatever its value, so no offset passes
         // undamaged.
         b[at] = static_cast<char>(b[at] ^ 0x01);
         return b;
       }},
      {"huge number written", [](const std::string& g, size_t at) {
         std::string b = g;
         // The length 8 is needed because the text contains zero bytes and would otherwise end at
         // the first. Near the end the number is clipped: three bytes before the end, only its
         // first three are written, so the file keeps its size.
         b.replace(at, 8, std::string("\x00\x00\x00\x80\x03\x00\x00\x00", 8).substr(0, g.size() - at));
         return b.substr(0, g.size());
       }},
      {"cut short", [](const std::string& g, size_t at) { return g.substr(0, at); }},
  };
  for (const Damage& kind : kinds) {
    for (size_t at = 0; at < good.size(); ++at) {
      Write(Cache(), kind.apply(good, at));
      Loaded loaded = Reload();
      const std::string where = std::string(kind.name) + " at " + std::to_string(at);
      // ASSERT stops at the first bad offset, since one fault could otherwise repeat for thousands
      // of them.
      ASSERT_EQ(loaded.output, message) << where;
      KEventDictionary& d = *loaded.dictionary;
      ASSERT_EQ(d.GetDefinitionCount(), 2u) << where;
      ASSERT_EQ(d.GetDictionaryVersion(), "2.5") << where;
      ASSERT_EQ(d.GetScope(168000), kScopeSystem) << where;
      ASSERT_EQ(d.GetExtraDataType(168000, 1), kStatBytes) << where;
      ASSERT_EQ(Read(Cache()), good) << where;  // rebuilt
    }
  }
}

TEST_F(EventDictionaryFiles, CacheOfAnotherBuildIsDiscarded) {
  // The stamp is process-wide and must be set before the load that writes the cache. Changing it
  // again before the reload makes the cache foreign, though the YAML and its time are the same.
  KEventDictionary::_SetBuildStampForTesting("Jan  1 2000", "00:00:00");
  Load(kTwoEvents);
  const std::string foreign = Read(Cache());
  KEventDictionary::_SetBuildStampForTesting("", "");
  Loaded loaded = Reload();
  EXPECT_EQ(loaded.output, "KEventDictionary.cpp: Corrupt cache archive detected; discarding\n");
  EXPECT_TRUE(loaded.dictionary->IsValid(168000));
  EXPECT_NE(Read(Cache()), foreign);
  // A silent further load shows that the replacement cache carries the current stamp.
  EXPECT_EQ(Reload().output, "");
}

TEST_F(EventDictionaryFiles, CacheWithoutYamlIsRejected) {
  Load(kTwoEvents);
  std::remove(Yaml().c_str());
  Loaded loaded = Reload();
  // The order of the messages shows the order of work: the cache is checked against the YAML
  // first, and only after its rejection is the YAML opened. An intact cache never stands in for a
  // missing source.
  EXPECT_EQ(loaded.output, "KEventDictionary.cpp: Corrupt cache archive detected; discarding\n"
                           "Failed to open event dictionary: " + Yaml() + "\n");
  EXPECT_FALSE(loaded.dictionary->IsValid(168000));
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
}

TEST_F(EventDictionaryFiles, ReloadPicksUpChangesAndUnwritableCacheIsSkipped) {
  Loaded loaded = LoadFrom(Yaml(), mDir.File("no/such/dir/event_dict.cache"));
  EXPECT_EQ(loaded.dictionary->GetDefinitionCount(), 0u);
  Write(Yaml(), kTwoEvents);
  // Reload refills the same object. The cache's directory still doesn't exist, and the empty
  // output shows that failing to write there is neither reported nor allowed to spoil the load.
  EXPECT_EQ(dicttest::Reported([&] { loaded.dictionary->Reload(); }), "");
  EXPECT_TRUE(loaded.dictionary->IsNotice(100));
  EXPECT_EQ(loaded.dictionary->GetDictionaryVersion(), "2.5");
}

TEST(EventDictionaryShipped, ShippedDictionaryDefinesTheFrameworkCodes) {
  const std::string dir = TOVRI_SOURCE_DIR "/config/";
  TempDir temp;
  // The cache goes to a scratch directory so that the test leaves nothing beside the shipped YAML.
  Loaded loaded = LoadFrom(dir + "event_dict.yaml", temp.File("event_dict.cache"));
  EXPECT_EQ(loaded.output, "");
  KEventDictionary& d = *loaded.dictionary;
  for (long long code : {0LL, 1LL, 2LL}) EXPECT_TRUE(d.IsDebug(code)) << code;
  EXPECT_TRUE(d.IsNotice(223));
  EXPECT_EQ(d.GetExtraDataCount(223), 3);
  for (long long base : {95000LL, 165000LL}) {
    // base + 3 has to resolve through the definition at the base: 95003 goes to 95000.
    EXPECT_TRUE(d.IsNoticeVariant(base + 3)) << base;
    EXPECT_EQ(d.GetExtraDataCount(base), 4) << base;
    EXPECT_EQ(d.GetExtraDataType(base, 1), kStatInteger) << base;
  }
}
