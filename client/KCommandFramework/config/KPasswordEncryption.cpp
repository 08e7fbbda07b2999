// Password encryption: AES-256-CBC under keys derived with SHA-512 (OpenSSL EVP).
#include "KCommandFramework/config/KPasswordEncryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/crypto/KRandomness.h"
#include "platform/text/KTextUtilities.h"

namespace KUtilities {

const char* const kPasswordKeyPhraseSetting = "password_key_phrase";

namespace {

std::mutex gKeyPhraseMutex;
std::string& KeyPhrase() {
  static std::string phrase = "TovriHarbor stored passwords";
  return phrase;
}

const unsigned char kFormatId[2] = {0x23, 0x01};
const unsigned kBlock = 16;
const unsigned kDigestLength = 64;
// The IV of an instance without salt digests (minimum salt length 0).
const unsigned char kFixedIv[16] = {0x5a, 0x1e, 0x93, 0x07, 0xc4, 0x6b, 0x28, 0xf1,
                                    0x3d, 0x80, 0xae, 0x52, 0x17, 0xe9, 0x64, 0xbb};

// SHA-512 over up to two pieces.
class Sha512 {
 public:
  Sha512() : mContext(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!mContext) throw std::runtime_error("SHA-512 unavailable");
  }
  void Digest(const void* a, size_t aLength, const void* b, size_t bLength, unsigned char* out) {
    unsigned length = 0;
    if (!EVP_DigestInit_ex(mContext.get(), EVP_sha512(), nullptr) ||
        !EVP_DigestUpdate(mContext.get(), a, aLength) || !EVP_DigestUpdate(mContext.get(), b, bLength) ||
        !EVP_DigestFinal_ex(mContext.get(), out, &length) || length != kDigestLength)
      throw std::runtime_error("SHA-512 failed");
  }
  void Digest(const void* a, size_t aLength, unsigned char* out) { Digest(a, aLength, "", 0, out); }
  // D = SHA-512(SHA-512(D)) for k = 1, 1 + step, ... while k < rounds.
  void Iterate(unsigned char* d, uint64_t rounds, unsigned step) {
    unsigned char inner[kDigestLength];
    for (uint64_t k = 1; k < rounds; k += step) {
      Digest(d, kDigestLength, inner);
      Digest(inner, kDigestLength, d);
    }
    OPENSSL_cleanse(inner, sizeof(inner));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> mContext;
};

// Wipes a buffer of key material when it goes out of scope.
template <size_t N>
struct Secret {
  unsigned char bytes[N];
  ~Secret() { OPENSSL_cleanse(bytes, N); }
};

// AES-256-CBC without padding over whole blocks.
void AesCbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
            size_t length, unsigned char* out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
  if (!context || !EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0))
    throw std::runtime_error("AES key generation failed");
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  int written = 0;
  int last = 0;
  size_t done = 0;
  // EVP takes int lengths: feed large texts in pieces of whole blocks.
  const size_t kPiece = size_t(1) << 30;
  while (done < length) {
    const size_t piece = std::min(kPiece, length - done);
    if (!EVP_CipherUpdate(context.get(), out + done, &written, in + done, static_cast<int>(piece)) ||
        static_cast<size_t>(written) != piece)
      throw std::runtime_error("AES-256-CBC failed");
    done += piece;
  }
  if (!EVP_CipherFinal_ex(context.get(), out + done, &last) || last != 0)
    throw std::runtime_error("AES-256-CBC failed");
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string GetInstallationKeyPhrase() {
  std::lock_guard<std::mutex> lock(gKeyPhraseMutex);
  return KeyPhrase();
}

void SetInstallationKeyPhrase(const std::string& phrase) {
  std::lock_guard<std::mutex> lock(gKeyPhraseMutex);
  KeyPhrase() = phrase;
}

Cryptaliser::Cryptaliser(int seed)
    : mMinimumSaltLength(0), mSaltLength(0), mHashIterations(kDefaultHashIterations), mSeeded(seed != 0) {
  if (seed != 0) Randomness::Seed(seed);
}

Cryptaliser::~Cryptaliser() {
  if (!mFirstPhrase.empty()) OPENSSL_cleanse(&mFirstPhrase[0], mFirstPhrase.size());
  if (!mSecondPhrase.empty()) OPENSSL_cleanse(&mSecondPhrase[0], mSecondPhrase.size());
}

void Cryptaliser::SetSaltLength(uint32_t minimum, uint32_t extra) {
  if (uint64_t(minimum) + extra > UINT32_MAX) throw std::length_error("salt length out of range");
  mMinimumSaltLength = minimum;
  mSaltLength = minimum + extra;
}

void Cryptaliser::SetHashIterations(uint32_t count) { mHashIterations = count; }

void Cryptaliser::SetHumanKey(const std::string& first, const std::string& second) {
  mFirstPhrase = first;
  mSecondPhrase = second;
}

void Cryptaliser::GenerateRandomSalt(unsigned char* salt) const {
  for (uint32_t i = 0; i < mSaltLength; i += 4) {
    const uint32_t value = mSeeded ? Randomness::PseudoRandom() : Randomness::MoreRandom();
    for (uint32_t b = 0; b < 4 && i + b < mSaltLength; ++b) salt[i + b] = static_cast<unsigned char>(value >> (8 * b));
  }
}

void Cryptaliser::GenerateAesKey(const unsigned char* salt, unsigned char (&key)[kAesKeyLength]) const {
  Sha512 sha;
  Secret<kDigestLength> d;
  const unsigned char* digested = salt + (mSaltLength - mMinimumSaltLength) / 2;
  sha.Digest(digested, mMinimumSaltLength, mFirstPhrase.data(), mFirstPhrase.size(), d.bytes);
  uint64_t rounds = mHashIterations;
  if (mSaltLength != 0) rounds += salt[0];
  sha.Iterate(d.bytes, rounds, 2);
  if (!mSecondPhrase.empty()) {
    Secret<kDigestLength> second;
    sha.Digest(mSecondPhrase.data(), mSecondPhrase.size(), d.bytes, kDigestLength, second.bytes);
    std::copy(second.bytes, second.bytes + kDigestLength, d.bytes);
    if (mSaltLength > 1) rounds += salt[1];
    sha.Iterate(d.bytes, rounds, 3);
  }
  std::copy(d.bytes, d.bytes + kAesKeyLength, key);
}

void Cryptaliser::GenerateIvec(const unsigned char* salt, unsigned char* iv) const {
  if (mMinimumSaltLength == 0) {
    std::copy(kFixedIv, kFixedIv + kIvLength, iv);
    return;
  }
  Sha512 sha;
  Secret<kDigestLength> d;
  sha.Digest(salt, mMinimumSaltLength, d.bytes);
  sha.Iterate(d.bytes, mHashIterations, 2);
  std::copy(d.bytes, d.bytes + kIvLength, iv);
}

void Cryptaliser::EncryptString(const std::string& plaintext, std::string& out) const {
  const uint64_t padded = (uint64_t(plaintext.size()) + kBlock - 1) / kBlock * kBlock;
  if (padded + mSaltLength > UINT32_MAX) throw std::runtime_error("EncryptString: Unreasonably long plaintext");

  std::vector<unsigned char> bytes(2 + padded + mSaltLength, 0);
  unsigned char* salt = bytes.data() + 2 + padded;
  GenerateRandomSalt(salt);
  Secret<kAesKeyLength> key;
  GenerateAesKey(salt, key.bytes);
  unsigned char iv[kIvLength];
  GenerateIvec(salt, iv);

  bytes[0] = kFormatId[0];
  bytes[1] = kFormatId[1];
  std::copy(plaintext.begin(), plaintext.end(), bytes.begin() + 2);  // zero padding already there
  AesCbc(true, key.bytes, iv, bytes.data() + 2, padded, bytes.data() + 2);
  Base64(bytes.data(), static_cast<uint32_t>(bytes.size()), false, out);
}

bool Cryptaliser::DecryptString(const std::string& text, std::string& plaintext) const {
  plaintext.clear();
  std::vector<unsigned char> bytes((3 * text.size() + 4) / 4 + 1);
  uint32_t n = 0;
  if (!Unbase64(text, bytes.data(), n)) return false;
  if (n <= uint64_t(mSaltLength) + 2 || (n - mSaltLength - 2) % kBlock != 0) return false;
  if (bytes[0] != kFormatId[0] || bytes[1] != kFormatId[1]) return false;

  const uint32_t cipherLength = n - mSaltLength - 2;
  const unsigned char* salt = bytes.data() + 2 + cipherLength;
  Secret<kAesKeyLength> key;
  GenerateAesKey(salt, key.bytes);
  unsigned char iv[kIvLength];
  GenerateIvec(salt, iv);
  std::vector<unsigned char> clear(cipherLength);
  AesCbc(false, key.bytes, iv, bytes.data() + 2, cipherLength, clear.data());

  uint32_t length = cipherLength;
  for (uint32_t i = cipherLength - kBlock; i < cipherLength; ++i) {
    if (clear[i] == 0) {
      length = i;
      break;
    }
  }
  plaintext.assign(reinterpret_cast<const char*>(clear.data()), length);
  OPENSSL_cleanse(clear.data(), clear.size());
  return true;
}

void Cryptaliser::Base64(const void* data, uint32_t length, bool pad, std::string& out) const {
  Base64_Encode(std::string(static_cast<const char*>(data), length), out);
  if (!pad) {
    const std::string::size_type last = out.find_last_not_of('=');
    out.erase(last == std::string::npos ? 0 : last + 1);
  }
}

bool Cryptaliser::Unbase64(const std::string& text, unsigned char* buffer, uint32_t& length) const {
  uint64_t written = 0;
  uint32_t bits = 0;
  unsigned count = 0;
  bool ok = true;
  for (unsigned char c : text) {
    if (c == '=') break;
    const int value = Base64Value(c);
    if (value < 0) {
      ok = false;
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      buffer[written++] = static_cast<unsigned char>(bits >> count);
      bits &= (1u << count) - 1;
    }
  }
  if (written > UINT32_MAX) throw std::runtime_error("Base64 encoded text is unreasonably long");
  length = static_cast<uint32_t>(written);
  return ok && bits == 0;
}

}  // namespace KUtilities
