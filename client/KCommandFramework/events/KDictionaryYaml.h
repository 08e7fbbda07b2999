// Reading helpers shared by the dictionaries' YAML readers (internal).
#pragma once
#include <string>

#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/text/KTextUtilities.h"

namespace KDictionaryYaml {

inline std::string ToUtf8(const std::string& key) {
  std::string out;
  KUtilities::KstringToUtf8(key, out);
  return out;
}

inline std::string FromUtf8(const std::string& text) {
  std::string out;
  KUtilities::Utf8ToKstring(text, out);
  return out;
}

// The value of `key` in a mapping; KYamlException when it is missing.
inline const KYamlNode& Require(const KYamlNode& document, const char* key) {
  return document[ToUtf8(key)];
}

// The scalar converted as a whole; KYamlException naming `what` otherwise.
template <class T>
T ReadAs(const KYamlNode& node, const char* what) {
  T value{};
  if (!node.Read(value))
    throw KYamlException(std::string("bad conversion of \"") + what + "\": " + node.Describe(),
                         node.GetMark().line, node.GetMark().column);
  return value;
}

}  // namespace KDictionaryYaml
