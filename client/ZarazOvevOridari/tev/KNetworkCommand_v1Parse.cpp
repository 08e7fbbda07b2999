// The answer decoder: JSON, else a YAML server message, else key=value
// pairs joined by "&".
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "ZarazOvevOridari/json/KJson.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "platform/uri/KUriEscaping.h"

namespace {

// Adds the pairs of a form text that ends at its first NUL byte: a key runs
// to the next "=" (an "&" before it belongs to the key), its value to the
// next "&", percent-decoded (a broken escape empties it); an empty key ends
// the reading.
void ReadFormPairs(const std::string& decoded, KCommandObject::DataMap& pairs) {
  const std::string text = decoded.substr(0, decoded.find('\0'));
  size_t at = 0;
  while (at < text.size()) {
    size_t equals = text.find('=', at);
    if (equals == std::string::npos) equals = text.size();
    const std::string key = text.substr(at, equals - at);
    if (key.empty()) break;
    at = equals < text.size() ? equals + 1 : equals;
    size_t amp = text.find('&', at);
    if (amp == std::string::npos) amp = text.size();
    std::string value;
    KUtilities::PathUnescape(text.substr(at, amp - at), value);
    at = amp < text.size() ? amp + 1 : amp;
    pairs.emplace(key, value);
  }
}

}  // namespace

void KNetworkCommand_v1::Parse(const char* data, int32_t length, KCommandObject& answer) {
  const std::string raw(data && length > 0 ? data : "", data && length > 0 ? static_cast<size_t>(length) : 0);
  if (KJson::_Parse(raw, answer.mData, answer.mNodes)) return;
  if (KYaml::_NetworkParse(raw, answer.mData, answer.mNodes)) return;
  answer.mData.clear();
  _FreeNodes(answer);
  // The size only: an answer may carry keys and passwords.
  knetwork::Log(KDEBUG_VVV_Level, __LINE__,
                [&] { return "Parsing payload of " + std::to_string(raw.size()) + " bytes as key=value pairs"; });
  ReadFormPairs(raw, answer.mData);
}
