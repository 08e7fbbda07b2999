// Writer and sequential reader: file layout, the worked example, every
// check the reader makes of a file, and new files that never follow or empty
// what already bears their name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestPaths.h"
#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "unit/KManifest/RecordStoreTestUtil.h"

using KRecordStore::KeyValueMap;
using KRecordStore::ReadSequential;
using KRecordStore::Record;
using KRecordStore::WriteSequential;

namespace {

const std::string kGolden = std::string(TOVRI_SOURCE_DIR) + "/tests/data/KManifest/worked_example.txt";

// Lines of a store from their field texts (without CRC field; a leading '!'
// writes the line without one); the trailer's digest field, when present, is
// filled with the digest of the lines before it.
std::string MakeStore(const std::vector<std::string>& bodies, bool finalNewline = true) {
  KRecordStore::FileDigest digest;
  std::string out;
  for (std::string body : bodies) {
    Record::CRCOutputMode crc = Record::CRC_OUTPUT_ENABLED;
    if (!body.empty() && body[0] == '!') {
      crc = Record::CRC_OUTPUT_DISABLED;
      body.erase(0, 1);
    }
    Record record;
    EXPECT_TRUE(record.Parse(body, Record::CRC_INPUT_OPTIONAL).GetSuccess()) << body;
    const std::string& zero = KRecordStore::_fileSha1HashKey;
    digest.Update(record.GetEncoded(Record::MODE_FILE_HASH, crc, zero));
    if (record.GetValue(zero)) record.SetValue(zero, digest.FinalHex());
    out += record.GetEncoded(Record::MODE_NORMAL, crc) + "\n";
  }
  if (!finalNewline && !out.empty()) out.pop_back();
  return out;
}

const std::string kHeader = "=header,_internal_type=header,_internal_version=1";
const std::string kTrailer =
    "=trailer,_internal_type=trailer,_internal_file_sha1_hash=" + KRecordStore::_sha1HashZeroes;

struct ReadResult {
  KStatus openStatus = KStatus::_Success();
  KStatus status = KStatus::_Success();
  std::vector<std::string> keys;
};

// Replaces line `index` of a store by `line` with a correct CRC of its own.
std::string ReplaceLine(std::string content, int index, const std::string& body) {
  Record record;
  EXPECT_TRUE(record.Parse(body, Record::CRC_INPUT_OPTIONAL).GetSuccess()) << body;
  size_t begin = 0;
  for (int i = 0; i < index; ++i) begin = content.find('\n', begin) + 1;
  const size_t end = content.find('\n', begin);
  return content.replace(begin, end - begin,
                         record.GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED));
}

// `text` with its '@' (if any) standing for `path`.
std::string AtPath(std::string text, const std::string& path) {
  const size_t at = text.find('@');
  if (at != std::string::npos) text.replace(at, 1, path);
  return text;
}

// Reads the payload keys through Read, or with `views` through ReadView.
ReadResult ReadAll(const std::string& path, Record::CRCInputMode mode, bool uniqueKeys = false,
                   bool views = false) {
  ReadResult result;
  ReadSequential reader(KManifest::PathLess(), mode);
  reader.SetUniqueKeys(uniqueKeys);
  result.openStatus = reader.Open(path, nullptr);
  result.status = result.openStatus;
  KRecordStore::RecordView view;
  while (result.status.GetSuccess()) {
    if (views) {
      result.status = reader.ReadView(&view);
      if (!view.GetValid()) break;
      result.keys.emplace_back(view.GetPrimaryKey());
      continue;
    }
    boost::shared_ptr<const Record> record;
    result.status = reader.Read(&record);
    if (!record) break;
    result.keys.push_back(record->GetPrimaryKey());
  }
  EXPECT_TRUE(reader.Close().GetSuccess());
  return result;
}

// The key of record i of WriteNumbered's files: a hundred files a folder.
std::string NumberedKey(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "dir%03d/file%05d", i / 100, i);
  return key;
}

