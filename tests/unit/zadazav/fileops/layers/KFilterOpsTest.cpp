// The filter layer over the local back end: classification of stored files
// (a table of headers and footers that match or not, files cut short, VHD
// footers whose checksum or size do not hold, VHDX disk, block and header
// sizes their layout rules out), stretches read by what arrives, the layout
// of new files in every mode, the write and read checks with their messages,
// the attributes it reports (a stored hash only where it is the payload's),
// the replacement of a root file through a temporary beside it, and the
// operations it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "KCommandFramework/events/KEvent.h"
#include "support/DesireRecorder.h"
#include "support/ScratchDir.h"
#include "support/ScriptedOps.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KVHDUtils.h"
#include "zadazav/local/KLocalFileOps.h"

namespace {

// Drives the filter layer over two kinds of back end: a local one in a scratch directory, where
// whole stored files are compared, and scripted fakes that log calls or answer reads in small
// pieces. The fixture's helpers build a filter from a mode text, open sessions and move payload
// through them, while Stored and Plant go round the layer to the raw bytes. Sessions of one filter
// share what it has found out about a file, so a test that wants a stored file judged from nothing
// builds another filter.
typedef KFileOpSession S;

// The extent size of the layer's writes where a test does not choose one.
const int32_t kOneMiB = 1 << 20;

std::string Bytes(const unsigned char* data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// The footer FillOutVhdTail makes for a payload of this size. Tests append it to a payload, pair
// it with a payload of another size, or change single bytes in it.
std::string VhdFooter(uint64_t size) {
  std::shared_ptr<unsigned char[]> footer;
  uint32_t length = 0;
  FillOutVhdTail(size, footer, length);
  return Bytes(footer.get(), length);
}

// The whole header region for a disk of this size with 1 MiB blocks by default. Payload is
// appended straight after it, so the string's length is also the offset where the payload begins.
std::string VhdxHeader(uint64_t size, uint32_t block = 0x100000) {
  VhdxHeaderData vhdx(size, 512, 512, block);
  return Bytes(vhdx.HeaderData(), vhdx.GetHeaderSize());
}

// The letters repeat only every 26 bytes, as 7 and 26 share no factor, so data read at a wrong
// offset shows: a shift by a 512-byte footer is 18 places off within the cycle and cannot compare
// equal.
std::string Pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  return data;
}

// Overwrites eight bytes in place, lowest byte first, and never lengthens the string, so at + 8
// must lie within it. 0x300200 becomes 00 02 30 followed by five zero bytes.
void PutLE64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t BE32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Without the cast a byte above 0x7F could be sign-extended and would set the higher bits of the
  // value.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The reason a failure carries: its event's one field.
std::string Reason(const KOpResult::Ptr& result) {
  // A missing result, event or field gives an empty text, so a comparison with the expected reason
  // fails cleanly instead of dereferencing null.
  if (!result || !result->GetEvent() || result->GetEvent()->mFields.empty()) return std::string();
  return static_cast<std::string>(*result->GetEvent()->mFields[0].Impl());
}

class FilterOpsTest : public ::testing::Test {
 protected:
  // The loaded configuration is used twice in Filter: the local back end takes it whole, and the
  // filter takes its read and write buffer size.
  void SetUp() override {
    localfstest::UseShippedConfig();
    mConfig = localfstest::Config();
    mRoot = mScratch.Path() + "/";
  }

  // Each call makes a new filter over a new local back end on the same directory, which stands for
  // a later run that knows nothing of the files yet. The parse is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<KFilterOps> Filter(const std::string& spec) {
    KFilterOpsConfig config;
    EXPECT_TRUE(config.Parse(spec)) << spec;
    KFileOps::Ptr local = std::make_shared<KLocalFileOps>(mRoot, mRoot, nullptr, KFileOps::COPY_SLAVE, *mConfig);
    return std::make_shared<KFilterOps>(local, config, mConfig->GetReadWriteBufferSize(), nullptr);
  }

  // The name is relative to the back end's root, and an empty one addresses the root itself, as
  // the replacement test does.
  KFileOpSession::Ptr Session(const KFileOps::Ptr& ops, const std::string& name = "image") {
    return ops->CreateSession(testsupport::FileInfo(name, 0));
  }

  // Offset and finalLength count payload bytes, not stored ones: with a 3-byte header, offset 0
  // lands at stored offset 3. finalLength is the length of the complete payload, even when this
  // call brings only part of it.
  static KOpResult::Ptr Put(const KFileOpSession::Ptr& session, const std::string& data, int64_t offset,
                            int64_t finalLength, S::Truncate truncate = S::TRUNCATE_OFF,
                            S::Final final = S::FINAL_ON) {
    return session->PutFile(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int64_t>(data.size()),
                            offset, truncate, "chunk", nullptr, finalLength, final, S::COMPRESS_OFF,
                            S::HASH_MODE_NORMAL, S::SeekZero());
  }

  // A missing file is no failure here: the result succeeds and GetNotFound tells the difference.
  static KOpResultGetAttribute::Ptr Attributes(const KFileOpSession::Ptr& session,
                                               S::IncludeProps props = S::INCLUDE_PROPS_ON) {
    return session->GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, props,
                                  S::COMPRESS_OFF);
  }

  // A failure comes back as a text holding its reason, so a failed comparison prints why the read
  // went wrong. The result can be shorter than the length asked for, since only the bytes reported
  // are copied.
  static std::string Read(const KFileOpSession::Ptr& session, int64_t offset, int64_t length) {
    KOpResultGetFile::Ptr got = session->GetFile(offset, length, S::COMPRESS_OFF);
    if (!got->GetSuccess() || !got->GetResultData()) return "<failed: " + Reason(got) + ">";
    return Bytes(got->GetResultData().get(), static_cast<size_t>(got->GetResultLength()));
  }

  // Reads past the layer, so header, footer and padding are visible.
  std::string Stored(const std::string& name = "image") const { return mScratch.Read(name); }
  void Plant(const std::string& content, const std::string& name = "image") const { mScratch.Write(name, content); }

  testsupport::ScratchDir mScratch{"filter-test"};
  std::string mRoot;
  std::shared_ptr<KSyncConfig> mConfig;
};

