// The handler base: pipes, the bound on a stream's pending bytes, closing,
// and the pump that reads a child's output and error streams.
#include "KCommandFramework/kpawn/KpawnHandlerBase.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// What the pump keeps of one stream during one run: the line buffer, and the
// read-ahead that one read() of the pipe fills and the passes hand on to the
// line buffer a free space at a time.
struct Stream {
  Stream(bool stderrStream, uint64_t readAhead)
      : isStderr(stderrStream),
        buffer(KpawnHandlerBase::kStreamBufferStart),
        ahead(new char[readAhead]),
        aheadSize(readAhead) {}

  uint64_t Staged() const { return aheadEnd - aheadStart; }

  const bool isStderr;
  bool crPending = false;
  bool ended = false;  // end of file or a read error: no longer read
  KUtilities::ResizableBuffer buffer;
  std::unique_ptr<char[]> ahead;
  const uint64_t aheadSize;
  uint64_t aheadStart = 0;
  uint64_t aheadEnd = 0;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps with interruption enabled until the thread is interrupted.
void WaitForInterruption(boost::this_thread::disable_interruption& disabled) {
  boost::this_thread::restore_interruption enabled(disabled);
  try {
    for (;;) boost::this_thread::sleep_for(boost::chrono::hours(24));
  } catch (const boost::thread_interrupted&) {
  }
}

// One read of a stream's pipe into its read-ahead; at end of file the
// stream's last piece goes to the handler's DrainFinal.
void ReadAhead(KpawnHandlerBase& handler, Stream& stream, int fd) {
  const ssize_t got = ::read(fd, stream.ahead.get(), stream.aheadSize);
  if (got > 0) {
    stream.aheadStart = 0;
    stream.aheadEnd = static_cast<uint64_t>(got);
  } else if (got == 0) {
    stream.ended = true;
    handler.DrainFinal(stream.isStderr, stream.buffer);
  } else if (errno != EINTR && errno != EAGAIN) {
    stream.ended = true;
  }
}

}  // namespace

KpawnHandlerBase::KpawnHandlerBase(unsigned long bufferLimit)
    : mBufferLimit(std::max<uint64_t>(bufferLimit, kMinBufferLimit)) {
  for (std::atomic<int>& fd : mPipes) fd.store(InvalidPipe);
}

KpawnHandlerBase::KpawnHandlerBase(const KpawnHandlerBase& other) : mBufferLimit(other.mBufferLimit) {
  for (std::atomic<int>& fd : mPipes) fd.store(InvalidPipe);
}

KpawnHandlerBase::~KpawnHandlerBase() { Quiesce(); }

// ---- pipes -------------------------------------------------------------------

void KpawnHandlerBase::MakePipe(Slot readSlot, Slot writeSlot) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // both ends stay InvalidPipe
  // The pump's read ends never block: a read after a stale readiness report
  // (or on a descriptor closed under a forgotten pump) returns at once.
  if (readSlot != kInRead) ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  mPipes[readSlot].store(ends[0]);
  mPipes[writeSlot].store(ends[1]);
}

void KpawnHandlerBase::Prepare() {
  if (mPipes[kOutRead].load() >= 0) return;
  MakePipe(kInRead, kInWrite);
  MakePipe(kOutRead, kOutWrite);
  MakePipe(kErrRead, kErrWrite);
}

void KpawnHandlerBase::DivulgePipes(int& in, int& out, int& err, int* inWrite) const {
  in = mPipes[kInRead].load();
  out = mPipes[kOutWrite].load();
  err = mPipes[kErrWrite].load();
  if (inWrite) *inWrite = mPipes[kInWrite].load();
}

void KpawnHandlerBase::CloseSlots(unsigned mask) {
  int taken[kSlots];
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (int slot = 0; slot < kSlots; ++slot)
      taken[slot] = (mask & (1u << slot)) ? mPipes[slot].exchange(InvalidPipe) : InvalidPipe;
  }
  for (int fd : taken)
    if (fd >= 0) ::close(fd);  // errors of close are of no use here
}

void KpawnHandlerBase::ReleaseChildEnds() { CloseSlots((1u << kInRead) | (1u << kOutWrite) | (1u << kErrWrite)); }

void KpawnHandlerBase::Quiesce() { CloseSlots((1u << kSlots) - 1); }

// ---- identity ------------------------------------------------------------------

void KpawnHandlerBase::HashIds(const std::string& jobHashId, const std::string& taskHashId) {
  mJobHashId = jobHashId;
  mTaskHashId = taskHashId;
}

void KpawnHandlerBase::Label(const std::string& label) { mLabel = label; }

// ---- the pump ------------------------------------------------------------------

void KpawnHandlerBase::PrepareBuffer(KUtilities::ResizableBuffer& buffer) const {
  if (buffer.length + kReadReserve < mBufferLimit) {
    if (buffer.capacity - buffer.length < kReadReserve) buffer.Realloc(buffer.length + kReadReserve);
  } else {
    buffer.length /= 2;  // the later half of an overlong partial line goes
  }
}

void KpawnHandlerBase::HandlePipes() {
  // Interruption is looked for only between passes, so that no callback is
  // left half done and no read bytes are lost.
  boost::this_thread::disable_interruption noInterruption;
  Activated();

  Stream out(false, mBufferLimit), err(true, mBufferLimit);
  Stream* const streams[2] = {&out, &err};
  const Slot readSlots[2] = {kOutRead, kErrRead};
  bool stopping = false;
  int64_t deadline = 0;

  for (;;) {
    PrepareBuffer(out.buffer);
    PrepareBuffer(err.buffer);

    // The pipes are waited on and read only when neither stream has bytes
    // read ahead: one read() takes up to a buffer limit of bytes, which the
    // passes then hand on as the pipe would have, a free space at a time.
    if (out.Staged() == 0 && err.Staged() == 0) {
      pollfd waits[2];
      Stream* waited[2];
      int count = 0;
      for (int i = 0; i < 2; ++i) {
        if (streams[i]->ended) continue;
        const int fd = mPipes[readSlots[i]].load();
        if (fd < 0) {
          streams[i]->ended = true;  // never made, or closed under us
          continue;
        }
        waits[count] = pollfd{fd, POLLIN, 0};
        waited[count++] = streams[i];
      }
      if (count == 0) break;  // both streams have ended

      const int ready = ::poll(waits, count, stopping ? 0 : kWaitMs);
      if (ready == 0 && stopping) break;  // interrupted, and nothing more is waiting
      for (int i = 0; ready > 0 && i < count; ++i)
        if (waits[i].revents) ReadAhead(*this, *waited[i], waits[i].fd);
    }

    // Standard output first; at most one free space of each stream per pass.
    for (Stream* stream : streams) {
      KUtilities::ResizableBuffer& buffer = stream->buffer;
      const uint64_t take = std::min(stream->Staged(), buffer.capacity - buffer.length);
      if (take == 0) continue;
      std::memcpy(buffer.storage + buffer.length, stream->ahead.get() + stream->aheadStart, take);
      stream->aheadStart += take;
      buffer.length += take;
      DrainBuffer(stream->isStderr, stream->crPending, buffer);
    }

    if (!stopping) {
      if (boost::this_thread::interruption_requested()) {
        stopping = true;
        deadline = NowMs() + kDrainLimitMs;
      }
    } else if (NowMs() >= deadline) {
      break;  // a writer that never stops must not hold up the quiescing
    }
  }

  if (!stopping) WaitForInterruption(noInterruption);
  Quiesced();
}
