// The VMware snapshot handler at quiesce: the overrides that point the
// machine's disk sync and staging task at the snapshot, and the disk
// notices for the VMware central module.
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"
#include "ZarazOvevOridari/handlers/KVmdkQuery.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"
#include "platform/dirs/KDirectories.h"

namespace {

// the family of the failures reported here (offset 1)
constexpr long long kFailureNoticeBase = 253000;

// the attribute keys naming the disk sync and the staging task
constexpr const char* kSyncTaskKey = "taskmod_id";
constexpr const char* kStagingTaskKey = "taskmod_id_s1";

// files of the staging folder the disk sync leaves alone
constexpr const char* kStagingExclusion = "th_safety";

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareSnapHandler");

void Debug(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::DebugText(text)); }

void Failure(const std::string& text, int line) {
  khandler::FireHelperNotice(kFailureNoticeBase, text, gComponent, KEVENT_FILE, line);
}

}  // namespace

void KpawnVmwareSnap::Deliver(const char* attributeKey, const std::string& name, const std::string& value,
                              KFlagDispensation flag, KValueDispensation valueDispensation, bool quote) const {
  Kcheduler::_HandleParameterOverride(JobHashId(), TaskHashId(), attributeKey,
                                      Kchedule::ParameterOverride(name, value, flag, valueDispensation, quote));
}

void KpawnVmwareSnap::DeliverDiskState(const DiskDescription& disk, const std::string& uuid) const {
  KCommandObject command(kDeliveryCommand);
  command.mData.emplace("job_hashid", JobHashId());
  command.mData.emplace("task_hashid", TaskHashId());
  command.mData.emplace("node_id", "vmdisk_" + uuid + "_" + disk.mDeviceKey);
  command.mData.emplace("vm_uuid", uuid);
  command.mData.emplace("vm_name", mName);
  command.mData.emplace("snap_name", kSnapshotName);
  command.mData.emplace("disk_key", disk.mDeviceKey);
  command.mData.emplace("change_id", disk.mChangeId);
  KCommandProcessor::_Process(command);
}

int KpawnVmwareSnap::DeliverConfigurationFiles() const {
  int delivered = 0;
  for (const std::string* path : {&mConfigPath, &mExconfigPath, &mNvramPath}) {
    if (path->empty()) continue;
    std::string address, name;
    ExtractSourcePath(*path, address, name);
    // The name becomes a file of the staging folder.
    if (name.empty() || name == "." || name == "..") {
      Debug("Configuration file not staged, it has no file name: " + *path);
      continue;
    }
    ConvertVcenterPath(address, mDatacenter, mDatastore);
    Deliver(kStagingTaskKey, std::string(), address, kFlagAdd);
    Deliver(kStagingTaskKey, std::string(), name, kFlagAdd);
    ++delivered;
  }
  return delivered;
}

void KpawnVmwareSnap::Quiesced() {
  Deliver(kSyncTaskKey, "master", std::string(), kFlagRemove);

  const std::string& uuid = PlainUuid();
  if (uuid.empty() && !mUuid.empty()) Debug("VM uuid ignored: not a plain path component");
  std::string firstDirectory;
  DisplayNames names;
  for (const DiskDescription& disk : mDisks) {
    if (disk.mPath.empty()) {
      Debug("Incomplete disk descriptor (key " + disk.mDeviceKey + ", capacity " + disk.mCapacityBytes + ")");
      continue;
    }
    std::string query, directory, file;
    BuildZadazavVmdkPath(disk.mPath, query);
    if (!disk.mParent.empty())
      BuildRawSourcePath(mVcenterHost, disk.mParent, false, directory, file);
    else
      BuildRawSourcePath(mVcenterHost, disk.mPath, true, directory, file);
    SubstituteUuidForName(directory, names);
    std::string raw = directory;
    KUtilities::AppendDirectory(raw, file, '/');
    if (firstDirectory.empty()) firstDirectory = directory;
    Debug("Prepare sync of VM disk " + disk.mPath + " (" + directory + "(/)" + file + ") key " + disk.mDeviceKey);
    if (directory != firstDirectory)
      Failure("VM has multiple apparent container directories (" + firstDirectory + ") and (" + directory + ")",
              __LINE__);

    Deliver(kSyncTaskKey, "multi_master", query, kFlagReplace, kValueAppendPath);
    Deliver(kSyncTaskKey, "multi_rawmaster", raw, kFlagReplace);
    MungeVmdkExtension(raw);
    Deliver(kSyncTaskKey, "multi_remotemaster", raw, kFlagReplace);
    if (!uuid.empty() && !disk.mDeviceKey.empty() && !disk.mChangeId.empty()) DeliverDiskState(disk, uuid);
  }

  if (DeliverConfigurationFiles() > 0) {
    if (!mConfigStaging.empty() && !mDatastore.empty()) {
      Deliver(kSyncTaskKey, "multi_master", mConfigStaging, kFlagReplace);
      Deliver(kSyncTaskKey, "multi_rawmaster", mConfigStaging, kFlagReplace);
      Deliver(kSyncTaskKey, "multi_remotemaster", firstDirectory, kFlagReplace);
      Deliver(kSyncTaskKey, "exclude_files", kStagingExclusion, kFlagAdd, kValueAsIs, false);
    } else {
      Debug("Configuration will not be synced; staging (" + mConfigStaging + "), datastore (" + mDatastore + ")");
    }
  }

  for (const auto& entry : names)
    Deliver(kSyncTaskKey, "webdav_prop",
            "path=" + khandler::EscapedPath(entry.first) +
                ",ns=DAV:,prop=displayname,value=" + khandler::EscapedPath(entry.second),
            kFlagReplace);
}
