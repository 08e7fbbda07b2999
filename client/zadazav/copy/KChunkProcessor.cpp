/*
 * Drives librsync jobs in memory: ProcessData steps the job with bytes from the carry-over or the
 * caller and collects what it emits in the shared output buffer. The derived processors differ in
 * the job they pass to StartJob and in what they give out after Finish. Starting a job clears the
 * carry-over, the output length and the finish state, so it has to come before any feeding. Finish
 * runs the job once more with the end of input marked and remembers the answer.
 */
#include "zadazav/copy/KChunkProcessor.h"

#include <algorithm>
#include <cstring>

#include "platform/kassert.h"

namespace {

// Free space assured in the carry-over before input is appended to it.
constexpr uint64_t kCarryOverRoom = 10240;
// Free output kept for the end of a signature whose size is known.
constexpr uint64_t kSignatureTail = 12;
// Blocked steps without new output after which a call gives up.
constexpr int kMaxStalls = 2;
// Used for a delta of unknown size, both as the first output capacity and as the growth.
constexpr uint64_t kDefaultDeltaOutput = 65536;
constexpr uint64_t kDeltaMinimumFree = 16384;
// Floor for a signature's expected size and for a delta's output growth.
constexpr uint64_t kLeastGrowth = 1024;

}  // namespace

// ---------------------------------------------------------------- KChunkProcessor

KChunkProcessor::KChunkProcessor(uint64_t minimumFreeOutput, uint64_t outputGrowth)
    : mJob(nullptr),
      mExpectedSize(false),
      mEndOfInput(false),
      mMinimumFreeOutput(minimumFreeOutput ? minimumFreeOutput : 100),
      mOutputGrowth(outputGrowth),
      mLastResult(RS_DONE),
      mFinished(false),
      mFinishResult(false) {
  // Works on the minimum after its own default was applied: arguments 0 and 0 give a minimum of
  // 100 and a growth of 50.
  if (!mOutputGrowth) mOutputGrowth = mMinimumFreeOutput < 4 ? 100 : mMinimumFreeOutput / 2;
}

// Runs after the derived members are gone, so a processor whose job refers to its signature calls
// FreeJob in its own destructor; the job is then null here and is not freed twice.
KChunkProcessor::~KChunkProcessor() {
  if (mJob) rs_job_free(mJob);
}

void KChunkProcessor::FreeJob() {
  if (mJob) rs_job_free(mJob);
  mJob = nullptr;
}

void KChunkProcessor::StartJob(rs_job_t* job) {
  if (mJob) rs_job_free(mJob);
  mJob = job;
  mEndOfInput = false;
  mCarryOver.length = 0;
  mOutput.length = 0;
  mLastResult = RS_DONE;
  mFinished = false;
  mFinishResult = false;
}

bool KChunkProcessor::ProcessData(const char* data, uint64_t length) {
  kassert(mJob);
  const char* next = data;
  uint64_t left = data ? length : 0;
  rs_buffers_t buffers;
  buffers.eof_in = mEndOfInput ? 1 : 0;
  int stalls = 0;
  rs_result result = RS_DONE;
  for (;;) {
    // Input: the carry-over first, topped up from the caller's data.
    const bool fromCarry = mCarryOver.length > 0;
    if (fromCarry) {
      // While older bytes wait, new ones must queue behind them, or the job would see the stream
      // out of order. What does not fit stays in `left` for a later round.
      mCarryOver.AssureFreeSpace(kCarryOverRoom, kCarryOverRoom);
      const uint64_t take = std::min(left, mCarryOver.capacity - mCarryOver.length);
      if (take) std::memcpy(mCarryOver.storage + mCarryOver.length, next, take);
      mCarryOver.length += take;
      next += take;
      left -= take;
      buffers.next_in = mCarryOver.storage;
      buffers.avail_in = mCarryOver.length;
    } else {
      buffers.next_in = const_cast<char*>(next);
      buffers.avail_in = left;
    }

    // Output: the whole expected size at first, then only a small tail.
    const uint64_t freeNow = mOutput.capacity - mOutput.length;
    // The minimum of a signature is its whole expected size. Asking for that again on every step
    // would grow a buffer that is already large enough: with 1024 expected and 1000 still free, 12
    // are asked for instead of 1024.
    const uint64_t assure = mExpectedSize && freeNow >= kSignatureTail ? kSignatureTail : mMinimumFreeOutput;
    mOutput.AssureFreeSpace(assure, mOutputGrowth);
    buffers.next_out = mOutput.storage.get() + mOutput.length;
    buffers.avail_out = mOutput.capacity - mOutput.length;
    const size_t offeredIn = buffers.avail_in;
    const size_t offeredOut = buffers.avail_out;

    result = rs_job_iter(mJob, &buffers);
    // An error leaves before the step's counts are booked, so its input is still whole in the
    // carry-over or in `left`, and none of its output is counted.
    if (result != RS_DONE && result != RS_BLOCKED) break;

    // librsync lowers avail_in and avail_out as it works, so the differences from the offered
    // sizes are the bytes used and made.
    const uint64_t produced = offeredOut - buffers.avail_out;
    mOutput.length += produced;
    const uint64_t consumed = offeredIn - buffers.avail_in;
    if (consumed) {
      if (fromCarry) {
        // Unread bytes slide to the front because the next step reads from the start of the
        // storage; the two regions may overlap.
        std::memmove(mCarryOver.storage, mCarryOver.storage + consumed, mCarryOver.length - consumed);
        mCarryOver.length -= consumed;
      } else {
        next += consumed;
        left -= consumed;
      }
    }

    if (left) continue;
    if (result == RS_DONE) break;
    if (produced) continue;
    // The count covers the whole call and is not reset by progress: the third blocked step without
    // output ends it, which is how a call ends when the job simply wants more input.
    if (++stalls > kMaxStalls) break;
  }
  // Input a failed step left is offered again next time.
  if (left) {
    mCarryOver.AssureFreeSpace(left + kCarryOverRoom, kCarryOverRoom);
    std::memcpy(mCarryOver.storage + mCarryOver.length, next, left);
    mCarryOver.length += left;
  }
  mLastResult = result;
  return result == RS_DONE || result == RS_BLOCKED;
}

