// The reject-all endpoint, standing in for the local back end with its facts,
// runs the conformance suite: every operation refused with event 300003.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"

namespace conformance {

std::unique_ptr<BackEnd> RejectAllForLocal() {
  Facts facts = LocalBackEnd::LocalFacts();
  facts.reads = false;
  facts.writes = false;
  facts.refusalCode = 300003;
  return std::make_unique<LocalBackEnd>(facts, [](const KFileOps::Ptr& local) {
    const KOpSysInfo::Ptr said = local->GetSysInfo();
    return std::make_shared<KRejectAllOps>(local->GetURL(), local->GetRawURL(), said->IsRemoteNetworkFileStore(),
                                           said->GetSlashChar(), said->GetType(), said->GetSupportedProps(),
                                           nullptr, local->GetCopy(), nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(RejectAll, FileOpsConformance,
                         ::testing::Values(BackEndParam{"RejectAllForLocal", &RejectAllForLocal}), ParamName);

}  // namespace conformance
