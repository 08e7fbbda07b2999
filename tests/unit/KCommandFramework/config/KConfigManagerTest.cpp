// KConfigManager keys and groups: memory-only settings, group recall and
// record, erase, prefixed keys and the sensitive values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "unit/KCommandFramework/config/ConfigTestSupport.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYaml.h"
#include "platform/crypto/KScramble.h"

using configtest::Exists;
using configtest::Mode;
using configtest::ReadFile;
using configtest::WriteFile;
using List = KConfigManager::StringList;
using Pairs = KConfigManager::Pairs;

namespace {

// Returns what memory holds for the key, in stored order. The result of _Get is dropped, so a key
// that isn't set simply gives an empty list. The list must start empty because the list form of
// _Get appends to what it is given.
List Values(const std::string& key) {
  List values;
  KConfigManager::_Get(key, values);
  return values;
}

// Adds nothing to PrivateDirTest; it names the suite of the tests that work on group files, apart
// from the ConfigKeysMemory tests, which call no method that takes a group.
class ConfigKeys : public configtest::PrivateDirTest {};

}  // namespace

// The store belongs to the class, not to an object, so the tests of one process share its keys.
// That is why each test uses key names of its own, and why no test may set "memory.never.set".
TEST(ConfigKeysMemory, FreshStoreHoldsTheClientVersion) {
  std::string version;
  EXPECT_TRUE(KConfigManager::_Get("client_version", version));
  EXPECT_EQ(version, "6.0.1610");
  EXPECT_FALSE(KConfigManager::_Have("memory.never.set"));
  // Preset so that a _Get that cleared its output on a missing key would show.
  std::string untouched = "keep";
  EXPECT_FALSE(KConfigManager::_Get("memory.never.set", untouched));
  EXPECT_EQ(untouched, "keep");
}

TEST(ConfigKeysMemory, SetKeepsOnlyNonEmptyValues) {
  KConfigManager::_Set("mem.a", "1");
  // An empty value over "1" removes the key; it isn't kept as a key with an empty value.
  KConfigManager::_Set("mem.a", "");
  EXPECT_FALSE(KConfigManager::_Have("mem.a"));

  // Pairs may repeat a key, so the three mem.b entries are one key with the values "", "b" and "",
  // of which only "b" is kept. The pair under the empty key is dropped.
  KConfigManager::_Set(Pairs{{"mem.b", ""}, {"mem.b", "b"}, {"mem.b", ""}, {"", "ignored"}, {"mem.c", "c"}});
  EXPECT_EQ(Values("mem.b"), List{"b"});
  EXPECT_EQ(Values("mem.c"), List{"c"});
  EXPECT_FALSE(KConfigManager::_Have(""));

  // Repeated values within one key are kept, and so is their order.
  KConfigManager::_Set("mem.list", List{"a", "b", "a"});
  // The list form of _Get appends, so the caller's own element stays in front of the three stored
  // ones.
  List appended{"already"};
  EXPECT_TRUE(KConfigManager::_Get("mem.list", appended));
  EXPECT_EQ(appended, (List{"already", "a", "b", "a"}));
  std::string first;
  // Asked for a single string, _Get gives the first value of the list.
  KConfigManager::_Get("mem.list", first);
  EXPECT_EQ(first, "a");

  KConfigManager::_Set("mem.list", List{});
  EXPECT_FALSE(KConfigManager::_Have("mem.list"));
  // mem.c still holds "c" from above, so this shows that a list with nothing but empty strings
  // removes a key just as an empty list does.
  KConfigManager::_Set("mem.c", List{"", ""});
  EXPECT_FALSE(KConfigManager::_Have("mem.c"));
}

