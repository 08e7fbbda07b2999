// Password encryption: round trips and the stored layout, salts and seeds,
// malformed texts, base64, concurrent use, and the key phrase as a setting.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KCommandFramework/config/KPasswordEncryption.h"

namespace {

using KUtilities::Cryptaliser;
using namespace std::string_literals;

class PasswordEncryption : public ::testing::Test {
 protected:
  PasswordEncryption() {
    // 13 + 3 gives the 16 salt bytes that the layout test counts. An instance that is to read
    // these texts needs the same lengths and the same two phrases.
    mCrypt.SetSaltLength(13, 3);
    mCrypt.SetHumanKey("first phrase", "second phrase");
  }
  std::vector<unsigned char> Decode(const std::string& text) {
    // Base64 yields three bytes for four characters; the added 4 rounds up and gives even an empty
    // text a buffer of one byte. Unbase64 reports the real count in n, and the vector is cut to
    // it.
    std::vector<unsigned char> bytes((3 * text.size() + 4) / 4);
    uint32_t n = 0;
    EXPECT_TRUE(mCrypt.Unbase64(text, bytes.data(), n));
    bytes.resize(n);
    return bytes;
  }
  std::string Encode(const std::vector<unsigned char>& bytes) {
    std::string text;
    mCrypt.Base64(bytes.data(), static_cast<uint32_t>(bytes.size()), false, text);
    return text;
  }
  Cryptaliser mCrypt;
};

TEST_F(PasswordEncryption, RoundTripsAndLayout) {
  // The lengths lie around the 16-byte AES block: below it, one short of it, exactly one block,
  // one over, and many blocks.
  for (const std::string& password : {"p"s, std::string(15, 'x'), std::string(16, 'y'), std::string(17, 'z'),
                                      "p\xc3\xa4ss w\"rd`\n"s, std::string(1000, '#')}) {
    std::string text, back;
    mCrypt.EncryptString(password, text);
    EXPECT_EQ(text.find('='), std::string::npos);
    const std::vector<unsigned char> bytes = Decode(text);
    // Rounds up to whole blocks: 15 and 16 both give 16, 17 gives 32. A full block gets no further
    // block of padding.
    const size_t padded = (password.size() + 15) / 16 * 16;
    // Two header bytes, the encrypted blocks and 16 bytes of salt: 17 characters make 2 + 32 + 16
    // = 50.
    ASSERT_EQ(bytes.size(), 2 + padded + 16) << password.size();
    EXPECT_EQ(bytes[0], 0x23);
    EXPECT_EQ(bytes[1], 0x01);
    ASSERT_TRUE(mCrypt.DecryptString(text, back));
    EXPECT_EQ(back, password);
  }
}

TEST_F(PasswordEncryption, FreshSaltEveryTime) {
  std::string a, b, back;
  mCrypt.EncryptString("same password", a);
  mCrypt.EncryptString("same password", b);
  EXPECT_NE(a, b);
  // The salt travels inside the text, so decrypting needs nothing beyond the text and the phrases.
  ASSERT_TRUE(mCrypt.DecryptString(b, back));
  EXPECT_EQ(back, "same password");
}

TEST_F(PasswordEncryption, EmptyPasswordTextIsRefused) {
  std::string text, back = "stale";
  mCrypt.EncryptString("", text);
  // No password bytes means no block, which leaves header and salt: 2 + 0 + 16 = 18.
  EXPECT_EQ(Decode(text).size(), 18u);
  EXPECT_FALSE(mCrypt.DecryptString(text, back));
  EXPECT_EQ(back, "");
}

TEST_F(PasswordEncryption, ZeroBytesCutOnlyInTheLastBlock) {
  std::string text, back;
  // The last block is filled up with zeros and cut at its first zero when read, so a zero inside
  // it takes "def" away too.
  mCrypt.EncryptString("abc\0def"s, text);
  ASSERT_TRUE(mCrypt.DecryptString(text, back));
  EXPECT_EQ(back, "abc");
  // The literal is split after \0 because \05 would be read as a single octal escape. The 24 bytes
  // fill two blocks, and the zero is the fifth byte of the first.
  const std::string early = "0123\0" "56789abcdefghijklmn"s;  // zero in the first of two blocks
  mCrypt.EncryptString(early, text);
  ASSERT_TRUE(mCrypt.DecryptString(text, back));
  EXPECT_EQ(back, early);
}

TEST_F(PasswordEncryption, MalformedTextsFailCleanly) {
  std::string text, back;
  mCrypt.EncryptString("password", text);
  // Reading stops at the first '=', so what follows it has no effect.
  EXPECT_TRUE(mCrypt.DecryptString(text + "=", back));
  EXPECT_EQ(back, "password");
  EXPECT_TRUE(mCrypt.DecryptString(text + "==garbage after padding", back));
  EXPECT_EQ(back, "password");

  // The text for "password" has 34 bytes, which make 46 characters. One character less leaves 45,
  // a length no byte sequence encodes; an added "A" decodes to 35 bytes, and 17 of them for the
  // blocks is no multiple of 16.
  const std::vector<std::string> bad = {
      "", "====", text.substr(0, text.size() - 1), text.substr(1), text + "A", text + "\n",
      text.substr(0, 10) + " " + text.substr(10), text.substr(0, 10) + "\n" + text.substr(10),
      text.substr(0, 10) + "*" + text.substr(10)};
  for (const std::string& t : bad) {
    back = "stale";
    EXPECT_FALSE(mCrypt.DecryptString(t, back)) << t;
    EXPECT_EQ(back, "");
  }
  std::vector<unsigned char> bytes = Decode(text);
  bytes[0] = 0x24;
  EXPECT_FALSE(mCrypt.DecryptString(Encode(bytes), back));
  // The first byte is put back, so the second one alone is wrong in the next text.
  bytes[0] = 0x23;
  bytes[1] = 0x02;
  EXPECT_FALSE(mCrypt.DecryptString(Encode(bytes), back));

  // Random and truncated inputs never crash.
  std::mt19937 gen(1);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n #";
  for (int i = 0; i < 2000; ++i) {
    std::string t(gen() % 80, 'A');
    for (char& c : t) c = alphabet[gen() % alphabet.size()];
    mCrypt.DecryptString(t, back);
    // The + 1 lets the length reach the whole text, so the cuts run from empty to complete.
    mCrypt.DecryptString(text.substr(0, gen() % (text.size() + 1)), back);
  }
}

TEST_F(PasswordEncryption, OtherPhrasesGiveOtherBytesWithoutError) {
  std::string text, back;
  mCrypt.EncryptString("password", text);
  Cryptaliser other;
  other.SetSaltLength(13, 3);
  other.SetHumanKey("another phrase", "second phrase");
  // True says only that the text has the right form. With another phrase the result is true and
  // the bytes differ, so a caller can't take it as proof of the right phrase.
  EXPECT_TRUE(other.DecryptString(text, back));
  EXPECT_NE(back, "password");
  // The first phrase is right this time, which shows that the second one matters too.
  other.SetHumanKey("first phrase", "");
  EXPECT_TRUE(other.DecryptString(text, back));
  EXPECT_NE(back, "password");
}

TEST_F(PasswordEncryption, SaltBytesThatEnterKeyAndIv) {
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char key[32], iv[16], key2[32], iv2[16];
  mCrypt.GenerateAesKey(salt, key);
  mCrypt.GenerateIvec(salt, iv);
  auto changed = [&](int index, bool& keyChanged, bool& ivChanged) {
    unsigned char s[16];
    std::copy(salt, salt + 16, s);
    // Flips a single bit in a copy of the salt, so a difference in key or IV can only come from
    // this byte.
    s[index] ^= 0x40;
    mCrypt.GenerateAesKey(s, key2);
    mCrypt.GenerateIvec(s, iv2);
    keyChanged = !std::equal(key, key + 32, key2);
    ivChanged = !std::equal(iv, iv + 16, iv2);
  };
  for (int index = 0; index < 16; ++index) {
    bool keyChanged, ivChanged;
    changed(index, keyChanged, ivChanged);
    // Byte 13 enters the key but not the IV, and bytes 14 and 15 enter neither.
    EXPECT_EQ(keyChanged, index <= 13) << "salt byte " << index;  // bytes 0, 1 via the iteration counts
    EXPECT_EQ(ivChanged, index <= 12) << "salt byte " << index;
  }
}

TEST(PasswordEncryptionSeed, SeededInstancesRepeatTheirSalt) {
  std::string a, b, c;
  {
    Cryptaliser crypt(5);
    crypt.SetSaltLength(13, 3);
    crypt.SetHumanKey("k", "");
    crypt.EncryptString("pw", a);
  }
  {
    Cryptaliser crypt(5);
    crypt.SetSaltLength(13, 3);
    crypt.SetHumanKey("k", "");
    crypt.EncryptString("pw", b);
    // The second text of one instance takes a further salt from the same sequence, so it differs
    // from b although phrase and password are the same.
    crypt.EncryptString("pw", c);
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);
}

TEST(PasswordEncryptionSeed, WithoutSaltTheFixedIvIsUsed) {
  // SetSaltLength isn't called, which leaves the instance without salt, so equal passwords give
  // equal texts.
  Cryptaliser crypt;
  crypt.SetHumanKey("k", "l");
  std::string a, b, back;
  crypt.EncryptString("pw", a);
  crypt.EncryptString("pw", b);
  EXPECT_EQ(a, b);  // no salt, nothing random
  ASSERT_TRUE(crypt.DecryptString(a, back));
  EXPECT_EQ(back, "pw");
}

TEST(PasswordEncryptionBase64, Rfc4648) {
  Cryptaliser crypt;
  // Each row holds the bytes, their text with padding and their text without it.
  const std::vector<std::vector<std::string>> vectors = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xff\xfe", "//4=", "//4"}};
  for (const auto& v : vectors) {
    std::string padded, bare;
    crypt.Base64(v[0].data(), static_cast<uint32_t>(v[0].size()), true, padded);
    crypt.Base64(v[0].data(), static_cast<uint32_t>(v[0].size()), false, bare);
    EXPECT_EQ(padded, v[1]);
    EXPECT_EQ(bare, v[2]);
    for (const std::string& text : {padded, bare}) {
      unsigned char buffer[16];
      // Preset so that the empty row has to set the count to 0.
      uint32_t n = 99;
      ASSERT_TRUE(crypt.Unbase64(text, buffer, n)) << text;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), v[0]);
    }
  }
  unsigned char buffer[16];
  uint32_t n;
  // "h" is 33, binary 100001: its first two bits complete the byte and 0001 is left over. "Zg" for
  // the same byte leaves 0000.
  EXPECT_FALSE(crypt.Unbase64("Zh", buffer, n));  // leftover bits not zero
  EXPECT_FALSE(crypt.Unbase64("Zm 9v", buffer, n));
}

TEST_F(PasswordEncryption, ConcurrentUse) {
  std::vector<std::thread> threads;
  // Each thread counts in an element of its own, so the counters need no lock; only mCrypt is
  // shared.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string password = "pw-" + std::to_string(t) + "-" + std::to_string(i);
        std::string text, back;
        mCrypt.EncryptString(password, text);
        if (mCrypt.DecryptString(text, back) && back == password) ++ok[t];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 20));
}

TEST(PasswordEncryptionSetting, InstallationKeyPhraseIsASetting) {
  // The phrase is shared by the whole process, so it is read first and put back at the end for the
  // tests that follow.
  const std::string original = KUtilities::GetInstallationKeyPhrase();
  EXPECT_FALSE(original.empty());
  KUtilities::SetInstallationKeyPhrase("site phrase");
  EXPECT_EQ(KUtilities::GetInstallationKeyPhrase(), "site phrase");
  KUtilities::SetInstallationKeyPhrase(original);
}

}  // namespace