// Every row is stored under the same name and judged by a new filter, first through the attributes
// and then, where it is incompatible, through a read that must fail with the row's reason.
TEST_F(FilterOpsTest, ClassifiesStoredFiles) {
  const std::string payload = Pattern(2048);
  std::string badCreator = payload + VhdFooter(2048);
  // Changing the creator at offset 28 of the footer also upsets its checksum. The expected reason
  // still names the creator, so that check comes before the checksum; the same holds for the magic
  // below.
  std::memcpy(&badCreator[2048 + 28], "qemu", 4);
  std::string badMagic = payload + VhdFooter(2048);
  badMagic[2048] = 'X';
  // The sound image that most VHDX rows copy and then damage in one place: 4 MiB of header region
  // and one block of 1 MiB, 5 MiB in all.
  std::string vhdx = VhdxHeader(1 << 20) + Pattern(1 << 20);
  std::string vhdxOddHeader = vhdx;
  // The value at 0x100030 is what the message reports as the header size: 0x300200 is 3146240, or
  // 3 MiB and 512 bytes.
  PutLE64(vhdxOddHeader, 0x100030, 0x300200);
  std::string vhdxHugeHeader = vhdx;
  // 8388608 bytes of header cannot fit in a file of 5242880.
  PutLE64(vhdxHugeHeader, 0x100030, 0x800000);
  std::string vhdxShortHeader = vhdx;
  // 3145728 is exactly the stretch read first as the header, as the row for a 5000-byte file
  // shows, so this size leaves nothing behind it.
  PutLE64(vhdxShortHeader, 0x100030, 0x300000);
  std::string vhdxCreator = vhdx;
  // The creator begins at byte 8, right after the eight letters of vhdxfile.
  vhdxCreator[8] = 'X';
  // A footer byte changed: its checksum no longer holds.
  std::string vhdDiskType = payload + VhdFooter(2048);
  // Byte 63 lies just before the checksum field at 64. The stored checksum therefore stays as it
  // was while the one computed over the footer changes.
  vhdDiskType[2048 + 63] = 3;
  // The message quotes both numbers, the stored checksum and the computed one, so they are taken
  // from the damaged footer itself instead of being written as literals.
  const std::string typeChecksum = std::to_string(BE32(vhdDiskType, 2048 + 64));
  const std::string typeWanted =
      std::to_string(VhdFooterChecksum(reinterpret_cast<const unsigned char*>(vhdDiskType.data()) + 2048));
  // Sizes the image's own layout rules out: a disk a whole block smaller
  // than the file holds, one too large for the header region, block and
  // header sizes this layer never writes.
  std::string vhdx2 = VhdxHeader(2 << 20) + Pattern(2 << 20);
  std::string vhdxSmallDisk = vhdx2;
  // The field at 0x210008 is the disk size. A disk of 1 MiB fills one block, but the file holds
  // two behind its header.
  PutLE64(vhdxSmallDisk, 0x210008, 1 << 20);
  std::string vhdxLargeDisk = vhdx;
  // The cast matters, because shifting an int by 40 is undefined. A disk of 2^40 bytes in 1 MiB
  // blocks has 2^20 of them, and their 8-byte table entries alone take 8 MiB, more than the header
  // region of 4 MiB.
  PutLE64(vhdxLargeDisk, 0x210008, uint64_t(1) << 40);
  std::string vhdxBlock = vhdx;
  // Three MiB is not a power of two, as the format requires of a block size. The refusal is worded
  // as one of the header size, so the row expects the unchanged 4194304 in its text.
  PutLE64(vhdxBlock, 0x210000, 3 << 20);
  std::string vhdxHugeRegion = vhdx;
  PutLE64(vhdxHugeRegion, 0x100030, 0xFFF00000);
  struct Case {
    const char* what;
    const char* spec;
    std::string stored;
    SyncFilterState state;
    // Compared for compatible rows only; the others hold -1 as a filler.
    int64_t payload;
    // Shows which check stops the file. HHX fails on its header, whereas HHHF passes the header
    // and has one byte left for a footer of two. For the VHD sizes, 2560 stored bytes less the
    // footer of 512 leave 2048, so 1024 and 4096 are both refused.
    std::string reason;
  } cases[] = {
      {"vhd", "mode=vhd", payload + VhdFooter(2048), SYNCFILTER_STATE_COMPATIBLE, 2048, ""},
      {"vhd creator", "mode=vhd", badCreator, SYNCFILTER_STATE_INCOMPATIBLE, -1, "VHD creator \"qemu\" not \"thrr\""},
      {"vhd magic", "mode=vhd", badMagic, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "VHD magic \"Xonectix\" not \"conectix\""},
      {"vhd short", "mode=vhd", Pattern(100), SYNCFILTER_STATE_INCOMPATIBLE, -1, "footer read got 100 not 512 bytes"},
      {"vhd checksum", "mode=vhd", vhdDiskType, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "VHD checksum " + typeChecksum + " not " + typeWanted},
      {"vhd size below the payload", "mode=vhd", payload + VhdFooter(1024), SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "VHD current size 1024 not stored length 2560 less the footer"},
      {"vhd size beyond the payload", "mode=vhd", payload + VhdFooter(4096), SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "VHD current size 4096 not stored length 2560 less the footer"},
      {"vhd footer alone", "mode=vhd", VhdFooter(0), SYNCFILTER_STATE_COMPATIBLE, 0, ""},
      {"vhd empty", "mode=vhd", "", SYNCFILTER_STATE_INCOMPATIBLE, -1, "footer read got 0 not 512 bytes"},
      {"hnf empty", "mode=hnf,header_length=3,footer_length=2", "", SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "header read got 0 not 3 bytes"},
      {"hnf", "mode=hnf,header_length=3,footer_length=2", "HHHpayloadFF", SYNCFILTER_STATE_COMPATIBLE, 7, ""},
      {"hnf header", "mode=hnf,header_length=3,footer_length=2", "HHXpayloadFF", SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "header HHX not HHH"},
      {"hnf footer", "mode=hnf,header_length=3,footer_length=2", "HHHpayloadFx", SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "footer Fx not FF"},
      {"under header", "mode=hnf,header_length=3,footer_length=2", "HH", SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "header read got 2 not 3 bytes"},
      {"under footer", "mode=hnf,header_length=3,footer_length=2", "HHHF", SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "footer read got 1 not 2 bytes"},
      {"pad_header", "mode=pad_header,header_length=2", "HHabc", SYNCFILTER_STATE_COMPATIBLE, 3, ""},
      {"nop", "mode=nop", "abc", SYNCFILTER_STATE_COMPATIBLE, 3, ""},
      {"vhdx", "mode=vhdx", vhdx, SYNCFILTER_STATE_COMPATIBLE, 1 << 20, ""},
      {"vhdx creator", "mode=vhdx", vhdxCreator, SYNCFILTER_STATE_INCOMPATIBLE, -1, "creator does not match"},
      {"vhdx odd header", "mode=vhdx", vhdxOddHeader, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 3146240 not usable"},
      {"vhdx header past end", "mode=vhdx", vhdxHugeHeader, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 8388608 not usable"},
      {"vhdx header no BAT", "mode=vhdx", vhdxShortHeader, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 3145728 not usable"},
      {"vhdx two blocks", "mode=vhdx", vhdx2, SYNCFILTER_STATE_COMPATIBLE, 2 << 20, ""},
      {"vhdx disk a block smaller than held", "mode=vhdx", vhdxSmallDisk, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx disk size 1048576 does not fit the stored length " + std::to_string(vhdx2.size())},
      {"vhdx disk beyond its header region", "mode=vhdx", vhdxLargeDisk, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 4194304 not usable"},
      {"vhdx block size", "mode=vhdx", vhdxBlock, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 4194304 not usable"},
      {"vhdx huge header region", "mode=vhdx", vhdxHugeRegion, SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "vhdx header size 4293918720 not usable"},
      {"vhdx short", "mode=vhdx", Pattern(5000), SYNCFILTER_STATE_INCOMPATIBLE, -1,
       "header read got 5000 not 3145728 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plant(c.stored);
    std::shared_ptr<KFilterOps> filter = Filter(c.spec);
    KOpResultGetAttribute::Ptr attributes = Attributes(Session(filter));
    ASSERT_TRUE(attributes->GetSuccess());
    ASSERT_TRUE(attributes->GetProps());
    EXPECT_EQ(attributes->GetProps()->GetFilterState(), c.state);
    // The same answer must be found under the file's name, apart from the session that asked for
    // the attributes.
    EXPECT_EQ(filter->GetFilterSysInfo()->GetFilterState("image"), c.state);
    if (c.state == SYNCFILTER_STATE_COMPATIBLE) {
      EXPECT_EQ(attributes->GetProps()->GetSize(), c.payload);
      EXPECT_EQ(filter->GetFilterSysInfo()->GetPayloadLength("image"), c.payload);
    } else {
      // Incompatible: the stored size, and reads fail with the reason.
      EXPECT_EQ(attributes->GetProps()->GetSize(), static_cast<int64_t>(c.stored.size()));
      // Another session of the same filter gets the refusal too, even for a single byte at the
      // start.
      KOpResultGetFile::Ptr read = Session(filter)->GetFile(0, 1, S::COMPRESS_OFF);
      EXPECT_FALSE(read->GetSuccess());
      EXPECT_EQ(Reason(read), c.reason);
      ASSERT_TRUE(read->GetEvent());
      EXPECT_EQ(read->GetEvent()->mEventCode, 247022);
    }
  }
}

TEST_F(FilterOpsTest, VhdLayoutOfANewFile) {
  std::shared_ptr<KFilterOps> filter = Filter("mode=vhd");
  const std::string payload = Pattern(4096);
  KFileOpSession::Ptr session = Session(filter);
  // These 1024 bytes end short of the final length of 4096, so no footer is written yet and the
  // file holds bare payload.
  ASSERT_TRUE(Put(session, payload.substr(0, 1024), 0, 4096, S::TRUNCATE_ON, S::FINAL_OFF)->GetSuccess());
  EXPECT_EQ(Stored(), payload.substr(0, 1024));
  // Bytes 1024 to 4095 reach the final length, and the footer follows at offset 4096.
  ASSERT_TRUE(Put(session, payload.substr(1024), 1024, 4096)->GetSuccess());
  const std::string stored = Stored();
  ASSERT_EQ(stored.size(), 4096u + 512u);
  EXPECT_EQ(stored.substr(0, 4096), payload);
  EXPECT_EQ(stored.substr(4096, 8), "conectix");
  KOpResultGetAttribute::Ptr attributes = Attributes(Session(filter));
  EXPECT_EQ(attributes->GetProps()->GetSize(), 4096);
  EXPECT_EQ(attributes->GetProps()->GetFilterState(), SYNCFILTER_STATE_COMPATIBLE);

  // A later run reads the payload back.
  std::shared_ptr<KFilterOps> later = Filter("mode=vhd");
  KFileOpSession::Ptr reader = Session(later);
  EXPECT_EQ(Read(reader, 1000, 100), payload.substr(1000, 100));
  // The read asks for 500 bytes and gets 96, the rest of the payload up to 4096. No byte of the
  // footer comes with them.
  EXPECT_EQ(Read(reader, 4000, 500), payload.substr(4000));
  // Offset at the end: the back end is asked for 0 bytes.
  EXPECT_TRUE(reader->GetFile(4096, 10, S::COMPRESS_OFF)->GetSuccess());
}

// The root of a run of one file is replaced through a temporary beside it,
// named by its full path: each name holds a whole image of its own (the
// file its earlier one while the temporary is written), the move gives the
// file the new image, which is classified afresh from what the store holds
// there, and the copy over a name and a removal are read afresh too.
TEST_F(FilterOpsTest, TheRootFileIsReplacedThroughATemporaryBesideIt) {
  KFilterOpsConfig config;
  ASSERT_TRUE(config.Parse("mode=vhd"));
  const std::string image = mScratch.Path() + "/image";
  const std::string temporary = mScratch.Path() + "/image.krand";
  // The root here is the image's own path, so a session with an empty name means the file itself
  // and not an entry in a directory.
  KFileOps::Ptr local = std::make_shared<KLocalFileOps>(image + "/", image + "/", nullptr, KFileOps::COPY_SLAVE,
                                                        *mConfig);
  auto filter = std::make_shared<KFilterOps>(local, config, mConfig->GetReadWriteBufferSize(), nullptr);
  // Describes a file by its full path, which lets the filter address the temporary although it
  // lies beside the root and not under it. The properties are borrowed from a description of an
  // empty file.
  const auto full = [](const std::string& path) {
    return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_LOCALIZED_FULL, path,
                                            testsupport::FileInfo("f", 0)->GetProperties());
  };
  // Both the length and the first bytes differ from the earlier payload, so an answer kept from
  // before the move would show in the size as well as in the content.
  const std::string earlier = Pattern(2048), later = Pattern(3072).replace(0, 5, "LATER");
  ASSERT_TRUE(Put(Session(filter, ""), earlier, 0, 2048, S::TRUNCATE_ON)->GetSuccess());
  const std::string earlierImage = Stored("image");
  ASSERT_EQ(earlierImage.size(), 2048u + 512u);

  // The temporary's first half: the file keeps its image and its record.
  KFileOpSession::Ptr writer = filter->CreateSession(full(temporary));
  ASSERT_TRUE(Put(writer, later.substr(0, 1024), 0, 3072, S::TRUNCATE_ON, S::FINAL_OFF)->GetSuccess());
  EXPECT_EQ(Stored("image"), earlierImage);
  EXPECT_EQ(Stored("image.krand"), later.substr(0, 1024));
  // What the filter knows is held for each path: writing half of the temporary must change neither
  // the size nor the payload reported for the file.
  EXPECT_EQ(Attributes(Session(filter, ""))->GetProps()->GetSize(), 2048);
  EXPECT_EQ(Read(Session(filter, ""), 0, 2048), earlier);
  // The rest, with the footer, and the close that flushes it.
  ASSERT_TRUE(Put(writer, later.substr(1024), 1024, 3072)->GetSuccess());
  ASSERT_TRUE(writer->CloseFile()->GetSuccess());
  EXPECT_EQ(Stored("image.krand").substr(3072, 8), "conectix");
  KOpResultGetAttribute::Ptr written = Attributes(filter->CreateSession(full(temporary)));
  ASSERT_TRUE(written->GetSuccess());
  EXPECT_EQ(written->GetProps()->GetSize(), 3072);
  EXPECT_EQ(written->GetProps()->GetFilterState(), SYNCFILTER_STATE_COMPATIBLE);

  ASSERT_TRUE(filter->CreateSession(full(temporary))->MoveFileOver(image)->GetSuccess());
  KOpResultGetAttribute::Ptr moved = Attributes(Session(filter, ""));
  ASSERT_TRUE(moved->GetSuccess());
  // The filter had 2048 on record for this path. Were that kept after the move, the size would be
  // wrong and reads would end a third too early.
  EXPECT_EQ(moved->GetProps()->GetSize(), 3072);
  EXPECT_EQ(moved->GetProps()->GetFilterState(), SYNCFILTER_STATE_COMPATIBLE);
  EXPECT_EQ(Read(Session(filter, ""), 0, 3072), later);
  EXPECT_TRUE(Attributes(filter->CreateSession(full(temporary)))->GetNotFound());

  // A copy of the image over the temporary's name, then its removal.
  ASSERT_TRUE(filter->CreateSession(full(image))->CopyFileOver(temporary)->GetSuccess());
  EXPECT_EQ(Read(filter->CreateSession(full(temporary)), 0, 3072), later);
  ASSERT_TRUE(filter->CreateSession(full(temporary))->RemoveFile()->GetSuccess());
  EXPECT_TRUE(Attributes(filter->CreateSession(full(temporary)))->GetNotFound());
  EXPECT_EQ(Read(Session(filter, ""), 0, 3072), later);
}

// A hash the store keeps is that of the stored bytes: the layer reports none
// where it adds a header or footer, and passes it where it adds nothing.
TEST(FilterOpsHashes, AStoredHashIsThePayloadsOnlyWithoutHeaderAndFooter) {
  // Begins with HH and ends with FF, the default padding at length 2. The file is thus compatible
  // in both modes, and a missing hash cannot be put down to a mismatch.
  const std::string stored = "HHpayloadFF";
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  for (const std::string spec : {"mode=hnf,header_length=2,footer_length=2", "mode=nop"}) {
    SCOPED_TRACE(spec);
    auto fake = std::make_shared<testsupport::FakeOps>("/store", "/store", KFileOps::COPY_SLAVE);
    fake->mScript = [&](testsupport::FakeSession& session) {
      session.mAttributes = [&] {
        SyncObjectInfo::Ptr info = testsupport::FileInfo("f", static_cast<int64_t>(stored.size()));
        info->GetProperties()->SetHash(hash);
        return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, info, nullptr);
      };
      session.mGetFile = [&](int64_t offset, int64_t length, S::Compress) {
        KOpResultGetFile::DataPtr data(new unsigned char[stored.size()]);
        // Limits the answer to what lies between the offset and the end of the stored text.
        const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(stored.size()) - offset);
        std::memcpy(data.get(), stored.data() + offset, static_cast<size_t>(n));
        return std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, data, n, offset, nullptr);
      };
    };
    KFilterOpsConfig config;
    ASSERT_TRUE(config.Parse(spec));
    KFilterOps filter(fake, config, kOneMiB, nullptr);
    KOpResultGetAttribute::Ptr attributes =
        filter.CreateSession(testsupport::FileInfo("f", 0))
            ->GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_ON, S::INCLUDE_PROPS_ON,
                            S::COMPRESS_OFF);
    ASSERT_TRUE(attributes->GetSuccess());
    EXPECT_EQ(attributes->GetProps()->GetFilterState(), SYNCFILTER_STATE_COMPATIBLE);
    // With a header and footer the payload is only the 7 bytes in the middle of 11, and the stored
    // hash covers all 11. In nop mode the two are the same bytes.
    EXPECT_EQ(attributes->GetProps()->GetHash(), spec == "mode=nop" ? hash : std::string());
  }
}

TEST_F(FilterOpsTest, EmptyVhdIsTheFooterAlone) {
  KFileOpSession::Ptr session = Session(Filter("mode=vhd"));
  // With a final length of 0 the first write is also the end of the payload, so the footer goes to
  // offset 0. The classification table reads such a file back as a payload of 0 bytes.
  ASSERT_TRUE(Put(session, "", 0, 0, S::TRUNCATE_ON, S::FINAL_ON)->GetSuccess());
  const std::string stored = Stored();
  ASSERT_EQ(stored.size(), 512u);
  EXPECT_EQ(stored.substr(0, 8), "conectix");
}

TEST_F(FilterOpsTest, VhdxLayoutKeepsItsHeaderOnRewrites) {
  // One block and 512 bytes, so a second block is begun. Stored are 4 MiB of header region and two
  // whole blocks, of which the last 1048064 bytes are zeros.
  const uint64_t size = (1 << 20) + 512;
  const std::string payload = Pattern(size);
  KFileOpSession::Ptr session = Session(Filter("mode=vhdx,vhdx_block_size=1048576"));
  ASSERT_TRUE(Put(session, payload, 0, size, S::TRUNCATE_ON)->GetSuccess());
  const std::string stored = Stored();
  ASSERT_EQ(stored.size(), 0x400000u + (2u << 20));
  EXPECT_EQ(stored.substr(0, 8), "vhdxfile");
  EXPECT_EQ(stored.substr(0x400000, size), payload);
  EXPECT_EQ(stored.substr(0x400000 + size), std::string((2u << 20) - size, '\0'));

  // A later run that rewrites part of the payload keeps the header (its GUIDs).
  std::shared_ptr<KFilterOps> later = Filter("mode=vhdx,vhdx_block_size=1048576");
  EXPECT_EQ(Read(Session(later), 0, 16), payload.substr(0, 16));
  KFileOpSession::Ptr again = Session(later);
  // The final length equals the stored disk size and nothing is truncated, so the image is changed
  // in place. Payload offset 100 is stored offset 0x400000 + 100.
  KOpResult::Ptr rewrite = Put(again, "REWRITTEN", 100, size, S::TRUNCATE_OFF, S::FINAL_OFF);
  ASSERT_TRUE(rewrite->GetSuccess()) << Reason(rewrite) << rewrite->GetStatus();
  const std::string rewritten = Stored();
  EXPECT_EQ(rewritten.substr(0, 0x400000), stored.substr(0, 0x400000));
  EXPECT_EQ(rewritten.substr(0x400000 + 100, 9), "REWRITTEN");
  // The padding after the payload must survive as well: a rewrite that is not final neither
  // shortens the file nor adds to it.
  EXPECT_EQ(rewritten.size(), stored.size());
}

// Sessions of one endpoint on several threads: the stored file is classified
// once, and payload writes to the compatible image land behind its header.
TEST_F(FilterOpsTest, ParallelWritesShareOneClassification) {
  const uint64_t size = 8u << 20;
  const std::string first = Pattern(size);
  // Lays out the image through a filter of its own, so that the one the threads share has not yet
  // looked at the file when they start.
  ASSERT_TRUE(Put(Session(Filter("mode=vhdx,vhdx_block_size=1048576")), first, 0, size, S::TRUNCATE_ON)->GetSuccess());
  const std::string header = Stored().substr(0, 0x400000);

  std::string second = first;
  // XOR with a value other than zero changes every byte, so a part that no thread wrote cannot
  // pass as written.
  for (char& c : second) c = static_cast<char>(c ^ 0x5A);
  std::shared_ptr<KFilterOps> filter = Filter("mode=vhdx,vhdx_block_size=1048576");
  const int kThreads = 4;
  // Each thread gets 2 MiB, at payload offsets 0, 2, 4 and 6 MiB. The parts do not overlap and
  // together cover the whole payload.
  const uint64_t part = size / kThreads;
  std::vector<std::thread> threads;
  // Holds int and not bool, because a vector of bool packs its elements into shared words and
  // threads setting neighbouring ones would race.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied, since the loop goes on changing it while threads run. The rest is taken
    // by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      KFileOpSession::Ptr session = Session(filter);
      ok[t] = Put(session, second.substr(t * part, part), static_cast<int64_t>(t * part), size, S::TRUNCATE_OFF,
                  S::FINAL_OFF)
                  ->GetSuccess();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(kThreads, 1));
  const std::string stored = Stored();
  EXPECT_EQ(stored.substr(0, 0x400000), header);
  EXPECT_EQ(stored.substr(0x400000), second);
}

TEST_F(FilterOpsTest, WriteAndReadChecks) {
  // Twelve stored bytes: a header of 3, a payload of 7 and a footer of 2. The limits in the
  // expected messages follow from these.
  Plant("HHHpayloadFF");
  std::shared_ptr<KFilterOps> filter = Filter("mode=hnf,header_length=3,footer_length=2");
  KFileOpSession::Ptr session = Session(filter);
  struct Case {
    const char* what;
    // The call is kept as a function so that it runs inside the loop, where the trace already
    // names its row. Truncating at 3 + 2 = 5 is refused because the final length is 7. A final
    // length of 9 would need 3 + 9 + 2 = 14 stored bytes where there are 12.
    std::function<KOpResult::Ptr()> call;
    std::string reason;
  } cases[] = {
      {"negative offset", [&] { return Put(session, "x", -1, 7); }, "Impossible offset -1 for Filter PutFile "},
      {"truncate inside", [&] { return Put(session, "xy", 3, 7, S::TRUNCATE_ON); },
       "Can't truncate at offset 3 + length 2 with finalLength 7"},
      {"other length", [&] { return Put(session, "xy", 3, 9); }, "new length 9 not existing 12"},
      {"zero length read", [&] { return session->GetFile(0, 0, S::COMPRESS_OFF); },
       "Illegal length 0 specified for Filter GetFile "},
      {"read past end", [&] { return session->GetFile(8, 1, S::COMPRESS_OFF); },
       "Offset 8 out of range 0 to 7 for Filter GetFile "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KOpResult::Ptr result = c.call();
    EXPECT_FALSE(result->GetSuccess());
    EXPECT_EQ(result->GetStatus(), -1);
    EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
    EXPECT_EQ(Reason(result), c.reason);
    ASSERT_TRUE(result->GetEvent());
    EXPECT_EQ(result->GetEvent()->mEventCode, 247022);
  }
  // None of the refused writes may have reached the back end, so this comes before the first write
  // that is allowed.
  EXPECT_EQ(Stored(), "HHHpayloadFF");
  // A read of 100 bytes stops at the payload's end and yields 7.
  EXPECT_EQ(Read(session, 0, 100), "payload");
  // A write of the same length lands behind the header.
  ASSERT_TRUE(Put(Session(filter), "PAY", 0, 7, S::TRUNCATE_OFF, S::FINAL_OFF)->GetSuccess());
  EXPECT_EQ(Stored(), "HHHPAYloadFF");
}

TEST_F(FilterOpsTest, TruncatingWriteReplacesAnIncompatibleFile) {
  Plant("not an image at all");
  std::shared_ptr<KFilterOps> filter = Filter("mode=hnf,header_length=3,footer_length=2");
  KFileOpSession::Ptr session = Session(filter);
  // The reason repeats the first three letters stored, which happen to be "not". Without
  // truncation the mismatch blocks the write.
  EXPECT_EQ(Reason(Put(session, "abc", 0, 3)), "header not not HHH");
  // Truncating at offset 0 discards the old content, so its mismatch no longer matters and a full
  // layout of 3 + 3 + 2 bytes is written.
  ASSERT_TRUE(Put(session, "abc", 0, 3, S::TRUNCATE_ON)->GetSuccess());
  EXPECT_EQ(Stored(), "HHHabcFF");
  // The filter that judged the file incompatible must have replaced that judgement after its own
  // write.
  EXPECT_EQ(filter->GetFilterSysInfo()->GetFilterState("image"), SYNCFILTER_STATE_COMPATIBLE);
  // Another session of the same file shares the classification.
  EXPECT_EQ(Read(Session(filter, "image"), 0, 3), "abc");
}

TEST_F(FilterOpsTest, FailedVhdxGenerationWritesNothing) {
  KFileOpSession::Ptr session = Session(Filter("mode=vhdx"));
  // A size of 1000 is refused, while 4096 and 1048576 + 512, both multiples of 512, are accepted
  // in other tests.
  KOpResult::Ptr result = Put(session, Pattern(1000), 0, 1000, S::TRUNCATE_ON);
  EXPECT_FALSE(result->GetSuccess());
  EXPECT_EQ(Reason(result), "VhdxHeader: invalid image size 1000");
  ASSERT_TRUE(result->GetEvent());
  EXPECT_EQ(result->GetEvent()->mEventCode, 247022);
  // The header has to be generated before the back end is touched, otherwise a refused size would
  // leave an empty or partial file behind.
  EXPECT_FALSE(testsupport::PathExists(mScratch.File("image")));
}

TEST_F(FilterOpsTest, PartlyWrittenImageReportsWhatItHolds) {
  const std::string payload = Pattern(4096);
  // The header promises a disk of 4096 bytes, but only 1000 of them follow it. The size reported
  // is what is there, stored length less header, and not what the header states.
  std::string stored = VhdxHeader(4096) + payload.substr(0, 1000);
  Plant(stored);
  std::shared_ptr<KFilterOps> filter = Filter("mode=vhdx");
  EXPECT_EQ(Attributes(Session(filter))->GetProps()->GetSize(), 1000);
  // Without properties the answer is the back end's, untranslated.
  KOpResultGetAttribute::Ptr bare = Attributes(Session(filter), S::INCLUDE_PROPS_OFF);
  ASSERT_TRUE(bare->GetSuccess());
  ASSERT_TRUE(bare->GetSyncObjectInfo());
  if (bare->GetProps()) {
    EXPECT_EQ(bare->GetProps()->GetSize(), static_cast<int64_t>(stored.size()));
  }
  // A stored file not longer than its header reports 0.
  Plant(VhdxHeader(4096));
  EXPECT_EQ(Attributes(Session(Filter("mode=vhdx")))->GetProps()->GetSize(), 0);
}

TEST_F(FilterOpsTest, NewFileReadsAsEmpty) {
  KFileOpSession::Ptr session = Session(Filter("mode=vhd"));
  KOpResultGetAttribute::Ptr attributes = Attributes(session);
  EXPECT_TRUE(attributes->GetSuccess());
  EXPECT_TRUE(attributes->GetNotFound());
  // The range for a missing file ends at -1, so even offset 0 lies outside it, although asking for
  // its attributes succeeds.
  EXPECT_EQ(Reason(session->GetFile(0, 1, S::COMPRESS_OFF)), "Offset 0 out of range 0 to -1 for Filter GetFile ");
}

TEST_F(FilterOpsTest, RefusesEverythingButAttributesReadsWritesAndReplacement) {
  Plant("abc");
  std::shared_ptr<KFilterOps> filter = Filter("mode=nop");
  KFileOpSession::Ptr session = Session(filter);
  // The calls run while this list is built, so all six have been made on one session before the
  // first result is checked.
  std::vector<std::pair<std::string, KOpResult::Ptr>> refused = {
      {"TruncateFile", session->TruncateFile(1)},
      {"HashFile", session->HashFile(3, S::COMPRESS_OFF, nullptr, nullptr)},
      {"Rename", session->Rename("other")},
      {"CreateOneDirectory", session->CreateOneDirectory()},
      {"RemoveLink", session->RemoveLink()},
      {"GetDirectoryListing",
       session->GetDirectoryListing(nullptr, S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF,
                                    S::INCLUDE_PROPS_ON, S::COMPRESS_OFF)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.first);
    ASSERT_TRUE(r.second->GetEvent());
    EXPECT_EQ(r.second->GetEvent()->mEventCode, 300003);
  }
  // None of the refused operations may have changed the file.
  EXPECT_EQ(Stored(), "abc");
  EXPECT_FALSE(filter->GetInexpensiveHash(testsupport::FileInfo("image", 3), 3));
  // SetAttributes first: a passing session, and the next call still classifies.
  KFileOpSession::Ptr fresh = Session(Filter("mode=nop"));
  struct stat st = {};
  st.st_mode = S_IFREG | 0600;
  st.st_mtime = st.st_atime = 1300000000;
  EXPECT_TRUE(fresh
                  ->SetAttributes(SYNCPROP_MODE | SYNCPROP_TIMES,
                                  std::make_shared<SyncObjectInfo>(
                                      SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "image",
                                      std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), std::string())))
                  ->GetSuccess());
  // The session was first used to set attributes, which must not leave it unable to classify the
  // file and read it.
  EXPECT_EQ(Read(fresh, 0, 3), "abc");
}