// A manifest-ordered file of `count` records, each with a 40-character hash.
void WriteNumbered(const std::string& path, int count) {
  WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(writer.Write(rstest::MakeRecord(NumberedKey(i), "hash", std::string(40, 'c'))).GetSuccess());
  ASSERT_TRUE(writer.Close(nullptr).GetSuccess());
}

}  // namespace

TEST(RecordStoreFile, WorkedExampleByteForByte) {
  rstest::TempDir dir;
  const std::string path = dir.File("example.txt");
  WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
  boost::shared_ptr<Record> record = boost::make_shared<Record>("docs/report.txt");
  record->SetValue("st_size", int64_t(12));
  ASSERT_TRUE(writer.Write(record).GetSuccess());
  EXPECT_EQ(writer.GetPath(), path);
  ASSERT_TRUE(writer.Close().GetSuccess());
  EXPECT_EQ(rstest::ReadFile(path), rstest::ReadFile(kGolden));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
  boost::shared_ptr<KeyValueMap> header;
  ASSERT_TRUE(reader.Open(kGolden, &header).GetSuccess());
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->empty());
  boost::shared_ptr<const Record> got;
  ASSERT_TRUE(reader.Read(&got).GetSuccess());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetPrimaryKey(), "docs/report.txt");
  int64_t size = 0;
  ASSERT_TRUE(got->GetValue("st_size")->Get(&size).GetSuccess());
  EXPECT_EQ(size, 12);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(reader.Read(&got).GetSuccess());
    EXPECT_FALSE(got);
  }
  boost::shared_ptr<KeyValueMap> trailer;
  ASSERT_TRUE(reader.Close(&trailer).GetSuccess());
  ASSERT_TRUE(trailer);
  EXPECT_TRUE(trailer->empty());
}

TEST(RecordStoreFile, HeaderTrailerValuesAndEqualKeys) {
  rstest::TempDir dir;
  const std::string path = dir.File("values.txt");
  WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  KeyValueMap headerValues, trailerValues;
  headerValues.SetValue("Apple", std::string("1"));
  headerValues.SetValue("zeta", std::string("a,b"));
  trailerValues.SetValue("count", uint64_t(2));
  ASSERT_TRUE(writer.Open(path, &headerValues).GetSuccess());
  ASSERT_TRUE(writer.Write(rstest::MakeRecord("a/b", "v", "first")).GetSuccess());
  ASSERT_TRUE(writer.Write(rstest::MakeRecord("a/b", "v", "second")).GetSuccess());
  ASSERT_TRUE(writer.Write(rstest::MakeRecord("a", "", "")).GetSuccess());
  ASSERT_TRUE(writer.Close(&trailerValues).GetSuccess());

  const std::string content = rstest::ReadFile(path);
  const std::string headerStart =
      "=header,Apple=1,_internal_type=header,_internal_version=1,zeta=a&#44;b,_internal_record_crc=";
  EXPECT_EQ(content.substr(0, headerStart.length()), headerStart);
  EXPECT_NE(content.find("\n=trailer,_internal_file_sha1_hash="), std::string::npos);
  EXPECT_NE(content.find(",_internal_type=trailer,count=2,_internal_record_crc="), std::string::npos);

  ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
  boost::shared_ptr<KeyValueMap> header;
  ASSERT_TRUE(reader.Open(path, &header).GetSuccess());
  EXPECT_TRUE(*header == headerValues);
  std::vector<std::string> values;
  boost::shared_ptr<const Record> record;
  while (reader.Read(&record).GetSuccess() && record) {
    std::string v;
    if (record->GetValue("v")) record->GetValue("v")->Get(&v);
    values.push_back(record->GetPrimaryKey() + ":" + v);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"a/b:first", "a/b:second", "a:"}));
  boost::shared_ptr<KeyValueMap> trailer;
  reader.Close(&trailer);
  EXPECT_TRUE(*trailer == trailerValues);
}

