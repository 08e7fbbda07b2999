#include "KCommandFramework/events/KDictionaryCacheFrame.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/crypto/KHashes.h"

namespace {

const char kMagic[] = "KDCACHE1";
constexpr size_t kMagicBytes = 8;
constexpr size_t kLengthBytes = 8;
constexpr size_t kDigestBytes = 40;

std::string LengthBytes(uint64_t length) {
  std::string bytes(kLengthBytes, '\0');
  for (size_t i = 0; i < kLengthBytes; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes;
}

uint64_t LengthFrom(const char* bytes) {
  uint64_t length = 0;
  for (size_t i = kLengthBytes; i-- > 0;) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
  return length;
}

// SHA-1 of the first `length` bytes of `bytes`.
std::string DigestOf(const std::string& bytes, size_t length) {
  std::string digest;
  KUtilities::ToSHA1(bytes.data(), length, digest);
  return digest;
}

}  // namespace

KDictionaryCacheFrame::KDictionaryCacheFrame(std::istream& in) : mStream(&mBuffer) {
  // One byte more than the largest valid cache tells an oversized file apart.
  const size_t limit = kMaxArchiveBytes + kTrailerBytes + 1;
  size_t got = 0;
  while (got < limit && in) {
    const size_t want = std::min<size_t>(limit - got, 64 * 1024);
    mBytes.resize(got + want);
    in.read(&mBytes[got], static_cast<std::streamsize>(want));
    got += static_cast<size_t>(in.gcount());
  }
  mBytes.resize(got);
  if (got < kTrailerBytes) throw KDictionaryCacheDamaged("cache too short");
  if (got == limit) throw KDictionaryCacheDamaged("cache too long");
  const size_t archive = got - kTrailerBytes;
  const char* trailer = mBytes.data() + archive;
  if (mBytes.compare(archive, kMagicBytes, kMagic) != 0) throw KDictionaryCacheDamaged("cache trailer missing");
  if (LengthFrom(trailer + kMagicBytes) != archive) throw KDictionaryCacheDamaged("cache length mismatch");
  const size_t digestAt = archive + kMagicBytes + kLengthBytes;
  if (mBytes.compare(digestAt, kDigestBytes, DigestOf(mBytes, digestAt)) != 0)
    throw KDictionaryCacheDamaged("cache digest mismatch");
  mBuffer.Set(mBytes, archive);
}

void KDictionaryCacheFrame::Write(std::ostream& out, const std::string& archive) {
  if (archive.size() > kMaxArchiveBytes) throw std::length_error("dictionary cache too large");
  std::string bytes = archive;
  bytes.append(kMagic, kMagicBytes);
  bytes += LengthBytes(archive.size());
  bytes += DigestOf(bytes, bytes.size());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
