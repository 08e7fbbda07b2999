// Passwords in URLs: inserting an encrypted password, removing credentials,
// host-only URLs.
#include <string>

#include <gtest/gtest.h>

#include "KCommandFramework/config/KPasswordEncryption.h"
#include "zadazav/config/KSyncConfigUri.h"

namespace {

TEST(SyncConfigUri, PasswordInsertionAndRemoval) {
  const std::string url = "https://backup@dav.example/vault/";
  const std::string secret = "p@ss:w/o%r+d 1";
  std::string out = url;
  ASSERT_TRUE(InsertEscapedObfuscatedPasswordIntoUri(url, out, EncryptUriPassword(url, secret), out));
  EXPECT_EQ(out, "https://backup:p%40ss%3aw%2fo%25r%2bd%201@dav.example/vault/");
  EXPECT_EQ(RemoveCredentialsFromUri(out), "https://dav.example/vault/");

  struct Case {
    const char* uri;
    const char* expected;
  } cases[] = {
      // No user: the password has nowhere to go.
      {"https://dav.example/vault", "https://dav.example/vault"},
      // The URL's own password is kept.
      {"https://u:own@dav.example/x", "https://u:own@dav.example/x"},
      // Several leading slashes of the path become one.
      {"https://u@dav.example///x", "https://u:secret@dav.example/x"},
      // A host-only URL gets its "/".
      {"https://u@dav.example", "https://u:secret@dav.example/"},
      // A local path is left alone.
      {"/local/dir", "/local/dir"},
  };
  for (const Case& c : cases) {
    std::string result = c.uri;
    ASSERT_TRUE(InsertEscapedObfuscatedPasswordIntoUri(c.uri, result, EncryptUriPassword(c.uri, "secret"), result));
    EXPECT_EQ(result, c.expected) << c.uri;
  }
  // A value that does not decrypt is taken as scrambled; a malformed escape
  // leaves nothing to unscramble.
  std::string scrambled = "https://u@h/x";
  ASSERT_TRUE(InsertEscapedObfuscatedPasswordIntoUri(scrambled, scrambled, "%zz", scrambled));
  EXPECT_EQ(scrambled, "https://u@h/x");
  // A password encrypted under another URL does not decrypt to the secret.
  std::string other = url;
  InsertEscapedObfuscatedPasswordIntoUri(url, other, EncryptUriPassword("https://elsewhere/", secret), other);
  EXPECT_EQ(other.find("p%40ss"), std::string::npos);

  EXPECT_EQ(RemoveCredentialsFromUri("HTTP://u:p@h.example"), "HTTP://h.example/");
  EXPECT_EQ(RemoveCredentialsFromUri("file:///u:p@x"), "file:///u:p@x");
  EXPECT_EQ(NormalizeHostOnlyUrl("https://h.example"), "https://h.example/");
  EXPECT_EQ(NormalizeHostOnlyUrl("https://h.example/a"), "https://h.example/a");
}

}  // namespace
