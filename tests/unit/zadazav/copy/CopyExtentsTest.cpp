// The units of a copy's traffic and one pass: ranges added, read, completed
// (short reads requeue their tail) and written singly or as one multi-range
// write; dump reads joining consecutive ranges and split after a short read.
#include <gtest/gtest.h>

#include "unit/zadazav/copy/CopyDriverDouble.h"

namespace {

using namespace copytest;
typedef CopyFile::DataIO DataIO;
typedef CopyFile::DumpIO DumpIO;
typedef CopyFile::Extents Extents;

class CopyExtentsTest : public ::testing::Test {
 protected:
  CopyExtentsTest() {
    CopyOptions o;
    o.size = 1 << 20;
    mState = MakeState(mSession, o);
  }

  DataIO::Ptr Range(int64_t pos, int64_t length, bool first = false, bool final = false) {
    return std::make_shared<DataIO>(*mState, mNoHandler, pos, length, first ? CopyFile::FIRST_IO_ON : CopyFile::FIRST_IO_OFF,
                                    final ? CopyFile::FINAL_IO_ON : CopyFile::FINAL_IO_OFF);
  }
  DataIO::Ptr DumpRange(int64_t pos, int64_t length, int64_t dumpPos, bool final = false) {
    KChangeList::Change change(pos, length, dumpPos, boost::none, final ? KChangeList::FINAL_YES : KChangeList::FINAL_NO);
    return std::make_shared<DataIO>(*mState, mNoHandler, change, CopyFile::FIRST_IO_OFF);
  }
  static CopyFile::Buffer Bytes(int64_t n) { return CopyFile::Buffer(new unsigned char[n]); }

