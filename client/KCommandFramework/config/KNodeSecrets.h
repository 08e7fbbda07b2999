// The secrets a configuration node tree carries (a delivered job's "pass",
// a source's login, a VMware source's "vsphereupass"), kept scrambled in
// memory and so in the node files, with the scramble the store's sensitive
// keys get (KConfigManager::_Encode). The configuration module scrambles a
// delivery's nodes before it stores them; whoever reads such a value for use
// (the task sets) takes it through Clear.
//
// A scrambled value carries the marker kScrambledMarker in front, so that a
// value without it (one an earlier version stored in the clear, or one built
// in memory) still reads as it is.
//
// Threading: pure functions over nodes the caller holds. Secrets: nothing is
// logged.
#pragma once
#include <string>

class KNode;

namespace knodesecrets {

constexpr const char* kScrambledMarker = "scrambled:";

// The store's sensitive keys ("pass", "sync_pass", ...) and "vsphereupass".
bool IsSecretKey(const std::string& key);
// `clear` as a node keeps it: scrambled with the marker for a secret key
// (an empty value stays empty), unchanged for any other.
std::string Scrambled(const std::string& key, const std::string& clear);
// Scrambles every secret value of the node and of all nodes below it; for
// nodes whose values are all in the clear (a delivery's).
void ScrambleTree(KNode& node);
// The clear text of a node's value of `key`: a marked value unscrambled,
// any other as it is.
std::string Clear(const std::string& key, const std::string& value);

}  // namespace knodesecrets
