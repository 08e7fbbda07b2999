// Multi-file reading and merging: duplicate and error policies, resume record,
// header merging, and what a failed merge leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "unit/KManifest/RecordStoreTestUtil.h"

using KRecordStore::KeyValueMap;
using KRecordStore::KeyValueMapVector;
using KRecordStore::Merge;
using KRecordStore::ReadMerge;
using KRecordStore::ReadMultiBase;
using KRecordStore::Record;

namespace {

// One input: "key=value" entries written in the order given, so that an input
// can be out of order on purpose.
typedef std::vector<std::string> Input;

// Splits each entry at its first '=' into the primary key and the text of field "v", so "a/b=0" is
// stored under key a/b with v=0, and Describe joins the two again. The file name goes into the
// header value "name", by which the header-merging test tells its inputs apart. The checks are
// EXPECT because gtest's ASSERT macros need a function that returns void.
std::string WriteInput(const rstest::TempDir& dir, const std::string& name, const Input& input) {
  const std::string path = dir.File(name);
  KRecordStore::WriteSequential writer(rstest::AnyOrder(), Record::CRC_OUTPUT_ENABLED);
  KeyValueMap header;
  header.SetValue("name", name);
  EXPECT_TRUE(writer.Open(path, &header).GetSuccess());
  for (const std::string& entry : input) {
    const size_t eq = entry.find('=');
    EXPECT_TRUE(writer.Write(rstest::MakeRecord(entry.substr(0, eq), "v", entry.substr(eq + 1)))
                    .GetSuccess());
  }
  EXPECT_TRUE(writer.Close().GetSuccess());
  return path;
}

// A null record gives an empty string, which lets the table write "" where no resume record is
// expected. Any other record must hold a "v" field, as those from WriteInput do.
std::string Describe(const boost::shared_ptr<const Record>& record) {
  if (!record) return "";
  std::string v;
  record->GetValue("v")->Get(&v);
  return record->GetPrimaryKey() + "=" + v;
}

}  // namespace

