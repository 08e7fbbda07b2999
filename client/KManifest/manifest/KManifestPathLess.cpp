#include "KManifest/manifest/KManifestPathLess.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <boost/make_shared.hpp>

#include "platform/KDefs.h"
#include "platform/kassert.h"

namespace KManifest {

int PathLess::Impl::_Cmp(char lhs, char rhs) {
  return KDefs::Cmp(static_cast<unsigned char>(lhs), static_cast<unsigned char>(rhs));
}

bool PathLess::Impl::operator()(const std::string& lhs, const std::string& rhs) const { return _Less(lhs, rhs); }

bool PathLess::Impl::_Less(std::string_view lhs, std::string_view rhs) {
  const size_t nA = lhs.length();
  const size_t nB = rhs.length();
  const bool lhsLeadingPath = nA > 0 && lhs[0] == '/';
  const bool rhsLeadingPath = nB > 0 && rhs[0] == '/';
  kassert(lhsLeadingPath == rhsLeadingPath);

  const size_t n = nA < nB ? nA : nB;
  // The first byte that differs, eight bytes at a time while they last.
  const char* const a = lhs.data();
  const char* const b = rhs.data();
  size_t p = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; p + 8 <= n; p += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + p, 8);
    std::memcpy(&y, b + p, 8);
    if (x != y) {
      p += static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;  // the lowest byte comes first
      break;
    }
  }
#endif
  while (p < n && a[p] == b[p]) ++p;
  const int diff = p < n ? _Cmp(a[p], b[p]) : 0;
  if (p < n && lhs[p] != '/' && rhs[p] != '/') return diff < 0;

  // The component that reaches to p in each path (both start at one index).
  size_t eA = lhs.find('/', p);
  if (eA == std::string_view::npos) eA = nA;
  size_t eB = rhs.find('/', p);
  if (eB == std::string_view::npos) eB = nB;
  const bool lastA = eA == nA || eA + 1 == nA;
  const bool lastB = eB == nB || eB + 1 == nB;
  const bool rootA = eA == 0 && lastA;
  const bool rootB = eB == 0 && lastB;

  if (rootA || rootB) return !rootA && rootB;
  if (eA != eB) return eA < eB;
  if (lastA != lastB) return !lastA;
  if (lastA && lastB) return nA > nB;
  return false;
}

bool PathLess::Impl::operator()(const KRecordStore::Record& lhs,
                                const KRecordStore::Record& rhs) const {
  return (*this)(lhs.GetPrimaryKey(), rhs.GetPrimaryKey());
}

namespace {

// The key as the failure texts show it: a NUL byte as \0.
std::string ShowKey(const std::string& key) {
  std::string shown;
  for (char c : key) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

// Why `key` (relative, not empty) is not canonical, or null when it is.
const char* NonCanonicalReason(const std::string& key) {
  if (key.find('\0') != std::string::npos) return "NUL byte";
  if (key.back() == '/') return "ends in /";
  size_t start = 0;
  for (;;) {
    size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    const size_t length = end - start;
    if (length == 0) return "empty component";
    if (length == 1 && key[start] == '.') return "component .";
    if (length == 2 && key[start] == '.' && key[start + 1] == '.') return "component ..";
    if (end == key.size()) return nullptr;
    start = end + 1;
  }
}

// True when `key` (relative, not empty) is canonical: one pass over its
// bytes, for the readers that check every key of a manifest.
bool QuicklyCanonical(std::string_view key) {
  const char* const p = key.data();
  const size_t n = key.size();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The usual key of eight bytes or more, without '.', NUL byte or "//" and
  // neither starting nor ending in '/', is canonical: looked at eight bytes
  // at a time (the last word overlapping the one before).
  if (n >= 8 && p[0] != '/' && p[n - 1] != '/') {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7f7f7f7f7f7f7f7full;
    // Bit 7 of each byte of v that is 0, and no other bit.
    auto zeroBytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
    uint64_t bad = 0;
    for (size_t i = 0;; i += 8) {
      if (i + 8 > n) i = n - 8;
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      const uint64_t slashes = zeroBytes(v ^ (kOnes * '/'));
      bad |= zeroBytes(v) | zeroBytes(v ^ (kOnes * '.')) | (slashes & (slashes >> 8));
      if (i + 8 >= n) break;
      bad |= static_cast<uint64_t>(p[i + 7] == '/' && p[i + 8] == '/');  // a pair across the words
    }
    if (!bad) return true;
  }
#endif
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    const char c = i < n ? p[i] : '/';
    if (c == '\0') return false;
    if (c != '/') continue;
    const size_t length = i - start;
    if (length == 0 || (length <= 2 && p[start] == '.' && (length == 1 || p[start + 1] == '.'))) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

KStatus PathLess::Impl::ValidateKey(const std::string& key) const {
  if (key.empty()) return KStatus::_Success();  // the root
  if (key[0] != '/' && QuicklyCanonical(key)) return KStatus::_Success();
  if (key[0] == '/')
    return KStatus(KStatus::kInvalid, "\"" + ShowKey(key) + "\" is not a relative path", EINVAL);
  if (const char* why = NonCanonicalReason(key))
    return KStatus(KStatus::kInvalid,
                   "\"" + ShowKey(key) + "\" is not a canonical relative path: " + why, EINVAL);
  return KStatus::_Success();
}

bool PathLess::Impl::_AcceptsRecordQuickly(const KRecordStore::Record& record) const {
  return Impl::_AcceptsKeyQuickly(record.GetPrimaryKey());
}

bool PathLess::Impl::_AcceptsKeyQuickly(std::string_view key) const {
  return key.empty() || (key[0] != '/' && QuicklyCanonical(key));
}

bool PathLess::Impl::_AcceptsNextKeyQuickly(std::string_view last, bool hasLast, bool unique,
                                            std::string_view key) const {
  if (!Impl::_AcceptsKeyQuickly(key)) return false;
  if (!hasLast) return true;
  return unique ? _Less(last, key) : !_Less(key, last);
}

boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> PathLess::Impl::Clone() const {
  return boost::make_shared<Impl>();
}

PathLess::PathLess() : KRecordStore::PrimaryKeyLess(boost::make_shared<Impl>()) {}

bool GetCanonicalPath(const std::string& in, std::string* out) {
  kassert(out != &in);
  // The usual case, every node of a tree and every listed name: no leading,
  // trailing or doubled '/', so the path is its own canonical form.
  if (in.empty() || (in.front() != '/' && in.back() != '/' && in.find("//") == std::string::npos)) {
    *out = in;
    return true;
  }
  bool canonical = true;
  size_t end = in.length();
  while (end > 0 && in[end - 1] == '/') {
    --end;
    canonical = false;
  }
  out->clear();
  out->reserve(end);
  size_t i = 0;
  while (i < end) {
    const size_t slash = in.find('/', i);
    if (slash == std::string::npos || slash >= end) {
      out->append(in, i, end - i);
      break;
    }
    out->append(in, i, slash + 1 - i);
    i = slash + 1;
    while (i < end && in[i] == '/') {
      ++i;
      canonical = false;
    }
  }
  kassert(!out->length() || (*out)[0] != '/');
  return canonical;
}

}  // namespace KManifest
