// The golden store: the writer reproduces, byte for byte, the file that
// earlier versions wrote for the same input, and the reader gives that
// input back from it.  The file was written once and is never regenerated:
// a difference means files on users' disks would change.
#include <gtest/gtest.h>

#include <string>

#include "TestPaths.h"
#include "unit/KManifest/RecordStoreTestUtil.h"
#include "unit/KManifest/recordstore/GoldenStore.h"

using KRecordStore::KeyValueMap;
using KRecordStore::ReadSequential;
using KRecordStore::Record;
using KRecordStore::WriteSequential;

namespace {

const std::string kGolden = std::string(TOVRI_SOURCE_DIR) + "/tests/data/KManifest/varied_store.txt";

TEST(RecordStoreGolden, WrittenByteForByte) {
  rstest::TempDir dir;
  const std::string path = dir.File("store.txt");
  WriteSequential writer(rstest::ByteLess(), Record::CRC_OUTPUT_ENABLED);
  const KeyValueMap header = rstest::GoldenHeaderValues(), trailer = rstest::GoldenTrailerValues();
  ASSERT_TRUE(writer.Open(path, &header).GetSuccess());
  for (const auto& record : rstest::GoldenRecords()) ASSERT_TRUE(writer.Write(record).GetSuccess());
  ASSERT_TRUE(writer.Close(&trailer).GetSuccess());
  const std::string golden = rstest::ReadFile(kGolden);
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(rstest::ReadFile(path) == golden) << "the store differs from " << kGolden;
}

TEST(RecordStoreGolden, ReadBackAsWritten) {
  for (Record::CRCInputMode mode : {Record::CRC_INPUT_REQUIRED, Record::CRC_INPUT_OPTIONAL}) {
    ReadSequential reader(rstest::ByteLess(), mode);
    boost::shared_ptr<KeyValueMap> header, trailer;
    ASSERT_TRUE(reader.Open(kGolden, &header).GetSuccess());
    EXPECT_TRUE(*header == rstest::GoldenHeaderValues());
    for (const auto& want : rstest::GoldenRecords()) {
      boost::shared_ptr<const Record> got;
      ASSERT_TRUE(reader.Read(&got).GetSuccess());
      ASSERT_TRUE(got) << want->GetPrintable();
      EXPECT_TRUE(*got == *want) << got->GetPrintable() << "\n" << want->GetPrintable();
    }
    boost::shared_ptr<const Record> end;
    ASSERT_TRUE(reader.Read(&end).GetSuccess());
    EXPECT_FALSE(end);
    ASSERT_TRUE(reader.Close(&trailer).GetSuccess());
    EXPECT_TRUE(*trailer == rstest::GoldenTrailerValues());
  }
}

}  // namespace
