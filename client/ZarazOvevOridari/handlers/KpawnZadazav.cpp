// The sync engine's output handler: standard-error lines as debug lines.
#include "ZarazOvevOridari/handlers/KpawnZadazav.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("ZadazavHandler");

}  // namespace

KpawnZadazav::KpawnZadazav() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnZadazav::~KpawnZadazav() = default;

std::unique_ptr<KpawnHandlerBase> KpawnZadazav::clone() const { return std::make_unique<KpawnZadazav>(*this); }

void KpawnZadazav::HandleLineData(bool isStderr, const std::string& line) {
  if (!isStderr) return;
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("Zadazav", true, line));
}
