// Programming errors end the process with the assertion that names them;
// none of them can be reached from file contents (those give statuses).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KManifest/KChangeList.h"
#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "unit/KManifest/RecordStoreTestUtil.h"

using KRecordStore::Record;

TEST(RecordStoreDeathTest, ProgrammingErrorsAssert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case runs the test again in a child that ends in the assertion, so
  // nothing here may need cleaning up: the writer writes to /dev/null and
  // the reader fails to open a path that cannot exist.
  const std::string path = "/dev/null";
  const std::string missing = "/proc/self/no-such-file";
  struct Case {
    const char* expression;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"key.length()", [] { Record("k").SetValue("", std::string("v")); }},
      {"GetValid()", [] { Record().GetPrimaryKey(); }},
      {"kind == KIND_BINARY", [] { KRecordStore::Value(KRecordStore::Value::KIND_TEXT, "x", 1); }},
      {"!_IsInternalKey(field.first)",
       [] {
         KRecordStore::KeyValueMap values;
         values.SetValue("_internal_x", std::string("v"));
         Record("k").MergeUserValues(values);
       }},
      {"lhsLeadingPath == rhsLeadingPath", [] { KManifest::PathLess()("/a", "a"); }},
      {"!out->length() || (*out)[0] != '/'",
       [] {
         std::string out;
         KManifest::GetCanonicalPath("/a", &out);
       }},
      {"length < mLength",
       [] {
         KChangeList::Change head, tail;
         KChangeList::Change(0, 50, boost::none, boost::none, KChangeList::FINAL_NO).Split(&head, &tail, 50);
       }},
      {"0 < length",
       [] {
         KChangeList::Change head, tail;
         KChangeList::Change(0, 50, boost::none, boost::none, KChangeList::FINAL_NO).Split(&head, &tail, 0);
       }},
      {"mValid", [] { KChangeList::Change().Marshal(); }},
      {"!mState.mLastPayloadKeyValid || !mLess(record->GetPrimaryKey(), mState.mLastPayloadKey)",
       [path] {
         KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
         writer.Open(path, nullptr);
         writer.Write(rstest::MakeRecord("a", "", ""));
         writer.Write(rstest::MakeRecord("a/b", "", ""));
       }},
      {"mState.mStream",
       [] {
         KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
         writer.Close();
       }},
      {"!mState.mStream",
       [path, missing] {
         KRecordStore::ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
         reader.Open(missing, nullptr);  // fails, but stays open until closed
         reader.Open(path, nullptr);
       }},
  };
  for (const Case& c : cases) {
    std::string pattern;
    for (const char* p = c.expression; *p; ++p) {
      if (std::strchr("\\^$.|?*+()[]{}", *p)) pattern.push_back('\\');
      pattern.push_back(*p);
    }
    EXPECT_DEATH(c.call(), "Assertion `" + pattern + "' failed") << c.expression;
  }
}
