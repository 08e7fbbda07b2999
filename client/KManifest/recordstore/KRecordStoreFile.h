// Plain descriptor-based files for the record store: an output file created
// with an explicit mode (never through the umask of a threaded program) whose
// lines reach the kernel one by one, and a buffered line reader that hands
// out lines in place, without copying them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KRecordStore {

// Mode of every record-store file this process creates.
constexpr mode_t kRecordStoreFileMode = 0600;

class OutputFile {
 public:
  OutputFile() {}
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file new (mode 0600): an existing file of that name is
  // replaced, not emptied, and a link there is removed, not followed. A
  // device (/dev/null) is written as it is; a folder, pipe or socket is
  // refused. False with errno set on failure.
  bool Open(const std::string& path);
  bool IsOpen() const { return mFd >= 0; }
  // Writes the whole buffer; false with errno set on failure.
  bool Write(const char* data, size_t length);
  // False with errno set when closing reported an error.
  bool Close();

 private:
  int mFd = -1;
};

class InputFile {
 public:
  enum LineResult { LINE_OK, LINE_EOF, LINE_ERROR };

  InputFile() {}
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path);
  bool IsOpen() const { return mFd >= 0; }
  // The next line without its line feed, as a range of the reader's buffer
  // that stays valid until the next call. LINE_EOF when the file ends before
  // a line feed (characters read with the end are dropped); LINE_ERROR with
  // errno set when reading failed.
  LineResult NextLine(const char** data, size_t* length);
  // The lines already in the buffer that NextLine will hand out next without
  // reading (each with its line feed); empty when the next line is not whole.
  void PendingLines(const char** data, size_t* length) const;
  // Hands out the next line whose length (without its line feed) the caller
  // already knows from PendingLines, as NextLine would.
  const char* TakeLine(size_t length) {
    const char* line = mBuffer.data() + mStart;
    mStart += length + 1;
    mScanned = 0;
    return line;
  }
  void Close();

 private:
  int mFd = -1;
  std::vector<char> mBuffer;
  size_t mStart = 0;     // first byte not handed out
  size_t mEnd = 0;       // end of the bytes read
  size_t mScanned = 0;   // bytes from mStart known to hold no line feed
};

}  // namespace KRecordStore
