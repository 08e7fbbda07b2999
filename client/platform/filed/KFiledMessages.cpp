#include "platform/filed/KFiledMessages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>

#include "platform/dirs/KDirectories.h"

namespace {

std::recursive_mutex& FiledMessagesMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// The process-wide file, created on first use and closed at exit.
KUtilities::FiledMessages& Instance() {
  static KUtilities::FiledMessages instance;
  return instance;
}

}  // namespace

namespace KUtilities {

FiledMessages::~FiledMessages() {
  if (mStream.is_open()) mStream.close();
}

void FiledMessages::_Message(const std::string& text, bool stamped) {
  std::lock_guard<std::recursive_mutex> lock(FiledMessagesMutex());
  FiledMessages& instance = Instance();
  instance.Open();
  instance.Message(text, stamped);
}

void FiledMessages::_Close() {
  std::lock_guard<std::recursive_mutex> lock(FiledMessagesMutex());
  FiledMessages& instance = Instance();
  if (instance.mStream.is_open()) instance.mStream.close();
}

void FiledMessages::Open() {
  if (mStream.is_open()) return;
  std::string directory;
  MakePrivateDirectory(std::string(), &directory);
  const std::string path = directory + "/filedmessages";
  // Created 0600 (the stream would leave it to the umask), then truncated by
  // the stream.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
  mStream.open(path, std::ios::out | std::ios::trunc);
}

void FiledMessages::Message(const std::string& text, bool stamped) {
  std::lock_guard<std::recursive_mutex> lock(FiledMessagesMutex());
  if (!mStream.is_open()) return;
  mStream << text;
  if (stamped)
    mStream << " @ "
            << boost::posix_time::to_iso_extended_string(
                   boost::posix_time::microsec_clock::local_time());
  mStream << '\n';
  mStream.flush();
}

}  // namespace KUtilities
