// Digests of files and texts (OpenSSL EVP).
#include "platform/crypto/KHashes.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text/KTextUtilities.h"

namespace KUtilities {

namespace {

const size_t kHashBlockSize = 1048576;

// Closes the descriptor on every return path of HashFile; a failed open leaves a negative fd,
// which is skipped.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// SHA-1, looked up once (a digest named by EVP_sha1() is looked up again at
// every initialisation).
const EVP_MD* Sha1() {
  // The static is initialised once even with several threads calling, and the fetched digest is
  // kept until the process ends. If the fetch fails, EVP_sha1() serves instead.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched ? fetched : EVP_sha1();
}

// A failed digest is reported only as length 0.
void MD5Of(const std::string& text, unsigned char (&digest)[EVP_MAX_MD_SIZE], unsigned& length) {
  length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr)) length = 0;
}

}  // namespace

bool HashFile(const std::string& path, std::string& out) {
  // Cleared before path is used, so path and out must be different strings.
  out.clear();
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;

  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  // Seeking to the end gives the size and seeking back rewinds for the reads. The test end <= 0
  // covers both an empty file and a failed seek.
  if (end <= 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) return false;
  const uint64_t length = static_cast<uint64_t>(end);

  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr)) return false;

  std::vector<unsigned char> buffer(kHashBlockSize);
  uint64_t consumed = 0;
  while (consumed < length) {
    // Never asks past the size measured at the start: 2,500,000 bytes are read as 1048576, 1048576
    // and 402848, and anything appended meanwhile is ignored.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kHashBlockSize, length - consumed));
    const ssize_t got = ::read(file.fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a failed read, or the file shrank
    if (!EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got))) return false;
    consumed += static_cast<uint64_t>(got);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  // A short read fails here, so the digest of a mere prefix never reaches out.
  if (!EVP_DigestFinal_ex(context.get(), digest, &digestLength) || consumed != length) return false;
  BufferToHexString(digest, digestLength, out);
  return true;
}

void ToSHA1(const char* data, size_t length, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  // The digest is complete before out is cleared, so data may point into out. Failure gives the
  // caller no signal beyond a zero digest length.
  if (!EVP_Digest(data, length, digest, &digestLength, EVP_sha1(), nullptr)) digestLength = 0;
  out.clear();
  BufferToHexString(digest, digestLength, out);
}

bool Sha1Digest(const void* data, size_t length, unsigned char (&digest)[kSha1Size]) {
  // Reused by later calls on the same thread; EVP_DigestInit_ex starts it afresh each time, even
  // after a call that failed midway.
  thread_local const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned size = 0;
  return context && EVP_DigestInit_ex(context.get(), Sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), data, length) == 1 && EVP_DigestFinal_ex(context.get(), digest, &size) == 1 &&
         size == kSha1Size;
}

void ToMD5(const std::string& text, std::string& out) {
  std::string utf8;
  // The digest covers the converted text, whereas HashString digests its argument's bytes
  // directly.
  KstringToUtf8(text, utf8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length;
  MD5Of(utf8, digest, length);
  out.clear();
  BufferToHexString(digest, length, out);
}

void HashString(const std::string& text, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length;
  MD5Of(text, digest, length);
  Base64_Encode(std::string(reinterpret_cast<const char*>(digest), length), out);
  // The 16 digest bytes encode to 24 characters ending in "==", which leaves 22. If nothing but
  // "=" is found, out becomes empty.
  const std::string::size_type last = out.find_last_not_of('=');
  out.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace KUtilities
