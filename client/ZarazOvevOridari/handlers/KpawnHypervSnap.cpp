// The Hyper-V snapshot handler: the report's line protocol and the notices
// of the script's standard error. The overrides are in
// KpawnHypervSnapOverrides.cpp.
#include "ZarazOvevOridari/handlers/KpawnHypervSnap.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

// the families of the script's error and warning lines (offset 1)
constexpr long long kErrorNoticeBase = 262000;
constexpr long long kWarningNoticeBase = 263000;

const short gComponent = KEventPublisher::_FindOrCreateComponent("HypervSnapHandler");

constexpr const char kPhysicalDrivePrefix[] = "\\\\.\\PhysicalDrive";

}  // namespace

KpawnHypervSnap::KpawnHypervSnap() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnHypervSnap::~KpawnHypervSnap() { Clear(); }

std::unique_ptr<KpawnHandlerBase> KpawnHypervSnap::clone() const { return std::make_unique<KpawnHypervSnap>(*this); }

void KpawnHypervSnap::Clear() {
  mVolumeMode = true;
  mParseState = kOutside;
  mVmUuid.clear();
  mVmName.clear();
  mVmConfigFile.clear();
  mDisks.clear();
}

void KpawnHypervSnap::Activated() { Clear(); }

void KpawnHypervSnap::HandleLineData(bool isStderr, const std::string& line) {
  if (isStderr) {
    HandleErrorLine(line);
    return;
  }
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("HypervSnap", false, line));
  ParseLine(line);
}

void KpawnHypervSnap::HandleErrorLine(const std::string& line) {
  khandler::FireErrorLine(line, kErrorNoticeBase, kWarningNoticeBase, gComponent, KEVENT_FILE, __LINE__);
}

void KpawnHypervSnap::ParseLine(const std::string& line) {
  using khandler::BeginsWith;
  if (BeginsWith(line, "Echo:")) {
    mParseState = kEcho;
  } else if (BeginsWith(line, "VM:")) {
    mParseState = kVm;
  } else if (BeginsWith(line, "Snapshot:")) {
    mParseState = kSnapshot;
  } else if (BeginsWith(line, "Disk:")) {
    mParseState = kDiskOpened;
  } else if (!BeginsWith(line, "  ")) {
    mParseState = kOutside;
  } else {
    std::string value;
    switch (mParseState) {
      case kEcho:
        if (line == "  diskmode=snapshottree") mVolumeMode = false;
        break;
      case kVm:
        if (khandler::KeyValue(line, "  uuid=", value))
          mVmUuid = value;
        else if (khandler::KeyValue(line, "  name=", value))
          mVmName = value;
        else if (khandler::KeyValue(line, "  configfile=", value))
          mVmConfigFile = value;
        break;
      case kDiskOpened:
        mDisks.emplace_back();
        mParseState = kDisk;
        ParseDiskLine(line);
        break;
      case kDisk:
      case kDiskPaths:
      case kDiskVolume:
        ParseDiskLine(line);
        break;
      default:  // outside any block, or in the snapshot block
        break;
    }
  }
}

void KpawnHypervSnap::ParseDiskLine(const std::string& line) {
  using khandler::BeginsWith;
  DiskDescription& disk = mDisks.back();
  std::string value;
  if (khandler::KeyValue(line, "  path=", value)) {
    disk.mPaths.assign(1, value);
    mParseState = kDiskPaths;
  } else if (BeginsWith(line, "  drivenumber=")) {
    disk.mPhysicalDrive = kPhysicalDrivePrefix + line.substr(sizeof("  drivenumber=") - 1);
    mParseState = kDisk;
  } else if (BeginsWith(line, "  volume=")) {
    mParseState = kDiskVolume;
  } else if (mParseState == kDiskPaths) {
    // Three or more leading blanks continue the paths; anything else (two
    // blanks, or blanks only) ends them and is dropped.
    const size_t text = line.find_first_not_of(' ');
    if (text != std::string::npos && text >= 3)
      disk.mPaths.push_back(line.substr(text));
    else
      mParseState = kDisk;
  } else if (mParseState == kDiskVolume && khandler::KeyValue(line, "    drivepath=", value)) {
    disk.mDrivePath = value;
  }
}
