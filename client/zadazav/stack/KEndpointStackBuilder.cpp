#include "zadazav/stack/KEndpointStackBuilder.h"

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KMetaOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/fileops/layers/KRemapOps.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/utils");

// The engine's error notice; its one field says what is missing.
const long long kErrorNotice = 258;

void NotAvailable(const std::string& text, int line) {
  KNotice::_Fire(kErrorNotice, KNoticeOrigin(gEventId, "KFileOpsUtils", line), {text});
}

// The stack of one URL: back end, filter layer, read-only layer (none for
// the masters of a multi-master run: the joined tree is read-only as a whole).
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

  // The filter layer right over the back end; never for a dump source.
  if (copy == KFileOps::COPY_SLAVE && config.GetSlaveFilterConfig().IsValid()) {
    ops = std::make_shared<KFilterOps>(ops, config.GetSlaveFilterConfig(), config.GetReadWriteBufferSize(),
                                       KSynthesizeOpResult::_BoundDesireFailure);
  } else if (copy == KFileOps::COPY_MASTER && config.GetMasterFilterConfig().IsValid()) {
    ops = std::make_shared<KFilterOps>(ops, config.GetMasterFilterConfig(), config.GetReadWriteBufferSize(),
                                       KSynthesizeOpResult::_BoundDesireFailure);
  }

  const bool readOnly = copy == KFileOps::COPY_MASTER || copy == KFileOps::COPY_DUMP || config.GetDiffOnly();
  const bool joined = copy == KFileOps::COPY_MASTER && !config.GetMultiMasters().empty();
  if (readOnly && !joined) ops = std::make_shared<KReadOnlyOps>(ops, KSynthesizeOpResult::_BoundDesireFailure);
  return ops;
}

// The masters of a multi-master run as one tree: the master URL's stack (when
// made) at the root, each source's stack at its remote master path.  Any
// source without a stack, or an entry the layer refuses, gives no tree.
KFileOps::Ptr JoinMasters(const KFileOps::Ptr& primary, const std::shared_ptr<KSyncThrottle>& throttle,
                          const KSyncConfig& config) {
  auto remap = std::make_shared<KRemapOps>(throttle, KFileOps::COPY_MASTER, KSynthesizeOpResult::_BoundDesireFailure);
  if (primary && remap->AddEntry("", primary) != 0) return nullptr;
  for (const KSyncConfig::MultiMasterSpec& source : config.GetMultiMasters()) {
    KFileOps::Ptr ops = GetOneFileOps(source.mMaster, source.mRawMaster, throttle, KFileOps::COPY_MASTER, config);
    if (!ops || remap->AddEntry(source.mRemoteMaster, ops) != 0) return nullptr;
  }
  return remap;
}

}  // namespace

KFileOps::Ptr KFileOpsUtils::GetFileOps(const std::string& url, const std::string& rawUrl,
                                        std::shared_ptr<KSyncThrottle> throttle, KFileOps::Copy copy,
                                        const KSyncConfig& config) {
  KFileOps::Ptr ops;
  if (!url.empty()) ops = GetOneFileOps(url, rawUrl, throttle, copy, config);
  if (copy == KFileOps::COPY_MASTER && !config.GetMultiMasters().empty()) ops = JoinMasters(ops, throttle, config);
  if (ops && copy == KFileOps::COPY_MASTER && config.GetMasterMetaConfig().GetEnabled()) {
    ops = std::make_shared<KMetaOps>(ops, config.GetMasterMetaConfig());
  }
  return ops;
}
