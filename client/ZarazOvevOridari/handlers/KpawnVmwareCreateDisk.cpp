// The VMware create-disk handler: the tool's errors as notices.
#include "ZarazOvevOridari/handlers/KpawnVmwareCreateDisk.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

// the family of the tool's error lines (offset 1)
constexpr long long kErrorLineNoticeBase = 255000;
constexpr long long kErrorLineNumber = 1;

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareCreateDiskHandler");

}  // namespace

KpawnVmwareCreateDisk::KpawnVmwareCreateDisk() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnVmwareCreateDisk::~KpawnVmwareCreateDisk() { Clear(); }

std::unique_ptr<KpawnHandlerBase> KpawnVmwareCreateDisk::clone() const {
  return std::make_unique<KpawnVmwareCreateDisk>(*this);
}

void KpawnVmwareCreateDisk::Clear() {
  mExceptionState = 0;
  mReportedCount = 0;
}

void KpawnVmwareCreateDisk::Activated() { Clear(); }

void KpawnVmwareCreateDisk::HandleLineData(bool isStderr, const std::string& line) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("VMwareCreateDisk", isStderr, line));
  if (!isStderr) return;
  bool qualifies = mExceptionState == 0;
  if (line == "Exception processing operation") {
    qualifies = false;
  } else if (khandler::BeginsWith(line, "java.lang.") && line.find("Exception:") != std::string::npos) {
    mExceptionState = 1;
    qualifies = mReportedCount == 0;
  }
  if (!qualifies) return;
  KNotice::_FireVariant(kErrorLineNoticeBase, KTranslationNone, kErrorLineNumber,
                        KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, false), {khandler::NoticeText(line)});
  ++mReportedCount;
}
