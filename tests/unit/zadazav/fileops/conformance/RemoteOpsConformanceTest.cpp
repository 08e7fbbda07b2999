// The remote-store stand-in of the copy tests (testsupport::RemoteOps) over a
// local endpoint runs the conformance suite: apart from calling itself a
// remote network store (and applying patches itself), it must behave as the
// folder it wraps, or the copy tests that use it would prove nothing.
#include "support/RemoteOps.h"
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"

namespace conformance {

std::unique_ptr<BackEnd> RemoteOverLocal() {
  return std::make_unique<LocalBackEnd>(LocalBackEnd::LocalFacts(), [](const KFileOps::Ptr& local) {
    return std::make_shared<testsupport::RemoteOps>(local);
  });
}

INSTANTIATE_TEST_SUITE_P(Remote, FileOpsConformance, ::testing::Values(BackEndParam{"RemoteOverLocal", &RemoteOverLocal}),
                         ParamName);

}  // namespace conformance
