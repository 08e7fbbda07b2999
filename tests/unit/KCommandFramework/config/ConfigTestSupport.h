// Shared by the configuration store's tests: a private directory of its own
// per test, unique group names (the store and its group cache are
// process-wide), a readable dump of node trees, and a capture of the debug
// lines the store's YAML layer fires.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/dirs/KDirectories.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace configtest {

using testsupport::ReadFile;
using testsupport::WriteFile;

inline bool Exists(const std::string& path) { return testsupport::PathExists(path); }

// The permission bits; 0 when nothing is there.
inline unsigned Mode(const std::string& path) {
  const int mode = testsupport::FileMode(path);
  return mode < 0 ? 0u : static_cast<unsigned>(mode);
}

// "id:type{k=v,k=v}[child child]" in the store's orders.
inline std::string Dump(const KNode& node) {
  std::string text = node.mId + ":" + node.mType + "{";
  bool first = true;
  for (const auto& value : node.mScalarValues) {
    if (!first) text += ",";
    first = false;
    text += value.first + "=" + value.second;
  }
  text += "}";
  if (!node.mChildren.empty()) {
    text += "[";
    first = true;
    for (const auto& child : node.mChildren) {
      if (!first) text += " ";
      first = false;
      text += child.second ? Dump(*child.second) : std::string("null");
    }
    text += "]";
  }
  return text;
}

// A fresh private directory per test.
class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override { KUtilities::SetPrivateDirectory(std::string(), mDir); }
  // A group name no other test of this process uses.
  static std::string Group(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + std::to_string(++counter);
  }
  std::string PathOf(const std::string& group, const std::string& type = std::string()) const {
    return mDir + "/" + group + (type.empty() ? "" : "_" + type) + ".yaml";
  }
  testsupport::ScratchDir mScratch{"cfgstore-test"};
  std::string mDir = mScratch.Path();
};

// Collects the text of every debug line (codes 0-2) fired while it exists.
class DebugLines {
 public:
  std::vector<std::string> Lines() { return testsupport::EventCapture::DebugLines(mCapture.Peek()); }
  std::string All() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  testsupport::EventCapture mCapture;
};

// Turns the given levels on for a component while it exists.
class ComponentLevels {
 public:
  ComponentLevels(const char* name, bool v, bool vv, bool vvv)
      : mId(KEventPublisher::_FindOrCreateComponent(name)) {
    KEventPublisher* publisher = KEventPublisher::_GetInstance();
    for (int level = 0; level < KDebugLevelCount; ++level)
      mSaved[level] = publisher->GetComponentLevel(mId, static_cast<KDebugLevelID>(level));
    const bool levels[KDebugLevelCount] = {v, vv, vvv};
    publisher->SetComponentLevels(mId, levels);
  }
  ~ComponentLevels() { KEventPublisher::_GetInstance()->SetComponentLevels(mId, mSaved); }

 private:
  short mId;
  bool mSaved[KDebugLevelCount];
};

}  // namespace configtest
