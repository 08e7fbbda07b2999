/*
 * Plants and checks files, folders and links directly in a scratch folder, so what an endpoint did
 * is judged without asking the endpoint itself. Each Endpoint() call builds a new local endpoint
 * on that same folder and hands it to the wrap if there is one, while planting and inspection
 * bypass both.
 */
#include "unit/zadazav/fileops/conformance/LocalBackEnd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/Files.h"
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "zadazav/local/KLocalFileOps.h"

namespace conformance {

namespace {

// Makes every missing folder of `path` (a file's path: its last part is left).
void MakeParents(const std::string& base, const std::string& path) {
  // For "a/b/c" this makes "a" and then "a/b"; a path without a slash makes nothing. The result of
  // mkdir is ignored, so folders that already exist are fine.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir((base + "/" + path.substr(0, slash)).c_str(), 0755);
}

}  // namespace

Facts LocalBackEnd::LocalFacts() {
  Facts facts;
  facts.symlinks = true;
  facts.hardLinks = true;
  facts.attributes = true;
  facts.modeGrantsWrites = true;
  return facts;
}

LocalBackEnd::LocalBackEnd(const Facts& facts, Wrap wrap) : mFacts(facts), mWrap(std::move(wrap)) {
  localfstest::UseShippedConfig();
  mConfig = localfstest::Config();
}

KFileOps::Ptr LocalBackEnd::Endpoint(const std::string& root) {
  // The path ends in a slash either way: an empty root gives the scratch folder itself, "x" gives
  // its subfolder "x/".
  const std::string path = mScratch.Path() + "/" + (root.empty() ? std::string() : root + "/");
  KFileOps::Ptr local = std::make_shared<KLocalFileOps>(path, path, nullptr, KFileOps::COPY_SLAVE, *mConfig);
  return mWrap ? mWrap(local) : local;
}

void LocalBackEnd::PlantFile(const std::string& path, const std::string& content) {
  MakeParents(mScratch.Path(), path);
  EXPECT_TRUE(testsupport::WriteFile(At(path), content)) << path;
}

void LocalBackEnd::PlantDirectory(const std::string& path) {
  // The added slash makes MakeParents create the last part too: "x/y/" yields "x" and "x/y".
  MakeParents(mScratch.Path(), path + "/");
  EXPECT_TRUE(testsupport::IsDirectory(At(path))) << path;
}

bool LocalBackEnd::HoldsFile(const std::string& path, std::string* content) const {
  if (testsupport::IsSymlink(At(path)) || !testsupport::IsRegularFile(At(path))) return false;
  if (content) *content = testsupport::ReadFile(At(path));
  return true;
}

bool LocalBackEnd::HoldsDirectory(const std::string& path) const {
  return !testsupport::IsSymlink(At(path)) && testsupport::IsDirectory(At(path));
}

bool LocalBackEnd::HoldsLink(const std::string& path, std::string* target) const {
  std::vector<char> buffer(4096);
  // readlink fails on anything that is not a link, so no separate check is needed. It writes no
  // terminating null, hence the assignment by length.
  const ssize_t length = ::readlink(At(path).c_str(), buffer.data(), buffer.size());
  if (length < 0) return false;
  if (target) target->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

bool LocalBackEnd::HoldsNothing(const std::string& path) const { return !testsupport::PathExists(At(path)); }

bool LocalBackEnd::PlantLink(const std::string& path, const std::string& target) {
  MakeParents(mScratch.Path(), path);
  return ::symlink(target.c_str(), At(path).c_str()) == 0;
}

}  // namespace conformance