// Extents reach the back end cut at the buffer size: those of a stored file
// in one multi-extent write; a file laid out afresh, which the store may not
// hold yet (a store's multi-extent write changes only a file it holds), is
// made by its first extent alone, and the others follow in one write.
TEST(FilterOpsExtents, AStoredFileTakesItsExtentsInOneWriteANewOneAfterItsFirst) {
  auto fake = std::make_shared<testsupport::FakeOps>("/store", "/store", KFileOps::COPY_SLAVE);
  fake->mScript = [](testsupport::FakeSession& session) {
    // Says that the file is missing each time it is asked, also after writes, so whatever the
    // layer knows of a file it has begun comes from its own record.
    session.mAttributes = [] {
      auto missing = std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, nullptr, nullptr);
      missing->SetNotFound();
      return missing;
    };
  };
  KFilterOpsConfig config;
  ASSERT_TRUE(config.Parse("mode=hnf,header_length=2,footer_length=3"));
  KFilterOps filter(fake, config, kOneMiB, nullptr);
  KFileOpSession::Ptr session = filter.CreateSession(testsupport::FileInfo("f", 0));
  const std::string data = "abcdef";
  ASSERT_TRUE(session
                  ->PutFile(reinterpret_cast<const unsigned char*>(data.data()), 6, 0, S::TRUNCATE_ON, "h", nullptr,
                            6, S::FINAL_ON, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero())
                  ->GetSuccess());
  const std::vector<std::string>& calls = fake->mLog->calls;
  // Guards the index two places from the end in the line below.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "PutFile(HH,0,1,,-,11,000,0)");
  // The header of 2 puts the payload at 2 and the footer at 2 + 6 = 8. The write spans 9 bytes
  // from offset 2 and ends at the full length of 11.
  EXPECT_EQ(calls.back(), "MultiPutFile(abcdef@2;FFF@8;,2,9,1,-,11,100,0)");

  // With the smallest buffer size the payload is cut into extents of it.
  KFilterOps cut(fake, config, 1024, nullptr);
  const std::string payload(2500, 'x');
  ASSERT_TRUE(cut.CreateSession(testsupport::FileInfo("f", 0))
                  ->PutFile(reinterpret_cast<const unsigned char*>(payload.data()), 2500, 0, S::TRUNCATE_ON, "h",
                            nullptr, 2500, S::FINAL_ON, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero())
                  ->GetSuccess());
  // 2500 payload bytes become 1024, 1024 and 452, at 2, 1026 and 2050. The footer follows at 2502,
  // which makes 2503 bytes from offset 2 and a file of 2505.
  EXPECT_EQ(fake->mLog->Last(), "MultiPutFile(" + std::string(1024, 'x') + "@2;" + std::string(1024, 'x') +
                                    "@1026;" + std::string(452, 'x') + "@2050;FFF@2502;,2,2503,1,-,2505,100,0)");

  // Once the file is stored, the write that ends its layout (the payload's
  // last bytes and the footer) goes in one multi-extent write.
  KFilterOps later(fake, config, kOneMiB, nullptr);
  KFileOpSession::Ptr writer = later.CreateSession(testsupport::FileInfo("f", 0));
  const std::string head = "abc", tail = "def";
  ASSERT_TRUE(writer
                  ->PutFile(reinterpret_cast<const unsigned char*>(head.data()), 3, 0, S::TRUNCATE_ON, "h", nullptr,
                            6, S::FINAL_OFF, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero())
                  ->GetSuccess());
  // The last call is the payload alone at offset 2: the header went out before it, and the footer
  // must wait until the payload reaches its final 6 bytes.
  EXPECT_EQ(fake->mLog->Last(), "PutFile(abc,2,1,,-,11,000,0)");
  ASSERT_TRUE(writer
                  ->PutFile(reinterpret_cast<const unsigned char*>(tail.data()), 3, 3, S::TRUNCATE_OFF, "h", nullptr,
                            6, S::FINAL_ON, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero())
                  ->GetSuccess());
  // Three bytes at 2 + 3 = 5 complete the payload and the footer joins them at 8, so this single
  // call carries 6 bytes.
  EXPECT_EQ(fake->mLog->Last(), "MultiPutFile(def@5;FFF@8;,5,6,0,-,11,100,0)");
}