  SessionWork mSession;
  State::Ptr mState;
  CopyFile::ReadSuccessHandler mNoHandler;
};

TEST_F(CopyExtentsTest, ShortReadRequeuesTheTailWithTheFinalFlag) {
  const int64_t p = 8192;
  Extents extents;
  extents.AddIO(Range(p, 1000, false, true));
  DataIO::Ptr io = extents.GetReadIO();
  ASSERT_TRUE(io);
  DataIO::Ptr head = extents.ReadComplete(io, 100);
  EXPECT_EQ(p, head->GetPos());
  EXPECT_EQ(100, head->GetToRead());
  EXPECT_FALSE(head->GetFinal());
  EXPECT_EQ(Extents::STATE_READ, extents.GetState());

  DataIO::Ptr tail = extents.GetReadIO();
  ASSERT_TRUE(tail);
  EXPECT_EQ(p + 100, tail->GetPos());
  EXPECT_EQ(900, tail->GetToRead());
  EXPECT_FALSE(tail->GetFirst());
  EXPECT_TRUE(tail->GetFinal());
  extents.ReadComplete(tail, 900)->SetWrite(Bytes(900), 900, nullptr, "");
  head->SetWrite(Bytes(100), 100, nullptr, "");
  EXPECT_EQ(Extents::STATE_WRITE, extents.GetState());
  EXPECT_EQ(p, extents.GetWriteIO()->GetPos());
  EXPECT_EQ(p + 100, extents.GetWriteIO()->GetPos());
}

TEST_F(CopyExtentsTest, EmptyFileRangePassesEveryCheck) {
  Extents extents;
  extents.AddIO(Range(0, 0, true, true));
  DataIO::Ptr io = extents.GetReadIO();
  extents.ReadComplete(io, 0);
  EXPECT_EQ(Extents::STATE_WRITE, extents.GetState());
  DataIO::Ptr write = extents.GetWriteIO();
  ASSERT_TRUE(write);
  EXPECT_FALSE(write->GetBuf());
  EXPECT_EQ(0, write->GetToWrite());
}

TEST_F(CopyExtentsTest, NoRangesGoesStraightToWriting) {
  Extents extents;
  EXPECT_FALSE(extents.GetReadIO());
  EXPECT_EQ(Extents::STATE_WRITE, extents.GetState());
  EXPECT_FALSE(extents.GetWriteIO());
  EXPECT_EQ(Extents::STATE_COMPLETE, extents.GetState());
}

TEST_F(CopyExtentsTest, SpanRunsFromTheFirstStartToTheLastEnd) {
  Extents extents;
  extents.AddIO(Range(4096, 4096));
  extents.AddIO(Range(8192, 4096));
  extents.AddIO(Range(16384, 4096));
  EXPECT_EQ(4096, extents.GetStart());
  EXPECT_EQ(16384, extents.GetLength());
  EXPECT_EQ(3, extents.GetTotalExtents());
  EXPECT_EQ(12288, extents.GetTotalBytes());
}

TEST_F(CopyExtentsTest, MultiWriteKeepsRangesQueuedUntilItSucceeds) {
  Extents extents;
  for (int64_t pos : {8192, 0, 4096}) extents.AddIO(Range(pos, 100 + pos / 4096));
  while (DataIO::Ptr io = extents.GetReadIO()) extents.ReadComplete(io, io->GetToRead())->SetWrite(Bytes(200), io->GetToRead(), nullptr, "");
  extents.GetReadIO();

  Extents::PutExtents list = extents.GetMultiWrite();
  ASSERT_TRUE(list);
  ASSERT_EQ(3u, list->size());
  EXPECT_EQ(0, (*list)[0].GetOffset());
  EXPECT_EQ(4096, (*list)[1].GetOffset());
  EXPECT_EQ(8192, (*list)[2].GetOffset());
  EXPECT_EQ(3u, extents.GetQueuedExtents());

  EXPECT_EQ(0u, extents.MultiWriteComplete(false));
  EXPECT_EQ(3u, extents.GetQueuedExtents());
  EXPECT_EQ(Extents::STATE_WRITE, extents.GetState());

  extents.GetMultiWrite();
  EXPECT_EQ(303u, extents.MultiWriteComplete(true));
  EXPECT_EQ(0u, extents.GetQueuedExtents());
  EXPECT_FALSE(extents.GetWriteIO());
  EXPECT_EQ(Extents::STATE_COMPLETE, extents.GetState());
}

TEST_F(CopyExtentsTest, TwoRangesAtOnePositionAreABrokenInvariant) {
  Extents extents;
  extents.AddIO(Range(100, 10));
  EXPECT_DEATH(extents.AddIO(Range(100, 20)), "insertResult.second");
}

TEST_F(CopyExtentsTest, DumpReadTakesOnlyRangesThatContinueIt) {
  DumpIO::Ptr dump = DumpIO::_Create(mNoHandler, DumpRange(0, 300, 1000));
  ASSERT_TRUE(dump);
  EXPECT_EQ(1000, dump->GetPos());
  EXPECT_TRUE(dump->AddIO(DumpRange(500, 300, 1300)));
  EXPECT_FALSE(dump->AddIO(DumpRange(900, 300, 1700)));  // a gap after the read's end
  EXPECT_FALSE(dump->AddIO(Range(900, 300)));            // no dump offset
  EXPECT_EQ(600, dump->GetToRead());
  EXPECT_FALSE(DumpIO::_Create(mNoHandler, Range(0, 300)));
}

TEST_F(CopyExtentsTest, ShortDumpReadSplitsAcrossTheRangeItCut) {
  DumpIO::Ptr dump = DumpIO::_Create(mNoHandler, DumpRange(0, 300, 0));
  dump->AddIO(DumpRange(1000, 300, 300));
  dump->AddIO(DumpRange(5000, 300, 600, true));
  DumpIO::Ptr head, tail;
  EXPECT_TRUE(dump->Split(&head, &tail, 450));

  EXPECT_EQ(0, head->GetPos());
  EXPECT_EQ(450, head->GetToRead());
  DataIO::Ptr a = head->TakeIO(), b = head->TakeIO();
  EXPECT_FALSE(head->TakeIO());
  EXPECT_EQ(0, a->GetPos());
  EXPECT_EQ(300, a->GetToRead());
  EXPECT_EQ(1000, b->GetPos());
  EXPECT_EQ(150, b->GetToRead());
  EXPECT_FALSE(b->GetFinal());

  EXPECT_EQ(450, tail->GetPos());
  EXPECT_EQ(450, tail->GetToRead());
  DataIO::Ptr c = tail->TakeIO(), d = tail->TakeIO();
  EXPECT_EQ(1150, c->GetPos());
  EXPECT_EQ(150, c->GetToRead());
  EXPECT_EQ(450, c->GetDumpPos());
  EXPECT_EQ(5000, d->GetPos());
  EXPECT_TRUE(d->GetFinal());
  EXPECT_EQ(0u, dump->GetIOCount());

  // A split on a range boundary cuts no range.
  DumpIO::Ptr whole = DumpIO::_Create(mNoHandler, DumpRange(0, 300, 0));
  whole->AddIO(DumpRange(1000, 300, 300));
  EXPECT_FALSE(whole->Split(&head, &tail, 300));
  EXPECT_EQ(1u, head->GetIOCount());
  EXPECT_EQ(1u, tail->GetIOCount());
}

TEST_F(CopyExtentsTest, SetInfoIsComputedOnceFromTheCallback) {
  int calls = 0;
  DataIO::Ptr io = Range(0, 10, true, true);
  io->SetWrite(Bytes(10), 10,
               [&calls](const State&) {
                 ++calls;
                 return testsupport::FileInfo("dir/file", 10);
               },
               "");
  EXPECT_TRUE(io->GetSetInfo());
  EXPECT_TRUE(io->GetSetInfo());
  EXPECT_EQ(1, calls);
  EXPECT_FALSE(Range(0, 10)->GetSetInfo());
}

}  // namespace
