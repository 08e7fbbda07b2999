// The fixture of the session primitives' tests: a session configured with a
// local master and slave in a scratch directory, and scripted endpoints whose
// successive sessions answer "ok", "fail:S", "bare:S" or "nosession"
// (testsupport::PlantAttempts on a fault layer over the scripted back end).  Level v of the
// session's component is on, so the retry lines are captured.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/FaultOps.h"
#include "support/ScratchDir.h"
#include "support/ScriptedOps.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

namespace primitivetest {

typedef KSyncSession S;
typedef KSyncSession::KSyncSessionInfo Info;
typedef KFileOpSession F;

class PrimitiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool on[KDebugLevelCount] = {true, false, false};
    KEventPublisher::_GetInstance()->SetComponentLevels(ksyncsession::Component(), on);
    testsupport::EventLog::_Get().Take();
  }
  void TearDown() override {
    const bool off[KDebugLevelCount] = {false, false, false};
    KEventPublisher::_GetInstance()->SetComponentLevels(ksyncsession::Component(), off);
  }

  // A new configuration and session, with the engine arguments `extra` after
  // --master and --slave.
  void Configure(std::vector<std::string> extra = {}) {
    mkdir((mDir.Path() + "/m").c_str(), 0700);
    mkdir((mDir.Path() + "/s").c_str(), 0700);
    extra.insert(extra.begin(), {"--master", mDir.Path() + "/m", "--slave", mDir.Path() + "/s"});
    ASSERT_TRUE(mSession.Configure(extra)) << mSession.Problem();
  }

  // A scripted endpoint for a primitive that calls `calls`; its "fail"
  // results carry event `failureCode` (a family member) with the field
  // "scripted".
  std::shared_ptr<testsupport::FaultOps> Script(const std::string& steps, std::vector<testsupport::FaultOp> calls,
                                                long long failureCode = 46001) {
    mFake = std::make_shared<testsupport::FakeOps>("scripted", "scripted", KFileOps::COPY_SLAVE);
    auto ops = std::make_shared<testsupport::FaultOps>(mFake);
    std::shared_ptr<KEvent> event =
        KNotice::_BuildVariant(failureCode - failureCode % 1000, KTranslationNone, failureCode % 1000,
                               ksyncsession::Origin(__LINE__), {"scripted"});
    EXPECT_TRUE(testsupport::PlantAttempts(*ops, steps, calls, event)) << steps;
    ops->Initialize(testsupport::NoShutdownList());
    return ops;
  }

  static SyncObjectInfo::Ptr Object(const std::string& path, SyncItemType type = SYNCITEM_TYPE_FILE,
                                    int64_t size = 0) {
    struct stat st = {};
    st.st_mode = type == SYNCITEM_TYPE_DIRECTORY ? (S_IFDIR | 0755)
                 : type == SYNCITEM_TYPE_SYMLINK ? (S_IFLNK | 0777)
                                                 : (S_IFREG | 0644);
    st.st_size = size;
    st.st_nlink = 1;
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                            std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
  }

  // What was fired since the last call: notices as "CODE[ eng]: F | F",
  // debug lines as their text.
  static std::vector<std::string> Fired() {
    std::vector<std::string> out;
    for (const testsupport::Fired& f : testsupport::EventLog::_Get().Take()) {
      if (f.code >= 0 && f.code <= 2) {
        if (f.Value(KEvent::kComponent) == "sync/session" && !f.fields.empty()) out.push_back(f.fields[0]);
        continue;
      }
      std::string line = std::to_string(f.code) + (f.Value(KEvent::kEngineeringOnly) == "true" ? " eng" : "") + ":";
      for (size_t i = 0; i < f.fields.size(); ++i) line += (i == 0 ? " " : " | ") + f.fields[i];
      out.push_back(line);
    }
    return out;
  }

  testsupport::ScratchDir mDir;
  testsupport::EngineSession mSession;
  KSyncStats& mStats = mSession.Stats();
  std::shared_ptr<testsupport::FakeOps> mFake;
};

}  // namespace primitivetest
