// The check of outside values that become path components or query items.
#include "ZarazOvevOridari/values/KHelperValues.h"

#include <cstring>

namespace khandler {

namespace {

constexpr size_t kMaxValueLength = 255;

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsPlainHelperValue(const std::string& value, KHelperValue kind) {
  if (value.empty() || value.size() > kMaxValueLength) return false;
  const char* const extra = kind == KHelperValue::kPathComponent ? "-_.{}" : "-_.:";
  for (unsigned char c : value)
    if (!IsAsciiAlnum(c) && (c == '\0' || !std::strchr(extra, c))) return false;
  if (kind == KHelperValue::kPathComponent && (value == "." || value == "..")) return false;
  return true;
}

}  // namespace khandler
