// The common frame of the session's retried primitives (used only by the
// session's own primitive sources).  Run makes a new endpoint session for
// every attempt, drops it before the retry policy is asked (so that no
// session is held during a back-off), and ends on success, on a refused
// retry, or when the endpoint gives no session; the primitive then reports
// with Report.  Plain does all of it for a primitive whose success is error
// code 0:
//
//   return ksyncframe::Plain(*this, ops, info, "remove directory",
//                            {kNullBase, {""}, kFallbackBase, {""}}, __LINE__,
//                            [](KFileOpSession& s) { return s.RemoveDirectory(); });
//
// An attempt given to Run answers the primitive's success value (0 or more)
// or -1; on -1 it has set the suggestion.  It always sets the held event to
// its result's event (an invalid event counts as none).
//
// Threading: a primitive's frame state lives on its caller's stack; nothing
// is shared between calls.  Secrets: none.
#pragma once
#include <cstdint>

#include "KCommandFramework/events/KNotice.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/session/KSyncSession.h"

namespace ksyncframe {

// The event when it is a valid one, else null.
inline KOpResult::EventPtr Valid(KOpResult::EventPtr event) { return event && event->IsValid() ? event : nullptr; }

// The result's event when it carries a valid one, else null.
inline KOpResult::EventPtr Held(const KOpResult& result) { return Valid(result.GetEvent()); }

// The plain judgement: error code 0 is success (0); otherwise -1 with the
// result's suggestion.
inline int32_t Judge(const KOpResult::Ptr& result, KOpResult::EventPtr& held, KOpRetrySuggest& suggest) {
  held = Held(*result);
  if (result->GetStatus() == 0) return 0;
  suggest = result->GetRetrySuggest();
  return -1;
}

// The attempts, each through the session `open` gives (empty: none).
template <class Open, class Attempt>
int32_t Attempts(KSyncSession::KSyncSessionInfo& session, const char* phrase, KOpResult::EventPtr& held, Open&& open,
                 Attempt&& attempt) {
  uint32_t retries = 0, extendedRetries = 0;
  for (;;) {
    KOpRetrySuggest suggest = OP_RETRY_EXTENDED;
    {
      const KFileOpSession::Ptr opSession = open();
      if (!opSession) return -1;
      const int32_t status = attempt(*opSession, held, suggest);
      if (status >= 0) return status;
    }
    if (!session.ShouldRetry(suggest, retries, extendedRetries, phrase)) return -1;
  }
}

template <class Attempt>
int32_t Run(KSyncSession::KSyncSessionInfo& session, KFileOps& ops, const SyncObjectInfo::Ptr& info,
            const char* phrase, KOpResult::EventPtr& held, Attempt&& attempt) {
  return Attempts(session, phrase, held, [&] { return ops.CreateSession(info); }, attempt);
}

// Run with every attempt through `through`, the one session that holds
// what the operation acts on (a file it wrote without a name): it is not
// made anew, and stays the caller's during a back-off.
template <class Attempt>
int32_t RunThrough(KSyncSession::KSyncSessionInfo& session, const KFileOpSession::Ptr& through, const char* phrase,
                   KOpResult::EventPtr& held, Attempt&& attempt) {
  return Attempts(session, phrase, held, [&] { return through; }, attempt);
}

// A primitive's event texts: the null-object event's base and fields, and
// the fallback base (0: none) and fields.
struct Reports {
  long long nullBase;
  KNotice::Fields nullFields;
  long long fallbackBase;
  KNotice::Fields fallbackFields;
};

// The null-object event base + 43 (engineering only), when the dictionary
// lists the base.
void NullObject(long long base, int line, const KNotice::Fields& fields);

// The report step: fires the held event; else, for a negative status and a
// fallback base (0: none) that the dictionary lists as a notice family, the
// fallback event base + 1 with `fields`.
void Report(const KOpResult::EventPtr& held, int32_t status, long long fallbackBase, int line,
            const KNotice::Fields& fields);

// The whole frame of a primitive whose object may be empty and whose
// success is error code 0: the null-object event for an empty info, else the
// attempts of `operation` (KFileOpSession& -> KOpResult::Ptr) and the report.
template <class Operation>
int32_t Plain(KSyncSession::KSyncSessionInfo& session, KFileOps& ops, const SyncObjectInfo::Ptr& info,
              const char* phrase, const Reports& reports, int line, Operation&& operation) {
  if (!info) {
    NullObject(reports.nullBase, line, reports.nullFields);
    return -1;
  }
  KOpResult::EventPtr held;
  const int32_t status =
      Run(session, ops, info, phrase, held, [&](KFileOpSession& s, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) {
        return Judge(operation(s), event, suggest);
      });
  Report(held, status, reports.fallbackBase, line, reports.fallbackFields);
  return status;
}


}  // namespace ksyncframe
