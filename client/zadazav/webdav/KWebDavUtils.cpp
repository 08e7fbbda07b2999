// KWebDavUtils: the value codecs.  Readers: KWebDavUtilsReaders.cpp; the
// password file: KWebDavUtilsPasswords.cpp.
#include "zadazav/webdav/KWebDavUtils.h"

#include <cerrno>
#include <cstdlib>

#include <neon/ne_alloc.h>
#include <neon/ne_uri.h>

#include "platform/TovriException.h"
#include "platform/kassert.h"

namespace {

const char kBadEncoding[] = "bad encoding";
const char kEscapedNul[] = "%00";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

KStatus Malformed(const std::string& text) { return KStatus(KStatus::kMalformed, text, EINVAL); }

// Takes a string that neon allocated and frees it.
std::string TakeNeonString(char* text) {
  std::string out(text);
  ne_free(text);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- attribute forms

void KWebDavUtils::GetModeString(unsigned short mode, std::string& out) {
  out.assign(4, '0');
  for (int digit = 0; digit < 4; ++digit) out[digit] = static_cast<char>('0' + ((mode >> (9 - 3 * digit)) & 07));
}

int KWebDavUtils::ParseModeString(const char* text, unsigned short& mode) {
  mode = 0;
  if (!text || std::char_traits<char>::length(text) != 4) return 0;
  // The first digit carries the special bits; its bit 8 means nothing.
  const int special = text[0] - '0';
  if (special < 0 || special > 15) return 0;
  mode |= static_cast<unsigned short>((special & 07) << 9);
  for (int digit = 1; digit < 4; ++digit) {
    const int value = text[digit] - '0';
    if (value < 0 || value > 7) return 0;
    mode |= static_cast<unsigned short>(value << (9 - 3 * digit));
  }
  return 1;
}

void KWebDavUtils::GetUIDString(unsigned int uid, std::string& out) { out = std::to_string(uid); }

void KWebDavUtils::GetGIDString(unsigned int gid, std::string& out) { out = std::to_string(gid); }

void KWebDavUtils::GetFileTimeString(long seconds, std::string& out) { out = std::to_string(seconds); }

void KWebDavUtils::GetChildrenString(long long count, std::string& out) { out = std::to_string(count); }

void KWebDavUtils::GetLinkString(bool hard, const std::string& target, std::string& out) {
  out = hard ? "hard" : "soft";
  out += "; ";
  out += target;
}

int KWebDavUtils::ParseLinkString(const char* text, std::string& target) {
  if (!text) return 0;
  const std::string value(text);
  const std::string::size_type semicolon = value.find(';');
  if (semicolon != 4 || value.compare(0, 4, "soft") != 0) return 0;
  const std::string::size_type start = value.find_first_not_of(' ', semicolon + 1);
  if (start == std::string::npos) return 0;
  target = value.substr(start);
  return 1;
}

std::string KWebDavUtils::ErrnoToString(int errorNumber) {
  std::string text;
  Tovri::GetErrnoText(errorNumber, text);
  return text;
}

// ---------------------------------------------------------------- metadata encodings

void KWebDavUtils::_WrapMetaDataValue(std::string* value) {
  kassert(value != nullptr);
  value->insert(0, std::to_string(value->size()) + ":");
}

KStatus KWebDavUtils::_UnwrapMetaDataValue(std::string* value) {
  kassert(value != nullptr);
  if (value->empty()) return KStatus::_Success();
  const std::string::size_type colon = value->find(':');
  if (colon == std::string::npos) return Malformed("No ':' in " + Quoted(*value));
  // Leading white space is skipped and anything after the digits ignored.
  const std::string prefix = value->substr(0, colon);
  const char* begin = prefix.c_str();
  while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')) ++begin;
  if (*begin < '0' || *begin > '9') return Malformed("Error parsing length in " + Quoted(*value));
  errno = 0;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(begin, &end, 10);
  if (errno == ERANGE) return Malformed("Error parsing length in " + Quoted(*value));
  const unsigned long long count = value->size() - colon - 1;
  if (length != count) {
    return Malformed("Length prefix " + std::to_string(length) + " not " + std::to_string(count) + " in " +
                     Quoted(*value));
  }
  value->erase(0, colon + 1);
  return KStatus::_Success();
}

// neon escapes C strings, so a value is escaped a NUL-free piece at a time
// and each NUL written as "%00", the escape neon would give it.  A value
// without NUL keeps the form stored values of ordinary text have.
KStatus KWebDavUtils::_URIEncode(const std::string& in, std::string* out) {
  std::string escaped;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type nul = in.find('\0', start);
    escaped += TakeNeonString(ne_path_escape(in.substr(start, nul - start).c_str()));
    if (nul == std::string::npos) break;
    escaped += kEscapedNul;
    start = nul + 1;
  }
  out->swap(escaped);
  return KStatus::_Success();
}

// The inverse: the text is cut at each "%00" (a '%' of well-formed escaped
// text always begins an escape, and "%25" stands for '%' itself), the pieces
// unescaped by neon and joined by NULs.
KStatus KWebDavUtils::_URIDecode(const std::string& in, std::string* out) {
  std::string decoded;
  bool ok = in.find('\0') == std::string::npos;
  std::string::size_type start = 0;
  while (ok) {
    const std::string::size_type nul = in.find(kEscapedNul, start);
    char* piece = ne_path_unescape(in.substr(start, nul - start).c_str());
    if (!piece) {
      ok = false;
      break;
    }
    decoded += TakeNeonString(piece);
    if (nul == std::string::npos) break;
    decoded += '\0';
    start = nul + sizeof kEscapedNul - 1;
  }
  if (!ok) {
    out->clear();
    return Malformed("Can't parse " + Quoted(in));
  }
  out->swap(decoded);
  return KStatus::_Success();
}

KStatus KWebDavUtils::_XMLEscape(const std::string& in, std::string* out) {
  std::string escaped;
  escaped.reserve(in.size());
  for (const char c : in) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  out->swap(escaped);
  return KStatus::_Success();
}

KStatus KWebDavUtils::_PropEncode(const MetaDataNamespace& ns, const std::string& in, std::string* out) {
  switch (ns.GetEncoding()) {
    case MetaDataNamespace::ENCODING_URI:
      return _URIEncode(in, out);
    case MetaDataNamespace::ENCODING_URI_LENGTH: {
      KStatus status = _URIEncode(in, out);
      if (status.GetSuccess()) _WrapMetaDataValue(out);
      return status;
    }
    case MetaDataNamespace::ENCODING_RAW:
      *out = in;
      return KStatus::_Success();
    case MetaDataNamespace::ENCODING_XML:
      return _XMLEscape(in, out);
  }
  return KStatus(KStatus::kInvalid, kBadEncoding, EINVAL);
}

KStatus KWebDavUtils::_PropDecode(const MetaDataNamespace& ns, const std::string& in, std::string* out) {
  switch (ns.GetEncoding()) {
    case MetaDataNamespace::ENCODING_URI:
      return _URIDecode(in, out);
    case MetaDataNamespace::ENCODING_URI_LENGTH: {
      // The prefix counts the bytes of the escaped text, so it is checked
      // before the escapes are removed.
      std::string unwrapped = in;
      KStatus status = _UnwrapMetaDataValue(&unwrapped);
      if (!status.GetSuccess()) return status;
      return _URIDecode(unwrapped, out);
    }
    case MetaDataNamespace::ENCODING_RAW:
    case MetaDataNamespace::ENCODING_XML:
      *out = in;
      return KStatus::_Success();
  }
  return KStatus(KStatus::kInvalid, kBadEncoding, EINVAL);
}