TEST(ConfigKeysMemory, PrefixedKeysAreOrdinaryKeys) {
  // The three-argument form joins prefix and name with an underscore: "btnlabel" and "7" become
  // the plain key "btnlabel_7", which the one-argument and two-argument _Have both find.
  KConfigManager::_Set("btnlabel", "7", "Seven");
  EXPECT_TRUE(KConfigManager::_Have("btnlabel_7"));
  EXPECT_TRUE(KConfigManager::_Have("btnlabel", "7"));
  std::string key;
  KConfigManager::_GetMapOfMapKey(key, "btnlabel", "7");
  EXPECT_EQ(key, "btnlabel_7");

  // Defaults stay when nothing prefixed exists; found values replace them all.
  Pairs defaults{{"a", "1"}, {"b", "2"}};
  EXPECT_FALSE(KConfigManager::_Get("pfx.none", defaults));
  EXPECT_EQ(defaults, (Pairs{{"a", "1"}, {"b", "2"}}));
  KConfigManager::_Set("pfx.some", Pairs{{"a", "9"}});
  EXPECT_TRUE(KConfigManager::_Get("pfx.some", defaults));
  // The pair b=2 is gone although nothing stored mentions b: the map is replaced, not merged. The
  // name comes back as "a", without the prefix.
  EXPECT_EQ(defaults, (Pairs{{"a", "9"}}));

  // The list holds the names after the prefix, not whole keys.
  KConfigManager::_Remove("btnlabel", List{"7"});
  EXPECT_FALSE(KConfigManager::_Have("btnlabel_7"));
}

TEST(ConfigKeysMemory, SensitiveKeysScrambleOnRequest) {
  for (const char* key : {"system_key", "pass", "sync_pass", "restore_pass", "runasp", "dataapi_token"}) {
    EXPECT_TRUE(KConfigManager::_ShouldEncode(key)) << key;
    std::string scrambled, clear;
    EXPECT_TRUE(KConfigManager::_Encode(key, "s3cret value", scrambled));
    EXPECT_NE(scrambled, "s3cret value");
    EXPECT_TRUE(KConfigManager::_Decode(key, scrambled, clear));
    EXPECT_EQ(clear, "s3cret value");
  }
  // Key names are compared whole and with case, so neither "Pass" nor "password" counts as "pass".
  for (const char* key : {"Pass", "password", "user", ""}) {
    EXPECT_FALSE(KConfigManager::_ShouldEncode(key)) << key;
    std::string out;
    // False means that nothing was scrambled, yet the output still receives the value, so a caller
    // can go on with it in both cases.
    EXPECT_FALSE(KConfigManager::_Encode(key, "v", out));
    EXPECT_EQ(out, "v");
  }
  // Input and output are the same string here, so neither method may clear its output before it
  // has read its input.
  std::string inPlace = "abc";
  KConfigManager::_Encode("pass", inPlace, inPlace);
  KConfigManager::_Decode("pass", inPlace, inPlace);
  EXPECT_EQ(inPlace, "abc");
}

TEST_F(ConfigKeys, RecordWritesTheGroupThenMemory) {
  const std::string group = Group("Rec");
  EXPECT_TRUE(KConfigManager::_Record(Pairs{{"rec.a", "x"}, {"rec.b", "p"}, {"rec.b", "q"}}, group));
  EXPECT_EQ(Values("rec.b"), (List{"p", "q"}));
  // A key with one value is written as a scalar, one with several as a sequence. The whole text is
  // compared, so a change in the emitter's layout, even a final newline, fails here.
  EXPECT_EQ(ReadFile(PathOf(group)), "rec.a: x\nrec.b:\n  - p\n  - q");
  EXPECT_EQ(Mode(PathOf(group)), 0600u);

  // Erasing: an empty list, an empty value, _Erase.
  EXPECT_TRUE(KConfigManager::_Record("rec.b", List{}, group));
  EXPECT_FALSE(KConfigManager::_Have("rec.b"));
  KConfigManager::_Erase("rec.a", group);
  EXPECT_FALSE(KConfigManager::_Have("rec.a"));
  // Erasing the last key leaves a file with an empty map; the file itself isn't deleted.
  EXPECT_EQ(ReadFile(PathOf(group)), "{}");

  // An empty map writes nothing.
  const std::string untouched = Group("Untouched");
  EXPECT_TRUE(KConfigManager::_Record(Pairs{}, untouched));
  EXPECT_TRUE(KConfigManager::_Record("pfx", Pairs{}, untouched));
  EXPECT_FALSE(Exists(PathOf(untouched)));
}

