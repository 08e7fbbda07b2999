// Exceptions: the texts they carry and the error numbers they keep.
#include <gtest/gtest.h>

#include <cerrno>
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

}  // namespace
