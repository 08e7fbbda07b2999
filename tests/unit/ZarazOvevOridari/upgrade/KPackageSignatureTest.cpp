// The package signature check: SHA-256 signatures of RSA and EC keys (the
// form `openssl dgst -sha256 -sign` writes) verify; another key, a changed
// archive or signature, an empty, missing, linked or oversized signature, a
// missing key, a key file that is no public key (a private key included) do
// not, each with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ZarazOvevOridari/upgrade/KPackageSignature.h"
#include "support/ScratchDir.h"
#include "unit/ZarazOvevOridari/upgrade/UpgradeTestSupport.h"

namespace {

using upgradetest::Key;
using upgradetest::MakeKey;
using upgradetest::Pem;
using upgradetest::Sign;

class PackageSignatureTest : public ::testing::Test {
 protected:
  // The archive, its signature by `signer` and the key file of `trusted`.
  void Plant(EVP_PKEY* signer, EVP_PKEY* trusted) {
    mDir.Write("pkg.zip", mArchive);
    mDir.Write("pkg.zip.sig", Sign(signer, mArchive));
    mDir.Write("key.pem", Pem(trusted, false));
  }
  bool Verify(std::string* reason = nullptr) {
    std::string why;
    const bool ok = kupgrade::VerifyPackageSignature(mDir / "pkg.zip", mDir / "pkg.zip.sig", mDir / "key.pem", why);
    EXPECT_EQ(ok, why.empty()) << why;
    if (reason) *reason = why;
    return ok;
  }

  testsupport::ScratchDir mDir{"package_signature"};
  std::string mArchive = std::string(200000, 'a') + "the package";
};

TEST_F(PackageSignatureTest, SignaturesOfRsaAndEcKeysVerify) {
  for (bool rsa : {true, false}) {
    Key key = MakeKey(rsa);
    ASSERT_TRUE(key);
    Plant(key.get(), key.get());
    EXPECT_TRUE(Verify()) << (rsa ? "RSA" : "EC");
  }
}

TEST_F(PackageSignatureTest, AnythingElseIsRefusedWithItsReason) {
  Key key = MakeKey(false), other = MakeKey(false);
  struct Case {
    const char* name;
    void (*spoil)(const testsupport::ScratchDir& dir, EVP_PKEY* key, EVP_PKEY* other);
    const char* reason;
  };
  const Case cases[] = {
      {"another key signed", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY* o) {
         d.Write("pkg.zip.sig", Sign(o, d.Read("pkg.zip")));
       }, "does not match"},
      {"one byte of the archive changed", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) {
         std::string a = d.Read("pkg.zip");
         a[1000] ^= 1;
         d.Write("pkg.zip", a);
       }, "does not match"},
      {"one byte of the signature changed", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) {
         std::string s = d.Read("pkg.zip.sig");
         s[s.size() / 2] ^= 1;
         d.Write("pkg.zip.sig", s);
       }, "does not match"},
      {"empty signature", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) { d.Write("pkg.zip.sig", ""); },
       "no signature"},
      {"no signature", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) { unlink((d / "pkg.zip.sig").c_str()); },
       "no signature"},
      {"signature through a link", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) {
         rename((d / "pkg.zip.sig").c_str(), (d / "real.sig").c_str());
         symlink((d / "real.sig").c_str(), (d / "pkg.zip.sig").c_str());
       }, "no signature"},
      {"oversized signature", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) {
         d.Write("pkg.zip.sig", d.Read("pkg.zip.sig") + std::string(kupgrade::kMaximumSignatureBytes, '\0'));
       }, "no signature"},
      {"no key", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) { unlink((d / "key.pem").c_str()); },
       "no signing key"},
      {"a key file that is no key", [](const testsupport::ScratchDir& d, EVP_PKEY*, EVP_PKEY*) {
         d.Write("key.pem", "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n");
       }, "not a PEM public key"},
      {"a private key", [](const testsupport::ScratchDir& d, EVP_PKEY* k, EVP_PKEY*) {
         d.Write("key.pem", Pem(k, true));
       }, "not a PEM public key"},
  };
  for (const Case& c : cases) {
    Plant(key.get(), key.get());
    c.spoil(mDir, key.get(), other.get());
    std::string why;
    EXPECT_FALSE(Verify(&why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
