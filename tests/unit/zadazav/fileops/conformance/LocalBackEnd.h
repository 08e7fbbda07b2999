// The conformance description of the local back end, optionally under a
// layer: each new local endpoint over a scratch folder is handed to `wrap`
// (the read-only, metadata or reject-all layer), and storage is planted and
// inspected directly in the folder.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "support/ScratchDir.h"
#include "unit/zadazav/fileops/conformance/FileOpsConformance.h"

class KSyncConfig;

namespace conformance {

class LocalBackEnd : public BackEnd {
 public:
  // What goes over each new local endpoint; none: the endpoint itself.
  using Wrap = std::function<KFileOps::Ptr(const KFileOps::Ptr& local)>;

  // The local back end's own facts: everything served, links and attributes.
  static Facts LocalFacts();

  explicit LocalBackEnd(const Facts& facts = LocalFacts(), Wrap wrap = nullptr);

  const Facts& GetFacts() const override { return mFacts; }
  KFileOps::Ptr Endpoint(const std::string& root) override;
  void PlantFile(const std::string& path, const std::string& content) override;
  void PlantDirectory(const std::string& path) override;
  bool HoldsFile(const std::string& path, std::string* content) const override;
  bool HoldsDirectory(const std::string& path) const override;
  bool HoldsLink(const std::string& path, std::string* target) const override;
  bool HoldsNothing(const std::string& path) const override;
  bool PlantLink(const std::string& path, const std::string& target) override;
  KFileOps::Ptr Over(const KFileOps::Ptr& below) override { return mWrap ? mWrap(below) : nullptr; }

 private:
  std::string At(const std::string& path) const { return mScratch.File(path); }

  Facts mFacts;
  Wrap mWrap;
  testsupport::ScratchDir mScratch{"conformance"};
  std::shared_ptr<KSyncConfig> mConfig;
};

}  // namespace conformance
