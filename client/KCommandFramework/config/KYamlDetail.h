// Internals shared by the KYaml sources and the configuration manager: the
// key/value and node-map emitters with their treatment of sensitive values,
// scalar reading and the masking of secrets in debug lines. The group and
// node files are read and replaced through platform/filetree/KWholeFile.h.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <yaml-cpp/emitter.h>

class KNode;
class KYamlNode;

namespace kyaml_detail {

// How values are written.
enum class ValueMode {
  Plain,     // as held (group and node files, server messages)
  Mask,      // secrets replaced by "XXX" (debug lines)
};

// The logging component "YAML".
short EventId();

// True for the sensitive configuration keys, for the data server's
// authorization header ("auth_header") and for any key that names a password
// ("pass" anywhere in it, any case). Their values never reach a log.
bool IsSecretKey(const std::string& key);
// The first bytes of a text (at most `maxBytes`, cut at a character
// boundary) with the values of secret keys and URL passwords masked, for
// a debug line about text that could not be read.
std::string MaskedExcerpt(const std::string& text, size_t maxBytes = 160);

// The key/value layout: keys in byte order, one value as a scalar, several as
// a sequence.
void EmitPairs(YAML::Emitter& out, const std::multimap<std::string, std::string>& pairs,
               ValueMode mode);
// The same, asking `giveUp` every kGiveUpEvery keys: false (the emitter
// holding part of the pairs) as soon as it answers true.
constexpr size_t kGiveUpEvery = 256;
bool EmitPairs(YAML::Emitter& out, const std::multimap<std::string, std::string>& pairs, ValueMode mode,
               const std::function<bool()>& giveUp);
// One node map of a node file: node_id, node_type, values, child.
void EmitNodeMap(YAML::Emitter& out, const KNode& node, ValueMode mode);
// Restores in place the values of sensitive keys read from a file.

// True when the text is well-formed UTF-8 (what a YAML file can hold).
bool IsValidUtf8(const std::string& text);

// The text of a scalar; throws KYamlException naming `what` for anything else.
std::string ScalarText(const KYamlNode& node, const char* what);

}  // namespace kyaml_detail
