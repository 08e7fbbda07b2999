// Shared by the self-upgrade's tests: signing keys made on the spot, their
// PEM forms and detached SHA-256 signatures (as `openssl dgst -sha256 -sign`
// makes them), a package archive made by the host's zip, and one whose
// entry list is longer than the listing keeps.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "ZarazOvevOridari/upgrade/KPackageArchive.h"
#include "support/ScratchDir.h"

namespace upgradetest {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A new RSA (2048 bits) or EC (P-256) key pair.
inline Key MakeKey(bool rsa) {
  return Key(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
             EVP_PKEY_free);
}

// The public key's PEM ("PUBLIC KEY"), or the private key's.
inline std::string Pem(EVP_PKEY* key, bool privateKey = false) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (privateKey)
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

// The signature of `data` by `key`.
inline std::string Sign(EVP_PKEY* key, const std::string& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()), 1);
  std::string signature(length, '\0');
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length, bytes, data.size()),
            1);
  signature.resize(length);
  return signature;
}

// Whether the host has zip and unzip.
inline bool HaveZip() { return !kupgrade::FindOnPath("zip").empty() && !kupgrade::FindOnPath("unzip").empty(); }

// `dir`/pkg.zip holding the folder TovriHarborSetup.mpkg with the file
// "payload" ("bytes"); made from `dir`/src.
inline void MakePackage(const testsupport::ScratchDir& dir) {
  dir.MakeDir("src");
  dir.MakeDir("src/TovriHarborSetup.mpkg");
  dir.Write("src/TovriHarborSetup.mpkg/payload", "bytes");
  ASSERT_EQ(kupgrade::RunProgram({"sh", "-c", "cd \"$0\" && zip -qr ../pkg.zip TovriHarborSetup.mpkg", dir / "src"},
                                 nullptr),
            0);
}

// Whether the host has python3 (for archives too big to make by hand).
inline bool HavePython() { return !kupgrade::FindOnPath("python3").empty(); }

// `dir`/`name`: a zip of `entries` empty files with names of 255 bytes in
// the package folder (a list line of 256), then the entry "../x" last:
// 16384 entries fill 4 MiB. Made by Python's zipfile in about a second.
inline void MakeLongListedPackage(const testsupport::ScratchDir& dir, const std::string& name, int entries) {
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i in range(int(sys.argv[2])):\n"
      "        z.writestr('TovriHarborSetup.mpkg/Contents/Resources/%s%06d' % ('f' * 208, i), b'')\n"
      "    z.writestr('../x', b'escaped')\n";
  ASSERT_EQ(kupgrade::RunProgram({"python3", "-c", script, dir / name, std::to_string(entries)}, nullptr), 0);
}

}  // namespace upgradetest
