// Exceptions: the texts they carry and the error numbers they keep, and what
// a catch-all says of the exception it handles.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/TovriException.h"

namespace {

TEST(Exceptions, Texts) {
  EXPECT_STREQ(Tovri::LoggableStringException("Cannot open", nullptr).what(), "Cannot open");
  EXPECT_STREQ(Tovri::LoggableStringException("Cannot open", "/tmp/x").what(), "Cannot open '/tmp/x'");
  Tovri::LoggableValueException v(2, "Cannot open", "/tmp/x");
  EXPECT_EQ(std::string(v.what()), "Cannot open '/tmp/x' error 2 (No such file or directory)");
  EXPECT_EQ(std::string(Tovri::LoggableValueException(2, "Cannot open", nullptr).what()),
            "Cannot open error 2 (No such file or directory)");
  errno = EACCES;
  Tovri::LoggableSystemErrorException s("m", nullptr);
  EXPECT_EQ(s.GetError(), EACCES);
  EXPECT_EQ(Tovri::ErrorToKString(99999), "<Unknown>");
  Tovri::ValueException ve(7);
  EXPECT_STREQ(ve.what(), "");
  EXPECT_EQ(ve.GetError(), 7);
}

TEST(Exceptions, WhatACatchAllSays) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string text;
  };
  const Case cases[] = {
      {"standard", [] { throw std::runtime_error("disk gone"); }, "C++ exception disk gone"},
      {"this family", [] { throw Tovri::LoggableStringException("Cannot open", "/x"); }, "Exception Cannot open '/x'"},
      {"a plain value", [] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    std::string said;
    try {
      c.thrower();
    } catch (...) {
      said = Tovri::CurrentExceptionText();
    }
    EXPECT_EQ(said, c.text) << c.name;
  }
  EXPECT_EQ(Tovri::CurrentExceptionText(), "No exception");
}

}  // namespace
