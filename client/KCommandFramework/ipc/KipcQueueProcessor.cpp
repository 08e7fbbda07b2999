#include "KCommandFramework/ipc/KipcQueueProcessor.h"

#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/ipc/KipcDebug.h"
#include "platform/TovriException.h"

namespace {

short gProcessorComponent = KEventPublisher::_FindOrCreateComponent("KipcQueueProcessor");

constexpr uint64_t kIdleCapacity = 1024;

// Reads decimal digits at `pos`, saturating at the largest 64-bit value.
uint64_t ReadNumber(const uint8_t* bytes, uint64_t length, uint64_t& pos) {
  uint64_t value = 0;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  while (pos < length && bytes[pos] >= '0' && bytes[pos] <= '9') {
    const uint64_t digit = bytes[pos] - '0';
    value = (value > (max - digit) / 10) ? max : value * 10 + digit;
    ++pos;
  }
  return value;
}

}  // namespace

uint64_t KipcExtractMessageIndex(const uint8_t* bytes, uint64_t length, uint64_t& id,
                                 uint64_t& offset, uint64_t& total) {
  id = 0;
  offset = 0;
  total = length;
  if (length < 3 || bytes[0] != '+' || bytes[1] != '+') return 0;
  uint64_t pos = 2;
  const uint64_t readId = ReadNumber(bytes, length, pos);
  uint64_t readOffset = 0;
  uint64_t readTotal = 0;
  if (pos < length && bytes[pos] == ',') {
    ++pos;
    readOffset = ReadNumber(bytes, length, pos);
  }
  if (pos < length && bytes[pos] == ',') {
    ++pos;
    readTotal = ReadNumber(bytes, length, pos);
  }
  if (pos >= length || bytes[pos] != '+') return 0;
  id = readId;
  offset = readOffset;
  total = readTotal > length ? readTotal : length;
  return pos + 1;
}

// ---- BufferedCommand --------------------------------------------------------

KipcQueueProcessorFeed::BufferedCommand::BufferedCommand()
    : mId(0), mTotal(0), mBuffer(kIdleCapacity), mLastUse(0) {}

void KipcQueueProcessorFeed::BufferedCommand::Begin(uint64_t id, const uint8_t* bytes,
                                                   uint64_t length, uint64_t total) {
  mId = id;
  mTotal = total;
  mBuffer.length = 0;
  mBuffer.Realloc(total);
  if (length) std::memcpy(mBuffer.storage, bytes, length);
  mBuffer.length = length;
}

bool KipcQueueProcessorFeed::BufferedCommand::Append(uint64_t offset, const uint8_t* bytes,
                                                    uint64_t length) {
  if (offset != mBuffer.length) return false;
  mBuffer.AssureFreeSpace(length, 0);
  if (length) std::memcpy(mBuffer.storage + mBuffer.length, bytes, length);
  mBuffer.length += length;
  return mBuffer.length <= mTotal;
}

bool KipcQueueProcessorFeed::BufferedCommand::Complete() const {
  return mTotal != 0 && mBuffer.length >= mTotal;
}

void KipcQueueProcessorFeed::BufferedCommand::Reset() {
  mId = 0;
  mTotal = 0;
  mBuffer.length = 0;
  mBuffer.Realloc(kIdleCapacity);
}

// ---- the feed ------------------------------------------------------------------

KipcQueueProcessorFeed::KipcQueueProcessorFeed() : mBuffered(kMaxBuffered), mDeliveries(0) {}

KipcQueueProcessorFeed::~KipcQueueProcessorFeed() {
  boost::lock_guard<boost::mutex> lock(mMutex);
  for (KCommandObject* command : mCommands) delete command;
  mCommands.clear();
}

void KipcQueueProcessorFeed::Supply(std::list<KCommandObject*>& out) {
  out.splice(out.end(), mCommands);
}

KipcQueueProcessorFeed::BufferedCommand* KipcQueueProcessorFeed::FindBuffered(uint64_t id) {
  for (auto& slot : mBuffered)
    if (slot.mId == id) return &slot;
  return nullptr;
}

bool KipcQueueProcessorFeed::AnyBuffered() const {
  for (const auto& slot : mBuffered)
    if (!slot.Idle()) return true;
  return false;
}

// An idle slot, else the one whose last chunk came longest ago (its message is
// abandoned).
KipcQueueProcessorFeed::BufferedCommand* KipcQueueProcessorFeed::SlotForNewMessage() {
  BufferedCommand* stalest = &mBuffered.front();
  for (auto& slot : mBuffered) {
    if (slot.Idle()) return &slot;
    if (slot.mLastUse < stalest->mLastUse) stalest = &slot;
  }
  if (KipcShouldLogVVV(gProcessorComponent))
    KipcFiled("Buffered command abandoned for new message");
  return stalest;
}

