// The artifact helper's output handler: every line a debug line.
#include "ZarazOvevOridari/handlers/KpawnArtifactScript.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("ArtifactScriptHandler");

}  // namespace

KpawnArtifactScript::KpawnArtifactScript() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnArtifactScript::~KpawnArtifactScript() = default;

std::unique_ptr<KpawnHandlerBase> KpawnArtifactScript::clone() const {
  return std::make_unique<KpawnArtifactScript>(*this);
}

void KpawnArtifactScript::HandleLineData(bool isStderr, const std::string& line) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("ArtifactScript", isStderr, line));
}
