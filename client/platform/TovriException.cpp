#include "platform/TovriException.h"

#include <cerrno>
#include <cstring>
#include <exception>

// glibc's GNU strerror_r never fails; the XSI form reports unknown numbers.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace Tovri {

namespace {
std::string StringPart(const char* message, const char* argument) {
  std::string text = message ? message : "";
  if (argument) {
    text += " '";
    text += argument;
    text += "'";
  }
  return text;
}
}  // namespace

bool GetErrorText(int error, std::string& text) {
  char buf[80];
  if (__xpg_strerror_r(error, buf, sizeof buf) != 0 || strncmp(buf, "Unknown error", 13) == 0) {
    text = "<Unknown>";
    return false;
  }
  text = buf;
  return true;
}

bool GetErrnoText(int error, std::string& text) { return GetErrorText(error, text); }

std::string ErrorToKString(int error) {
  std::string text;
  GetErrorText(error, text);
  return text;
}

std::string ErrnoToKString(int error) { return ErrorToKString(error); }

LoggableStringException::LoggableStringException(const char* message, const char* argument)
    : LoggableException(StringPart(message, argument), 0) {}

LoggableValueException::LoggableValueException(int error, const char* message, const char* argument)
    : LoggableException(StringPart(message, argument) + " error " + std::to_string(error) + " (" +
                            ErrorToKString(error) + ")",
                        0),
      mError(error) {}

LoggableSystemErrorException::LoggableSystemErrorException(const char* message, const char* argument)
    : LoggableValueException(errno, message, argument) {}

std::string CurrentExceptionText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "No exception";
  try {
    std::rethrow_exception(current);
  } catch (LoggableException& e) {
    return std::string("Exception ") + e.what();
  } catch (const std::exception& e) {
    return std::string("C++ exception ") + e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace Tovri
