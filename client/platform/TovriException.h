// The exception family thrown for failed system calls and broken invariants.
// Its root is not std::exception: catchers log what() and carry on or give up.
#pragma once
#include <string>

namespace Tovri {

bool GetErrorText(int error, std::string& text);
bool GetErrnoText(int error, std::string& text);
std::string ErrorToKString(int error);
std::string ErrnoToKString(int error);

class Exception {
 public:
  Exception() {}
  virtual ~Exception() {}
};

class ValueException : public Exception {
 public:
  explicit ValueException(int value) : mValue(value) {}
  virtual const char* what() { return mText.c_str(); }
  int GetError() const { return mValue; }

 private:
  int mValue;
  std::string mText;
};

class LoggableException : public Exception {
 public:
  explicit LoggableException(const char* message) : mText(message ? message : "") {}
  virtual const char* what() { return mText.c_str(); }

 protected:
  LoggableException(std::string text, int) : mText(std::move(text)) {}
  std::string mText;
};

class LoggableStringException : public LoggableException {
 public:
  LoggableStringException(const char* message, const char* argument);
};

class LoggableValueException : public LoggableException {
 public:
  LoggableValueException(int error, const char* message, const char* argument);
  int GetError() const { return mError; }

 private:
  int mError;
};

class LoggableSystemErrorException : public LoggableValueException {
 public:
  LoggableSystemErrorException(const char* message, const char* argument);
};

// Named by the message-queue code; never thrown.
class IntegerStatusException : public Exception {};

// What the exception being handled is, for the line of a catch-all that goes
// on (call it inside the handler): "Exception " and the text of this family,
// "C++ exception " and what() of the standard family, "Unknown exception"
// for anything else; "No exception" outside a handler.
std::string CurrentExceptionText();

}  // namespace Tovri