TEST(RecordStoreFile, EmptyStoreAndNoCRC) {
  rstest::TempDir dir;
  for (auto crcMode : {Record::CRC_OUTPUT_ENABLED, Record::CRC_OUTPUT_DISABLED}) {
    const std::string path = dir.File("empty.txt");
    WriteSequential writer(KManifest::PathLess(), crcMode);
    ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess());
    ASSERT_TRUE(writer.Close().GetSuccess());
    const std::string content = rstest::ReadFile(path);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
    EXPECT_EQ(content.find("_internal_record_crc") == std::string::npos,
              crcMode == Record::CRC_OUTPUT_DISABLED);
    ReadResult result = ReadAll(path, Record::CRC_INPUT_OPTIONAL);
    EXPECT_TRUE(result.status.GetSuccess()) << result.status.GetDescription();
    EXPECT_TRUE(result.keys.empty());
    EXPECT_EQ(ReadAll(path, Record::CRC_INPUT_REQUIRED).status.GetSuccess(),
              crcMode == Record::CRC_OUTPUT_ENABLED);
  }
}

TEST(RecordStoreFile, ReaderChecks) {
  rstest::TempDir dir;
  const std::string golden = rstest::ReadFile(kGolden);
  std::string changedCRC = golden;  // st_size=12 -> 13, CRC left as it was
  changedCRC.replace(changedCRC.find("st_size=12"), 10, "st_size=13");
  const std::string recomputedCRC = ReplaceLine(golden, 1, "=docs/report.txt,st_size=13");
  const std::string upperDigest =
      ReplaceLine(golden, 2,
                  "=trailer,_internal_file_sha1_hash=221848C55D2376647E96D38224C44D4D093A2D0F,"
                  "_internal_type=trailer");
  const std::string withoutCRC = MakeStore({kHeader, "!=a", kTrailer});
  const std::string P = "@";  // stands for the file's path in the expectations
  const std::string digestMismatch =
      " had sha1 mismatch 221848c55d2376647e96d38224c44d4d093a2d0f not ";
  struct Case {
    const char* name;
    std::string content;
    Record::CRCInputMode mode;
    std::string error;  // empty: reads to the end; else the start of the description
    int value;
    std::vector<std::string> keys;  // records handed out
  };
  const std::vector<Case> cases = {
      {"recomputed CRC", recomputedCRC, Record::CRC_INPUT_REQUIRED, P + digestMismatch, 3, {"docs/report.txt"}},
      {"bad CRC required", changedCRC, Record::CRC_INPUT_REQUIRED, "Record CRC mismatch", 3, {}},
      {"bad CRC optional", changedCRC, Record::CRC_INPUT_OPTIONAL, "Record CRC mismatch", 3, {}},
      {"bad CRC ignored", changedCRC, Record::CRC_INPUT_IGNORED, P + digestMismatch, 3, {"docs/report.txt"}},
      {"upper-case digest", upperDigest, Record::CRC_INPUT_REQUIRED,
       P + " had sha1 mismatch 221848C55D2376647E96D38224C44D4D093A2D0F not "
           "221848c55d2376647e96d38224c44d4d093a2d0f",
       3, {"docs/report.txt"}},
      {"empty file", "", Record::CRC_INPUT_REQUIRED, "EOF reading " + P + " without trailer: Success", 3, {}},
      {"header and trailer", MakeStore({kHeader, kTrailer}), Record::CRC_INPUT_REQUIRED, "", 0, {}},
      {"no version", MakeStore({"=header,_internal_type=header", "=a", kTrailer}), Record::CRC_INPUT_REQUIRED, "", 0, {"a"}},
      {"version 2", MakeStore({"=header,_internal_type=header,_internal_version=2", kTrailer}),
       Record::CRC_INPUT_REQUIRED, P + " is version 2 but only 1 is supported", 3, {}},
      {"version 01", MakeStore({"=header,_internal_type=header,_internal_version=01", kTrailer}),
       Record::CRC_INPUT_REQUIRED, P + " is version 01 but only 1 is supported", 3, {}},
      {"no digest", MakeStore({kHeader, "=a", "=trailer,_internal_type=trailer"}), Record::CRC_INPUT_REQUIRED, "", 0, {"a"}},
      {"no final line feed", MakeStore({kHeader, "=a", kTrailer}, false), Record::CRC_INPUT_REQUIRED,
       "EOF reading " + P + " without trailer: Success", 3, {"a"}},
      {"empty line after trailer", MakeStore({kHeader, kTrailer}) + "\n", Record::CRC_INPUT_REQUIRED,
       P + " has data after trailer", 3, {}},
      {"unknown internal record", MakeStore({kHeader, "=x,_internal_type=other", "=a", kTrailer}),
       Record::CRC_INPUT_REQUIRED, "", 0, {"a"}},
      {"unknown internal record removed",
       [&] {
         std::string s = MakeStore({kHeader, "=x,_internal_type=other", "=a", kTrailer});
         const size_t b = s.find('\n') + 1;
         return s.erase(b, s.find('\n', b) + 1 - b);
       }(),
       Record::CRC_INPUT_REQUIRED, P + " had sha1 mismatch ", 3, {"a"}},
      {"unreadable type", MakeStore({kHeader, "=x,_internal_type=a&b", kTrailer}), Record::CRC_INPUT_REQUIRED,
       "Bad escape in \"a&b\"", 2, {}},
      {"equal keys", MakeStore({kHeader, "=a,v=1", "=a,v=2", kTrailer}), Record::CRC_INPUT_REQUIRED, "", 0, {"a", "a"}},
      {"out of order", MakeStore({kHeader, "=b", "=a", "=c", kTrailer}), Record::CRC_INPUT_REQUIRED,
       P + " had b before a", 3, {"b"}},
      {"absolute key", MakeStore({kHeader, "=a", "=/b", kTrailer}), Record::CRC_INPUT_REQUIRED,
       "primary key invalid: \"/b\" is not a relative path", 2, {"a"}},
      {"directory before child", MakeStore({kHeader, "=d", "=d/f", kTrailer}), Record::CRC_INPUT_REQUIRED,
       P + " had d before d/f", 3, {"d"}},
      {"payload first", MakeStore({"=a", kHeader, kTrailer}), Record::CRC_INPUT_REQUIRED,
       P + " did not start with header", 3, {}},
      {"trailer first", MakeStore({kTrailer}), Record::CRC_INPUT_REQUIRED, P + " did not start with header", 3, {}},
      {"second header", MakeStore({kHeader, "=a", kHeader, kTrailer}), Record::CRC_INPUT_REQUIRED,
       P + " had second header", 3, {"a"}},
      {"line without CRC, required", withoutCRC, Record::CRC_INPUT_REQUIRED, "Record missing CRC", 3, {}},
      {"line without CRC, optional", withoutCRC, Record::CRC_INPUT_OPTIONAL, "", 0, {"a"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("case.txt");
    rstest::WriteFile(path, c.content);
    for (bool views : {false, true}) {
      ReadResult result = ReadAll(path, c.mode, false, views);
      const std::string expected = AtPath(c.error, path);
      if (c.error.empty()) {
        EXPECT_TRUE(result.status.GetSuccess()) << c.name << " views " << views << ": " << result.status.GetDescription();
      } else {
        EXPECT_FALSE(result.status.GetSuccess()) << c.name << " views " << views;
        EXPECT_EQ(result.status.GetDescription().substr(0, expected.length()), expected) << c.name << " views " << views;
        EXPECT_EQ(result.status.GetStatusValue(), c.value) << c.name << " views " << views;
      }
      EXPECT_EQ(result.keys, c.keys) << c.name << " views " << views;
    }
  }
}

// Keys of manifests, written by the writer with valid CRCs and digest: only
// canonical relative paths pass the path order's key check, and with unique
// keys asked for, a key met twice is refused as well (records and views alike).
TEST(RecordStoreFile, ManifestKeysCanonicalAndUnique) {
  rstest::TempDir dir;
  const std::string P = "@";
  struct Case {
    const char* name;
    std::vector<std::string> written;
    bool unique;
    std::string error;  // empty: reads to the end with success; else the whole description
    std::vector<std::string> keys;  // records handed out
  };
  const std::vector<Case> cases = {
      {"canonical tree", {"a/a", "a/b", "a"}, true, "", {"a/a", "a/b", "a"}},
      {"canonical tree with the root", {"a/a", "a", "b", ""}, true, "", {"a/a", "a", "b", ""}},
      {"doubled and trailing slashes", {"a//b", "a/", "a/a", "a"}, true,
       "primary key invalid: \"a//b\" is not a canonical relative path: empty component", {}},
      {"trailing slash", {"0", "a/"}, true,
       "primary key invalid: \"a/\" is not a canonical relative path: ends in /", {"0"}},
      {"dot-dot components", {"../../etc/passwd"}, true,
       "primary key invalid: \"../../etc/passwd\" is not a canonical relative path: component ..", {}},
      {"dot component", {"a/./b"}, true,
       "primary key invalid: \"a/./b\" is not a canonical relative path: component .", {}},
      {"lone dot", {"."}, true, "primary key invalid: \".\" is not a canonical relative path: component .", {}},
      {"NUL byte", {std::string("a\0b", 3)}, true,
       "primary key invalid: \"a\\0b\" is not a canonical relative path: NUL byte", {}},
      {"dots inside names", {"..a/b..", "..a", ".b"}, true, "", {"..a/b..", "..a", ".b"}},
      {"one path twice", {"a/a", "a/a", "a"}, true, P + " had a/a twice", {"a/a"}},
      {"equal keys allowed", {"a/a", "a/a", "a"}, false, "", {"a/a", "a/a", "a"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("manifest.txt");
    {
      WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
      ASSERT_TRUE(writer.Open(path, nullptr).GetSuccess()) << c.name;
      for (const std::string& key : c.written) ASSERT_TRUE(writer.Write(rstest::MakeRecord(key, "v", "1")).GetSuccess());
      ASSERT_TRUE(writer.Close(nullptr).GetSuccess()) << c.name;
    }
    for (bool views : {false, true}) {
      const ReadResult result = ReadAll(path, Record::CRC_INPUT_OPTIONAL, c.unique, views);
      EXPECT_EQ(result.status.GetDescription(),
                c.error.empty() ? KStatus::_Success().GetDescription() : AtPath(c.error, path))
          << c.name << " views " << views;
      EXPECT_EQ(result.status.GetSuccess(), c.error.empty()) << c.name << " views " << views;
      EXPECT_EQ(result.keys, c.keys) << c.name << " views " << views;
    }
  }
}

// The key order is checked against the key read before, also when that key
// was read from a read buffer that has since been refilled: a misplaced key
// on the line that straddles a buffer's end, or just before or after it, is
// refused with the same text, naming the earlier key exactly, through Read
// and through ReadView.
TEST(RecordStoreFile, OrderCheckedAcrossReadBuffers) {
  rstest::TempDir dir;
  const std::string path = dir.File("long.txt");
  const int kCount = 3000;  // about 200 KiB: several read buffers
  ASSERT_NO_FATAL_FAILURE(WriteNumbered(path, kCount));
  const std::string good = rstest::ReadFile(path);
  // The payload record whose line holds the file's byte 65536 (line i + 1 of the file is record i).
  int straddling = -1;
  for (size_t at = 0, line = 0; at < good.size(); at = good.find('\n', at) + 1, ++line)
    if (good.find('\n', at) >= 65536) {
      straddling = static_cast<int>(line) - 1;
      break;
    }
  ASSERT_GT(straddling, 2);
  for (int bad : {straddling - 1, straddling, straddling + 1, straddling + 2}) {
    struct Case {
      std::string replacement;  // record `bad`'s new key
      bool unique;
      std::string error;
    };
    const std::vector<Case> cases = {
        {NumberedKey(bad - 2), false, path + " had " + NumberedKey(bad - 1) + " before " + NumberedKey(bad - 2)},
        {NumberedKey(bad - 1), true, path + " had " + NumberedKey(bad - 1) + " twice"},
    };
    for (const Case& c : cases) {
      rstest::WriteFile(path, ReplaceLine(good, bad + 1, "=" + c.replacement + ",hash=" + std::string(40, 'c')));
      for (bool views : {false, true}) {
        const ReadResult result = ReadAll(path, Record::CRC_INPUT_REQUIRED, c.unique, views);
        EXPECT_EQ(result.status.GetDescription(), c.error) << bad << " views " << views;
        ASSERT_EQ(result.keys.size(), static_cast<size_t>(bad)) << bad << " views " << views;
        EXPECT_EQ(result.keys.back(), NumberedKey(bad - 1));
      }
    }
  }
  // Unchanged, the file reads to its end either way.
  rstest::WriteFile(path, good);
  for (bool views : {false, true}) {
    const ReadResult result = ReadAll(path, Record::CRC_INPUT_REQUIRED, true, views);
    EXPECT_TRUE(result.status.GetSuccess()) << result.status.GetDescription();
    EXPECT_EQ(result.keys.size(), static_cast<size_t>(kCount));
  }
}

// A file large enough for the digest to be compressed on its helper thread,
// read by three threads in turns that a lock of the test's hands on (as a
// sync session hands on its manifest reader), with the reader's own lock
// left out: every record in order, Read and ReadView mixed, and the
// digest checked at the trailer. With the trailer's digest changed (its
// line still correct), the same read ends in the mismatch.
TEST(RecordStoreFile, SerialisedReadsFromSeveralThreads) {
  rstest::TempDir dir;
  const std::string path = dir.File("large.txt");
  const int kCount = 20000;  // about 1.4 MiB of hash forms
  ASSERT_NO_FATAL_FAILURE(WriteNumbered(path, kCount));
  const std::string good = rstest::ReadFile(path);
  const size_t trailerAt = good.rfind('\n', good.size() - 2) + 1;
  std::string trailer = good.substr(trailerAt, good.size() - 1 - trailerAt);
  const std::string digestKey = KRecordStore::_fileSha1HashKey + "=";
  const size_t digestAt = trailer.find(digestKey) + digestKey.size();
  trailer.replace(digestAt, 40, std::string(40, '0'));
  trailer.erase(trailer.rfind(',' + KRecordStore::_recordCRCKey));
  const std::string badDigest = ReplaceLine(good, kCount + 1, trailer);

  for (bool damaged : {false, true}) {
    rstest::WriteFile(path, damaged ? badDigest : good);
    ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
    reader.SetCallsSerialised(true);
    ASSERT_TRUE(reader.Open(path, nullptr).GetSuccess());
    std::mutex turns;
    std::vector<std::string> keys;
    KStatus status = KStatus::_Success();
    bool ended = false;
    auto readSome = [&](int which) {
      for (;;) {
        std::lock_guard<std::mutex> lock(turns);
        if (ended) return;
        for (int n = 0; n < 97 && !ended; ++n) {
          if ((n + which) % 3) {
            KRecordStore::RecordView view;
            status = reader.ReadView(&view);
            if (status.GetSuccess() && view.GetValid())
              keys.emplace_back(view.GetPrimaryKey());
            else
              ended = true;
          } else {
            boost::shared_ptr<const Record> record;
            status = reader.Read(&record);
            if (status.GetSuccess() && record)
              keys.push_back(record->GetPrimaryKey());
            else
              ended = true;
          }
        }
      }
    };
    std::vector<std::thread> threads;
    for (int which = 0; which < 3; ++which) threads.emplace_back(readSome, which);
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(reader.Close().GetSuccess());
    ASSERT_EQ(keys.size(), static_cast<size_t>(kCount)) << damaged;
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(keys[i], NumberedKey(i)) << i;
    if (damaged)
      EXPECT_NE(status.GetDescription().find(" had sha1 mismatch 0000000000000000000000000000000000000000 not "),
                std::string::npos)
          << status.GetDescription();
    else
      EXPECT_TRUE(status.GetSuccess()) << status.GetDescription();
  }
}

TEST(RecordStoreFile, ReaderLifecycle) {
  rstest::TempDir dir;
  const std::string bad = dir.File("bad.txt");
  rstest::WriteFile(bad, MakeStore({kHeader, "=b", "=a", "=c", kTrailer}));
  ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);

  // A missing file; the header values are an empty map even then.
  boost::shared_ptr<KeyValueMap> header;
  KStatus status = reader.Open(dir.File("missing.txt"), &header);
  EXPECT_EQ(status.GetStatusValue(), 5);
  EXPECT_EQ(status.GetErrno(), ENOENT);
  EXPECT_EQ(status.GetDescription(), "Failed to open " + dir.File("missing.txt") + ": No such file or directory");
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->empty());
  reader.Close();

  // A failure is sticky and later reads hand out nothing.
  ASSERT_TRUE(reader.Open(bad, nullptr).GetSuccess());
  boost::shared_ptr<const Record> record;
  ASSERT_TRUE(reader.Read(&record).GetSuccess());
  KStatus first = reader.Read(&record);
  EXPECT_FALSE(first.GetSuccess());
  EXPECT_FALSE(record);
  KStatus again = reader.Read(&record);
  EXPECT_EQ(again.GetDescription(), first.GetDescription());
  EXPECT_FALSE(record);
  EXPECT_TRUE(reader.Close().GetSuccess());

  // Reopened on a good file: a clean state (digest, last key, header, trailer).
  ASSERT_TRUE(reader.Open(kGolden, nullptr).GetSuccess());
  ASSERT_TRUE(reader.Read(&record).GetSuccess());
  ASSERT_TRUE(record);
  boost::shared_ptr<KeyValueMap> trailer;
  EXPECT_TRUE(reader.Close(&trailer).GetSuccess());  // stopped early: empty trailer values
  EXPECT_TRUE(trailer && trailer->empty());
  EXPECT_EQ(ReadAll(kGolden, Record::CRC_INPUT_REQUIRED).keys, std::vector<std::string>{"docs/report.txt"});
}

// Records handed over as their encoded lines, alone or between records
// written as records, written at once or held and written in one go, make
// the same file byte for byte, digest included, and it reads back; a held
// line is not in the file before it is flushed.
TEST(RecordStoreFile, EncodedLinesWriteTheSameFile) {
  rstest::TempDir dir;
  KeyValueMap headerValues;
  headerValues.SetValue("generation", uint32_t(7));
  const std::vector<boost::shared_ptr<const Record>> records = {
      rstest::MakeRecord("a/b", "v", "x,y=z&\n"), rstest::MakeRecord("a/c,=&", "", ""),
      rstest::MakeRecord("a", "st_size", "12"), rstest::MakeRecord("e", "hash", std::string(40, 'f'))};
  // 0: every record as a record; 1: every one as a line; 2: alternately;
  // 3: every one held, flushed after the second and by the close; 4: held
  // lines between records (a record's write writes what is held first).
  std::vector<std::string> files;
  for (int way = 0; way < 5; ++way) {
    SCOPED_TRACE("way " + std::to_string(way));
    const std::string path = dir.File("way" + std::to_string(way) + ".txt");
    WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(path, &headerValues).GetSuccess());
    const size_t headerSize = rstest::ReadFile(path).size();
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string line = records[i]->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED);
      if (way == 0 || ((way == 2 || way == 4) && i % 2 == 0)) {
        ASSERT_TRUE(writer.Write(records[i]).GetSuccess());
      } else if (way == 1 || way == 2) {
        ASSERT_TRUE(writer.WriteEncoded(records[i]->GetPrimaryKey(), line).GetSuccess());
      } else {
        ASSERT_TRUE(writer.HoldEncoded(records[i]->GetPrimaryKey(), line).GetSuccess());
        if (way == 3 && i == 0) {
          EXPECT_EQ(rstest::ReadFile(path).size(), headerSize) << "a held line was written";
        }
        if (way == 3 && i == 1) {
          ASSERT_TRUE(writer.Flush().GetSuccess());
        }
      }
    }
    ASSERT_TRUE(writer.Close().GetSuccess());
    files.push_back(rstest::ReadFile(path));
    const auto read = ReadAll(path, Record::CRC_INPUT_REQUIRED);
    EXPECT_TRUE(read.status.GetSuccess()) << read.status.GetDescription();
    EXPECT_EQ(read.keys, std::vector<std::string>({"a/b", "a/c,=&", "a", "e"}));
  }
  for (size_t way = 1; way < files.size(); ++way) EXPECT_EQ(files[way], files[0]) << "way " << way;
}

