// Growable byte buffers and process argument vectors.
#include "platform/buffer/KResizableBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/kassert.h"

namespace KUtilities {

// ---- ResizableBuffer ------------------------------------------------------------

ResizableBuffer::ResizableBuffer(uint64_t initialCapacity) {
  // A capacity of 0 allocates nothing and leaves storage null; otherwise the new bytes are
  // uninitialised and length stays 0.
  if (initialCapacity > 0) storage = new char[initialCapacity];
  capacity = initialCapacity;
}

ResizableBuffer::~ResizableBuffer() { delete[] storage; }

void ResizableBuffer::Realloc(uint64_t newCapacity) {
  if (newCapacity == capacity) return;
  // Allocated before any member changes, so a throwing new leaves the buffer as it was.
  char* fresh = newCapacity > 0 ? new char[newCapacity] : nullptr;
  // Shrinking cuts the content: length 50 with newCapacity 20 becomes 20. With newCapacity 0 it
  // becomes 0, so the null block never reaches memcpy.
  if (length > newCapacity) length = newCapacity;
  if (length > 0) std::memcpy(fresh, storage, length);
  delete[] storage;
  storage = fresh;
  capacity = newCapacity;
}

void ResizableBuffer::AssureFreeSpace(uint64_t needed, uint64_t extra) {
  // The unsigned subtraction relies on length <= capacity. With capacity 1080, length 1000, needed
  // 100 and extra 1080, only 80 bytes are free, so the new capacity is 1000 + 1080 = 2080.
  if (capacity - length < needed) Realloc(length + std::max(needed, extra));
}

// ---- SharingResizableBuffer --------------------------------------------------------

SharingResizableBuffer::SharingResizableBuffer(uint64_t initialCapacity) {
  if (initialCapacity > 0) storage.reset(new char[initialCapacity]);
  capacity = initialCapacity;
}

// Both objects then hold one block, but each has its own length: raising it in one does not show
// in the other.
SharingResizableBuffer& SharingResizableBuffer::operator=(const SharingResizableBuffer& other) {
  if (this != &other) {
    storage = other.storage;
    capacity = other.capacity;
    length = other.length;
  }
  return *this;
}

SharingResizableBuffer::~SharingResizableBuffer() = default;

void SharingResizableBuffer::Realloc(uint64_t newCapacity) {
  if (newCapacity == capacity) return;
  std::shared_ptr<char[]> fresh;
  if (newCapacity > 0) fresh.reset(new char[newCapacity]);
  if (length > newCapacity) length = newCapacity;
  if (length > 0) std::memcpy(fresh.get(), storage.get(), length);
  storage = std::move(fresh);  // other copies keep the old bytes
  capacity = newCapacity;
}

void SharingResizableBuffer::AssureFreeSpace(uint64_t needed, uint64_t extra) {
  if (capacity - length < needed) Realloc(length + std::max(needed, extra));
}

// ---- TaskParameters ----------------------------------------------------------------

namespace {
constexpr int kSlotStep = 10;
constexpr uint64_t kSlotStepBytes = kSlotStep * sizeof(char*);
constexpr uint64_t kLeastGrowth = 1000 + kSlotStepBytes;  // 1080 with 8-byte pointers
}  // namespace

TaskParameters::TaskParameters() : ResizableBuffer(kLeastGrowth) {
  slots = kSlotStep;
  // new char[] leaves the table uninitialised; zeroing it makes Vector() null-terminated before
  // the first entry.
  std::memset(storage, 0, kSlotStepBytes);
  length = kSlotStepBytes;
}

TaskParameters::~TaskParameters() = default;

void TaskParameters::AssureEntrySpace(int bytes) {
  kassert(bytes >= 0);
  // One slot must stay null as the terminator: of 10 slots, the ninth entry (count 8) takes the
  // last usable one and the tenth (count 9) needs a larger table.
  const bool freeSlot = count + 1 < slots;
  const uint64_t want = static_cast<uint64_t>(bytes);
  if (freeSlot && capacity >= length + want) return;

  // Kept as a number because Realloc frees the old block; each entry pointer is then rebuilt from
  // its offset to this base.
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(storage);
  AssureFreeSpace(freeSlot ? want : want + kSlotStepBytes, kLeastGrowth);
  const uintptr_t newBase = reinterpret_cast<uintptr_t>(storage);
  char** table = SlotTable();
  if (newBase != oldBase) {
    for (int i = 0; i < count; ++i)
      table[i] = storage + (reinterpret_cast<uintptr_t>(table[i]) - oldBase);
  }
  if (!freeSlot) {
    const uint64_t tableBytes = static_cast<uint64_t>(slots) * sizeof(char*);
    // The texts move up before the new slots are cleared, since those slots lie where the first
    // text bytes were. The ranges can overlap, hence memmove.
    std::memmove(storage + tableBytes + kSlotStepBytes, storage + tableBytes, length - tableBytes);
    length += kSlotStepBytes;
    for (int i = 0; i < count; ++i) table[i] += kSlotStepBytes;
    slots += kSlotStep;
    for (int i = count; i < slots; ++i) table[i] = nullptr;
  }
}

void TaskParameters::AddEntry(const std::string& text) {
  kassert(text.size() < static_cast<size_t>(INT_MAX));
  const int bytes = static_cast<int>(text.size()) + 1;
  AssureEntrySpace(bytes);
  // Taken only after AssureEntrySpace, which can move storage and raise length. In a new object
  // "ls" lands at offset 80 and length becomes 83.
  char* at = storage + length;
  std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  SlotTable()[count] = at;
  ++count;
  length += static_cast<uint64_t>(bytes);
}

}  // namespace KUtilities
