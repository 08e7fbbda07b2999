#include "KCommandFramework/config/KYamlDetail.h"

#include <cctype>
#include <regex>
#include <sstream>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/cmdline/KCommandLine.h"

namespace kyaml_detail {

namespace {
const short gEventId = KEventPublisher::_FindOrCreateComponent("YAML");
const char kMasked[] = "XXX";

std::string Lower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string WriteValue(const std::string& key, const std::string& value, ValueMode mode) {
  switch (mode) {
    case ValueMode::Mask:
      return IsSecretKey(key) ? kMasked : value;
    case ValueMode::Plain:
      break;
  }
  return value;
}

// Leading blanks of a line.
size_t Indent(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}
}  // namespace

short EventId() { return gEventId; }

bool IsSecretKey(const std::string& key) {
  return KConfigManager::_ShouldEncode(key) || key == "auth_header" || Lower(key).find("pass") != std::string::npos;
}

std::string MaskedExcerpt(const std::string& text, size_t maxBytes) {
  size_t length = std::min(text.size(), maxBytes);
  // Don't cut a UTF-8 sequence in two.
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  const std::string excerpt = text.substr(0, length);

  // A secret key followed by its value on the same line (block or flow
  // style, quoted or not): the value becomes XXX. A secret key with nothing
  // after it masks the more deeply indented lines (or "- " items) below it.
  static const std::regex kInline(
      R"((["']?)([A-Za-z0-9_.-]*[Pp][Aa][Ss][Ss][A-Za-z0-9_.-]*|system_key|runasp|dataapi_token|auth_header)\1(\s*:)([ \t]*)("[^"]*"?|'[^']*'?|[^,}\]\n]*))");
  std::istringstream lines(excerpt);
  std::string line;
  std::string masked;
  bool maskBlock = false;
  size_t blockIndent = 0;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!first) masked += '\n';
    first = false;
    const size_t indent = Indent(line);
    if (maskBlock) {
      const bool item = line.compare(indent, 1, "-") == 0;
      if (!line.empty() && (indent > blockIndent || (indent == blockIndent && item))) {
        masked += std::string(indent, ' ') + kMasked;
        continue;
      }
      maskBlock = false;
    }
    std::string out;
    std::sregex_iterator it(line.begin(), line.end(), kInline), end;
    size_t last = 0;
    for (; it != end; ++it) {
      const std::smatch& m = *it;
      out.append(line, last, m.position(0) - last);
      out += m.str(1) + m.str(2) + m.str(1) + m.str(3);
      if (m.str(5).find_first_not_of(" \t") == std::string::npos) {
        out += m.str(4) + m.str(5);
        maskBlock = true;
        blockIndent = indent;
      } else {
        out += " ";
        out += kMasked;
      }
      last = m.position(0) + m.length(0);
    }
    out.append(line, last, std::string::npos);
    masked += out;
  }
  KUtilities::SuppressPasswordInCommand(masked);
  if (length < text.size()) masked += " ...";
  return masked;
}

void EmitPairs(YAML::Emitter& out, const std::multimap<std::string, std::string>& pairs,
               ValueMode mode) {
  EmitPairs(out, pairs, mode, std::function<bool()>());
}

bool EmitPairs(YAML::Emitter& out, const std::multimap<std::string, std::string>& pairs, ValueMode mode,
               const std::function<bool()>& giveUp) {
  size_t keys = 0;
  auto it = pairs.begin();
  while (it != pairs.end()) {
    if (giveUp && ++keys % kGiveUpEvery == 0 && giveUp()) return false;
    const std::string& key = it->first;
    auto next = it;
    ++next;
    out << YAML::Key << key << YAML::Value;
    if (next == pairs.end() || next->first != key) {
      out << WriteValue(key, it->second, mode);
      it = next;
      continue;
    }
    out << YAML::BeginSeq;
    for (; it != pairs.end() && it->first == key; ++it) out << WriteValue(key, it->second, mode);
    out << YAML::EndSeq;
  }
  return true;
}

void EmitNodeMap(YAML::Emitter& out, const KNode& node, ValueMode mode) {
  out << YAML::BeginMap;
  out << YAML::Key << "node_id" << YAML::Value << node.mId;
  out << YAML::Key << "node_type" << YAML::Value << node.mType;
  EmitPairs(out, node.mScalarValues, mode);
  if (!node.mChildren.empty()) {
    out << YAML::Key << "child" << YAML::Value << YAML::BeginSeq;
    for (const auto& child : node.mChildren)
      if (child.second) EmitNodeMap(out, *child.second, mode);
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
}

bool IsValidUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    int more;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      more = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

std::string ScalarText(const KYamlNode& node, const char* what) {
  if (!node.IsScalar()) {
    const KYamlNode::Mark& mark = node.GetMark();
    throw KYamlException(std::string(what) + " is not a scalar", mark.line, mark.column);
  }
  return node.Scalar();
}

}  // namespace kyaml_detail