TEST(RecordStoreFile, WriterFailures) {
  rstest::TempDir dir;
  WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  const std::string missing = dir.File("no/such/dir.txt");
  KStatus status = writer.Open(missing, nullptr);
  EXPECT_EQ(status.GetStatusValue(), 5);
  EXPECT_EQ(status.GetErrno(), ENOENT);
  EXPECT_EQ(status.GetDescription(), "Failed to open " + missing + ": No such file or directory");
  EXPECT_EQ(writer.Write(rstest::MakeRecord("a", "", "")).GetDescription(), status.GetDescription());
  EXPECT_EQ(writer.Close().GetDescription(), status.GetDescription());

  // A full device: the header's write fails, and so does every later call.
  status = writer.Open("/dev/full", nullptr);
  EXPECT_EQ(status.GetStatusValue(), 5);
  EXPECT_EQ(status.GetErrno(), ENOSPC);
  EXPECT_EQ(status.GetDescription(), "Failed to write /dev/full: No space left on device");
  EXPECT_EQ(writer.Write(rstest::MakeRecord("a", "", "")).GetErrno(), ENOSPC);
  const std::string line = rstest::MakeRecord("a", "", "")->GetEncoded(Record::MODE_NORMAL, Record::CRC_OUTPUT_ENABLED);
  EXPECT_EQ(writer.WriteEncoded("a", line).GetErrno(), ENOSPC);
  EXPECT_FALSE(writer.Close().GetSuccess());

  // The same writer then writes a good file.
  const std::string good = dir.File("good.txt");
  ASSERT_TRUE(writer.Open(good, nullptr).GetSuccess());
  ASSERT_TRUE(writer.Close().GetSuccess());
  EXPECT_TRUE(ReadAll(good, Record::CRC_INPUT_REQUIRED).status.GetSuccess());
}

