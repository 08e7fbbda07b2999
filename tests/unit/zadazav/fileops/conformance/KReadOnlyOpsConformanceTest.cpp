// The read-only layer over the local back end runs the conformance suite:
// reads served, every write refused with event 280003.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"

namespace conformance {

std::unique_ptr<BackEnd> ReadOnlyOverLocal() {
  Facts facts = LocalBackEnd::LocalFacts();
  facts.writes = false;
  facts.refusalCode = 280003;
  return std::make_unique<LocalBackEnd>(
      facts, [](const KFileOps::Ptr& local) { return std::make_shared<KReadOnlyOps>(local, nullptr); });
}

INSTANTIATE_TEST_SUITE_P(ReadOnly, FileOpsConformance,
                         ::testing::Values(BackEndParam{"ReadOnlyOverLocal", &ReadOnlyOverLocal}), ParamName);

}  // namespace conformance
