// The filter layer (mode nop: no header, no footer) over the local back end
// runs the conformance suite.  It serves attributes, attribute setting,
// reads and writes of whole files, their close, removal, and move or copy
// over another; everything else is refused with event 300003.
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"
#include "zadazav/fileops/layers/KFilterOps.h"

namespace conformance {

// The extent size of the layer's writes (the engine's buffer size).
const int32_t kOneMiB = 1 << 20;

std::unique_ptr<BackEnd> FilterOverLocal() {
  Facts facts = LocalBackEnd::LocalFacts();
  facts.symlinks = false;
  facts.hardLinks = false;
  facts.refusalCode = 300003;
  facts.wholeFilesOnly = true;
  facts.refuses = {"TruncateFile",   "HashFile",           "Rename",         "RemoveDirectory",
                   "GetDirectoryListing", "CreateSoftLink", "CreateHardLink",     "RemoveLink",
                   "CreateDirectory", "CreateOneDirectory", "PatchFile",          "MultiPutFile",
                   "IsDirectoryWritable", "MakeDirectoryWritable"};
  return std::make_unique<LocalBackEnd>(facts, [](const KFileOps::Ptr& local) {
    KFilterOpsConfig config;
    config.Parse("mode=nop");
    return std::make_shared<KFilterOps>(local, config, kOneMiB, nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(Filter, FileOpsConformance, ::testing::Values(BackEndParam{"FilterOverLocal", &FilterOverLocal}),
                         ParamName);

}  // namespace conformance
