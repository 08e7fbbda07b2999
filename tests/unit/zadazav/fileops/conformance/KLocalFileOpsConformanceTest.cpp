// The local back end runs the conformance suite.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"

namespace conformance {

INSTANTIATE_TEST_SUITE_P(Local, FileOpsConformance,
                         ::testing::Values(BackEndParam{"Local", [] { return std::make_unique<LocalBackEnd>(); }}),
                         ParamName);

}  // namespace conformance