// A back end that delivers at most a few bytes per read (as WebDAV gives one
// transfer buffer): headers and footers are read until whole.
TEST(FilterOpsShortReads, HeaderAndFooterAreReadUntilWhole) {
  // Ten bytes of header, seven of payload and ten of footer, which add up to the 27 the fake
  // reports as the size.
  const std::string stored = "0123456789payloadABCDEFGHIJ";
  auto fake = std::make_shared<testsupport::FakeOps>("/store", "/store", KFileOps::COPY_SLAVE);
  int reads = 0;
  fake->mScript = [&](testsupport::FakeSession& session) {
    session.mAttributes = [] {
      return std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, testsupport::FileInfo("f", 27),
                                                     nullptr);
    };
    session.mGetFile = [&](int64_t offset, int64_t length, S::Compress) {
      ++reads;
      // At four bytes per answer, a stretch of ten takes three reads, of 4, 4 and 2 bytes.
      const int64_t n = std::min<int64_t>(4, length);
      KOpResultGetFile::DataPtr data(new unsigned char[4]);
      std::memcpy(data.get(), stored.data() + offset, static_cast<size_t>(n));
      return std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, data, n, offset, nullptr);
    };
  };
  KFilterOpsConfig config;
  ASSERT_TRUE(config.Parse("mode=hnf,header_length=10,footer_length=10,header_contents=0123456789,"
                           "footer_contents=abcdefghij"));
  KFilterOps filter(fake, config, kOneMiB, nullptr);
  KOpResultGetAttribute::Ptr attributes =
      filter.CreateSession(testsupport::FileInfo("f", 0))
          ->GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                          S::COMPRESS_OFF);
  ASSERT_TRUE(attributes->GetSuccess());
  // The header matched whole; the contents are lowered, so the stored
  // footer's capitals do not.
  EXPECT_EQ(filter.GetFilterSysInfo()->GetFilterState("f"), SYNCFILTER_STATE_INCOMPATIBLE);
  EXPECT_GT(reads, 2);  // neither stretch came in one read
  KOpResultGetFile::Ptr read = filter.CreateSession(testsupport::FileInfo("f", 0))->GetFile(0, 1, S::COMPRESS_OFF);
  // The reason quotes all ten stored letters, which shows that the footer was put together
  // completely before it was compared.
  EXPECT_EQ(Reason(read), "footer ABCDEFGHIJ not abcdefghij");
}

