// The chunk processors: librsync jobs driven in memory over the bytes of one
// chunk, without streams or files.
//
//   KChunkProcessorRsyncSignature      the block signature of basis data (a
//                                      chunk just written), for the
//                                      signature cache;
//   KChunkProcessorLoadRsyncSignature  a stored signature parsed back into a
//                                      librsync signature with its hash table;
//   KChunkProcessorRsyncDelta          the delta of new data against such a
//                                      signature, sent as a patch.
//
// Feed a processor any number of times, then finish it once (Extract...); a
// later finishing call hands out the same result without running the job
// again.  Feeding answers true while librsync is done or waiting for more
// input; finishing answers true only when the job completed, so an
// incomplete signature or delta is never mistaken for a good one.  The
// processors report nothing themselves: the caller decides.
//
// Signatures begin with the BLAKE2 strong sum and the rollsum weak sum (the
// same as "rdiff -H blake2 -R rollsum"); the block length is clamped to
// 16..1048576 and the strong-sum length to 4..16.
//
// Threading: a processor is used by one thread, for one chunk, then thrown
// away.  The output is handed out by sharing its storage, not copied.
#pragma once
#include <librsync.h>

#include <cstdint>
#include <memory>

#include "platform/buffer/KResizableBuffer.h"

class KChunkProcessor {
 public:
  // A minimum of 0 becomes 100; a growth of 0 half the minimum (100 when the
  // minimum is below 4).
  KChunkProcessor(uint64_t minimumFreeOutput, uint64_t outputGrowth);
  virtual ~KChunkProcessor();
  KChunkProcessor(const KChunkProcessor&) = delete;
  KChunkProcessor& operator=(const KChunkProcessor&) = delete;

  // Runs the job over `length` bytes at `data` (may be null with length 0);
  // true when the last step was done or blocked.  Input left unconsumed by a
  // failed step is kept and offered first next time.
  bool ProcessData(const char* data, uint64_t length);

  uint64_t GetOutputCapacity() const { return mOutput.capacity; }
  uint64_t GetOutputLength() const { return mOutput.length; }
  uint64_t GetMinimumFreeOutput() const { return mMinimumFreeOutput; }
  uint64_t GetOutputGrowth() const { return mOutputGrowth; }

 protected:
  // Replaces the job (the old one is freed) and starts over with no input,
  // no output and the job not finished.
  void StartJob(rs_job_t* job);
  // Frees the job (derived processors do so before their signature goes).
  void FreeJob();
  // The first time: marks the end of input and runs the job out; the answer
  // (true only on completion) is remembered for later calls.
  bool Finish();

  rs_job_t* mJob;
  bool mExpectedSize;
  bool mEndOfInput;
  KUtilities::ResizableBuffer mCarryOver;
  KUtilities::SharingResizableBuffer mOutput;
  uint64_t mMinimumFreeOutput;
  uint64_t mOutputGrowth;

 private:
  rs_result mLastResult;
  bool mFinished;
  bool mFinishResult;
};

class KChunkProcessorRsyncSignature : public KChunkProcessor {
 public:
  static constexpr uint64_t kMinBlockLength = 16;
  static constexpr uint64_t kMaxBlockLength = 1048576;
  static constexpr uint64_t kMinStrongLength = 4;
  static constexpr uint64_t kMaxStrongLength = 16;

  KChunkProcessorRsyncSignature(uint64_t blockLength, uint64_t strongLength, uint64_t dataSize);

  // Bytes of the signature of `dataSize` bytes: a 12-byte header and, per
  // block, a 4-byte weak sum and the strong sum; at least `minimum` (itself
  // at least 1024).
  static uint64_t ExpectedSize(uint64_t blockLength, uint64_t strongLength, uint64_t dataSize, uint64_t minimum);

  // Starts a new signature with the clamped lengths; the output is dropped.
  void Reset(uint64_t blockLength, uint64_t strongLength);
  bool ProcessBasisData(const char* data, uint64_t length) { return ProcessData(data, length); }
  bool ExtractSignature(KUtilities::SharingResizableBuffer* out);
};

class KChunkProcessorLoadRsyncSignature : public KChunkProcessor {
 public:
  typedef std::shared_ptr<rs_signature_t> SignaturePtr;

  KChunkProcessorLoadRsyncSignature();
  ~KChunkProcessorLoadRsyncSignature() override { FreeJob(); }

  bool ProcessSignatureData(const char* data, uint64_t length) { return ProcessData(data, length); }
  // The parsed signature with its hash table, ready for a delta; empty when
  // the stored bytes did not make a whole signature.
  bool ExtractHashtable(SignaturePtr* out);

 private:
  SignaturePtr mSignature;
  bool mHashed;
};

class KChunkProcessorRsyncDelta : public KChunkProcessor {
 public:
  typedef std::shared_ptr<rs_signature_t> SignaturePtr;

  // `outputSize`: the delta's expected size (0: 64 KiB).
  KChunkProcessorRsyncDelta(const SignaturePtr& signature, uint64_t outputSize);
  ~KChunkProcessorRsyncDelta() override { FreeJob(); }

  void Reset(const SignaturePtr& signature, uint64_t outputSize);
  bool ProcessNewData(const char* data, uint64_t length) { return ProcessData(data, length); }
  bool ExtractDelta(KUtilities::SharingResizableBuffer* out);

 private:
  SignaturePtr mSignature;
};
