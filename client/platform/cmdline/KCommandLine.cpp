// Command-line scanner and secret masking.
#include "platform/cmdline/KCommandLine.h"

#include <algorithm>

#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KWebUrl.h"

namespace KUtilities {

namespace {

const char kEscape = '`';
const std::string::size_type npos = std::string::npos;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A bare value whose first character is text[start]; that character is taken
// as it stands, after it "`" makes the next character literal.  The value ends
// at the first unescaped blank or at the end of the text and loses its
// trailing blanks.  Returns the index just past the value.
std::string::size_type ReadBareValue(const std::string& text, std::string::size_type start,
                                     std::string& value) {
  value.assign(1, text[start]);
  std::string::size_type i = start + 1;
  const std::string::size_type n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == kEscape) {
      if (i + 1 < n) value += text[i + 1];
      i = std::min(i + 2, n);
      continue;
    }
    if (c == ' ') break;
    value += c;
    ++i;
  }
  TrimRight(value);
  return i;
}

// A double-quoted value whose opening quote lies just before text[start].
// "`" followed by a double quote gives the quote; followed by anything else
// both characters are kept.  Returns the index just past the closing quote,
// or npos when the text ends before it.
std::string::size_type ReadQuotedValue(const std::string& text, std::string::size_type start,
                                       std::string& value) {
  value.clear();
  std::string::size_type i = start;
  const std::string::size_type n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == kEscape) {
      if (i + 1 >= n) return npos;
      if (text[i + 1] != '"') value += kEscape;
      value += text[i + 1];
      i += 2;
      continue;
    }
    if (c == '"') return i + 1;
    value += c;
    ++i;
  }
  return npos;
}

// The whole value of every "-NAME" / "--NAME" becomes "XXX".
void MaskOptionValues(std::string& text, const std::string& name) {
  const std::string needle = "-" + name;
  std::string::size_type pos = 0;
  std::string value;
  while ((pos = text.find(needle, pos)) != npos) {
    std::string::size_type j = pos + needle.size();
    // Only the whole name: "-trustpassword" is another option.
    if (j < text.size() && text[j] != ' ' && text[j] != '=' && text[j] != '"' && text[j] != '\'') {
      pos = j;
      continue;
    }
    while (j < text.size() && text[j] == ' ') ++j;
    if (j < text.size() && text[j] == '=') {
      ++j;
      while (j < text.size() && text[j] == ' ') ++j;
    }
    if (j >= text.size()) return;
    std::string::size_type end;
    if (text[j] == '"') {
      end = ReadQuotedValue(text, j + 1, value);
      if (end == npos) end = text.size();  // unterminated: everything to the end
    } else if (text[j] == '\'') {
      // A shell's single quotes hold the value whole, blanks included.
      end = text.find('\'', j + 1);
      end = end == npos ? text.size() : end + 1;
    } else {
      end = ReadBareValue(text, j, value);
    }
    text.replace(j, end - j, "XXX");
    pos = j + 3;
  }
}

}  // namespace

void TrimRight(std::string& text) {
  const std::string::size_type last = text.find_last_not_of(' ');
  text.erase(last == npos ? 0 : last + 1);
}

