// Shared by the tests of the delegate, read-only and reject-all layers: one
// table of the twenty session operations, each called with distinctive
// arguments (what the scripted back end sees when the call passes, what a
// refusal tells the failure hook), and a fixture over the scripted back end
// with the checks every refusal must pass.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "support/EventCapture.h"
#include "support/ScriptedOps.h"
#include "zadazav/fileops/KFileOps.h"

namespace layertest {

struct Counters {
  int listed = 0;
  int retried = 0;
  int accounted = 0;
};

struct Operation {
  std::string name;
  std::function<KOpResult::Ptr(KFileOpSession&, Counters&)> call;
  std::string backEndCall;  // what the back end sees when the call passes
  std::string message;      // what a refusal passes to the hook after the path
  std::type_index resultType;
  bool readOnlyRefuses;
};

inline SyncObjectInfo::Ptr Info(const std::string& path) {
  return SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path);
}

inline const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

inline std::vector<Operation> Operations() {
  typedef KFileOpSession S;
  const std::string otherInfoText = Info("other")->ToKString("", false);
  return {
      {"CreateSoftLink", [](S& s, Counters&) { return s.CreateSoftLink("tgt"); }, "CreateSoftLink(tgt)", "tgt",
       typeid(KOpResult), true},
      {"CreateHardLink", [](S& s, Counters&) { return s.CreateHardLink("hard"); }, "CreateHardLink(hard)", "hard",
       typeid(KOpResult), true},
      {"RemoveLink", [](S& s, Counters&) { return s.RemoveLink(); }, "RemoveLink()", "", typeid(KOpResult), true},
      {"GetAttributes",
       [](S& s, Counters&) {
         return s.GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_ON, S::INCLUDE_PROPS_OFF,
                                S::COMPRESS_ON);
       },
       "GetAttributes(10101)", "", typeid(KOpResultGetAttribute), false},
      {"SetAttributes", [](S& s, Counters&) { return s.SetAttributes(6, Info("other")); }, "SetAttributes(6,other)",
       otherInfoText, typeid(KOpResult), true},
      {"CreateDirectory", [](S& s, Counters&) { return s.CreateDirectory(Info("newdir")); }, "CreateDirectory(newdir)",
       "", typeid(KOpResultCreateDirectory), true},
      {"CreateOneDirectory", [](S& s, Counters&) { return s.CreateOneDirectory(); }, "CreateOneDirectory()", "",
       typeid(KOpResultCreateDirectory), true},
      {"RemoveDirectory", [](S& s, Counters&) { return s.RemoveDirectory(); }, "RemoveDirectory()", "",
       typeid(KOpResult), true},
      {"GetDirectoryListing",
       [](S& s, Counters& c) {
         return s.GetDirectoryListing([&c](const std::string&, const SyncObjectInfo::Ptr&) { ++c.listed; },
                                      S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_ON, S::ATTRIBUTES_HASHES_OFF,
                                      S::INCLUDE_PROPS_OFF, S::COMPRESS_ON);
       },
       "GetDirectoryListing(11001)", "", typeid(KOpResultGetDirectoryListing), false},
      {"GetFile", [](S& s, Counters&) { return s.GetFile(5, 10, S::COMPRESS_ON); }, "GetFile(5,10,1)", "",
       typeid(KOpResultGetFile), false},
      {"PutFile",
       [](S& s, Counters&) {
         return s.PutFile(Bytes("xyz"), 3, 7, S::TRUNCATE_ON, "h", Info("p"), 9, S::FINAL_ON, S::COMPRESS_OFF,
                          S::HASH_MODE_NONE, S::SeekZero(4096));
       },
       "PutFile(xyz,7,1,h,p,9,101,4096)", "", typeid(KOpResult), true},
      {"PatchFile",
       [](S& s, Counters&) {
         return s.PatchFile(Bytes("pp"), 2, 4, 6, S::TRUNCATE_OFF, "hh", nullptr, 10, S::FINAL_OFF, S::COMPRESS_ON,
                            S::HASH_MODE_NORMAL, S::SeekZero(0));
       },
       "PatchFile(pp,4,6,0,hh,-,10,010,0)", "", typeid(KOpResult), true},
      {"MultiPutFile",
       [](S& s, Counters&) {
         std::vector<KOpPutExtent> extents{KOpPutExtent(0, Bytes("ab"), 2), KOpPutExtent(8, Bytes("cd"), 2)};
         return s.MultiPutFile(extents, 0, 10, S::TRUNCATE_ON, Info("m"), 10, S::FINAL_ON, S::COMPRESS_ON,
                               S::HASH_MODE_NONE, S::SeekZero(8));
       },
       "MultiPutFile(ab@0;cd@8;,0,10,1,m,10,111,8)", "", typeid(KOpResult), true},
      {"RemoveFile", [](S& s, Counters&) { return s.RemoveFile(); }, "RemoveFile()", "", typeid(KOpResult), true},
      {"HashFile",
       [](S& s, Counters& c) {
         return s.HashFile(
             -1, S::COMPRESS_ON,
             [&c](const SyncObjectInfo&, const KOpResult&, int attempt) {
               c.retried += attempt;
               return false;
             },
             [&c](const unsigned char*, int64_t length, int64_t, S::Truncate, int64_t, S::Final) {
               c.accounted += static_cast<int>(length);
               return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
             });
       },
       "HashFile(-1,1)", "", typeid(KOpResultHashFile), false},
      {"TruncateFile", [](S& s, Counters&) { return s.TruncateFile(42); }, "TruncateFile(42)", "", typeid(KOpResult),
       true},
      {"CloseFile", [](S& s, Counters&) { return s.CloseFile(); }, "CloseFile()", "", typeid(KOpResult), false},
      {"Rename", [](S& s, Counters&) { return s.Rename("new/path"); }, "Rename(new/path)", "new/path",
       typeid(KOpResult), true},
      {"IsDirectoryWritable", [](S& s, Counters&) { return s.IsDirectoryWritable(); }, "IsDirectoryWritable()", "",
       typeid(KOpResultIsDirectoryWritable), false},
      {"MakeDirectoryWritable", [](S& s, Counters&) { return s.MakeDirectoryWritable(); }, "MakeDirectoryWritable()",
       "", typeid(KOpResult), true},
  };
}

