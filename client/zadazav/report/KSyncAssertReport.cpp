/*
 * Records a failed check as a sync-event line in the run statistics and, for severity 0 or 1, as a
 * notice. LogAssertKString runs LogAssert first and then adds the caller's detail in the same two
 * forms.
 */
#include "zadazav/report/KSyncAssertReport.h"

#include <cstdlib>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert_cpp.h"
#include "zadazav/report/KSyncStats.h"

namespace {

// The component and source name the reports show.
short gUtilsComponent = KEventPublisher::_FindOrCreateComponent("zadazav/utils");
const char kUtilsSource[] = "KZadAzavUtils.cpp";

const long long kAssertNotice = 231;
const long long kDesireNotice = 244;
const long long kAssertDetailNotice = 246;
const long long kDesireDetailNotice = 247;

}  // namespace

void KSyncAssertReport::LogAssert(const kassert_state* state, std::string object) {
  if (!state->first) return;
  const std::string text = kassert_string(state);
  // Comes before the severity tests, so a failure of severity -1 has its line logged ahead of the
  // abort, and a severity such as 2 gets the line but no notice.
  KSyncStats::GetInstance()->LogSyncEvent(object, text, std::string());
  if (state->severity == -1) abort();
  if (state->severity != 0 && state->severity != 1) return;
  // Severity 0 gives 231 and severity 1 gives 244. Null pointers become empty fields, since a
  // string cannot be built from null.
  KNotice::_Fire(state->severity == 0 ? kAssertNotice : kDesireNotice,
                 KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__),
                 {state->file ? state->file : "", std::to_string(state->line), state->function ? state->function : "",
                  state->expression ? state->expression : ""});
}

void KSyncAssertReport::LogAssertKString(const kassert_state* state, std::string object, std::string detail) {
  LogAssert(state, object);
  KSyncStats::GetInstance()->LogSyncEvent(object, detail, std::string());
  if (state->severity == -1) abort();
  if (state->severity != 0 && state->severity != 1) return;
  KNotice::_Fire(state->severity == 0 ? kAssertDetailNotice : kDesireDetailNotice,
                 KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__), {object, detail});
}