void ParseCommandLine(const std::string& shortPrefix, const std::string& longPrefix,
                      const std::string& text, bool leadingValue, CommandLinePairs& out,
                      CommandLineReport* report) {
  // States: 0 skipping a word that is no option, 1 between words, 2 a word
  // before its first letter, 3 letters after the short prefix, 4 name after
  // the long prefix, 5 after a name and blanks, 6 after a name and "=".
  // The value states (bare, quoted and their escapes) are ReadBareValue and
  // ReadQuotedValue.
  int state = leadingValue ? 5 : 1;
  bool havePending = false;  // state 5 reached through a name (not the leading value)
  std::string pending;
  std::string value;
  std::string::size_type wordStart = 0;
  std::string::size_type nameStart = 0;
  std::string::size_type i = 0;
  const std::string::size_type n = text.size();
  // Where the text that the scan is dropping (state 0) or reading glued to
  // a closing quote began; npos when it is reading neither.
  std::string::size_type gapStart = npos;

  auto add = [&](const std::string& name, const std::string& pairValue, std::string::size_type begin,
                 std::string::size_type end, bool quoted) {
    out.emplace_back(name, pairValue);
    if (report) report->values.push_back({begin, end, quoted});
  };
  auto endGap = [&](std::string::size_type at) {
    if (gapStart == npos) return;
    if (report) report->gaps.push_back({gapStart, at});
    gapStart = npos;
  };
  auto isPrefixStart = [&](char c) {
    return (!shortPrefix.empty() && c == shortPrefix[0]) || (!longPrefix.empty() && c == longPrefix[0]);
  };
  auto endName = [&](char c) {
    pending = text.substr(nameStart, i - nameStart);
    havePending = true;
    state = c == ' ' ? 5 : 6;
  };
  // Reads the value starting at text[i] (states 5 and 6); false when a quoted
  // value runs to the end of the text, which yields nothing.
  auto readValue = [&]() {
    const std::string::size_type begin = i;
    const bool quoted = text[i] == '"';
    if (quoted) {
      const std::string::size_type end = ReadQuotedValue(text, i + 1, value);
      if (end == npos) return false;
      i = end;
      // Text right after the closing quote is read as another word.
      if (i < n && text[i] != ' ' && gapStart == npos) gapStart = i;
    } else {
      i = ReadBareValue(text, i, value);
    }
    add(pending, value, begin, i, quoted);
    state = 1;
    return true;
  };

  while (i < n) {
    const char c = text[i];
    switch (state) {
      case 0:
        if (c == ' ') {
          endGap(i);
          state = 1;
        }
        ++i;
        break;
      case 1:
        if (c == ' ') {
          endGap(i);
        } else {
          wordStart = i;
          state = 2;
        }
        ++i;
        break;
      case 2:
        if (c == ' ') {
          if (gapStart == npos) gapStart = wordStart;
          endGap(i);
          state = 1;
        } else if (IsLetter(c)) {
          const std::string prefix = text.substr(wordStart, i - wordStart);
          nameStart = i;
          state = prefix == shortPrefix ? 3 : prefix == longPrefix ? 4 : 0;
          if (state == 0 && gapStart == npos) gapStart = wordStart;
        }
        ++i;
        break;
      case 3:
        if (IsLetter(c)) {
          add(text.substr(nameStart, i - nameStart), std::string(), i, i, false);
          nameStart = i;
        } else if (c == ' ' || c == '=') {
          endName(c);
        } else {
          // The rest of the word is dropped, and its pending letter with it.
          if (gapStart == npos) gapStart = wordStart;
          state = 0;
        }
        ++i;
        break;
      case 4:
        if (c == ' ' || c == '=') endName(c);
        ++i;
        break;
      case 5:
        if (c == ' ') {
          endGap(i);
          ++i;
        } else if (c != '"' && isPrefixStart(c)) {
          add(pending, std::string(), i, i, false);
          wordStart = i;
          state = 2;
          ++i;
        } else if (!readValue()) {
          if (gapStart == npos) gapStart = wordStart;
          endGap(n);
          return;
        }
        break;
      case 6:
        if (c == ' ') {
          add(pending, std::string(), i, i, false);
          endGap(i);
          state = 1;
          ++i;
        } else if (!readValue()) {
          if (gapStart == npos) gapStart = wordStart;
          endGap(n);
          return;
        }
        break;
    }
  }

  switch (state) {
    case 2:
    case 6:
      // A word without a letter, or a name whose "=" ends the text.
      if (gapStart == npos) gapStart = wordStart;
      break;
    case 3:
    case 4:
      add(text.substr(nameStart), std::string(), n, n, false);
      break;
    case 5:
      // A leading-value scan over an empty or all-blank text has no program.
      if (havePending) add(pending, std::string(), n, n, false);
      break;
    default:
      break;
  }
  endGap(n);
}

ValueCut CutOfValue(const std::string& text, const CommandLineSpan& value, const std::vector<CommandLineSpan>& gaps,
                    CommandLineSpan* wider) {
  CommandLineSpan whole = value;
  bool cut = false;
  std::string::size_type next = value.end;
  while (next < text.size() && text[next] == ' ') ++next;
  for (const CommandLineSpan& gap : gaps) {
    if (gap.begin < value.end || gap.begin > next) continue;
    cut = true;
    whole.end = std::max(whole.end, gap.end);
  }
  for (const UrlUserInfo& info : FindUrlUserInfo(text, UrlExtent::kLine)) {
    // A user name alone is no password, and one inside the value is whole.
    if (info.colon == npos || info.at < value.begin || info.begin >= value.end) continue;
    if (info.begin >= value.begin && info.at < value.end) continue;
    cut = true;
    whole.begin = std::min(whole.begin, info.begin);
    const std::string::size_type wordEnd = text.find_first_of(" \r\n", info.at);
    whole.end = std::max(whole.end, wordEnd == npos ? text.size() : wordEnd);
  }
  if (wider) *wider = whole;
  if (!cut) return ValueCut::kWhole;
  return text.find('"', whole.begin) < whole.end ? ValueCut::kQuote : ValueCut::kBlank;
}

const std::vector<std::string>& SecretCommandOptions() {
  static const std::vector<std::string> names = {
      // The engine's encrypted URL passwords and the VMware helper's secrets.
      "slave_password", "master_password", "vsphereupass", "trustpass",
      // The command-line client's registration and VMware credentials.
      "thpassword", "thsystemkey", "register", "vmpassword", "vmcertspassword"};
  return names;
}

void SuppressPasswordInCommand(std::string& text) {
  // Nearly every line a handler masks holds no user information: it is not
  // copied.
  if (!FindUrlUserInfo(text, UrlExtent::kLine).empty()) text = WithUrlPasswordsMasked(text, UrlExtent::kLine, "XXX");
  for (const std::string& name : SecretCommandOptions()) MaskOptionValues(text, name);
}

void SuppressPasswordsInArguments(std::vector<std::string>& arguments) {
  const std::vector<std::string>& secrets = SecretCommandOptions();
  bool secretValue = false;  // the argument before was a secret option without "="
  for (std::string& argument : arguments) {
    if (secretValue) {
      argument = "XXX";
      secretValue = false;
      continue;
    }
    argument = WebUrlMasked(argument, "XXX");
    const size_t dashes = argument.compare(0, 2, "--") == 0 ? 2 : argument.compare(0, 1, "-") == 0 ? 1 : 0;
    if (dashes == 0) continue;
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(dashes, equals == npos ? npos : equals - dashes);
    if (std::find(secrets.begin(), secrets.end(), name) == secrets.end()) continue;
    if (equals == npos)
      secretValue = true;
    else if (equals + 1 < argument.size())
      argument.replace(equals + 1, npos, "XXX");
  }
}

}  // namespace KUtilities
