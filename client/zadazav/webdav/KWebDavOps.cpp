#include "zadazav/webdav/KWebDavOps.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "zadazav/webdav/KWebDavOpSession.h"

KWebDavOps::KWebDavOps(const std::string& url, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle,
                       Copy copy, const KSyncConfig& config)
    : KRealOps(url, rawUrl, std::move(throttle), copy),
      mSysInfo(std::make_shared<KWebDavOpSysInfo>(url, rawUrl, config)) {}

KWebDavOps::~KWebDavOps() {}

int32_t KWebDavOps::Initialize(KShutdownFnList& shutdownList) {
  return mSysInfo->Initialize(shutdownList) == 0 ? 0 : -1;
}

KFileOpSession::Ptr KWebDavOps::CreateSession(SyncObjectInfo::Ptr info) {
  if (!mSysInfo->IsInitialized()) {
    KDEBUG_LOG(KDEBUG_V_Level, kwebdav::EventComponent(), "ERROR: Webdav system information not initialized.");
    return nullptr;
  }
  return std::make_shared<KWebDavOpSession>(std::move(info), mSysInfo, GetThrottle());
}

KOpResult::Ptr KWebDavOps::ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                      KFileOpSession::Truncate truncate, int64_t totalSize,
                                      KFileOpSession::Final final, KFileOpSession::SeekZero seekZero) {
  return ClientUsedSparse(data, length, offset, truncate, totalSize, final, static_cast<int64_t>(seekZero.Get()));
}