TEST(RecordStoreFile, NewFilesNeverFollowOrEmptyWhatBearsTheName) {
  // A manifest folder where someone placed a link, or another name of a file,
  // under the name of the next manifest: the writer makes a new file of its
  // own, and what the old name led to keeps its content.
  rstest::TempDir dir;
  const std::string victim = dir.Write("victim", "keep", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), dir.File("link.txt").c_str()), 0);
  ASSERT_EQ(::link(victim.c_str(), dir.File("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("made-through-link").c_str(), dir.File("dangling.txt").c_str()), 0);
  dir.Write("old.txt", "old content", 0644);
  for (const char* name : {"link.txt", "hard.txt", "dangling.txt", "old.txt"}) {
    WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
    ASSERT_TRUE(writer.Open(dir.File(name), nullptr).GetSuccess()) << name;
    ASSERT_TRUE(writer.Close().GetSuccess()) << name;
    struct stat info;
    ASSERT_EQ(::lstat(dir.File(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(info.st_nlink, 1u) << name;
    EXPECT_TRUE(ReadAll(dir.File(name), Record::CRC_INPUT_REQUIRED).status.GetSuccess()) << name;
  }
  EXPECT_EQ(dir.Read("victim"), "keep");
  EXPECT_FALSE(testsupport::PathExists(dir.File("made-through-link")));

  // A folder of that name is refused, and left as it is.
  dir.MakeDir("folder.txt");
  WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  EXPECT_EQ(writer.Open(dir.File("folder.txt"), nullptr).GetErrno(), EISDIR);
  EXPECT_TRUE(testsupport::IsDirectory(dir.File("folder.txt")));
}
