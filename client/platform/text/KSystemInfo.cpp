// Key-value configuration files and the operating-system description.
#include <sys/utsname.h>

#include <fstream>

#include "platform/text/KTextUtilities.h"

namespace KUtilities {

namespace {

const char kWhiteSpace[] = " \t\r\n\f\v";

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(begin, end - begin + 1);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One value of an os-release file: shell-style, optionally quoted.
std::string OsReleaseValue(const std::string& raw) {
  std::string v = Trim(raw);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

// The first line of output of the old command-line query: the value, a line
// end, at most 1023 bytes; empty when there is no value.
std::string AsFirstLine(const std::string* value) {
  if (value == nullptr) return std::string();
  std::string line = *value + "\n";
  if (line.size() > 1023) line.resize(1023);
  return line;
}

}  // namespace

bool GetKeyValuePairFromFile(std::istream& stream, std::string& key, std::string& value, char separator) {
  key.clear();
  value.clear();
  std::string line;
  while (std::getline(stream, line)) {
    size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    key = Trim(line.substr(0, at));
    value = Trim(line.substr(at + 1));
    if (!key.empty() && IsAsciiLetter(key[0])) return true;
  }
  return false;
}

void GetOSInfoFrom(const std::string& osRelease, std::string& full, std::string& family,
                   std::string& product, std::string& version, std::string& machine) {
  family = "Mac";
  std::string name, versionId;
  bool haveName = false, haveVersion = false;
  std::ifstream in(osRelease);
  std::string line;
  while (in && std::getline(in, line)) {
    size_t at = line.find('=');
    if (at == std::string::npos) continue;
    std::string key = Trim(line.substr(0, at));
    if (key == "NAME") {
      name = OsReleaseValue(line.substr(at + 1));
      haveName = true;
    } else if (key == "VERSION_ID") {
      versionId = OsReleaseValue(line.substr(at + 1));
      haveVersion = true;
    }
  }
  product = AsFirstLine(haveName ? &name : nullptr);
  version = AsFirstLine(haveVersion ? &versionId : nullptr);
  full = product + version;

  size_t blank = product.find(' ');
  if (blank != std::string::npos) product.erase(0, blank + 1);
  if (!product.empty()) product.pop_back();
  if (!version.empty()) version.pop_back();

  machine.clear();
  struct utsname uts;
  if (uname(&uts) == 0) machine = uts.machine;
}

void GetOSInfo(std::string& full, std::string& family, std::string& product, std::string& version,
               std::string& machine) {
  std::ifstream probe("/etc/os-release");
  GetOSInfoFrom(probe ? "/etc/os-release" : "/usr/lib/os-release", full, family, product, version,
                machine);
}

}  // namespace KUtilities
