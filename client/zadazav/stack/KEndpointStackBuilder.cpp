#include "zadazav/stack/KEndpointStackBuilder.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KMetaOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/utils");

// The engine's error notice; its one field says what is missing.
const long long kErrorNotice = 258;

void NotAvailable(const std::string& text, int line) {
  KNotice::_Fire(kErrorNotice, KNoticeOrigin(gEventId, "KFileOpsUtils", line), {text});
}

// The stack of one URL: back end, filter layer, read-only layer.
KFileOps::Ptr GetOneFileOps(const std::string& url, const std::string& rawUrl,
                            const std::shared_ptr<KSyncThrottle>& throttle, KFileOps::Copy copy,
                            const KSyncConfig& config) {
  std::string path;
  KFileOps::Ptr ops;
  switch (KFileOps::DetermineURLType(url, &path)) {
    case URL_TYPE_LOCAL:
    case URL_TYPE_FILE:
      ops = std::make_shared<KLocalFileOps>(path, rawUrl, throttle, copy, config);
      break;
    case URL_TYPE_WEBDAV:
      ops = std::make_shared<KWebDavOps>(url, rawUrl, throttle, copy, config);
      break;
    case URL_TYPE_VMDK:
      NotAvailable("VDDK support not enabled", __LINE__);
      return nullptr;
    case URL_TYPE_VHD:
    case URL_TYPE_VHDX:
      NotAvailable("VHDI support not enabled", __LINE__);
      return nullptr;
  }
  if (!ops) return nullptr;

  // A configured filter changes what the side's data is; without the layer
  // the side must not be used at all.
  const bool filtered = (copy == KFileOps::COPY_SLAVE && config.GetSlaveFilterConfig().IsValid()) ||
                        (copy == KFileOps::COPY_MASTER && config.GetMasterFilterConfig().IsValid());
  if (filtered) {
    NotAvailable("Filter layer support not enabled", __LINE__);
    return nullptr;
  }

  const bool readOnly = copy == KFileOps::COPY_MASTER || copy == KFileOps::COPY_DUMP || config.GetDiffOnly();
  const bool joined = copy == KFileOps::COPY_MASTER && !config.GetMultiMasters().empty();
  if (readOnly && !joined) ops = std::make_shared<KReadOnlyOps>(ops, KSynthesizeOpResult::_BoundDesireFailure);
  return ops;
}

}  // namespace

KFileOps::Ptr KFileOpsUtils::GetFileOps(const std::string& url, const std::string& rawUrl,
                                        std::shared_ptr<KSyncThrottle> throttle, KFileOps::Copy copy,
                                        const KSyncConfig& config) {
  if (copy == KFileOps::COPY_MASTER && !config.GetMultiMasters().empty()) {
    NotAvailable("Multi-master support not enabled", __LINE__);
    return nullptr;
  }
  KFileOps::Ptr ops;
  if (!url.empty()) ops = GetOneFileOps(url, rawUrl, throttle, copy, config);
  if (ops && copy == KFileOps::COPY_MASTER && config.GetMasterMetaConfig().GetEnabled()) {
    ops = std::make_shared<KMetaOps>(ops, config.GetMasterMetaConfig());
  }
  return ops;
}