void KipcQueueProcessorFeed::Deliver(const KUtilities::ResizableBuffer& message) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message.storage);
  const uint64_t length = message.length;
  uint64_t id, offset, total;
  const uint64_t header = KipcExtractMessageIndex(bytes, length, id, offset, total);

  std::string text;
  if (id == 0) {
    text.assign(reinterpret_cast<const char*>(bytes), length);
  } else {
    boost::lock_guard<boost::mutex> deliverLock(mDeliverMutex);
    ++mDeliveries;
    const uint8_t* payload = bytes + header;
    const uint64_t size = length - header;
    BufferedCommand* slot = FindBuffered(id);
    if (offset == 0) {
      // A first chunk always starts its message over.
      if (total > kMaxTotal) {
        if (slot) slot->Reset();
        KipcFiled("Chunked message " + std::to_string(id) + " declares " + std::to_string(total) +
                  " bytes, more than " + std::to_string(kMaxTotal) + "; dropped");
        KDEBUG_LOG(KDEBUG_V_Level, gProcessorComponent,
                   "Chunked message dropped: declared length " + std::to_string(total) +
                       " over the limit");
        return;
      }
      if (!slot) slot = SlotForNewMessage();
      slot->Begin(id, payload, size, total);
    } else if (!slot) {
      // A following chunk of a message that is not being reassembled.
      if (AnyBuffered() && KipcShouldLogVVV(gProcessorComponent))
        KipcFiled("Buffered command abandoned for new message");
      return;
    } else if (!slot->Append(offset, payload, size)) {
      if (KipcShouldLogVVV(gProcessorComponent))
        KipcFiled("Buffered command abandoned over Append refusal");
      // Bytes past the declared length: the text is malformed and dropped.
      // A chunk out of order is dropped; the message stays until it is
      // started over or its slot is needed.
      if (slot->mBuffer.length > slot->mTotal) slot->Reset();
      return;
    }
    slot->mLastUse = mDeliveries;
    if (!slot->Complete()) return;
    text.assign(reinterpret_cast<const char*>(slot->mBuffer.storage), slot->mBuffer.length);
    slot->Reset();
  }

  if (text.empty()) return;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  text.resize(end);

  KCommandObject* command = new KCommandObject();
  command->FillFromString(text);
  boost::lock_guard<boost::mutex> lock(mMutex);
  mCommands.push_back(command);
  mCondition.notify_one();
}

// ---- the processor thread -----------------------------------------------------

void KipcQueueProcessor::operator()() {
  std::list<KCommandObject*> local;
  auto freeLocal = [&local] {
    for (KCommandObject* command : local) delete command;
    local.clear();
  };
  try {
    for (;;) {
      {
        boost::unique_lock<boost::mutex> lock(mFeed->mMutex);
        while (mFeed->Empty()) mFeed->mCondition.wait(lock);
        mFeed->Supply(local);
      }
      while (!local.empty()) {
        std::unique_ptr<KCommandObject> command(local.front());
        local.pop_front();
        // A module that throws is reported; the commands after it still run.
        try {
          if (mFilter && !mFilter(*command)) continue;
          KCommandProcessor::_Process(*command);
        } catch (boost::thread_interrupted&) {
          throw;
        } catch (Tovri::LoggableException& e) {
          KipcReportException(gProcessorComponent, "command " + command->mCommandName,
                              std::string("Exception ") + e.what(), __FILE__, __LINE__);
        } catch (std::exception& e) {
          KipcReportException(gProcessorComponent, "command " + command->mCommandName,
                              std::string("C++ exception ") + e.what(), __FILE__, __LINE__);
        } catch (...) {
          KipcReportException(gProcessorComponent, "command " + command->mCommandName,
                              "Unknown exception", __FILE__, __LINE__);
        }
      }
      boost::this_thread::interruption_point();
    }
  } catch (boost::thread_interrupted&) {
    freeLocal();
  } catch (boost::thread_resource_error&) {
    freeLocal();
    KDEBUG_LOG(KDEBUG_V_Level, gProcessorComponent, "exiting after thread resource error");
  } catch (std::exception& e) {
    freeLocal();
    KDEBUG_LOG(KDEBUG_V_Level, gProcessorComponent, std::string("C++ exception ") + e.what());
  } catch (...) {
    freeLocal();
    KDEBUG_LOG(KDEBUG_V_Level, gProcessorComponent, "Unknown exception");
  }
}
