// The VMware restore preparation handler: line protocol and the "slave"
// override.
#include "ZarazOvevOridari/handlers/KpawnVmwareRestoreInfo.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"
#include "ZarazOvevOridari/handlers/KVmdkQuery.h"
#include "ZarazOvevOridari/schedule/Kcheduler.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("VMwareRestInfoHandler");

// the parameter of the restore task that names the disk
constexpr const char* kSlaveParameter = "slave";

}  // namespace

KpawnVmwareRestoreInfo::KpawnVmwareRestoreInfo() : KpawnHandler<char>(kHandlerBufferLimit) {}

KpawnVmwareRestoreInfo::~KpawnVmwareRestoreInfo() { Clear(); }

std::unique_ptr<KpawnHandlerBase> KpawnVmwareRestoreInfo::clone() const {
  return std::make_unique<KpawnVmwareRestoreInfo>(*this);
}

void KpawnVmwareRestoreInfo::Clear() {
  mSection = kNoSection;
  mMoref.clear();
  mConfigPath.clear();
  mDatastore.clear();
  mFileName.clear();
  mFingerprint.clear();
}

void KpawnVmwareRestoreInfo::Activated() { Clear(); }

void KpawnVmwareRestoreInfo::HandleLineData(bool isStderr, const std::string& line) {
  using khandler::BeginsWith;
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, khandler::StreamDebugText("VMwareInfo", isStderr, line));
  if (isStderr) return;
  if (BeginsWith(line, "Virtual Machine ")) {
    mSection = kVirtualMachine;
  } else if (BeginsWith(line, "Configuration:")) {
    mSection = kConfiguration;
  } else if (BeginsWith(line, "Echo:")) {
    mSection = kEcho;
  } else if (BeginsWith(line, "Certificate fingerprints") ||
             (mSection == kFingerprints && BeginsWith(line, "Cert alias"))) {
    mSection = kFingerprints;
  } else if (!BeginsWith(line, "  ")) {
    mSection = kNoSection;
  } else {
    static const struct {
      int section;
      const char* key;
      std::string KpawnVmwareRestoreInfo::*field;
    } kAttributes[] = {
        {kVirtualMachine, "  MORef=", &KpawnVmwareRestoreInfo::mMoref},
        {kConfiguration, "  Config path=", &KpawnVmwareRestoreInfo::mConfigPath},
        {kEcho, "  storename=", &KpawnVmwareRestoreInfo::mDatastore},
        {kEcho, "  filename=", &KpawnVmwareRestoreInfo::mFileName},
        {kFingerprints, "  SHA1 fingerprint=", &KpawnVmwareRestoreInfo::mFingerprint},
    };
    std::string value;
    for (const auto& attribute : kAttributes) {
      if (attribute.section != mSection || !khandler::KeyValue(line, attribute.key, value)) continue;
      this->*attribute.field = value;
      return;
    }
  }
}

void KpawnVmwareRestoreInfo::BuildNewSourcePath(const std::string& configPath, const std::string& datastore,
                                                const std::string& fileName, std::string& path) const {
  path = configPath;
  size_t begin = path.find('[');
  begin = begin == std::string::npos ? path.size() : begin + 1;
  size_t end = path.find(']', begin);
  if (end == std::string::npos) end = path.size();
  path.replace(begin, end - begin, datastore);
  const size_t slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash + 1);
  path += fileName;
}

void KpawnVmwareRestoreInfo::MungeVmdkExtension(std::string& name) const {
  static const std::string kImage = ".img";
  if (name.size() >= kImage.size() && name.compare(name.size() - kImage.size(), kImage.size(), kImage) == 0)
    name.replace(name.size() - 3, 3, "vmdk");
}

void KpawnVmwareRestoreInfo::BuildZadazavVmdkPath(const std::string& diskPath, std::string& query) const {
  query = khandler::VmdkQuery(mMoref, mFingerprint, diskPath, [](const char* what, const std::string& value) {
    KDEBUG_LOG(KDEBUG_V_Level, gComponent,
               std::string("Restore query without the ") + what + ": not a plain value (" +
                   khandler::DebugText(value) + ")");
  });
}

void KpawnVmwareRestoreInfo::Quiesced() {
  if (mConfigPath.empty()) return;
  std::string diskPath, query;
  BuildNewSourcePath(mConfigPath, mDatastore, mFileName, diskPath);
  MungeVmdkExtension(diskPath);
  BuildZadazavVmdkPath(diskPath, query);
  KDEBUG_LOG(KDEBUG_V_Level, gComponent, "Prepare restore to VM file " + query);
  Kcheduler::_HandleParameterOverride(JobHashId(), TaskHashId(), std::string(),
                                      Kchedule::ParameterOverride(kSlaveParameter, query, kFlagReplace,
                                                                  kValueAppendPath, true));
}
