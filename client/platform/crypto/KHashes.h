// Digests of files and texts.
#pragma once
#include <cstddef>
#include <string>

namespace KUtilities {

// SHA-1 of the file at `path` as 40 lower-case hex digits.  The file is read
// in 1 MiB blocks through one buffer, so any size is hashed in constant
// memory.  False (with `out` empty) when the file can't be opened, is empty,
// or can't be read to the end.
bool HashFile(const std::string& path, std::string& out);

// SHA-1 of `length` bytes at `data` as 40 lower-case hex digits.
void ToSHA1(const char* data, size_t length, std::string& out);

// The 20 bytes of the SHA-1 of `length` bytes at `data`, for callers that
// hash many short texts (each thread keeps one digest context for them, and
// nothing is allocated per text); false when the digest failed.
const size_t kSha1Size = 20;
bool Sha1Digest(const void* data, size_t length, unsigned char (&digest)[kSha1Size]);

// MD5 of the text's bytes as 32 lower-case hex digits.
void ToMD5(const std::string& text, std::string& out);

// MD5 of the text's bytes in Base64 without the trailing "=": 22 characters.
void HashString(const std::string& text, std::string& out);

}  // namespace KUtilities
