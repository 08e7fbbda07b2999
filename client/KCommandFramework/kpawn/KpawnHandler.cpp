// The line splitter of KpawnHandler<char>.
#include "KCommandFramework/kpawn/KpawnHandler.h"

#include <cstring>

KpawnHandler<char>::~KpawnHandler() = default;

void KpawnHandler<char>::DrainBuffer(bool isStderr, bool& crPending, KUtilities::ResizableBuffer& buffer) {
  if (HandleRawData(isStderr, buffer) || buffer.length == 0) return;
  const char* const data = buffer.storage;
  const uint64_t end = buffer.length;
  uint64_t pos = 0;
  // The line feed of a pair whose carriage return ended the previous read.
  if (crPending) {
    if (data[0] == '\n') pos = 1;
    crPending = false;
  }
  while (pos < end) {
    uint64_t stop = pos;
    while (stop < end && data[stop] != '\n' && data[stop] != '\r') ++stop;
    if (stop == end) break;  // a partial line waits for more
    HandleLineData(isStderr, std::string(data + pos, stop - pos));
    if (data[stop] == '\r') {
      if (stop + 1 == end)
        crPending = true;
      else if (data[stop + 1] == '\n')
        ++stop;
    }
    pos = stop + 1;
  }
  if (pos > 0) {
    std::memmove(buffer.storage, buffer.storage + pos, end - pos);
    buffer.length = end - pos;
  }
}

void KpawnHandler<char>::DrainFinal(bool isStderr, KUtilities::ResizableBuffer& buffer) {
  if (buffer.length == 0) return;
  const std::string line(buffer.storage, buffer.length);
  buffer.length = 0;
  HandleLineData(isStderr, line);
}
