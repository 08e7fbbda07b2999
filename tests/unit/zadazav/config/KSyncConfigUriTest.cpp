// Passwords in URLs: inserting an encrypted password, removing credentials,
// host-only URLs; which "scheme://" values an endpoint refuses, and which
// values meant as http or https URLs it cannot read.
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

// What the engine serves is taken, in any case; other "word://" values are
// refused, naming the scheme only, and so is any after a blank but http and
// https (their reader refuses them); texts that only contain "://" further
// on are local paths.
TEST(SyncConfigUri, UnservedSchemes) {
  const std::string unknown = "\": the engine takes a local path, file:///PATH, http:// or https://";
  const std::string file = "a file URL names an absolute local path: file:///PATH";
  struct Case {
    const char* value;
    std::string reason;
  } cases[] = {
      {"http://h/x/", ""},
      {"HTTPS://h/x/", ""},
      {"file:///srv/x", ""},
      {"File:///srv/x", ""},
      {"vhdx://h/disk", ""},
      {"/srv/x", ""},
      {"rel/x", ""},
      {"a/b://c", ""},
      {"://h/x", ""},
      {"1x://h/x", ""},
      {"my dir://x", ""},
      {"htp://h/x/", "unknown URL scheme \"htp://" + unknown},
      {"htp://alice:secret@h/x/", "unknown URL scheme \"htp://" + unknown},
      {"Webdav+s.1-2://h", "unknown URL scheme \"Webdav+s.1-2://" + unknown},
      {"httpx://h/x", "unknown URL scheme \"httpx://" + unknown},
      {"file://host/x", file},
      {"FILE://", file},
      // after a pasted value's blank: no local folder " file:" or " htp:"
      {" file:///srv/x", "a blank before the URL scheme \"file://\""},
      {"\thtp://alice:secret@h/x/", "a blank before the URL scheme \"htp://\""},
      {" http://h/x/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnservedSchemeReason(c.value), c.reason) << c.value;
}

// A value meant as an http or https URL is quoted without its user
// information with the reader's reason; one read exactly, and any value not
// meant as such a URL, is not refused here.
TEST(SyncConfigUri, UnreadableWebUrls) {
  struct Case {
    const char* value;
    std::string reason;
  } cases[] = {
      {"http://h/x/", ""},
      {"HTTPS://alice:secret@h:8443", ""},
      {"http/h/x", ""},
      {"htp://h:1x/", ""},
      {"/srv/x", ""},
      {"http://alice:secret@127.0.0.1:18433typo/sub/",
       "the URL \"http://127.0.0.1:18433typo/sub/\" cannot be read: its port is not all digits (is a \"/\" missing "
       "after it?)"},
      {"http//alice:secret@h/x/",
       "the URL \"http//h/x/\" cannot be read: it does not begin with \"http://\" or \"https://\""},
      {" http://alice:secret@h/x/", "the URL \" http://h/x/\" cannot be read: it begins with a blank"},
      {"http://h//x/",
       "the URL \"http://h//x/\" cannot be read: its path holds an empty segment (\"//\"), which a server reads "
       "as one \"/\""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnreadableWebUrlReason(c.value), c.reason) << c.value;
}

}  // namespace
