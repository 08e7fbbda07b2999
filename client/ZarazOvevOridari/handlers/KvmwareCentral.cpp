// The VMware central module: dispatch, life cycle, events and the server
// listings. The disk change tracking is in KvmwareCentralDisks.cpp.
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"

namespace {

// the source name every event of the module shows
constexpr const char* kSourceName = "kvmwarecentral";
// the family of the module's errors (offset 1)
constexpr long long kErrorNoticeBase = 253000;

const short gEventId = KEventPublisher::_FindOrCreateComponent("KvmwareCentral");

constexpr const char kMachineKey[] = "vmuuid";
constexpr size_t kMachineKeyLength = sizeof(kMachineKey) - 1;
constexpr const char kStoreNameKey[] = "storename";

// The first value of `key`; false when absent.
bool First(const KCommandObject& command, const std::string& key, std::string& value) {
  const auto found = command.mData.find(key);
  if (found == command.mData.end()) return false;
  value = found->second;
  return true;
}

void AddIfSet(KBucketRecord& record, const char* key, const std::string& value) {
  if (!value.empty()) record[key].push_back(value);
}

}  // namespace

KvmwareCentral::KvmwareCentral() = default;

KvmwareCentral::~KvmwareCentral() = default;

std::list<std::string> KvmwareCentral::GetCommandTypes() {
  return {kServerInfoCommand, kDiskInfoCommand, kTaskStateCommand};
}

bool KvmwareCentral::Process(const KCommandObject& command) {
  if (command.mCommandName == kServerInfoCommand)
    HandleServerInfoDelivery(command);
  else if (command.mCommandName == kDiskInfoCommand)
    HandleDiskInfoDelivery(command);
  else if (command.mCommandName == kTaskStateCommand)
    HandleTaskState(command);
  else
    return false;
  return true;
}

void KvmwareCentral::Init() {
  std::lock_guard<std::mutex> lock(mMutex);
  ClearListingLocked();
  mActive = true;
}

void KvmwareCentral::Destroy() {
  std::lock_guard<std::mutex> lock(mMutex);
  ClearListingLocked();
  mActive = false;
}

void KvmwareCentral::ClearListingLocked() {
  for (std::string* text :
       {&mApiVersion, &mVsphereHost, &mSystemUuid, &mSystemHostSystem, &mSystemDatacenter, &mSystemDatastore})
    text->clear();
  mVms.clear();
  mStoreNames.clear();
}

void KvmwareCentral::DebugLine(const std::string& text, int line) {
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, gEventId))
    KFireDebugLine(KDEBUG_V_Level, gEventId, text, kSourceName, line);
}

void KvmwareCentral::ErrorNotice(const std::string& text, int line) {
  khandler::FireHelperNotice(kErrorNoticeBase, text, gEventId, kSourceName, line);
}

void KvmwareCentral::HandleServerInfoDelivery(const KCommandObject& command) {
  static const struct {
    const char* key;
    std::string KvmwareCentral::*field;
  } kSingleValues[] = {
      {"apiversion", &KvmwareCentral::mApiVersion}, {"vspherehost", &KvmwareCentral::mVsphereHost},
      {"sysuuid", &KvmwareCentral::mSystemUuid},    {"syshost", &KvmwareCentral::mSystemHostSystem},
      {"syscent", &KvmwareCentral::mSystemDatacenter}, {"sysstor", &KvmwareCentral::mSystemDatastore},
  };
  KBucketRecord record;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mActive) return;
    // Keys come in byte order, so a piece's machines keep its index order.
    for (const auto& pair : command.mData) {
      const std::string& key = pair.first;
      if (key.compare(0, kMachineKeyLength, kMachineKey) == 0) {
        // The index is one character: "vmuuid12" pairs with "vmname1".
        if (key.size() <= kMachineKeyLength) continue;
        const std::string index = key.substr(kMachineKeyLength, 1);
        std::string name, firmware, datacenter, host, pool, datastore;
        if (First(command, "vmname" + index, name) && First(command, "vmfirm" + index, firmware) &&
            First(command, "vmcent" + index, datacenter) && First(command, "vmhost" + index, host) &&
            First(command, "vmpool" + index, pool) && First(command, "vmstor" + index, datastore))
          mVms.emplace_back(pair.second, name, firmware, datacenter, host, pool, datastore);
      } else if (key.compare(0, sizeof(kStoreNameKey) - 1, kStoreNameKey) == 0) {
        mStoreNames.push_back(pair.second);
      } else {
        for (const auto& single : kSingleValues)
          if (key == single.key) this->*single.field = pair.second;
      }
    }
    if (!command.mData.count("complete")) return;
    for (const VmDescriptor& vm : mVms) {
      record["vm_uuid"].push_back(vm.mUuid);
      record["vm_name"].push_back(vm.mName);
      record["vm_firmware"].push_back(vm.mFirmware);
      record["vm_datacenter"].push_back(vm.mDatacenter);
      record["vm_host_system"].push_back(vm.mHostSystem);
      record["vm_resource_pool"].push_back(vm.mResourcePool);
      record["vm_datastore"].push_back(vm.mDatastore);
    }
    for (const std::string& name : mStoreNames) record["store_name"].push_back(name);
    AddIfSet(record, "apiversion", mApiVersion);
    AddIfSet(record, "vspherehost", mVsphereHost);
    AddIfSet(record, "system_uuid", mSystemUuid);
    AddIfSet(record, "system_host_system", mSystemHostSystem);
    AddIfSet(record, "system_datacenter", mSystemDatacenter);
    AddIfSet(record, "system_datastore", mSystemDatastore);
    ClearListingLocked();
  }
  if (!record.empty()) PublishBucketRecord(kBucketType, record);
}
