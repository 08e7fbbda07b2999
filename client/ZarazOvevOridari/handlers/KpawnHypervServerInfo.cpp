// The Hyper-V server listing handler: line protocol and batches.
#include "ZarazOvevOridari/handlers/KpawnHypervServerInfo.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("HypervServerInfoHandler");

// the most machines one command carries
constexpr size_t kBatch = 10;

}  // namespace

KpawnHypervServerInfo::KpawnHypervServerInfo() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnHypervServerInfo::KpawnHypervServerInfo(const KpawnHypervServerInfo& other)
    : KpawnHandler<char>(other), mSection(other.mSection), mVms(other.mVms) {}

KpawnHypervServerInfo::~KpawnHypervServerInfo() = default;

std::unique_ptr<KpawnHandlerBase> KpawnHypervServerInfo::clone() const {
  return std::make_unique<KpawnHypervServerInfo>(*this);
}

void KpawnHypervServerInfo::Activated() {
  mSection = kNoSection;
  mVms.clear();
}

void KpawnHypervServerInfo::Quiesced() { SendResults(true); }

void KpawnHypervServerInfo::HandleLineData(bool isStderr, const std::string& line) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("HypervServerInfo", isStderr, line));
  if (isStderr) return;
  ParseLine(line);
  SendResults(false);
}

void KpawnHypervServerInfo::ParseLine(const std::string& line) {
  std::string value;
  if (mSection == kServerProperties) {
    if (khandler::KeyValue(line, "  OS Name=", value)) {
      mHostOsName = value;
      return;
    }
  } else if (mSection == kVirtualMachines) {
    if (khandler::KeyValue(line, "uuid=", value)) {
      mVms.emplace_back(value);
      return;
    }
    static const struct {
      const char* key;
      std::string VmDescriptor::*field;
    } kAttributes[] = {
        {"  name=", &VmDescriptor::mName},
        {"  generation=", &VmDescriptor::mGeneration},
        {"  firstdrive=", &VmDescriptor::mFirstDrive},
        {"  OSName=", &VmDescriptor::mOsName},
    };
    if (!mVms.empty()) {
      for (const auto& attribute : kAttributes) {
        if (!khandler::KeyValue(line, attribute.key, value)) continue;
        mVms.back().*attribute.field = value;
        return;
      }
    }
  }
  if (khandler::BeginsWith(line, "Server Properties:"))
    mSection = kServerProperties;
  else if (khandler::BeginsWith(line, "Virtual Machines:"))
    mSection = kVirtualMachines;
}

void KpawnHypervServerInfo::SendResults(bool final) {
  while (final ? !mVms.empty() || !mHostOsName.empty() : mVms.size() > kBatch) {
    KCommandObject command(kDeliveryCommand);
    if (!mHostOsName.empty()) {
      command.mData.emplace("osname", mHostOsName);
      mHostOsName.clear();
    }
    size_t count = mVms.size();
    if (!final) --count;
    if (count > kBatch) count = kBatch;
    for (size_t i = 0; i < count; ++i) {
      VmDescriptor& vm = mVms.front();
      const std::string digit(1, static_cast<char>('0' + i));
      command.mData.emplace("vmuuid" + digit, std::move(vm.mUuid));
      command.mData.emplace("vmname" + digit, std::move(vm.mName));
      command.mData.emplace("vmgene" + digit, std::move(vm.mGeneration));
      command.mData.emplace("vmdriv" + digit, std::move(vm.mFirstDrive));
      command.mData.emplace("vmosnm" + digit, std::move(vm.mOsName));
      mVms.pop_front();
    }
    if (final && mVms.empty()) command.mData.emplace("complete", "");
    KCommandProcessor::_Process(command);
  }
}
