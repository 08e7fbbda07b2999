// The VMware server listing handler: line protocol and batches.
#include "ZarazOvevOridari/handlers/KpawnVmwareServerInfo.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareServerInfoHandler");

// A batch leaves once more than this many machines or datastore names are
// held, so that no command holds more than ten of either.
constexpr size_t kMachinesHeld = 10;
constexpr size_t kStoreNamesHeld = 9;

// The configured vSphere host: "hostname" of the first "VMwareCredentials"
// node; empty without one.
void ConfiguredHost(std::string& host) {
  host.clear();
  KConfigManager::StringList ids;
  KConfigManager::_GetAllNodes("VMwareCredentials", ids);
  if (ids.empty()) return;
  if (!KConfigManager::_GetNodeScalarValue({ids.front()}, "hostname", host)) host.clear();
}

void AddIfSet(KCommandObject& command, const char* key, const std::string& value) {
  if (!value.empty()) command.mData.emplace(key, value);
}

}  // namespace

KpawnVmwareServerInfo::KpawnVmwareServerInfo() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnVmwareServerInfo::~KpawnVmwareServerInfo() = default;

std::unique_ptr<KpawnHandlerBase> KpawnVmwareServerInfo::clone() const {
  return std::make_unique<KpawnVmwareServerInfo>(*this);
}

void KpawnVmwareServerInfo::Activated() {
  mSection = kNoSection;
  mApiVersion.clear();
  mVms.clear();
  mStoreNames.clear();
}

void KpawnVmwareServerInfo::Quiesced() { SendResults(true); }

void KpawnVmwareServerInfo::HandleLineData(bool isStderr, const std::string& line) {
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("VMwareServerInfo", isStderr, line));
  if (isStderr) return;
  ParseLine(line);
  SendResults(false);
}

void KpawnVmwareServerInfo::ParseLine(const std::string& line) {
  using khandler::BeginsWith;
  using khandler::KeyValue;
  std::string value;
  switch (mSection) {
    case kServerProperties:
      if (KeyValue(line, "  API version=", value)) {
        mApiVersion = value;
        return;
      }
      break;
    case kVirtualMachines: {
      if (KeyValue(line, "uuid=", value)) {
        mVms.emplace_back(value);
        return;
      }
      // The attribute rows, in order; the first that holds wins.
      static const struct {
        const char* key;
        std::string VmDescriptor::*field;
      } kAttributes[] = {
          {"  name=", &VmDescriptor::mName},           {"  config.firmware=", &VmDescriptor::mFirmware},
          {"  centername=", &VmDescriptor::mDatacenter}, {"  hostname=", &VmDescriptor::mHost},
          {"  poolname=", &VmDescriptor::mResourcePool}, {"  storename=", &VmDescriptor::mDatastore},
      };
      for (const auto& attribute : kAttributes) {
        if (!KeyValue(line, attribute.key, value)) continue;
        if (!mVms.empty()) mVms.back().*attribute.field = value;
        return;
      }
      if (line == "  recognize=self") {
        if (!mVms.empty()) mVms.back().mRecognizedAsSelf = true;
        return;
      }
      break;
    }
    case kDatastores:
      if (KeyValue(line, "  name=", value)) {
        mStoreNames.push_back(value);
        return;
      }
      break;
    default:
      break;
  }
  if (BeginsWith(line, "Server Properties:"))
    mSection = kServerProperties;
  else if (BeginsWith(line, "Virtual Machines:"))
    mSection = kVirtualMachines;
  if (BeginsWith(line, "Datastores:")) mSection = kDatastores;
}

void KpawnVmwareServerInfo::SendResults(bool complete) {
  if (!complete && mVms.size() <= kMachinesHeld && mStoreNames.size() <= kStoreNamesHeld) return;
  KCommandObject command(kDeliveryCommand);
  if (!mApiVersion.empty()) {
    command.mData.emplace("apiversion", mApiVersion);
    mApiVersion.clear();
  }
  size_t count = mVms.size();
  if (!complete && count > 0) --count;
  for (size_t i = 0; i < count; ++i) {
    const VmDescriptor& vm = mVms.front();
    const std::string index(1, static_cast<char>('0' + i));
    command.mData.emplace("vmuuid" + index, vm.mUuid);
    command.mData.emplace("vmname" + index, vm.mName);
    command.mData.emplace("vmfirm" + index, vm.mFirmware);
    command.mData.emplace("vmcent" + index, vm.mDatacenter);
    command.mData.emplace("vmhost" + index, vm.mHost);
    command.mData.emplace("vmpool" + index, vm.mResourcePool);
    command.mData.emplace("vmstor" + index, vm.mDatastore);
    if (vm.mRecognizedAsSelf) {
      AddIfSet(command, "sysuuid", vm.mUuid);
      AddIfSet(command, "syscent", vm.mDatacenter);
      AddIfSet(command, "sysstor", vm.mDatastore);
      AddIfSet(command, "syshost", vm.mHost);
    }
    mVms.pop_front();
  }
  for (size_t i = 0; i < mStoreNames.size(); ++i)
    command.mData.emplace("storename" + std::string(1, static_cast<char>('0' + i)), mStoreNames[i]);
  mStoreNames.clear();
  if (complete) {
    std::string host;
    ConfiguredHost(host);
    command.mData.emplace("vspherehost", host);
    command.mData.emplace("complete", "");
  }
  KCommandProcessor::_Process(command);
}
