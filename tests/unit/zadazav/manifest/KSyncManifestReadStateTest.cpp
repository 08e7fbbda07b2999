// The manifest read state: what it takes from the engine configuration,
// opening a manifest file and checking its header, and the header merge that
// starts a run or a resume.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/manifest/KSyncManifest.h"

namespace {

// A configuration initialised with `rawSlave` and the obsolete slave URLs
// (kept for the whole test program).
const KSyncConfig* ManifestTestConfig(const std::string& rawSlave, const std::vector<std::string>& obsoletes) {
  static std::vector<std::unique_ptr<KSyncConfig>> keep;
  std::vector<std::string> words = {"-m", "/master", "-s", "/slave", "--rawslave", rawSlave};
  for (const std::string& url : obsoletes) {
    words.push_back("--slave_obsolete");
    words.push_back(url);
  }
  keep.emplace_back(new KSyncConfig());
  KConfigResult result = testsupport::ConfigureEngine(*keep.back(), words);
  EXPECT_EQ(result.GetResultValue(), KConfigResult::kRun) << result.GetArgument() << ": " << result.GetReason();
  return keep.back().get();
}

// What the read state takes from the configuration: the raw slave URL and the
// credential-free URLs of the slaves named obsolete.
TEST(ManifestConfig, RawSlaveAndObsoleteSlavesWithoutCredentials) {
  const KSyncConfig* config = ManifestTestConfig(
      "https://dav.example/slave", {"https://user:secret@dav.example/old1", "https://dav.example/old2"});
  const KSyncManifest::ReadState::Slaves slaves = config->GetManifestSlaves();
  EXPECT_EQ(slaves.mRawSlaveURL, "https://dav.example/slave");
  EXPECT_EQ(slaves.mObsoletes,
            (std::set<std::string>{"https://dav.example/old1", "https://dav.example/old2"}));
}

using Header = KSyncManifest::Header;
using ReadState = KSyncManifest::ReadState;

const std::string kSlave = "https://dav.example/slave";
const std::string kOld = "https://dav.example/old";
const std::string kOther = "https://dav.example/other";

// The slaves of the table's runs, as the configuration gives them.
const ReadState::Slaves& Slaves() {
  static const ReadState::Slaves slaves = ManifestTestConfig(kSlave, {kOld})->GetManifestSlaves();
  return slaves;
}

// The header fields of one table row.
struct H {
  std::string slave;
  uint32_t generation, fatal, total, consecutive, hash;
  bool checkHash;
  uint32_t resumes;
  bool wasResume;
  std::string version = "6.0.1610";  // empty for a header made afresh

