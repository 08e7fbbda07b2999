#include "zadazav/glob/KGlobRegex.h"

namespace {

bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string kglob::GlobToRegex(const std::string& glob) {
  std::string out;
  out.reserve(glob.size() * 2);
  int depth = 0;
  for (std::string::size_type i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    switch (c) {
      case '*':
        out += ".*";
        break;
      case '?':
        out += '.';
        break;
      case '{':
        out += '(';
        ++depth;
        break;
      case '}':
        if (depth > 0) {
          out += ')';
          --depth;
        }
        break;
      case ',':
        if (depth > 0)
          out += '|';
        else
          out += "\\,";
        break;
      case '^':
        out += '\\';
        if (i + 1 < glob.size())
          out += glob[++i];
        else
          out += '^';
        break;
      default:
        if (!IsPlain(static_cast<unsigned char>(c))) out += '\\';
        out += c;
        break;
    }
  }
  return out;
}