TEST(RecordStoreMerge, Cases) {
  struct Case {
    const char* name;
    // Position matters: on an equal key the later input wins under LAST, FIRST singles out element
    // 0, and the last element decides the resume record.
    std::vector<Input> inputs;
    int duplicateMode;
    int errorMode;
    std::vector<std::string> output;  // records merged before the end or the failure
    std::string error;                // start of the failure's description; empty for success
    // This is the last merged record that came from the last input, not the last one merged. In
    // "resume follows the last input" the output ends with y=0 from the first file, but the second
    // file ended at b=1, so b=1 is expected.
    std::string resume;               // the resume record after Close
  };
  // The cases fix what the bare numbers do here: with duplicate mode 7 both k records come out in
  // input order, and with error mode 5 a break in the first input does not fail the merge.
  const int LAST = ReadMerge::DUPLICATE_LAST_WINS, DERR = ReadMerge::DUPLICATE_ERROR, ALL = 7;
  const int ANY = ReadMultiBase::ERROR_ANY_INPUT, FIRST = ReadMultiBase::ERROR_FIRST_INPUT, NONE = 5;
  // The breaking inputs hold d-x before d/x, or b-x before b/x. That is ascending in bytes, since
  // '-' is 0x2d and '/' is 0x2f, but descending in path order, so the reader fails at the second
  // of the pair. Records ahead of the break are still merged, and those behind it are lost even
  // when the merge goes on: z=0 is missing from the output of "no error mode".
  const std::vector<Case> cases = {
      {"one input keeps equal keys", {{"a=1", "a=2", "b=3"}}, LAST, ANY, {"a=1", "a=2", "b=3"}, "", "b=3"},
      {"interleaved", {{"a=0", "c=0"}, {"b=1", "d=1"}}, LAST, ANY, {"a=0", "b=1", "c=0", "d=1"}, "", "d=1"},
      {"path order, not byte order", {{"a/b=0", "a=0"}, {"a-b=1", "a.txt=1"}}, LAST, ANY,
       {"a/b=0", "a=0", "a-b=1", "a.txt=1"}, "", "a.txt=1"},
      {"last wins", {{"a=0", "k=0", "z=0"}, {"k=1"}}, LAST, ANY, {"a=0", "k=1", "z=0"}, "", "k=1"},
      {"last of three wins", {{"k=0"}, {"k=1"}, {"k=2"}}, LAST, ANY, {"k=2"}, "", "k=2"},
      {"duplicate is an error", {{"a=0", "k=0"}, {"k=1"}}, DERR, ANY, {"a=0"},
       "Merge read: Duplicate records with primary key \"k\": \"=k,v=0\" and \"=k,v=1\"", ""},
      {"duplicates all kept", {{"k=0", "m=0"}, {"k=1"}}, ALL, ANY, {"k=0", "k=1", "m=0"}, "", "k=1"},
      {"all inputs empty", {{}, {}}, LAST, ANY, {}, "", ""},
      {"resume follows the last input", {{"a=0", "x=0", "y=0"}, {"a=1", "b=1"}}, LAST, ANY,
       {"a=1", "b=1", "x=0", "y=0"}, "", "b=1"},
      {"second input breaks, any input", {{"a=0", "c=0", "e=0"}, {"b=1", "d-x=1", "d/x=1", "f=1"}}, LAST, ANY,
       {"a=0", "b=1", "c=0", "d-x=1"}, "Merge read: ", "d-x=1"},
      {"second input breaks, first input", {{"a=0", "c=0", "e=0"}, {"b=1", "d-x=1", "d/x=1", "f=1"}}, LAST, FIRST,
       {"a=0", "b=1", "c=0", "d-x=1", "e=0"}, "", "d-x=1"},
      {"first input breaks, first input", {{"a=0", "b-x=0", "b/x=0"}, {"c=1"}}, LAST, FIRST,
       {"a=0", "b-x=0"}, "Merge read: ", ""},
      {"no error mode", {{"a=0", "b-x=0", "b/x=0", "z=0"}, {"c=1"}}, LAST, NONE, {"a=0", "b-x=0", "c=1"}, "", "c=1"},
  };
  for (const Case& c : cases) {
    // A new directory for each case lets all of them reuse the names in0.txt, in1.txt and out.txt.
    rstest::TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.inputs.size(); ++i)
      paths.push_back(WriteInput(dir, "in" + std::to_string(i) + ".txt", c.inputs[i]));
    const std::string out = dir.File("out.txt");
    KManifest::PathLess less;
    Merge merge(less, c.duplicateMode, c.errorMode);
    // The empty function object asks for no header merging. ASSERT leaves the whole test, so the
    // cases after a failed open do not run.
    ASSERT_TRUE(merge.Open(out, paths, Merge::HeaderMergeFunction()).GetSuccess()) << c.name;
    std::vector<std::string> merged;
    KStatus status = KStatus::_Success();
    for (;;) {
      boost::shared_ptr<const Record> record;
      // The end of the inputs is a success with a null record, while a failure is a bad status.
      // Both leave the loop, and status keeps which of the two it was for the checks below.
      status = merge.MergeOne(&record);
      if (!status.GetSuccess() || !record) break;
      merged.push_back(Describe(record));
    }
    EXPECT_EQ(merged, c.output) << c.name;
    // The status is kept because it differs by outcome: after a complete merge it describes
    // closing the writer, and after a failed one it repeats the failure that MergeOne gave.
    KStatus closed = merge.Close();
    EXPECT_EQ(Describe(merge.GetResumeRecord()), c.resume) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(status.GetSuccess()) << c.name << ": " << status.GetDescription();
      EXPECT_EQ(closed.GetDescription(), "Close writer " + out + ": success") << c.name;
      // The output reads back with its CRCs and digest, in the same order.
      KRecordStore::ReadSequential reader(less, Record::CRC_INPUT_REQUIRED);
      ASSERT_TRUE(reader.Open(out, nullptr).GetSuccess());
      std::vector<std::string> reread;
      boost::shared_ptr<const Record> record;
      while (reader.Read(&record).GetSuccess() && record) reread.push_back(Describe(record));
      EXPECT_EQ(reread, c.output) << c.name;
    } else {
      // Comparing just the start lets a case give "Merge read: " alone, while the duplicate case
      // spells out its message with both records.
      EXPECT_EQ(status.GetDescription().substr(0, c.error.length()), c.error) << c.name;
      if (c.duplicateMode == DERR) {
        EXPECT_EQ(status.GetStatusValue(), 6);
      }
      EXPECT_EQ(closed.GetDescription(), status.GetDescription()) << c.name;
      // A failed merge leaves its output without a trailer.
      KRecordStore::ReadSequential reader(less, Record::CRC_INPUT_REQUIRED);
      KStatus read = reader.Open(out, nullptr);
      boost::shared_ptr<const Record> record;
      // If the open has already failed the loop is skipped and that status is the one examined. A
      // clean end would leave a success in read, which the check on the description rejects.
      while (read.GetSuccess()) {
        read = reader.Read(&record);
        if (!record) break;
      }
      // "EOF reading " is 12 characters long, the blank at the end included; what follows it is
      // left open.
      EXPECT_EQ(read.GetDescription().substr(0, 12), "EOF reading ") << c.name;
    }
  }
}