// The session's object: a listing entry for the pass-through of listings.
inline SyncObjectInfo::Ptr SessionInfo() { return Info("dir/obj"); }

inline void ScriptEntries(testsupport::FakeSession& session) { session.mEntries = {{"e1", Info("dir/obj/e1")}}; }

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EventLog::_Get().Take();
    mBackEnd = std::make_shared<testsupport::FakeOps>("https://user:secret@store.example/dav/root", "https://store.example/dav/root",
                                         KFileOps::COPY_SLAVE);
    mBackEnd->mScript = ScriptEntries;
  }
  KSynthesizeOpResult::FailureHook Hook() {
    return [this](const std::string& text) { mHookTexts.push_back(text); };
  }
  // A refusal as every refusing layer makes it.
  void ExpectRefusal(const Operation& op, const KOpResult::Ptr& result, long long code, const std::string& path) {
    SCOPED_TRACE(op.name);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::type_index(typeid(*result)), op.resultType);
    EXPECT_TRUE(result->GetComplete());
    EXPECT_EQ(result->GetStatus(), -1);
    EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
    EXPECT_FALSE(result->GetSuccess());
    ASSERT_TRUE(result->GetEvent());
    EXPECT_EQ(result->GetEvent()->mEventCode, code);
    EXPECT_FALSE(result->GetEvent()->mEngineeringOnly);
    ASSERT_EQ(mHookTexts.size(), 1u);
    EXPECT_EQ(mHookTexts[0], op.name + " " + path + (op.message.empty() ? "" : " " + op.message));
    mHookTexts.clear();
    std::vector<testsupport::Fired> fired = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, code);
    EXPECT_EQ(fired[0].fields, (std::vector<std::string>{path, op.name}));
  }

  std::shared_ptr<testsupport::FakeOps> mBackEnd;
  std::vector<std::string> mHookTexts;
};

}  // namespace layertest
