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

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/dirs/KDirectories.h"

namespace configtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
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
  void SetUp() override {
    char pattern[] = "/tmp/cfgstore-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mDir = pattern;
    KUtilities::SetPrivateDirectory(std::string(), mDir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(mDir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(mDir, ignored);
  }
  // A group name no other test of this process uses.
  static std::string Group(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + std::to_string(++counter);
  }
  std::string PathOf(const std::string& group, const std::string& type = std::string()) const {
    return mDir + "/" + group + (type.empty() ? "" : "_" + type) + ".yaml";
  }
  std::string mDir;
};

// Collects the text of every debug line (codes 0-2) fired while it exists.
class DebugLines {
 public:
  DebugLines() {
    KCommandProcessor::_Init(false);
    static bool registered = false;
    if (!registered) {
      KCommandProcessor::_RegisterCommandModule(new Module, false);
      registered = true;
    }
    std::lock_guard<std::mutex> lock(Mutex());
    Active() = this;
  }
  ~DebugLines() {
    std::lock_guard<std::mutex> lock(Mutex());
    Active() = nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(Mutex());
    return mLines;
  }
  std::string All() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  class Module : public KCommandModule {
   public:
    bool Process(const KCommandObject& command) override {
      std::lock_guard<std::mutex> lock(Mutex());
      if (!Active()) return true;
      KEvent event(command);
      if (event.mEventCode >= 0 && event.mEventCode <= 2 && !event.mFields.empty())
        Active()->mLines.push_back(event.mFields.front().Text());
      return true;
    }
    std::list<std::string> GetCommandTypes() override { return {"KEvent"}; }
    void Init() override {}
    void Destroy() override {}
  };
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static DebugLines*& Active() {
    static DebugLines* active = nullptr;
    return active;
  }
  std::vector<std::string> mLines;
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
