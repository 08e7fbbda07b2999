// The attempt-script layer: a delegate layer (KDelegateOps) over any endpoint
// whose sessions answer what a script says, one script entry per session
// made.  Tests of the retry frame script the successive attempts of one
// primitive call like this:
//
//   std::vector<testsupport::Attempt> script;
//   testsupport::ParseAttempts("fail:2*3,bare:3,ok", &script);
//   auto ops = std::make_shared<testsupport::AttemptOps>(inner, script, failureEvent);
//
// Entries: "ok" (the operation passes to the wrapped session), "fail:S"
// (a failure with retry suggestion S that carries a copy of the failure
// event), "bare:S" (the same without an event), "nosession" (CreateSession
// answers null); "X*N" repeats an entry N times.  Sessions made after the
// script's end pass through.  A failure has the operation's own result type,
// status -1 and an empty payload; a failed hash, which must carry an event,
// carries an empty (invalid) one when bare.
//
// Calls() counts the operations invoked on the sessions (passed or failed).
// Threading: one test thread.  Secrets: none.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/fileops/layers/KDelegateOps.h"

namespace testsupport {

struct Attempt {
  enum Kind { OK, FAIL, BARE, NO_SESSION };
  Kind kind = OK;
  KOpRetrySuggest suggest = OP_RETRY_NONE;
};

// Appends the entries of `text` to `out`; false on a malformed entry.
bool ParseAttempts(const std::string& text, std::vector<Attempt>* out);

class AttemptOps : public KDelegateOps {
 public:
  // `failureEvent` (may be null) is copied into every "fail" result.
  AttemptOps(KFileOps::Ptr wrapped, std::vector<Attempt> script, std::shared_ptr<KEvent> failureEvent);

  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;

  // Session operations invoked so far.
  int Calls() const { return *mCalls; }
  // Sessions asked for so far (including refused ones).
  size_t Attempts() const { return mNext; }

 private:
  std::vector<Attempt> mScript;
  size_t mNext = 0;
  std::shared_ptr<KEvent> mFailureEvent;
  std::shared_ptr<int> mCalls;
};

}  // namespace testsupport