// Recording a map is one pass: the group is emitted and written once, and
// the file and memory end as recording its keys one by one would leave them.
TEST_F(ConfigKeys, RecordingAMapIsOnePassWithTheOutcomeOfKeyByKey) {
  const std::string earlier = "one.keep: kept\none.gone: x\none.multi: [a, b]\n";
  // The byte 0xff occurs in no valid UTF-8 text, so this string is refused both as a value and as
  // a key.
  const std::string notText = "bad\xff";
  struct Case {
    const char* name;
    Pairs map;
    bool result;
  } cases[] = {
      {"new, replaced, erased and repeated keys",
       {{"one.new", "n"}, {"one.multi", "c"}, {"one.gone", ""}, {"one.rep", "1"}, {"one.rep", ""}, {"one.rep", "2"}},
       true},
      {"the empty key and a key of empty values", {{"", "ignored"}, {"one.keep", ""}, {"one.keep", ""}}, true},
      {"a key that is not UTF-8 text is refused alone",
       {{"one.new", "n"}, {"one.bad", notText}, {notText, "v"}, {"one.gone", ""}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys of the case as memory holds them.
    auto snapshot = [&c] {
      Pairs held;
      // The empty key is asked for too, so a value wrongly stored under it would show up in the
      // comparison.
      for (const char* key : {"one.keep", "one.gone", "one.multi", "one.new", "one.rep", "one.bad", ""})
        for (const std::string& value : Values(key)) held.emplace(key, value);
      return held;
    };
    auto reset = [&] {
      // Brings memory to the same start before both runs: the first three keys as in the file,
      // one.new and one.rep removed by their empty values, since an earlier run may have set them,
      // and one.bad with a value, so that what happens to a refused key is compared as well.
      KConfigManager::_Set(Pairs{{"one.keep", "kept"}, {"one.gone", "x"}, {"one.multi", "a"}, {"one.multi", "b"},
                                 {"one.new", ""}, {"one.rep", ""}, {"one.bad", "old"}});
    };

    const std::string byKey = Group("ByKey");
    WriteFile(PathOf(byKey), earlier);
    reset();
    bool keyResult = true;
    // upper_bound jumps to the first pair of the next key, so each turn handles one key with all
    // its values.
    for (auto it = c.map.begin(); it != c.map.end(); it = c.map.upper_bound(it->first)) {
      // The map form ignores the empty key, so the key-by-key run leaves it out.
      if (it->first.empty()) continue;
      // Only non-empty values are collected: one.rep with "1", "" and "2" is recorded as {"1",
      // "2"}, while one.gone with "" gives an empty list, which erases it.
      List values;
      for (auto v = it; v != c.map.end() && v->first == it->first; ++v)
        if (!v->second.empty()) values.push_back(v->second);
      // _Record stands before the &&, so the keys after a refused one are still recorded.
      keyResult = KConfigManager::_Record(it->first, values, byKey) && keyResult;
    }
    const Pairs keyMemory = snapshot();

    const std::string onePass = Group("OnePass");
    WriteFile(PathOf(onePass), earlier);
    // Without this the second run would start from the memory the first one left.
    reset();
    configtest::ComponentLevels levels("YAML", true, true, true);
    // Capturing starts after the key-by-key run, so the writes of that run aren't counted below.
    configtest::DebugLines lines;
    EXPECT_EQ(KConfigManager::_Record(c.map, onePass), c.result);
    EXPECT_EQ(keyResult, c.result);
    EXPECT_EQ(snapshot(), keyMemory);
    EXPECT_EQ(ReadFile(PathOf(onePass)), ReadFile(PathOf(byKey)));
    // Each write of the group fires one debug line with the group's text
    // (which always holds one.multi).
    int writes = 0;
    for (const std::string& line : lines.Lines())
      if (line.find("one.multi:") != std::string::npos) ++writes;
    EXPECT_EQ(writes, 1) << lines.All();
  }
}

// A record given up on the way (the process is stopping) writes nothing and
// changes no key in memory, wherever it stops; the next record of the group
// starts from the file, not from the pairs that were given up.
TEST_F(ConfigKeys, AGivenUpRecordLeavesFileAndMemoryAsTheyWere) {
  Pairs answer;
  // Counting from 10000 gives each number five digits, so the text order of the keys is their
  // numeric order and up.12999 is the last.
  for (int k = 0; k < 3000; ++k) answer.emplace("up." + std::to_string(10000 + k), "new");
  for (int after : {0, 5, 15, 25, 38, 50, 55}) {  // each stage on the way to the file
    SCOPED_TRACE("given up at question " + std::to_string(after + 1));
    const std::string group = Group("GiveUp");
    WriteFile(PathOf(group), "up.10000: old\nup.kept: yes\n");
    KConfigManager::_Set("up.10000", "old");
    int asked = 0;
    // The callback answers true from question after + 1 on: with after = 5 the first five
    // questions get false and the sixth gives the record up.
    EXPECT_FALSE(KConfigManager::_Record(answer, group, [&] { return ++asked > after; }));
    // Shows that the record got as far as the chosen question, so the false result comes from
    // giving up there.
    EXPECT_GT(asked, after);
    EXPECT_EQ(ReadFile(PathOf(group)), "up.10000: old\nup.kept: yes\n");
    EXPECT_EQ(Values("up.10000"), List{"old"});
    EXPECT_FALSE(KConfigManager::_Have("up.12999"));

    EXPECT_TRUE(KConfigManager::_Record("up.later", "1", group));
    EXPECT_EQ(ReadFile(PathOf(group)), "up.10000: old\nup.kept: yes\nup.later: 1");
  }
  // Never asked to give up: the whole map is written.
  const std::string group = Group("GiveUp");
  EXPECT_TRUE(KConfigManager::_Record(answer, group, [] { return false; }));
  EXPECT_EQ(Values("up.12999"), List{"new"});
}

TEST_F(ConfigKeys, AMissingPrivateDirectoryIsCreatedForTheOwnerOnly) {
  // Neither level exists yet, so recording has to create both.
  const std::string dir = mDir + "/private/nested";
  KUtilities::SetPrivateDirectory(std::string(), dir);
  const std::string group = Group("Nested");
  EXPECT_TRUE(KConfigManager::_Record("nested.a", "1", group));
  EXPECT_EQ(Mode(dir), 0700u);
  // The directory created on the way gets the owner-only mode too, not just the last one.
  EXPECT_EQ(Mode(mDir + "/private"), 0700u);
  EXPECT_EQ(Mode(dir + "/" + group + ".yaml"), 0600u);
}

TEST_F(ConfigKeys, RecordKeepsKeysWrittenByAnEarlierRun) {
  const std::string group = Group("Earlier");
  // Written past KConfigManager, so memory knows nothing of these keys; they survive only if
  // recording merges the new key with what the file holds.
  WriteFile(PathOf(group), "old.a: 1\nold.b: [x, y]\n");
  EXPECT_TRUE(KConfigManager::_Record("old.c", "3", group));
  // Read through KYaml into a map of its own, so the check sees the file and not the manager's
  // memory.
  KYaml::Pairs inFile;
  KYaml::_Recall(inFile, group);
  EXPECT_EQ(inFile, (KYaml::Pairs{{"old.a", "1"}, {"old.b", "x"}, {"old.b", "y"}, {"old.c", "3"}}));
}

TEST_F(ConfigKeys, FailedWritesLeaveMemoryAsItWas) {
  const std::string group = Group("Fail");
  KConfigManager::_Set(Pairs{{"fail.a", "old"}, {"fail.b", "old"}});
  // The group's file can't be replaced: its path is a non-empty directory.
  ASSERT_EQ(::mkdir(PathOf(group).c_str(), 0700), 0);
  WriteFile(PathOf(group) + "/blocker", "x");
  // Two keys with old values and one unknown key: a failed write may neither change the former nor
  // add the latter.
  EXPECT_FALSE(KConfigManager::_Record(Pairs{{"fail.a", "new"}, {"fail.b", "new"}, {"fail.c", "new"}}, group));
  EXPECT_EQ(Values("fail.a"), List{"old"});
  EXPECT_EQ(Values("fail.b"), List{"old"});
  EXPECT_FALSE(KConfigManager::_Have("fail.c"));
  // Erasing follows the same rule: as the file can't be rewritten, the key stays in memory.
  KConfigManager::_Erase("fail.a", group);
  EXPECT_TRUE(KConfigManager::_Have("fail.a"));
  // No temporary file is left behind.
  int entries = 0;
  for (auto& entry : std::filesystem::directory_iterator(mDir)) {
    (void)entry;
    ++entries;
  }
  // The one entry is the directory that stands in for the group's file. The iterator doesn't
  // descend, so the blocker isn't counted, and a leftover file would make it two.
  EXPECT_EQ(entries, 1);
}

// _Recall gives 0 when the group was merged, 1 when there is no file or its map is empty, and 2
// when the text can't be parsed. Memory changes only in the first case.
TEST_F(ConfigKeys, RecallMergesAGroupIntoMemory) {
  const std::string missing = Group("Missing");
  KConfigManager::_Set("recall.keep", "kept");
  EXPECT_EQ(KConfigManager::_Recall(missing), 1);

  const std::string empty = Group("Empty");
  WriteFile(PathOf(empty), "{}\n");
  EXPECT_EQ(KConfigManager::_Recall(empty), 1);

  const std::string group = Group("Recall");
  // The old value "c" shows that a recalled key replaces its values; appending would leave a, b
  // and c.
  KConfigManager::_Set(Pairs{{"recall.multi", "c"}, {"recall.gone", "was here"}});
  WriteFile(PathOf(group), "recall.multi: [a, b]\nrecall.gone:\nrecall.new: n\n");
  EXPECT_EQ(KConfigManager::_Recall(group), 0);
  EXPECT_EQ(Values("recall.multi"), (List{"a", "b"}));
  EXPECT_FALSE(KConfigManager::_Have("recall.gone")) << "a key stored without a value is removed";
  EXPECT_EQ(Values("recall.new"), List{"n"});
  EXPECT_EQ(Values("recall.keep"), List{"kept"}) << "keys outside the group stay";

  const std::string later = Group("Later");
  WriteFile(PathOf(later), "recall.new: later\n");
  EXPECT_EQ(KConfigManager::_Recall(later), 0);
  EXPECT_EQ(Values("recall.new"), List{"later"});

  const std::string broken = Group("Broken");
  WriteFile(PathOf(broken), "recall.new: [unclosed\n");
  // The key is readable before the error, yet nothing of a broken file reaches memory.
  EXPECT_EQ(KConfigManager::_Recall(broken), 2);
  EXPECT_EQ(Values("recall.new"), List{"later"});
}

// Values reach the file as the callers give them: a caller that keeps a sensitive
// value scrambled records the _Encode form, and that is what the file holds.
TEST_F(ConfigKeys, SensitiveValuesAreStoredAsGiven) {
  const std::string group = Group("Secret");
  std::string scrambled;
  ASSERT_TRUE(KConfigManager::_Encode("system_key", "k-secret", scrambled));
  EXPECT_TRUE(KConfigManager::_Record(Pairs{{"pass", "hunter2-secret"}, {"user", "alice"},
                                            {"system_key", scrambled}}, group));
  const std::string text = ReadFile(PathOf(group));
  EXPECT_EQ(text.find("k-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("alice"), std::string::npos);
  // Removed first, so the value found after the recall can only come from the file. It comes back
  // still scrambled: recalling doesn't decode.
  KConfigManager::_Remove("system_key");
  EXPECT_EQ(KConfigManager::_Recall(group), 0);
  EXPECT_EQ(Values("system_key"), List{scrambled});

  KConfigManager::_Remove("pass");
  EXPECT_EQ(KConfigManager::_Recall(group), 0);
  EXPECT_EQ(Values("pass"), List{"hunter2-secret"});

  // Recording another key of the group keeps the secret readable.
  EXPECT_TRUE(KConfigManager::_Record("other", "1", group));
  KYaml::Pairs inFile;
  KYaml::_Recall(inFile, group);
  EXPECT_EQ(inFile.find("pass")->second, "hunter2-secret");
}

TEST_F(ConfigKeys, ConcurrentRecordsAllLand) {
  const std::string group = Group("Threads");
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, group] {
      for (int i = 0; i < 10; ++i)
        KConfigManager::_Record("thr." + std::to_string(t) + "." + std::to_string(i), "v", group);
    });
  for (auto& thread : threads) thread.join();
  KYaml::Pairs inFile;
  KYaml::_Recall(inFile, group);
  // Four threads with ten distinct keys each make 40. Recording reads the group, adds a key and
  // writes it back, so if two of these passes overlapped, one thread's key would be lost from the
  // file.
  EXPECT_EQ(inFile.size(), 40u);
}
