// Growable byte buffers.  Their users read `storage` and `length` directly and
// raise `length` themselves after writing behind it; `length` never exceeds
// `capacity`.  None of these classes locks: a buffer belongs to one thread at
// a time (copies of a SharingResizableBuffer may go to other threads).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace KUtilities {

class ResizableBuffer {
 public:
  ResizableBuffer() = default;
  explicit ResizableBuffer(uint64_t initialCapacity);
  virtual ~ResizableBuffer();
  ResizableBuffer(const ResizableBuffer&) = delete;
  ResizableBuffer& operator=(const ResizableBuffer&) = delete;

  // New storage of exactly `newCapacity` bytes (none for 0), keeping the first
  // min(length, newCapacity) bytes; nothing happens when the capacity is
  // unchanged.
  void Realloc(uint64_t newCapacity);
  // Makes room for `needed` bytes behind `length`, growing by at least `extra`.
  void AssureFreeSpace(uint64_t needed, uint64_t extra);

  char* storage = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;
};

// The same buffer with storage shared between copies: a copy sees the bytes
// without copying them; Realloc gives this object new storage of its own and
// leaves the other copies with the old bytes.
class SharingResizableBuffer {
 public:
  SharingResizableBuffer() = default;
  explicit SharingResizableBuffer(uint64_t initialCapacity);
  SharingResizableBuffer(const SharingResizableBuffer& other) = default;
  SharingResizableBuffer& operator=(const SharingResizableBuffer& other);
  virtual ~SharingResizableBuffer();

  void Realloc(uint64_t newCapacity);
  void AssureFreeSpace(uint64_t needed, uint64_t extra);

  std::shared_ptr<char[]> storage;
  uint64_t capacity = 0;
  uint64_t length = 0;
};

// A zero-terminated vector of C strings laid out in one buffer, ready to be the
// argument or environment vector of a new process: first `slots` pointers
// (entry i at slot i, the rest null), then the entry texts with their zero
// bytes.  The pointers point into the storage and follow it when it moves.
class TaskParameters : public ResizableBuffer {
 public:
  TaskParameters();
  ~TaskParameters() override;

  void AddEntry(const std::string& text);
  // Room for one more entry of `bytes` bytes (text and zero byte).
  void AssureEntrySpace(int bytes);

  // The vector itself: `count` entries followed by a null pointer.
  char* const* Vector() const { return reinterpret_cast<char* const*>(storage); }

  int count = 0;
  int slots = 0;

 private:
  char** SlotTable() { return reinterpret_cast<char**>(storage); }
};

}  // namespace KUtilities
