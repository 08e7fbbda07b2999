// Passwords in engine URLs: the daemon passes each URL without its password
// and the password encrypted (under a key built from the URL as passed) and
// percent-escaped in a separate option; the configuration decrypts it and
// puts it into the URL handed to the endpoint.  Raw URLs never carry
// credentials.
#pragma once
#include <cstdint>
#include <string>

// Salt lengths of the encrypted URL passwords; the encrypting side (the
// daemon's job runner) must use the same values: use EncryptUriPassword.
constexpr uint32_t kUriPasswordSaltMinimum = 16;
constexpr uint32_t kUriPasswordSaltExtra = 16;

// The option value for `password` of the URL `keySource` (as it will be passed
// to the engine): encrypted with an empty second key phrase, percent-escaped.
std::string EncryptUriPassword(const std::string& keySource, const std::string& password);

// An http(s) URL that names only a host ("https://h") gets the path "/", so
// that its parts can be split and its raw form is stable; anything else is
// returned unchanged.
std::string NormalizeHostOnlyUrl(const std::string& uri);

// Writes to `result` the URI with the decrypted (or unscrambled) password
// inserted, unless the URI has a password of its own or cannot be split (then
// `result` is left alone).  The key source is read before `result` is
// written, so they may be one object.  False when decryption raised an error.
bool InsertEscapedObfuscatedPasswordIntoUri(const std::string& keySource, const std::string& uri,
                                            const std::string& encryptedPassword, std::string& result);

// Why an endpoint value (master, slave and the like) is refused for its
// scheme; empty when it is taken.  A value that begins "word://" (a letter,
// then letters, digits, "+", "-" or ".") and is not a URL the engine knows
// would be taken as a relative local path: a mistyped "htp://host/x" became
// folders under the working directory.  Known: "http://", "https://",
// "file:///" and the disk-image schemes "vmdk://", "vhd://" and "vhdx://"
// (refused by the stack builder in their turn), in any case.  A scheme
// after blanks (a pasted value's) is refused too, unless it is http or https
// (whose reader refuses it: UnreadableWebUrlReason).  The reason
// names the scheme only, never the rest of the value (it may hold a
// password).
std::string UnservedSchemeReason(const std::string& value);

// Why an endpoint value meant as an http or https URL (it begins "http:",
// "https:", "http//" or "https//", in any case) is refused: the URL the
// engine cannot read exactly (KUtilities::ReadWebUrl), quoted without its
// user information, and what is wrong.  Empty when the value is read
// exactly or is not meant as such a URL.  A lenient reading would write
// elsewhere than the user meant ("host:8443x/" as port 8443 and the
// server's top collection, "http//host/x" as local folders, a path the
// server reads as another collection, " http://host/x" as a local folder).
std::string UnreadableWebUrlReason(const std::string& value);

// The URL without user and password, for http and https URLs (a URL that
// names only a host gets a "/" path); any other text unchanged.
std::string RemoveCredentialsFromUri(const std::string& uri);
