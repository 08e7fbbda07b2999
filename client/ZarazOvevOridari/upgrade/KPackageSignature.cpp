#include "ZarazOvevOridari/upgrade/KPackageSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/filetree/KWholeFile.h"

namespace kupgrade {

namespace {

constexpr size_t kChunk = 65536;
// A public key file larger than this is not one.
constexpr size_t kMaximumKeyBytes = 65536;

struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Opens a regular file for reading, not through a link; -1 when it can't.
int OpenRegular(const std::string& path, off_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (size) *size = info.st_size;
  return fd;
}

// The whole file, when it is a regular file (not a link) of at most `limit`
// bytes.
bool ReadSmallFile(const std::string& path, size_t limit, std::vector<unsigned char>& out) {
  std::string text;
  if (!KUtilities::ReadWholeFile(path, limit, text, nullptr, false)) return false;
  out.assign(text.begin(), text.end());
  return true;
}

EVP_PKEY* ReadPublicKey(const std::vector<unsigned char>& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

}  // namespace

bool VerifyPackageSignature(const std::string& archivePath, const std::string& signaturePath,
                            const std::string& keyPath, std::string& why) {
  std::vector<unsigned char> pem, signature;
  if (keyPath.empty() || !ReadSmallFile(keyPath, kMaximumKeyBytes, pem)) {
    why = "no signing key at " + keyPath;
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(ReadPublicKey(pem), EVP_PKEY_free);
  if (!key) {
    why = "the signing key " + keyPath + " is not a PEM public key";
    return false;
  }
  if (!ReadSmallFile(signaturePath, kMaximumSignatureBytes, signature) || signature.empty()) {
    why = "no signature at " + signaturePath;
    return false;
  }
  Fd archive(OpenRegular(archivePath, nullptr));
  if (archive.fd < 0) {
    why = "cannot read the package " + archivePath;
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    why = "the signing key cannot verify";
    return false;
  }
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    const ssize_t n = ::read(archive.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read the package " + archivePath;
      return false;
    }
    if (n == 0) break;
    if (EVP_DigestVerifyUpdate(context.get(), chunk.data(), static_cast<size_t>(n)) != 1) {
      why = "the package cannot be hashed";
      return false;
    }
  }
  if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
    why = "the signature does not match the package and the signing key";
    return false;
  }
  return true;
}

}  // namespace kupgrade
