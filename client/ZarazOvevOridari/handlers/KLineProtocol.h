// The two tests every helper-output line protocol is made of: a line that
// begins with a text (case-sensitive, anything may follow), and a key line
// ("  name=" followed by its value) whose value is the rest of the line,
// taken verbatim. The handlers' tables say which keys need a value: a key
// line with nothing after the key counts there as a line without the key.
//
// Threading: pure functions. Secrets: none.
#pragma once
#include <cstring>
#include <string>

namespace khandler {

inline bool BeginsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// True, with the rest of the line in `value`, when the line begins with
// `key` and at least one character follows it.
inline bool KeyValue(const std::string& line, const char* key, std::string& value) {
  const size_t length = std::strlen(key);
  if (line.size() <= length || line.compare(0, length, key) != 0) return false;
  value.assign(line, length, std::string::npos);
  return true;
}

}  // namespace khandler