// A stored file whose information states far more than it holds (a server's
// size property): reading a stretch costs what arrives, never the stated size.
TEST(FilterOpsShortReads, AStatedSizeAllocatesNothingThatDoesNotArrive) {
  const std::string stored = "0123456789";
  auto fake = std::make_shared<testsupport::FakeOps>("/store", "/store", KFileOps::COPY_MASTER);
  fake->mScript = [&](testsupport::FakeSession& session) {
    session.mGetFile = [&](int64_t offset, int64_t length, S::Compress) {
      // Also answers reads at or past the end, with 0 bytes and success. That empty answer is the
      // only sign that the file holds less than its stated size.
      const int64_t n = std::max<int64_t>(0, std::min<int64_t>({4, length, static_cast<int64_t>(stored.size()) - offset}));
      KOpResultGetFile::DataPtr data(new unsigned char[4]);
      if (n > 0) std::memcpy(data.get(), stored.data() + offset, static_cast<size_t>(n));
      return std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, data, n, offset, nullptr);
    };
  };
  // One pebibyte, far more than could be set aside in advance. The cast keeps the shift within a
  // 64-bit type.
  const int64_t stated = int64_t(1) << 50;
  const SyncObjectInfo::Ptr info = testsupport::FileInfo("f", stated);
  KFilterOpSysInfo::Buffer buffer;
  testsupport::DesireRecorder desires;
  KOpResult::Ptr result;
  // Reserving the stated length would be expected to throw. The read instead gathers 4, 4 and 2
  // bytes, ends when nothing more arrives and still reports success, so a caller has to compare
  // the length itself.
  ASSERT_NO_THROW(result = buffer.Read(fake->CreateSession(info), info, 0, stated));
  ASSERT_TRUE(result->GetSuccess());
  EXPECT_EQ(buffer.GetLength(), 10);
  EXPECT_EQ(buffer.GetString(), stored);
}

}  // namespace