  Header Make() const {
    Header h(slave);
    h.SetSoftwareVersion(version);
    for (uint32_t i = 0; i < generation; ++i) h.IncrementGeneration();
    h.SetFatalCount(fatal);
    for (uint32_t i = 0; i < total; ++i) h.IncrementTotalSuccessCount();
    for (uint32_t i = 0; i < consecutive; ++i) h.IncrementConsecutiveSuccessCount();
    for (uint32_t i = 0; i < hash; ++i) h.IncrementTotalHashSuccessCount();
    h.SetWasCheckHash(checkHash);
    for (uint32_t i = 0; i < resumes; ++i) h.IncrementConsecutiveResumeCount();
    h.SetWasResume(wasResume);
    return h;
  }
};

std::string Show(const Header& header) {
  std::string out = "{";
  const boost::shared_ptr<KRecordStore::KeyValueMap> values = header.Marshal();
  for (const auto& entry : *values) {
    std::string text;
    entry.second->Get(&text);
    out += " " + entry.first + "=" + text;
  }
  return out + " }";
}

// How a state is made for a row.
enum Kind { UNKNOWN, ABSENT, PRESENT, UNREADABLE };

struct S {
  Kind kind;
  H header;
};

ReadState Make(const S& s, const std::string& path) {
  ReadState state(Slaves(), KManifest::PathLess());
  switch (s.kind) {
    case UNKNOWN:
      break;
    case ABSENT:
      state.DoesNotExist(path);
      break;
    case PRESENT:
      state.Unmarshal(path, *s.header.Make().Marshal());
      break;
    case UNREADABLE: {
      KRecordStore::KeyValueMap bad;
      bad.SetValue("header_generation", std::string("x"));
      state.Unmarshal(path, bad);
      break;
    }
  }
  return state;
}

TEST(ManifestReadState, MergeCases) {
  const H none{};
  const H fresh{kSlave, 0, 0, 0, 0, 0, false, 0, false, ""};
  const H current{kSlave, 9, 2, 8, 6, 3, true, 2, false};
  const H resumed{kSlave, 9, 2, 8, 6, 3, true, 2, true};
  const H unfinished{kSlave, 10, 4, 5, 3, 2, true, 1, false};
  const H unfinishedPlain{kSlave, 10, 0, 0, 3, 2, false, 0, false};

  struct Row {
    const char* what;
    S first, second;
    ReadState::Merge kind;
    bool empty;
    H result;
  } rows[] = {
      {"existence of the current manifest unknown", {UNKNOWN, none}, {ABSENT, none}, ReadState::MERGE_NEXT_RUN,
       true, none},
      {"existence of the new manifest unknown", {PRESENT, current}, {UNKNOWN, none}, ReadState::MERGE_NEXT_RUN,
       true, none},
      {"neither exists", {ABSENT, none}, {ABSENT, none}, ReadState::MERGE_NEXT_RUN, false, fresh},
      {"only the new one, which checked hashes", {ABSENT, none}, {PRESENT, unfinished},
       ReadState::MERGE_NEXT_RUN, false, {kSlave, 10, 5, 4, 0, 1, false, 0, false}},
      {"only the new one, counts at 0, no hash check", {ABSENT, none}, {PRESENT, unfinishedPlain},
       ReadState::MERGE_NEXT_RUN, false, {kSlave, 10, 1, 0, 0, 2, false, 0, false}},
      {"both readable", {PRESENT, current}, {PRESENT, unfinished}, ReadState::MERGE_NEXT_RUN, false,
       {kSlave, 9, 5, 8, 0, 3, false, 0, false}},
      {"only the current one, not resumed: fatal and resume counts reset", {PRESENT, current}, {ABSENT, none},
       ReadState::MERGE_NEXT_RUN, false, {kSlave, 9, 0, 8, 6, 3, false, 0, false}},
      {"only the current one, resumed: counts kept, flag cleared", {PRESENT, resumed}, {ABSENT, none},
       ReadState::MERGE_NEXT_RUN, false, {kSlave, 9, 2, 8, 6, 3, false, 2, false}},
      {"current of another slave", {PRESENT, {kOther, 9, 2, 8, 6, 3, true, 2, false}}, {ABSENT, none},
       ReadState::MERGE_NEXT_RUN, false, fresh},
      {"current of another slave, new present", {PRESENT, {kOther, 9, 2, 8, 6, 3, true, 2, false}},
       {PRESENT, unfinished}, ReadState::MERGE_NEXT_RUN, false, {kSlave, 0, 5, 0, 0, 0, false, 0, false, ""}},
      {"current of an obsolete slave migrates", {PRESENT, {kOld, 9, 2, 8, 6, 3, true, 2, false}}, {ABSENT, none},
       ReadState::MERGE_NEXT_RUN, false, {kSlave, 9, 0, 8, 6, 3, false, 0, false}},
      {"current unreadable, new absent", {UNREADABLE, none}, {ABSENT, none}, ReadState::MERGE_NEXT_RUN, false,
       fresh},
      {"current unreadable, new readable", {UNREADABLE, none}, {PRESENT, unfinished}, ReadState::MERGE_NEXT_RUN,
       false, {kSlave, 10, 5, 4, 0, 1, false, 0, false}},
      {"both unreadable", {UNREADABLE, none}, {UNREADABLE, none}, ReadState::MERGE_NEXT_RUN, false,
       {kSlave, 0, 1, 0, 0, 0, false, 0, false, ""}},
      {"resume merge of both", {PRESENT, current}, {PRESENT, unfinished}, ReadState::MERGE_RESUME, false,
       {kSlave, 9, 5, 8, 0, 3, false, 3, true}},
      {"resume merge keeps the fatal count of a resumed current", {PRESENT, resumed}, {ABSENT, none},
       ReadState::MERGE_RESUME, false, {kSlave, 9, 2, 8, 6, 3, false, 3, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ReadState first = Make(row.first, "/m/x_current.txt");
    const ReadState second = Make(row.second, "/m/x_new.txt");
    const boost::shared_ptr<Header> before = first.GetHeader();
    const Header beforeCopy = before ? *before : Header();

    boost::shared_ptr<Header> merged = ReadState::_Merge(kSlave, first, second, row.kind);
    if (row.empty) {
      EXPECT_FALSE(merged);
      continue;
    }
    ASSERT_TRUE(merged);
    const Header expected = row.result.Make();
    EXPECT_TRUE(*merged == expected) << "got " << Show(*merged) << "\nwant " << Show(expected);
    if (before) {
      EXPECT_TRUE(*before == beforeCopy) << "the merge must not change its input";
    }

    // The list form gives the same.
    boost::shared_ptr<Header> listed = ReadState::_Merge(kSlave, std::vector<ReadState>{first, second}, row.kind);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(*listed == *merged);
  }
}

TEST(ManifestReadStateDeathTest, ListMustHoldTwoStates) {
  std::vector<ReadState> three(3, ReadState(Slaves(), KManifest::PathLess()));
  EXPECT_DEATH(ReadState::_Merge(kSlave, three, ReadState::MERGE_NEXT_RUN), "states.size\\(\\) == 2");
}

class ManifestReadStateFiles : public ::testing::Test {
 protected:
  // A manifest with `header` and the records `keys` ("a" and "b" unless given).
  std::string WriteManifest(const std::string& name, const KRecordStore::KeyValueMap& header,
                            const std::vector<std::string>& keys = {"a", "b"}) {
    const std::string path = mDir + "/" + name;
    KRecordStore::WriteSequential writer(KManifest::PathLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
    EXPECT_TRUE(writer.Open(path, &header).GetSuccess());
    for (const std::string& key : keys) {
      boost::shared_ptr<KRecordStore::Record> record = boost::make_shared<KRecordStore::Record>(key);
      record->SetValue("type", std::string("file"));
      EXPECT_TRUE(writer.Write(record).GetSuccess());
    }
    KSyncManifest::Trailer trailer;
    EXPECT_TRUE(writer.Close(trailer.Marshal().get()).GetSuccess());
    return path;
  }

  testsupport::ScratchDir mScratch{"readstatetest"};
  std::string mDir = mScratch.Path();
};

TEST_F(ManifestReadStateFiles, OpenIfExists) {
  ReadState state(Slaves(), KManifest::PathLess());
  EXPECT_EQ(state.GetExists(), -1);

  // Absent.
  EXPECT_TRUE(state.OpenIfExists(mDir + "/x_current.txt").GetSuccess());
  EXPECT_EQ(state.GetExists(), 0);
  EXPECT_FALSE(state.GetHeader());
  EXPECT_FALSE(state.GetReader());

  // Present and ours: header read, reader on the first record.
  Header written(kSlave);
  written.IncrementGeneration();
  const std::string good = WriteManifest("good.txt", *written.Marshal());
  ASSERT_TRUE(state.OpenIfExists(good).GetSuccess()) << state.GetStatus().GetDescription();
  EXPECT_EQ(state.GetExists(), 1);
  ASSERT_TRUE(state.GetHeader());
  EXPECT_EQ(state.GetHeader()->GetGeneration(), 1u);
  ASSERT_TRUE(state.GetReader());
  boost::shared_ptr<const KRecordStore::Record> record;
  ASSERT_TRUE(state.GetReader()->Read(&record).GetSuccess());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetPrimaryKey(), "a");
  state.Close();
  EXPECT_FALSE(state.GetReader());
  EXPECT_TRUE(state.GetHeader()) << "closing keeps the header";
  EXPECT_EQ(state.GetExists(), 1);

  // A copy shares header and reader.
  ASSERT_TRUE(state.OpenIfExists(good).GetSuccess());
  ReadState copy = state;
  EXPECT_EQ(copy.GetReader(), state.GetReader());
  EXPECT_EQ(copy.GetHeader(), state.GetHeader());

  // A manifest without a canonical slave adopts ours; an obsolete one migrates.
  ASSERT_TRUE(state.OpenIfExists(WriteManifest("blank.txt", KRecordStore::KeyValueMap())).GetSuccess());
  EXPECT_EQ(state.GetHeader()->GetCanonicalSlave(), kSlave);
  ASSERT_TRUE(state.OpenIfExists(WriteManifest("old.txt", *Header(kOld).Marshal())).GetSuccess());
  EXPECT_EQ(state.GetHeader()->GetCanonicalSlave(), kSlave);
}

// The state's reader refuses a key that is not a canonical path and a path
// met twice: the run then treats the manifest as damaged.
TEST_F(ManifestReadStateFiles, ReaderRefusesDamagedKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string error;  // after the path
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {{"a", "a", "b"}, " had a twice", {"a"}},
      {{"a//b", "a"}, "primary key invalid: \"a//b\" is not a canonical relative path: empty component", {}},
      {{"../x"}, "primary key invalid: \"../x\" is not a canonical relative path: component ..", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    ReadState state(Slaves(), KManifest::PathLess());
    const std::string path = WriteManifest("keys" + std::to_string(n++) + ".txt", *Header(kSlave).Marshal(), c.keys);
    ASSERT_TRUE(state.OpenIfExists(path).GetSuccess()) << state.GetStatus().GetDescription();
    std::vector<std::string> read;
    KStatus status = KStatus::_Success();
    for (;;) {
      boost::shared_ptr<const KRecordStore::Record> record;
      status = state.GetReader()->Read(&record);
      if (!status.GetSuccess() || !record) break;
      read.push_back(record->GetPrimaryKey());
    }
    EXPECT_FALSE(status.GetSuccess()) << c.error;
    const std::string description = status.GetDescription();
    EXPECT_EQ(description, c.error[0] == ' ' ? path + c.error : c.error);
    EXPECT_EQ(read, c.read) << c.error;
    state.Close();
  }
}

TEST_F(ManifestReadStateFiles, OpenFailures) {
  ReadState state(Slaves(), KManifest::PathLess());

  // Another slave's manifest: failure, header kept, no reader.
  const std::string other = WriteManifest("other.txt", *Header(kOther).Marshal());
  KStatus status = state.OpenIfExists(other);
  EXPECT_EQ(status.GetStatusValue(), KStatus::kInvalid);
  EXPECT_EQ(status.GetDescription(), other + ": slave " + kSlave + " not " + kOther + " from manifest");
  EXPECT_EQ(state.GetExists(), 1);
  ASSERT_TRUE(state.GetHeader());
  EXPECT_EQ(state.GetHeader()->GetCanonicalSlave(), kOther);
  EXPECT_FALSE(state.GetReader());

  // A header value that does not parse: no header, no reader.
  KRecordStore::KeyValueMap bad;
  bad.SetValue("header_check_hash", std::string("yes"));
  const std::string badPath = WriteManifest("bad.txt", bad);
  status = state.OpenIfExists(badPath);
  EXPECT_EQ(status.GetDescription(), badPath + ": unmarshal header: Failed to parse yes");
  EXPECT_EQ(state.GetExists(), 1);
  EXPECT_FALSE(state.GetHeader());
  EXPECT_FALSE(state.GetReader());

  // Not a record store at all.
  const std::string garbage = mDir + "/garbage.txt";
  std::ofstream(garbage) << "not a manifest\n";
  status = state.OpenIfExists(garbage);
  EXPECT_FALSE(status.GetSuccess());
  EXPECT_EQ(status.GetDescription().rfind(garbage + ": ", 0), 0u) << status.GetDescription();
  EXPECT_EQ(state.GetExists(), 1);
  EXPECT_FALSE(state.GetHeader());
  EXPECT_FALSE(state.GetReader());

  // Existence that cannot be determined.
  const std::string loop = mDir + "/loop";
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  status = state.OpenIfExists(loop);
  EXPECT_EQ(status.GetStatusValue(), KStatus::kFailure);
  EXPECT_EQ(status.GetDescription(), loop + " exists ");
  EXPECT_EQ(status.GetErrno(), ELOOP);
  EXPECT_EQ(state.GetExists(), -1);
  EXPECT_FALSE(state.GetHeader());

  // Marking a file absent clears it all.
  state.DoesNotExist(other);
  EXPECT_EQ(state.GetExists(), 0);
  EXPECT_TRUE(state.GetStatus().GetSuccess());
  EXPECT_FALSE(state.GetHeader());
  EXPECT_EQ(state.GetPath(), other);
}

}  // namespace
