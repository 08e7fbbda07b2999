// The sync engine's output handler: standard-error lines as debug lines.
#include "ZarazOvevOridari/command/KpawnZadazav.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/kpawn/KpawnLogText.h"
#include "platform/text/KTextUtilities.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("ZadazavHandler");

}  // namespace

KpawnZadazav::KpawnZadazav() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnZadazav::~KpawnZadazav() = default;

// The copy is made through the copy constructor, so a member added to the class must be copyable.
std::unique_ptr<KpawnHandlerBase> KpawnZadazav::clone() const { return std::make_unique<KpawnZadazav>(*this); }

void KpawnZadazav::HandleLineData(bool isStderr, const std::string& line) {
  // Lines from standard output are dropped here.
  if (!isStderr) return;
  // Checked before the text is converted, so that a disabled debug level costs no conversion for
  // each line.
  if (!KEventPublisher::_ShouldLog(KDEBUG_V_Level, gComponent)) return;
  std::string text;
  KUtilities::Utf8ToKstring(KpawnLogText(line), text);
  KFireDebugLine(KDEBUG_V_Level, gComponent, "Zadazav stderr (" + text + ")", KEVENT_FILE, __LINE__);
}
