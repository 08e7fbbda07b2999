// Password encryption for stored passwords and password parameters.
//
// A password becomes printable text that can stand in a configuration value
// or on a command line: the unpadded Base64 of
//     0x23 0x01 | AES-256-CBC(password, zero-padded to a multiple of 16) | salt
// The AES key is derived from two key phrases and the text's own salt with
// iterated SHA-512, the IV from the salt alone; a fresh random salt per text
// makes two encryptions of one password differ.  Key material exists only
// during a call.
//
// There is no integrity check: a text made with other key phrases decrypts to
// meaningless bytes.  Texts that are not strict Base64, too short, not whole
// cipher blocks or without the identifier are refused (DecryptString false).
//
// EncryptString and DecryptString may run on several threads at once; set the
// phrases and lengths before sharing an instance.
#pragma once
#include <cstdint>
#include <string>

namespace KUtilities {

// The installation's key phrase for stored passwords (the second key phrase
// of the daemon's VMware credentials).  It is a setting, not a constant of the
// program: the configuration value named kPasswordKeyPhraseSetting replaces
// the default at start-up.  Both the encrypting and the decrypting side read
// it here, so they always agree.
extern const char* const kPasswordKeyPhraseSetting;
std::string GetInstallationKeyPhrase();
void SetInstallationKeyPhrase(const std::string& phrase);

class Cryptaliser {
 public:
  // Iterations of the key and IV digests unless SetHashIterations says
  // otherwise.  Stored texts depend on it.
  static const uint32_t kDefaultHashIterations = 1024;
  static const unsigned kAesKeyLength = 32;
  static const unsigned kIvLength = 16;

  // A non-zero seed also seeds the process-wide generator, and salts then
  // come from it instead of the system's random device.
  explicit Cryptaliser(int seed = 0);
  // Wipes the key phrases.
  ~Cryptaliser();
  Cryptaliser(const Cryptaliser&) = delete;
  Cryptaliser& operator=(const Cryptaliser&) = delete;

  // Salt bytes: `minimum` of them enter the digests, minimum + extra are stored.
  void SetSaltLength(uint32_t minimum, uint32_t extra);
  void SetHashIterations(uint32_t count);
  // An empty second phrase skips the second derivation stage.
  void SetHumanKey(const std::string& first, const std::string& second);

  // Throws std::runtime_error for a plaintext too long to encrypt or when the
  // cipher can't be set up.
  void EncryptString(const std::string& plaintext, std::string& out) const;
  // Empties `plaintext`; false for a malformed text.
  bool DecryptString(const std::string& text, std::string& plaintext) const;

  // The building blocks, public for tests and independent checks.
  void GenerateRandomSalt(unsigned char* salt) const;
  // `salt` holds the salt length in bytes.
  void GenerateAesKey(const unsigned char* salt, unsigned char (&key)[kAesKeyLength]) const;
  void GenerateIvec(const unsigned char* salt, unsigned char* iv) const;
  void Base64(const void* data, uint32_t length, bool pad, std::string& out) const;
  // `buffer` must hold (3 * text length + 4) / 4 bytes.  False for a byte
  // outside the alphabet (line breaks and blanks included) or non-zero
  // leftover bits; a "=" ends the text.
  bool Unbase64(const std::string& text, unsigned char* buffer, uint32_t& length) const;

  uint32_t GetSaltLength() const { return mSaltLength; }

 private:
  std::string mFirstPhrase;
  std::string mSecondPhrase;
  uint32_t mMinimumSaltLength;
  uint32_t mSaltLength;
  uint32_t mHashIterations;
  bool mSeeded;
};

}  // namespace KUtilities
