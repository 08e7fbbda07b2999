#include "zadazav/report/KListCutNotes.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/output/KOutputDictionary.h"

namespace {

// A list is cut here: list name, event code, limit.
const long long kListCutNotice = 460;
// Lines a cut list left out: list name, event code, lines left out, limit.
const long long kLinesLeftOutNotice = 461;

const char kSourceFile[] = "KListCutNotes";
const short gEventId = KEventPublisher::_FindOrCreateComponent("zadazav/report");

// One list: the firings of its action code so far, its limit, and the lines
// left out that a note has counted already.
struct List {
  long long count = 0;
  int32_t limit = 0;
  long long reported = 0;
};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
// By action code.
std::map<long long, List>& Lists() {
  static std::map<long long, List> lists;
  return lists;
}

void Fire(long long code, KNotice::Fields fields, int line) {
  KNotice::_Fire(code, KNoticeOrigin(gEventId, kSourceFile, line), std::move(fields));
}

}  // namespace

std::string KListCutNotes::_ListName(long long action) {
  // The item report notices and those of the link and unsupported-item logs.
  static const std::map<long long, const char*> kNames = {
      {236, "unsupported items"},
      {237, "synced items"},
      {238, "skipped items"},
      {239, "items not synced"},
      {240, "items whose metadata was synced"},
      {241, "deleted items"},
      {243, "items that replaced another kind"},
      {252, "symbolic links"},
      {253, "items skipped for their type"},
      {256, "items that cannot be synced"},
  };
  const auto found = kNames.find(action);
  return found != kNames.end() ? found->second : "notices";
}

std::list<std::string> KListCutNotes::GetCommandTypes() { return {KEvent::kCommandName}; }

bool KListCutNotes::Process(const KCommandObject& command) {
  if (command.mCommandName != KEvent::kCommandName) return true;
  std::unique_ptr<KEvent> storage;
  const KEvent& event = KEvent::_Received(command, storage);
  if (!event.IsValid() || event.mEngineeringOnly) return true;
  const long long code = event.mEventCode;
  if (code == kListCutNotice || code == kLinesLeftOutNotice) return true;
  KOutputDictionary* output = KOutputDictionary::_GetInstance();
  if (!output) return true;
  const int32_t limit = output->GetMaxFireCount(code);
  if (limit <= 0 || output->GetIsFireOnce(code) || !output->IsCustomerVisible(event)) return true;

  KEventDictionary* events = KEventDictionary::_GetInstance();
  const long long action = events->IsActionID(code) ? code : events->GetActionID(code);
  long long count;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    List& list = Lists()[action];
    list.limit = limit;
    count = ++list.count;
  }
  // The first line left out: the note stands where the list stops.
  if (count == static_cast<long long>(limit) + 1)
    Fire(kListCutNotice, {_ListName(action), std::to_string(action), std::to_string(limit)}, __LINE__);
  return true;
}

void KListCutNotes::_ReportLeftOut() {
  struct Cut {
    long long action, leftOut;
    int32_t limit;
  };
  std::vector<Cut> cut;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    for (auto& entry : Lists()) {
      List& list = entry.second;
      const long long leftOut = list.count - list.limit;
      if (leftOut <= list.reported) continue;
      cut.push_back({entry.first, leftOut - list.reported, list.limit});
      list.reported = leftOut;
    }
  }
  for (const Cut& c : cut)
    Fire(kLinesLeftOutNotice,
         {_ListName(c.action), std::to_string(c.action), std::to_string(c.leftOut), std::to_string(c.limit)}, __LINE__);
}
