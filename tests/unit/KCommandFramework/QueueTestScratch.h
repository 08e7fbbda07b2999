// Shared by the queue, reassembly and timer tests.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/dirs/KDirectories.h"

// Filed messages of this test program go to a scratch directory (returned),
// never to the real private directory.
inline std::string KeepFiledMessagesLocal() {
  static const std::string dir = [] {
    std::string d = ::testing::TempDir() + "tovri_filed_XXXXXX";
    return std::string(::mkdtemp(&d[0]) ? d : ::testing::TempDir());
  }();
  KUtilities::SetPrivateDirectory("", dir);
  return dir;
}
