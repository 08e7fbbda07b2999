// Priming over local roots whose fetch one side's endpoint answers otherwise:
// a failure, and whether it tells that the root cannot be read at all (the
// answer was about another object, which ends the run as a root listing so
// answered does) or only that it failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/session/KSyncSession.h"

namespace {

enum class Answer {
  kForeign,      // a failure the back end marks as an answer about another object
  kFailure,      // a plain failure, not retried
  kOtherObject,  // a success whose information is another path's
};

// The root's fetch answered as `answer`; every other call as the endpoint
// answers it.
class RootAnswerSession : public KDelegateOpSession {
 public:
  RootAnswerSession(KFileOpSession::Ptr wrapped, Answer answer)
      : KDelegateOpSession(std::move(wrapped)), mAnswer(answer) {}
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                           Compress e) override {
    KOpResultGetAttribute::Ptr result = KDelegateOpSession::GetAttributes(a, b, c, d, e);
    if (!GetSyncObjectInfo()->GetPath().empty()) return result;
    if (mAnswer == Answer::kOtherObject) {
      const SyncObjectInfo::Ptr& info = result->GetSyncObjectInfo();
      result->SetSyncObjectInfo(std::make_shared<SyncObjectInfo>(info->GetType(), info->GetPathType(), "other",
                                                                 info->GetProperties()));
      return result;
    }
    auto failed = std::make_shared<KOpResultGetAttribute>(true, -1, OP_RETRY_NEVER, nullptr, nullptr);
    if (mAnswer == Answer::kForeign) failed->SetAnswerIsForeign();
    return failed;
  }

 private:
  Answer mAnswer;
};

class RootAnswerOps : public KDelegateOps {
 public:
  RootAnswerOps(KFileOps::Ptr wrapped, Answer answer) : KDelegateOps(std::move(wrapped)), mAnswer(answer) {}
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override {
    KFileOpSession::Ptr inner = KDelegateOps::CreateSession(info);
    return inner ? std::make_shared<RootAnswerSession>(inner, mAnswer) : nullptr;
  }

 private:
  Answer mAnswer;
};

TEST(SessionPrime, ARootAnsweredAboutAnotherObjectCannotBeRead) {
  struct Case {
    const char* name;
    bool master;
    Answer answer;
    bool unreadable;
  };
  const Case cases[] = {
      {"master answered about another object", true, Answer::kForeign, true},
      {"slave answered about another object", false, Answer::kForeign, true},
      {"master's answer naming another path", true, Answer::kOtherObject, true},
      {"master's plain failure", true, Answer::kFailure, false},
      {"slave's plain failure", false, Answer::kFailure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    mkdir(dir.File("m").c_str(), 0755);
    mkdir(dir.File("s").c_str(), 0755);
    testsupport::EngineSession session({"--master", dir.File("m"), "--slave", dir.File("s"), "--disable_ipc",
                                        "--threads", "1", "--disable_retry_delay"});
    ASSERT_TRUE(session.Ready()) << session.Problem();
    std::shared_ptr<KFileOps>& side = c.master ? session->mMasterFO : session->mSlaveFO;
    side = std::make_shared<RootAnswerOps>(side, c.answer);
    ASSERT_EQ(0, session->mMasterFO->Initialize(session.Shutdown()));
    ASSERT_EQ(0, session->mSlaveFO->Initialize(session.Shutdown()));
    bool unreadable = !c.unreadable;
    EXPECT_TRUE(session->PrimeThePump(&unreadable));
    EXPECT_EQ(c.unreadable, unreadable);
  }
  // Both roots read: no failure, and nothing unreadable.
  testsupport::ScratchDir dir;
  mkdir(dir.File("m").c_str(), 0755);
  testsupport::EngineSession session({"--master", dir.File("m"), "--slave", dir.File("s"), "--disable_ipc"});
  ASSERT_TRUE(session.Ready()) << session.Problem();
  ASSERT_EQ(0, session->mMasterFO->Initialize(session.Shutdown()));
  ASSERT_EQ(0, session->mSlaveFO->Initialize(session.Shutdown()));
  bool unreadable = true;
  EXPECT_FALSE(session->PrimeThePump(&unreadable));
  EXPECT_FALSE(unreadable);
}

}  // namespace
