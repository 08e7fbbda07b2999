// KWebDavUtils: the WebDAV password file.
//
// One entry per line: host, user name and password separated by single
// blanks or tabs (separators are not merged, nothing is trimmed, so a
// carriage return before the newline stays in the password).  Lines of 0 or
// 1 bytes are skipped; lines of another number of fields are reported at
// debug level v by their number only, never by their text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/utils/KZadAzavUtils.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("fileops/webdavutils");

// The password file cannot be opened or is refused: 117000 + the offset of
// the error number.  Fields: "errno", the number, its text, the path.
const long long kPasswordFileBase = 117000;

// The source that the events of this file name.
const char kSourceFile[] = "KWebDavUtils";

void ReportUnreadable(int error, const std::string& path, int line) {
  KNotice::_FireVariant(kPasswordFileBase, KTranslationErrno, error,
                        KNoticeOrigin(gComponentId, kSourceFile, line, true),
                        {"errno", std::to_string(error), KWebDavUtils::ErrnoToString(error), path});
}

}  // namespace

int KWebDavUtils::ParseWebdavPasswordFile(const std::string& path, PasswordMap& passwords) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ReportUnreadable(error, path, __LINE__);
    return -1;
  }
  // The file holds passwords in the clear: only a file of the running user
  // that nobody else may read is taken.
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    ReportUnreadable(EACCES, path, __LINE__);
    return -1;
  }

  // Password files are small: read it whole, then take it line by line.
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      ReportUnreadable(error, path, __LINE__);
      return -1;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);

  std::istringstream in(content);
  std::string line;
  std::vector<std::string> tokens;
  long lineNumber = 0;
  while (!in.eof()) {
    ++lineNumber;
    std::getline(in, line);
    if (line.size() <= 1) continue;
    // The line is UTF-8 already: the internal text form on this platform.
    boost::split(tokens, line, boost::is_any_of(" \t"), boost::token_compress_off);
    if (tokens.size() != 3) {
      KDEBUG_LOG(0, gComponentId,
                 "Malformed line.  Found " + std::to_string(tokens.size()) +
                     " tokens.  Line number: " + std::to_string(lineNumber));
      continue;
    }
    // Entries already in the map stay, so a host's first line wins.
    passwords.insert(PasswordMap::value_type(
        KZadAzavUtils::_FromUTF8(tokens[0]),
        std::make_pair(KZadAzavUtils::_FromUTF8(tokens[1]), KZadAzavUtils::_FromUTF8(tokens[2]))));
  }
  return 0;
}
