// Filed messages: the last-resort record of failures that happen where the
// event machinery can't be trusted (inside the message queues, the HTTP
// transport). One process-wide file, "filedmessages" in the private directory
// of this process's application, truncated by the first message of each run
// and created mode 0600. Lines: TEXT [" @ " local ISO time], flushed at once.
// Nothing is ever reported: failures to create or write are ignored.
#pragma once
#include <fstream>
#include <string>

namespace KUtilities {

class FiledMessages {
 public:
  FiledMessages() = default;
  ~FiledMessages();
  FiledMessages(const FiledMessages&) = delete;
  FiledMessages& operator=(const FiledMessages&) = delete;

  // Opens the process-wide file when needed, then writes one line.
  static void _Message(const std::string& text, bool stamped);
  // Closes the process-wide file; the next message opens (and truncates) it
  // afresh in the private directory of then. For a process whose private
  // directory moves, such as a test program whose cases each have a home.
  static void _Close();

  // Opens (and truncates) the file unless it is open already.
  void Open();
  // Writes one line when the file is open; otherwise the message is dropped.
  void Message(const std::string& text, bool stamped);

 private:
  std::ofstream mStream;
};

}  // namespace KUtilities
