#include "zadazav/utils/KZadAzavUtils.h"

#include <locale.h>
#include <sys/statfs.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>

#include <ne_string.h>
#include <openssl/rand.h>
#include <zlib.h>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "platform/crypto/KHashes.h"


std::string KZadAzavUtils::_FromUTF8(const std::string& utf8) { return utf8; }

std::string KZadAzavUtils::_BaseName(const std::string& path, char separator) {
  std::string::size_type pos = path.rfind(separator);
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

// ------------------------------------------------------------------- checksums

namespace {

short gUtilsComponent = KEventPublisher::_FindOrCreateComponent("zadazav/utils");
const char kUtilsSource[] = "KZadAzavUtils.cpp";

// free-space query failed: the "local" translation of the error number
const long long kSpaceFailedBase = 30000;

// A replacement name: the file's name (or its start), this, and the first
// 32 hexadecimal digits of the SHA-1 of the file's name.
const std::string kReplacementSuffix = ".krand.0.";
const size_t kReplacementDigits = 32;

}  // namespace

uint32_t KZadAzavUtils::_Crc32(const std::string& text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* data = reinterpret_cast<const Bytef*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    const uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, data, chunk);
    data += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

bool KZadAzavUtils::IsBufferAllZeros(const void* data, int64_t length) {
  if (length <= 0) return true;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // The first byte zero and the buffer equal to itself shifted by one.
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<size_t>(length - 1)) == 0;
}

bool KZadAzavUtils::_IsHashFile(const std::string& name) {
  return name.find(".hash") != std::string::npos && name.find(".sha1") != std::string::npos;
}

bool KZadAzavUtils::ValidateInternalPath(const std::string& path) { return path.find("//") == std::string::npos; }

std::string KZadAzavUtils::_Base64Encode(const unsigned char* data, int length) {
  char* encoded = ne_base64(data, length > 0 ? static_cast<size_t>(length) : 0);
  std::string out = encoded ? encoded : "";
  ne_free(encoded);
  return out;
}

// ----------------------------------------------------------------- time, names

int64_t KZadAzavUtils::GetCurrentTimeUSecs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const int64_t sinceMidnight = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return sinceMidnight * 1000000 + now.tv_usec;
}

std::string KZadAzavUtils::GetRandomName(const std::string& name) {
  return name + ".krand." + std::to_string(GetCurrentTimeUSecs() / 1000000) + "." + GetRandomHex();
}

std::string KZadAzavUtils::GetRandomHex() {
  unsigned char random[16];
  RAND_bytes(random, sizeof random);
  char hex[33];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return hex;
}

std::string KZadAzavUtils::GetReplacementName(const std::string& name) {
  static const size_t kMaxName = 255;
  const size_t room = kMaxName - kReplacementSuffix.size() - kReplacementDigits;
  // Asked several times for every file a run writes: one digest context per
  // thread and one allocation, the name itself.
  unsigned char digest[KUtilities::kSha1Size] = {};
  KUtilities::Sha1Digest(name.data(), name.size(), digest);
  size_t keep = name.size();
  if (keep > room) {
    keep = room;
    // never half a UTF-8 character
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(keep + kReplacementSuffix.size() + kReplacementDigits);
  out.append(name, 0, keep).append(kReplacementSuffix);
  for (size_t i = 0; i < kReplacementDigits / 2; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

std::string KZadAzavUtils::GetReplacementHead(const std::string& name) {
  // a name of one byte at least before the suffix
  const size_t tail = kReplacementSuffix.size() + kReplacementDigits;
  if (name.size() <= tail) return std::string();
  const size_t head = name.size() - tail;
  if (name.compare(head, kReplacementSuffix.size(), kReplacementSuffix) != 0) return std::string();
  for (size_t i = head + kReplacementSuffix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
  }
  return name.substr(0, head);
}

bool KZadAzavUtils::IsReservedName(const std::string& name) {
  const std::string head = GetReplacementHead(name);
  return !head.empty() && GetReplacementName(head) == name;
}

namespace {

// The length of the UTF-8 character that starts at `at` and its code point;
// 0 where the bytes there are no UTF-8 character.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* point) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // overlong forms, surrogates and values past Unicode are no characters
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) return 0;
  *point = value;
  return length;
}

void EncodeUtf8(uint32_t point, std::string* out) {
  if (point < 0x80) {
    out->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (point >> 6)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// The case mappings of Unicode, whatever locale the process runs in; null
// where the system has no UTF-8 locale (ASCII letters are folded then).
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string KZadAzavUtils::FoldCase(const std::string& name) {
  const locale_t locale = Utf8Locale();
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
      ++at;
      continue;
    }
    uint32_t point = 0;
    const size_t length = locale ? DecodeUtf8(name, at, &point) : 0;
    if (length == 0) {
      out.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    const wint_t folded = towlower_l(towupper_l(static_cast<wint_t>(point), locale), locale);
    EncodeUtf8(static_cast<uint32_t>(folded), &out);
    at += length;
  }
  return out;
}

// -------------------------------------------------------------------- storage

int64_t KZadAzavUtils::_GetAvailableSpace(const std::string& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) == 0) return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_bsize);
  const int error = errno;
  KNotice::_FireVariant(kSpaceFailedBase, KTranslationLocal, error,
                        KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__, true),
                        {"local", std::to_string(error), Tovri::ErrorToKString(error), path});
  return -1;
}