bool KChunkProcessor::Finish() {
  if (mFinished) return mFinishResult;
  mFinished = true;
  mEndOfInput = true;
  // Without new data the job still gets the carry-over, now with eof_in set. ProcessData also
  // answers true for a blocked job, so the last result is tested instead.
  ProcessData(nullptr, 0);
  mFinishResult = mLastResult == RS_DONE;
  return mFinishResult;
}

// ---------------------------------------------------------------- signature

uint64_t KChunkProcessorRsyncSignature::ExpectedSize(uint64_t blockLength, uint64_t strongLength, uint64_t dataSize,
                                                     uint64_t minimum) {
  uint64_t size = std::max<uint64_t>(minimum, kLeastGrowth);
  if (blockLength && strongLength && dataSize) {
    // Rounds up to whole blocks: 1050000 bytes in blocks of 2048 make 513, and with a strong sum
    // of 16 the size is 513 * 20 + 12 = 10272. For 5000 bytes the sum is only 72 and the floor of
    // 1024 holds.
    const uint64_t blocks = (dataSize + blockLength - 1) / blockLength;
    size = std::max(size, blocks * (strongLength + 4) + 12);
  }
  return size;
}

KChunkProcessorRsyncSignature::KChunkProcessorRsyncSignature(uint64_t blockLength, uint64_t strongLength,
                                                             uint64_t dataSize)
    : KChunkProcessor(ExpectedSize(blockLength, strongLength, dataSize, kLeastGrowth), 0) {
  mExpectedSize = blockLength && dataSize;
  Reset(blockLength, strongLength);
}

void KChunkProcessorRsyncSignature::Reset(uint64_t blockLength, uint64_t strongLength) {
  const uint64_t block = std::min(std::max(blockLength, kMinBlockLength), kMaxBlockLength);
  const uint64_t strong = std::min(std::max(strongLength, kMinStrongLength), kMaxStrongLength);
  StartJob(rs_sig_begin(block, strong, RS_BLAKE2_SIG_MAGIC));
  mOutput.Realloc(0);
}

// The output is shared with the caller even when the job did not complete, so only the answer
// tells a whole signature from a partial one.
bool KChunkProcessorRsyncSignature::ExtractSignature(KUtilities::SharingResizableBuffer* out) {
  const bool done = Finish();
  *out = mOutput;
  return done;
}

// ---------------------------------------------------------------- loader

KChunkProcessorLoadRsyncSignature::KChunkProcessorLoadRsyncSignature() : KChunkProcessor(100, 50), mHashed(false) {
  rs_signature_t* signature = nullptr;
  StartJob(rs_loadsig_begin(&signature));
  // rs_loadsig_begin sets the pointer at once and the job fills the set later, so the shared
  // pointer can own it from here on.
  mSignature.reset(signature, rs_free_sumset);
}

// The table is built at most once; a repeated call shares the same signature, which then outlives
// the processor.
bool KChunkProcessorLoadRsyncSignature::ExtractHashtable(SignaturePtr* out) {
  const bool done = Finish();
  // librsync's hash table needs a whole signature; a partial one stays out.
  if (done && !mHashed) mHashed = rs_build_hash_table(mSignature.get()) == RS_DONE;
  *out = mHashed ? mSignature : SignaturePtr();
  return done && mHashed;
}

// ---------------------------------------------------------------- delta

namespace {

// An expected size of 500 gives a growth of 1024, 100000 gives 100000, and 0 gives 65536.
uint64_t DeltaGrowth(uint64_t outputSize) {
  return outputSize ? std::max(outputSize, kLeastGrowth) : kDefaultDeltaOutput;
}

}  // namespace

KChunkProcessorRsyncDelta::KChunkProcessorRsyncDelta(const SignaturePtr& signature, uint64_t outputSize)
    : KChunkProcessor(kDeltaMinimumFree, DeltaGrowth(outputSize)) {
  Reset(signature, outputSize);
}

void KChunkProcessorRsyncDelta::Reset(const SignaturePtr& signature, uint64_t outputSize) {
  kassert(signature);
  // The old job may still point at the old signature: it goes first.
  const SignaturePtr previous = mSignature;
  mSignature = signature;
  StartJob(rs_delta_begin(mSignature.get()));
  mOutput.Realloc(outputSize ? outputSize : kDefaultDeltaOutput);
}

bool KChunkProcessorRsyncDelta::ExtractDelta(KUtilities::SharingResizableBuffer* out) {
  const bool done = Finish();
  *out = mOutput;
  return done;
}