TEST(RecordStoreMerge, OpenFailuresAndHeaders) {
  rstest::TempDir dir;
  const std::string a = WriteInput(dir, "a.txt", {"a=0"});
  const std::string b = WriteInput(dir, "b.txt", {"b=1"});
  const std::string missing = dir.File("missing.txt");
  KManifest::PathLess less;

  {
    ReadMerge reader(less, ReadMerge::DUPLICATE_LAST_WINS, ReadMultiBase::ERROR_ANY_INPUT);
    // The missing file stands in the middle, so one header shows both that a was opened before the
    // failure and that the reader stopped there.
    const std::vector<std::string> paths = {a, missing, b};
    KeyValueMapVector headers;
    KStatus status = reader.Open<KRecordStore::ReadSequential>(paths.begin(), paths.end(), &headers);
    EXPECT_EQ(status.GetDescription(),
              "Open reader " + missing + ": Failed to open " + missing + ": No such file or directory");
    EXPECT_EQ(status.GetStatusValue(), 5);
    EXPECT_EQ(headers.size(), 1u);  // b was not opened
    // A reader whose Open failed also reports failure from Close.
    EXPECT_TRUE(reader.Close().GetSuccess() == false);
  }
  {
    Merge merge(less, ReadMerge::DUPLICATE_LAST_WINS, ReadMultiBase::ERROR_ANY_INPUT);
    // Both inputs are good here, so the missing directory makes the writer the part that fails.
    const std::string bad = dir.File("no/dir/out.txt");
    KStatus status = merge.Open(bad, {a, b}, Merge::HeaderMergeFunction());
    EXPECT_EQ(status.GetDescription(),
              "Open writer " + bad + ": Failed to open " + bad + ": No such file or directory");
    EXPECT_FALSE(merge.Close().GetSuccess());
  }
  {
    // The header-merge function sees the inputs' header values in input order.
    Merge merge(less, ReadMerge::DUPLICATE_LAST_WINS, ReadMultiBase::ERROR_ANY_INPUT);
    const std::string out = dir.File("out.txt");
    std::vector<std::string> seen;
    // Runs inside Open, which is why seen can be checked as soon as Open returns. Each input came
    // from WriteInput, so at("name") finds its value.
    auto headerMerge = [&seen](const std::vector<std::string>& inputs, const KeyValueMapVector& headers,
                               KeyValueMap* merged) {
      EXPECT_EQ(inputs.size(), headers.size());
      for (const auto& header : headers) {
        std::string name;
        header->at("name")->Get(&name);
        seen.push_back(name);
      }
      merged->SetValue("merged", std::string("yes"));
      return KStatus::_Success();
    };
    // The inputs are given as b, a, against their key order, so that input order and key order
    // cannot be confused.
    ASSERT_TRUE(merge.Open(out, {b, a}, headerMerge).GetSuccess());
    EXPECT_EQ(seen, (std::vector<std::string>{"b.txt", "a.txt"}));
    EXPECT_FALSE(merge.GetResumeRecord());  // the last input has not ended yet
    ASSERT_TRUE(merge.MergeRest().GetSuccess());
    // b=1 is merged last, but a.txt is the last input, so its final record a=0 is the one to
    // resume from.
    EXPECT_EQ(Describe(merge.GetResumeRecord()), "a=0");
    ASSERT_TRUE(merge.Close().GetSuccess());
    KRecordStore::ReadSequential reader(less, Record::CRC_INPUT_REQUIRED);
    boost::shared_ptr<KeyValueMap> header;
    ASSERT_TRUE(reader.Open(out, &header).GetSuccess());
    // The inputs' "name" values do not reach the output by themselves: the header holds just what
    // the function put into merged.
    ASSERT_EQ(header->size(), 1u);
    EXPECT_EQ(header->begin()->first, "merged");
  }
  {
    // Without a function the output header carries no user values; a failing function fails the open.
    Merge merge(less, ReadMerge::DUPLICATE_LAST_WINS, ReadMultiBase::ERROR_ANY_INPUT);
    KStatus status = merge.Open(dir.File("out2.txt"), {a},
                                [](const std::vector<std::string>&, const KeyValueMapVector&, KeyValueMap*) {
                                  return KStatus(KStatus::kFailure, "no merge", EINVAL);
                                });
    // The function's own status comes back unchanged, without a prefix such as "Open writer".
    EXPECT_EQ(status.GetDescription(), "no merge");
    merge.Close();
  }
}
