// The Hyper-V central module: batches of a server listing into one record.
#include "ZarazOvevOridari/handlers/KhypervCentral.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"

namespace {

// Registered for the debug settings; the module logs nothing of its own.
const short gComponent = KEventPublisher::_FindOrCreateComponent("KhypervCentral");

constexpr const char kMachineKey[] = "vmuuid";
constexpr size_t kMachineKeyLength = sizeof(kMachineKey) - 1;

// The first value of `key`, or empty.
std::string First(const KCommandObject& command, const std::string& key, bool* present = nullptr) {
  const auto found = command.mData.find(key);
  if (present) *present = found != command.mData.end();
  return found == command.mData.end() ? std::string() : found->second;
}

}  // namespace

KhypervCentral::KhypervCentral() = default;

KhypervCentral::~KhypervCentral() = default;

std::list<std::string> KhypervCentral::GetCommandTypes() { return {kDeliveryCommand}; }

bool KhypervCentral::Process(const KCommandObject& command) {
  if (command.mCommandName != kDeliveryCommand) return false;
  HandleServerInfoDelivery(command);
  return true;
}

void KhypervCentral::Init() {
  std::lock_guard<std::mutex> lock(mMutex);
  mVms.clear();
  mActive = true;
}

void KhypervCentral::Destroy() {
  std::lock_guard<std::mutex> lock(mMutex);
  mVms.clear();
  mActive = false;
}

void KhypervCentral::HandleServerInfoDelivery(const KCommandObject& command) {
  KBucketRecord record;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mActive) return;
    // Keys come in byte order, so the machines of a batch keep its digits' order.
    for (const auto& pair : command.mData) {
      const std::string& key = pair.first;
      if (key == "osname") {
        mHostOs = pair.second;
        continue;
      }
      if (key.compare(0, kMachineKeyLength, kMachineKey) != 0) continue;
      const std::string digit = key.size() > kMachineKeyLength ? key.substr(kMachineKeyLength, 1) : std::string();
      bool named = false;
      VmDescriptor vm;
      vm.mName = First(command, "vmname" + digit, &named);
      if (!named) continue;
      vm.mUuid = pair.second;
      vm.mGeneration = First(command, "vmgene" + digit);
      vm.mFirstDrive = First(command, "vmdriv" + digit);
      vm.mOsName = First(command, "vmosnm" + digit);
      mVms.push_back(std::move(vm));
    }
    if (!command.mData.count("complete")) return;
    for (const VmDescriptor& vm : mVms) {
      record["vm_uuid"].push_back(vm.mUuid);
      record["vm_name"].push_back(vm.mName);
      record["vm_generation"].push_back(vm.mGeneration);
      record["vm_firstdrive"].push_back(vm.mFirstDrive);
      record["vm_os"].push_back(vm.mOsName);
    }
    if (!mHostOs.empty()) record["host_os"].push_back(mHostOs);
    mHostOs.clear();
    mVms.clear();
  }
  if (!record.empty()) PublishBucketRecord(kBucketType, record);
}
