// Shared by the queue, reassembly and timer tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/dirs/KDirectories.h"
#include "support/ScratchDir.h"

// Filed messages of this test program go to one scratch directory (returned,
// removed when the program ends), never to the real private directory.
inline std::string KeepFiledMessagesLocal() {
  static const testsupport::ScratchDir dir("tovri_filed");
  KUtilities::SetPrivateDirectory("", dir.Path());
  return dir.Path();
}
