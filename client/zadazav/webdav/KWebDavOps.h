// The WebDAV storage endpoint: what the endpoint builder makes for every
// "http://" or "https://" URL.  A thin factory over its facts
// (KWebDavOpSysInfo, shared by all its sessions and threads) that makes one
// KWebDavOpSession per object operation.
//
// Initialize (once, before the first session) parses the URL and loads
// credentials and CA certificates; CreateSession refuses until it succeeded.
// Threading: after Initialize, any thread may create sessions.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/KRealOps.h"
#include "zadazav/webdav/KWebDavOpSysInfo.h"

class KWebDavOps : public KRealOps {
 public:
  KWebDavOps(const std::string& url, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle, Copy copy,
             const KSyncConfig& config);
  ~KWebDavOps() override;

  // 0, or -1 when the facts could not be initialised.
  int32_t Initialize(KShutdownFnList& shutdownList) override;
  KOpSysInfo::Ptr GetSysInfo() const override { return mSysInfo; }
  // Null (with a debug line) before a successful Initialize.
  KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr info) override;
  // Hashes are computed by reading through this client.
  bool GetLocalHash(SyncObjectInfo::Ptr info) override { return true; }
  // Sparse accounting in blocks of the seek-zero length.
  KOpResult::Ptr ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                            KFileOpSession::Truncate truncate, int64_t totalSize, KFileOpSession::Final final,
                            KFileOpSession::SeekZero seekZero) override;

  const KWebDavOpSysInfo::Ptr& GetWebDavSysInfo() const { return mSysInfo; }

 private:
  KWebDavOpSysInfo::Ptr mSysInfo;
};
