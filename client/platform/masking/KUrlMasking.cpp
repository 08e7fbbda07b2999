// The one rule by which maskers find a URL's user information.
#include "platform/masking/KUrlMasking.h"

#include <cctype>

namespace KUtilities {

namespace {

constexpr size_t npos = std::string::npos;
// What ends a value of a line: a blank, and a line break.  A tab does not:
// the command-line scanner (KCommandLine.h) reads it as a byte of the word,
// and so does a program that gets the line's words.
constexpr const char* kValueEnds = " \r\n";

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool HasNoCase(const std::string& text, size_t at, const char* word) {
  for (size_t k = 0; word[k] != '\0'; ++k) {
    if (at + k >= text.size() || std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
  }
  return true;
}

// Where the address begins when a web scheme without "://" ("http:",
// "https//", ...) starts at `at`; npos when none does.
size_t AfterWebScheme(const std::string& text, size_t at) {
  size_t k = HasNoCase(text, at, "https") ? at + 5 : HasNoCase(text, at, "http") ? at + 4 : npos;
  if (k == npos) return npos;
  if (k < text.size() && text[k] == ':') return k + 1;
  if (text.compare(k, 2, "//") == 0) return k + 2;
  return npos;
}

// Whether a URL starts at `i`: then `schemeStart` is where its scheme begins
// and `begin` where its address does.
bool UrlStartsAt(const std::string& text, size_t i, size_t& schemeStart, size_t& begin) {
  size_t after = npos;
  if (i == 0 || !IsSchemeChar(text[i - 1])) {
    after = AfterWebScheme(text, i);
    schemeStart = i;
  }
  if (after == npos && text.compare(i, 3, "://") == 0) {
    after = i + 3;
    schemeStart = i;
    while (schemeStart > 0 && IsSchemeChar(text[schemeStart - 1])) --schemeStart;
  }
  if (after == npos) return false;
  while (after < text.size() && (text[after] == '/' || text[after] == '\\')) ++after;
  begin = after;
  return true;
}

bool BeginsWithUrl(const std::string& text) {
  size_t schemeStart = 0, begin = 0;
  if (UrlStartsAt(text, 0, schemeStart, begin)) return true;
  const size_t mark = text.find("://");
  if (mark == npos) return false;
  for (size_t k = 0; k < mark; ++k)
    if (!IsSchemeChar(text[k])) return false;
  return true;
}

// Where the value holding the URL whose scheme starts at `schemeStart` and
// address at `begin` ends.
size_t ValueEnd(const std::string& text, size_t schemeStart, size_t begin, UrlExtent extent) {
  if (extent != UrlExtent::kLine) return text.size();
  size_t from = begin;
  const char opener = schemeStart > 0 ? text[schemeStart - 1] : '\0';
  if (opener == '"' || opener == '\'') {
    from = text.find(opener, begin);
    if (from == npos) return text.size();  // never closed: everything to the end
  }
  const size_t blank = text.find_first_of(kValueEnds, from);
  return blank == npos ? text.size() : blank;
}

UrlUserInfo Info(const std::string& text, size_t begin, size_t at) {
  const size_t colon = text.find(':', begin);
  return UrlUserInfo{begin, at, colon < at ? colon : npos};
}

bool IsValueEnd(char c) { return c == ' ' || c == '\r' || c == '\n'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Where the address of the first URL that starts in text[from, to) begins;
// npos when none starts there.
size_t FirstUrlAddress(const std::string& text, size_t from, size_t to) {
  size_t schemeStart = 0, begin = 0;
  for (size_t k = from; k < to; ++k)
    if (UrlStartsAt(text, k, schemeStart, begin)) return begin;
  return npos;
}

// Whether a URL starts anywhere in text[from, to).
bool HoldsUrlStart(const std::string& text, size_t from, size_t to) { return FirstUrlAddress(text, from, to) != npos; }

// The quote that opens the value of a line's word that starts at `from`
// (first, or right after an option's "="); npos when none does.
size_t OpeningQuote(const std::string& text, size_t from) {
  size_t end = text.find_first_of(kValueEnds, from);
  if (end == npos) end = text.size();
  const size_t quote = text.find_first_of("\"'", from);
  if (quote >= end || (quote != from && text[quote - 1] != '=')) return npos;
  return quote;
}

// Where the value of a line's word that starts at `from` ends: at the next
// blank or line break, and when a quote opens the value (first, or right
// after an option's "="), not before that quote closes.
size_t WordEnd(const std::string& text, size_t from) {
  size_t end = text.find_first_of(kValueEnds, from);
  if (end == npos) end = text.size();
  const size_t quote = OpeningQuote(text, from);
  if (quote == npos) return end;
  const size_t closing = text.find(text[quote], quote + 1);
  if (closing == npos) return text.size();  // never closed: everything to the end
  end = text.find_first_of(kValueEnds, closing);
  return end == npos ? text.size() : end;
}

// The user information of text[from, to), a value that holds no URL start,
// written into `info`: a share or an address given without "://"
// ("//u:pw@srv/share", "u:pw@srv:/export", "smb:u:pw@srv/share") holds a
// user and a password where a ":" comes before its last "@".  It begins at
// the value (past an option's "name=", an opening quote and any "/" or
// "\"), so that the first ":" of the value starts what is masked: whether
// a scheme, a user or a password stands before that ":", no piece of the
// password comes before it.  A local path (one "/", then a name) holds none.
bool PlainUserInfo(const std::string& text, size_t from, size_t to, UrlUserInfo& info) {
  if (to <= from) return false;
  const size_t at = text.rfind('@', to - 1);
  if (at == npos || at < from) return false;
  const size_t colon = text.find(':', from);
  if (colon >= at) return false;
  size_t begin = from;
  const size_t equals = text.rfind('=', colon);
  if (equals != npos && equals >= from) begin = equals + 1;
  if (begin < colon && IsQuote(text[begin])) ++begin;
  if (text[begin] == '/' && text[begin + 1] != '/' && text[begin + 1] != '\\') return false;
  // HOST:/PATH whose path holds no ":" ("srv:/home/john@corp"): the "@" is
  // the path's; a password that begins with "/" is written %2F.
  if (colon > begin && text.compare(colon, 2, ":/") == 0 && text.find_first_of("/\\", begin) > colon &&
      text.find(':', colon + 1) >= to)
    return false;
  while (begin < colon && (text[begin] == '/' || text[begin] == '\\')) ++begin;
  info = UrlUserInfo{begin, at, colon};
  return true;
}

// Whether the word of a line that starts at `from` is an option with a
// value ("--host=...").
bool IsOptionWord(const std::string& text, size_t from) {
  if (text[from] != '-') return false;
  const size_t equals = text.find('=', from);
  return equals != npos && equals < text.find_first_of(kValueEnds, from);
}

// Whether the word text[from, to) is an option's name without "=" ("--host",
// "-o"), whose value the next word is.
bool IsOptionName(const std::string& text, size_t from, size_t to) {
  if (text[from] != '-') return false;
  const size_t name = text.find_first_not_of('-', from);
  return name < to && std::isalpha(static_cast<unsigned char>(text[name])) && text.find('=', from) >= to;
}

// Where a password would begin in the value text[from, to) of a line: the
// first ":" of a URL's address, or of a value without a URL start; npos when
// there is none.
size_t PasswordStart(const std::string& text, size_t from, size_t to) {
  const size_t address = FirstUrlAddress(text, from, to);
  const size_t colon = text.find(':', address != npos ? address : from);
  return colon < to ? colon : npos;
}

// Where the run of words that follows a word ending at `end` ends, when an
// "@" stands in it: the end of the last word that holds one, before a line
// break or a word that holds a URL start; npos when none does.
size_t RunEnd(const std::string& text, size_t end) {
  size_t runEnd = npos;
  size_t i = end;
  while (i < text.size() && text[i] == ' ') {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || IsValueEnd(text[i])) break;
    const size_t wordEnd = WordEnd(text, i);
    if (HoldsUrlStart(text, i, wordEnd)) break;
    if (text.find('@', i) < wordEnd) runEnd = wordEnd;
    i = wordEnd;
  }
  return runEnd;
}

// The user information of an open value text[from, end) of a line read on
// to `runEnd` (RunEnd): found only where its password begins in that value,
// which a blank, a quote or an option-like word cut.
bool CutUserInfo(const std::string& text, size_t from, size_t end, size_t runEnd, UrlUserInfo& info) {
  const size_t address = FirstUrlAddress(text, from, end);
  if (address != npos) {
    const size_t at = text.rfind('@', runEnd - 1);
    if (at == npos || at < address) return false;
    info = Info(text, address, at);
  } else if (!PlainUserInfo(text, from, runEnd, info)) {
    return false;
  }
  return info.colon != npos && info.colon < end;
}

}  // namespace

std::vector<UrlUserInfo> FindUrlUserInfo(const std::string& text, UrlExtent extent) {
  std::vector<UrlUserInfo> found;
  // User information ends at an "@": a text without one (nearly every line
  // a handler reads) costs one scan.
  if (text.find('@') == npos) return found;
  if (extent == UrlExtent::kAddress && !BeginsWithUrl(text)) {
    const size_t at = text.rfind('@');
    if (at != npos) found.push_back(Info(text, 0, at));
    return found;
  }
  UrlUserInfo plain{npos, npos, npos};
  if (extent == UrlExtent::kValue && !HoldsUrlStart(text, 0, text.size())) {
    if (PlainUserInfo(text, 0, text.size(), plain)) found.push_back(plain);
    return found;
  }
  size_t i = 0;
  size_t lastWord = npos, lastWordEnd = npos;  // the line's word before this one
  while (i < text.size()) {
    // A word of a line without a URL: user information by the plain rule.
    if (extent == UrlExtent::kLine && !IsValueEnd(text[i]) && (i == 0 || IsValueEnd(text[i - 1]))) {
      const size_t end = WordEnd(text, i);
      const bool afterName = lastWord != npos && lastWordEnd < i &&
                             text.find_first_not_of(' ', lastWordEnd) == i &&
                             IsOptionName(text, lastWord, lastWordEnd);
      lastWord = i;
      lastWordEnd = end;
      // An option's or a quoted value whose password begins but whose "@"
      // is not in it: a blank, a quote or an option-like word cut it, and
      // its user information runs on. A quoted value that closes after a
      // "/" of that password is a URL or path shown in a sentence
      // ("the URL \"http://h:1/x/\" cannot be read").
      const size_t colon = PasswordStart(text, i, end);
      const bool quoted = OpeningQuote(text, i) != npos;
      const bool open = (IsOptionWord(text, i) || quoted || afterName) && text.find('@', i) >= end &&
                        colon < end && (!quoted || text.find('/', colon) >= end);
      const size_t runEnd = open ? RunEnd(text, end) : npos;
      if (runEnd != npos && CutUserInfo(text, i, end, runEnd, plain)) {
        found.push_back(plain);
        i = runEnd;
        lastWordEnd = runEnd;
        continue;
      }
      if (!HoldsUrlStart(text, i, end)) {
        if (PlainUserInfo(text, i, end, plain)) found.push_back(plain);
        i = end;
        continue;
      }
      // A URL in a value a quote opens ("x \"--host=smb://u:pa ss@srv/x\""):
      // its user information reaches the value's last "@".
      if (quoted) {
        const size_t address = FirstUrlAddress(text, i, end);
        const size_t at = text.rfind('@', end - 1);
        if (at != npos && at >= address) {
          found.push_back(Info(text, address, at));
          i = end;
          continue;
        }
      }
    }
    size_t schemeStart = 0, begin = 0;
    if (!UrlStartsAt(text, i, schemeStart, begin)) {
      ++i;
      continue;
    }
    const size_t end = ValueEnd(text, schemeStart, begin, extent);
    const size_t at = end > begin ? text.rfind('@', end - 1) : npos;
    if (at == npos || at < begin) {
      i = begin;
      continue;
    }
    found.push_back(Info(text, begin, at));
    i = at + 1;
  }
  return found;
}

bool HasPlainUrlUserInfo(const std::string& value) {
  const std::vector<UrlUserInfo> found = FindUrlUserInfo(value, UrlExtent::kValue);
  if (found.empty()) return false;
  const UrlUserInfo& info = found.front();
  return value.find('@', info.begin) == info.at && info.at < value.find_first_of("/?#", info.begin);
}

std::string WithoutUrlUserInfo(const std::string& text, UrlExtent extent) {
  const std::vector<UrlUserInfo> found = FindUrlUserInfo(text, extent);
  if (found.empty()) return text;
  std::string out;
  size_t copied = 0;
  for (const UrlUserInfo& info : found) {
    out.append(text, copied, info.begin - copied);
    copied = info.at + 1;
  }
  return out.append(text, copied, npos);
}

std::string WithUrlPasswordsMasked(const std::string& text, UrlExtent extent, const std::string& mask) {
  const std::vector<UrlUserInfo> found = FindUrlUserInfo(text, extent);
  if (found.empty()) return text;
  std::string out;
  size_t copied = 0;
  for (const UrlUserInfo& info : found) {
    if (info.colon == npos || info.at - info.colon < 2) continue;
    out.append(text, copied, info.colon + 1 - copied);
    out += mask;
    copied = info.at;
  }
  return out.append(text, copied, npos);
}

}  // namespace KUtilities
