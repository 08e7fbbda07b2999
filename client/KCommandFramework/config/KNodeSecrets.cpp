#include "KCommandFramework/config/KNodeSecrets.h"

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "platform/crypto/KScramble.h"

namespace knodesecrets {

namespace {

const std::string kMarker(kScrambledMarker);

bool Marked(const std::string& value) { return value.compare(0, kMarker.size(), kMarker) == 0; }

}  // namespace

bool IsSecretKey(const std::string& key) { return KConfigManager::_ShouldEncode(key) || key == "vsphereupass"; }

std::string Scrambled(const std::string& key, const std::string& clear) {
  if (!IsSecretKey(key) || clear.empty()) return clear;
  std::string scrambled;
  KUtilities::Obfuscate(clear, scrambled);
  return kMarker + scrambled;
}

void ScrambleTree(KNode& node) {
  for (auto& pair : node.mScalarValues) pair.second = Scrambled(pair.first, pair.second);
  for (auto& child : node.mChildren)
    if (child.second) ScrambleTree(*child.second);
}

std::string Clear(const std::string& key, const std::string& value) {
  if (!IsSecretKey(key) || !Marked(value)) return value;
  std::string clear;
  KUtilities::Clarify(value.substr(kMarker.size()), clear);
  return clear;
}

}  // namespace knodesecrets
