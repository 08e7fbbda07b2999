// The script tasks' output handler: each line a notice under the script's name.
#include "ZarazOvevOridari/handlers/KpawnGeneric.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"

namespace {

// a line of standard output; the family of standard-error lines (offset 1)
constexpr long long kOutputLineNotice = 257;
constexpr long long kErrorLineNoticeBase = 224000;
constexpr long long kErrorLineNumber = 1;

const short gComponent = KEventPublisher::_FindOrCreateComponent("GenericTaskHandler");

}  // namespace

KpawnGeneric::KpawnGeneric() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnGeneric::~KpawnGeneric() = default;

std::unique_ptr<KpawnHandlerBase> KpawnGeneric::clone() const { return std::make_unique<KpawnGeneric>(*this); }

void KpawnGeneric::HandleLineData(bool isStderr, const std::string& line) {
  if (line.empty()) return;
  if (isStderr) {
    HandleErrorLine(line);
    return;
  }
  KNotice::_Fire(kOutputLineNotice, KNoticeOrigin(gComponent, Label().c_str(), 0, false),
                 {khandler::NoticeText(line)});
}

void KpawnGeneric::HandleErrorLine(const std::string& line) {
  KNotice::_FireVariant(kErrorLineNoticeBase, KTranslationNone, kErrorLineNumber,
                        KNoticeOrigin(gComponent, Label().c_str(), 0, false), {khandler::NoticeText(line)});
}
