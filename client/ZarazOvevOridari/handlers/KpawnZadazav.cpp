// The sync engine's output handler: standard-error lines as debug lines, the
// engine's reason for refusing its configuration as a notice.
#include "ZarazOvevOridari/handlers/KpawnZadazav.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

// the engine refused its task's configuration: the engine's reason line
constexpr long long kRefusalNoticeBase = 264000;
// How the engine begins that line on its standard output (its only report
// of why: its notices over the queue say only that the start failed).
constexpr const char kRefusalPrefix[] = "Configuration error: ";

const short gComponent = KEventPublisher::_FindOrCreateComponent("ZadazavHandler");

}  // namespace

KpawnZadazav::KpawnZadazav() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnZadazav::~KpawnZadazav() = default;

std::unique_ptr<KpawnHandlerBase> KpawnZadazav::clone() const { return std::make_unique<KpawnZadazav>(*this); }

void KpawnZadazav::HandleLineData(bool isStderr, const std::string& line) {
  if (!isStderr) {
    if (khandler::BeginsWith(line, kRefusalPrefix))
      khandler::FireHelperNotice(kRefusalNoticeBase, line, gComponent, KEVENT_FILE, __LINE__);
    return;
  }
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("Zadazav", true, line));
}
