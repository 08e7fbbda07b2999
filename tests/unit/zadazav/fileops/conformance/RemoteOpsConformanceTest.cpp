// The remote-store stand-in of the copy tests (testsupport::RemoteOps) over a
// local endpoint runs the conformance suite: apart from calling itself a
// remote network store and applying patches itself (read the range, write
// it rebuilt), it must behave as the folder it wraps, or the copy tests
// that use it would prove nothing.
#include "support/RemoteOps.h"
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"

namespace conformance {

std::unique_ptr<BackEnd> RemoteOverLocal() {
  Facts facts = LocalBackEnd::LocalFacts();
  facts.patches = true;
  facts.forwardsAs = {{"PatchFile", "GetFile"}};
  return std::make_unique<LocalBackEnd>(
      facts, [](const KFileOps::Ptr& local) { return std::make_shared<testsupport::RemoteOps>(local); });
}

INSTANTIATE_TEST_SUITE_P(Remote, FileOpsConformance, ::testing::Values(BackEndParam{"RemoteOverLocal", &RemoteOverLocal}),
                         ParamName);

}  // namespace conformance
