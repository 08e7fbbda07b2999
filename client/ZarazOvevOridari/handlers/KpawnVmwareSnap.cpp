// The VMware snapshot handler: the report's line protocol and the notices of
// the tool's standard error. The path builders are in
// KpawnVmwareSnapPaths.cpp, the overrides in KpawnVmwareSnapOverrides.cpp.
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"

#include <iterator>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KHelperNotices.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace {

// the families of the tool's error and warning lines (offset 1)
constexpr long long kErrorNoticeBase = 253000;
constexpr long long kWarningNoticeBase = 254000;

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareSnapHandler");

// The key lines of one section, tried in order.
struct KeyRow {
  const char* key;
  std::string KpawnVmwareSnap::*field;
};

// Sets the field of the first row whose key the line carries (with a
// value); false when none does.
bool TakeKey(const std::string& line, const KeyRow* begin, const KeyRow* end, KpawnVmwareSnap& handler) {
  std::string value;
  for (const KeyRow* row = begin; row != end; ++row) {
    if (!khandler::KeyValue(line, row->key, value)) continue;
    handler.*(row->field) = value;
    return true;
  }
  return false;
}

}  // namespace

KpawnVmwareSnap::KpawnVmwareSnap() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnVmwareSnap::~KpawnVmwareSnap() = default;

std::unique_ptr<KpawnHandlerBase> KpawnVmwareSnap::clone() const { return std::make_unique<KpawnVmwareSnap>(*this); }

void KpawnVmwareSnap::Clear() {
  mState = kNone;
  for (std::string* text : {&mVcenterHost, &mUuid, &mName, &mMoRef, &mDatastore, &mDatacenter, &mConfigStaging,
                            &mConfigPath, &mExconfigPath, &mNvramPath, &mSha1Fingerprint})
    text->clear();
  mDisks.clear();
}

void KpawnVmwareSnap::Activated() { Clear(); }

void KpawnVmwareSnap::HandleLineData(bool isStderr, const std::string& line) {
  if (isStderr) {
    HandleErrorLine(line);
    return;
  }
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("VMwareSnap", false, line));
  ParseLine(line);
}

void KpawnVmwareSnap::HandleErrorLine(const std::string& line) {
  khandler::FireErrorLine(line, kErrorNoticeBase, kWarningNoticeBase, gComponent, KEVENT_FILE, __LINE__);
}

void KpawnVmwareSnap::ParseLine(const std::string& line) {
  using khandler::BeginsWith;
  static const KeyRow kEchoKeys[] = {
      {"  Vcenter host=", &KpawnVmwareSnap::mVcenterHost},
      {"  Config staging=", &KpawnVmwareSnap::mConfigStaging},
  };
  static const KeyRow kVmKeys[] = {
      {"  Uuid=", &KpawnVmwareSnap::mUuid},
      {"  Name=", &KpawnVmwareSnap::mName},
      {"  MORef=", &KpawnVmwareSnap::mMoRef},
      {"  Datastore=", &KpawnVmwareSnap::mDatastore},
      {"  Datacenter=", &KpawnVmwareSnap::mDatacenter},
      {"  Config path=", &KpawnVmwareSnap::mConfigPath},
      {"  Exconfig path=", &KpawnVmwareSnap::mExconfigPath},
      {"  Nvram path=", &KpawnVmwareSnap::mNvramPath},
  };
  static const KeyRow kCertificateKeys[] = {
      {"  SHA1 fingerprint=", &KpawnVmwareSnap::mSha1Fingerprint},
  };

  if (BeginsWith(line, "Echo:")) {
    mState = kEcho;
  } else if (BeginsWith(line, "VM:")) {
    mState = kVm;
  } else if (BeginsWith(line, "Disk:")) {
    mState = kDiskHeader;
  } else if (BeginsWith(line, "Certificate fingerprints") || (mState == kCertificates && BeginsWith(line, "Cert alias"))) {
    mState = kCertificates;
  } else if (!BeginsWith(line, "  ")) {
    mState = kNone;
  } else {
    switch (mState) {
      case kEcho:
        TakeKey(line, std::begin(kEchoKeys), std::end(kEchoKeys), *this);
        break;
      case kVm:
        TakeKey(line, std::begin(kVmKeys), std::end(kVmKeys), *this);
        break;
      case kDiskHeader:
        mDisks.emplace_back();
        mState = kDisk;
        [[fallthrough]];
      case kDisk: {
        DiskDescription& disk = mDisks.back();
        std::string value;
        if (khandler::KeyValue(line, "  path=", value)) {
          disk.mPath = value;
        } else if (khandler::KeyValue(line, "  parent=", value)) {
          if (value != "null") disk.mParent = value;
        } else if (khandler::KeyValue(line, "  change id=", value)) {
          if (value != "null") disk.mChangeId = value;
        } else if (khandler::KeyValue(line, "  device key=", value)) {
          disk.mDeviceKey = value;
        } else if (khandler::KeyValue(line, "  capacity bytes=", value)) {
          disk.mCapacityBytes = value;
        }
        break;
      }
      case kCertificates:
        TakeKey(line, std::begin(kCertificateKeys), std::end(kCertificateKeys), *this);
        break;
      default:  // outside any section
        break;
    }
  }
}
