// Numbers, byte counts, encodings, replacement and field lists.
#include "platform/text/KTextUtilities.h"

#include <openssl/evp.h>

#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <vector>

namespace KUtilities {

// ---- numbers and text ---------------------------------------------------

std::string KLLToString(long long value) { return std::to_string(value); }

std::string KIntToString(int value) { return std::to_string(value); }

std::string IntToString(int value) { return KIntToString(value); }

long long KStringToLL(const std::string& text) { return std::atoll(text.c_str()); }

int KStringToInt(const std::string& text) { return std::atoi(text.c_str()); }

int StringToInt(const std::string& text) { return KStringToInt(text); }

namespace {
const char* const kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr int kByteUnitCount = sizeof(kByteUnits) / sizeof(kByteUnits[0]);
}  // namespace

std::string BytesToKString(long long bytes) {
  double number = static_cast<double>(bytes);
  int unit = 0;
  while (unit + 1 < kByteUnitCount && number >= 1024.0) {
    number /= 1024.0;
    ++unit;
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << number << ' ' << kByteUnits[unit];
  return out.str();
}

long long KStringToBytes(const std::string& text) {
  std::istringstream in(text);
  double number = 0;
  if (!(in >> number)) return 0;
  std::string word;
  in >> word;
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (word.size() == 2 && word[1] == 'B') {
    int power = 0;
    switch (word[0]) {
      case 'K': power = 1; break;
      case 'M': power = 2; break;
      case 'G': power = 3; break;
      case 'T': power = 4; break;
      case 'P': power = 5; break;
      default: break;
    }
    for (int i = 0; i < power; ++i) number *= 1024.0;
  }
  // A value beyond the 64-bit range saturates instead of converting into
  // undefined behaviour.
  if (std::isnan(number)) return 0;
  if (number >= 9223372036854775807.0) return LLONG_MAX;
  if (number <= -9223372036854775808.0) return LLONG_MIN;
  return static_cast<long long>(number);
}

// ---- bytes and encodings ----------------------------------------------------

void BufferToHexString(const void* bytes, uint32_t count, std::string& out) {
  if (count == 0) return;
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  out.assign(static_cast<size_t>(count) * 2, '0');
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0f];
  }
}

std::string EscapeStringForPrinting(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Bytes of 128 and above read as negative and are escaped with their
    // sign-extended value (the callers only put the result into log text).
    int value = static_cast<signed char>(ch);
    if (value < 32 || value == 127) {
      char buf[16];
      std::snprintf(buf, sizeof(buf), "\\x%x", static_cast<unsigned>(value));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

void Base64_Encode(const std::string& in, std::string& out) {
  out.clear();
  if (in.empty()) return;
  std::vector<unsigned char> buf(4 * ((in.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n > 0) out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
}

// ---- texts and fields ---------------------------------------------------------

std::string Replace(const std::string& text, const std::map<std::string, std::string>& replacements) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool matched = false;
    for (const auto& entry : replacements) {
      const std::string& key = entry.first;
      // An empty key would match everywhere without moving on.
      if (key.empty()) continue;
      if (text.compare(pos, key.size(), key) == 0) {
        out += entry.second;
        pos += key.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[pos++];
  }
  return out;
}

void StringFromFields(const std::map<std::string, std::string>& fields, char separator, std::string& out) {
  out.clear();
  out.reserve(fields.size() * 60);
  bool first = true;
  for (const auto& entry : fields) {
    if (!first) out += separator;
    first = false;
    out += entry.first;
    out += '=';
    for (char c : entry.second) {
      if (c == separator || c == '\\') out += '\\';
      out += c;
    }
  }
}

void FieldsFromString(const std::string& text, char separator, std::map<std::string, std::string>& fields) {
  fields.clear();
  std::string key, value;
  bool inValue = false;
  bool escaped = false;
  for (char c : text) {
    std::string& target = inValue ? value : key;
    if (escaped) {
      target += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (!inValue) {
      if (c == '=')
        inValue = true;
      else
        key += c;  // a separator inside a key belongs to the key
    } else if (c == separator) {
      if (!key.empty()) fields.emplace(key, value);  // the first of equal keys wins
      key.clear();
      value.clear();
      inValue = false;
    } else {
      value += c;
    }
  }
  if (inValue && !key.empty()) fields.emplace(key, value);
}

// ---- text forms and platform no-ops -----------------------------------------

void NativeToTovri(const std::string& in, std::string& out, bool) { out = in; }
void StringToKString(const std::string& in, std::string& out) { out = in; }
std::string StringToKString(const std::string& in) { return in; }
void NarrowToKstring(const std::string& in, std::string& out) { out = in; }
void Utf8ToKstring(const std::string& in, std::string& out) { out = in; }
void KstringToUtf8(const std::string& in, std::string& out) { out = in; }

void EncodeInvalidPathCharacters(std::string&) {}
void StripInvalidPathCharacters(std::string&) {}

void FetchInterestingApplicationStatus(std::string& powershell, std::string& wbadmin) {
  powershell.clear();
  wbadmin.clear();
}

void GetMacAddresses(std::list<std::string>& addresses) { addresses.clear(); }

}  // namespace KUtilities
