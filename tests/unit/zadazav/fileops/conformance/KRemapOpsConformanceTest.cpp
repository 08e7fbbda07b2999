// The remap layer with a local endpoint as the root of the joined tree runs
// the conformance suite: reads served, every change refused with event
// 280003; preparing the root is the entries' own work and passes.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"
#include "zadazav/fileops/layers/KRemapOps.h"

namespace conformance {

std::unique_ptr<BackEnd> RemapOverLocal() {
  Facts facts = LocalBackEnd::LocalFacts();
  facts.writes = false;
  facts.refusalCode = 280003;
  facts.preparesRoot = true;
  return std::make_unique<LocalBackEnd>(facts, [](const KFileOps::Ptr& local) {
    auto remap = std::make_shared<KRemapOps>(local->GetThrottle(), KFileOps::COPY_MASTER, nullptr);
    remap->AddEntry("", local);
    return remap;
  });
}

INSTANTIATE_TEST_SUITE_P(Remap, FileOpsConformance, ::testing::Values(BackEndParam{"RemapOverLocal", &RemapOverLocal}),
                         ParamName);

}  // namespace conformance
