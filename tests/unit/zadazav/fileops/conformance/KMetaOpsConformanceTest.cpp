// The metadata layer over the local back end runs the conformance suite: with
// no metadata operations configured it behaves as the back end does.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"
#include "zadazav/fileops/layers/KMetaOps.h"

namespace conformance {

std::unique_ptr<BackEnd> MetaOverLocal() {
  return std::make_unique<LocalBackEnd>(LocalBackEnd::LocalFacts(), [](const KFileOps::Ptr& local) {
    return std::make_shared<KMetaOps>(local, KMetaOpsConfig());
  });
}

INSTANTIATE_TEST_SUITE_P(Meta, FileOpsConformance, ::testing::Values(BackEndParam{"MetaOverLocal", &MetaOverLocal}),
                         ParamName);

}  // namespace conformance
