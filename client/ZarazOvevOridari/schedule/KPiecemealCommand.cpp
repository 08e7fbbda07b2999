#include "ZarazOvevOridari/schedule/KPiecemealCommand.h"

#include "platform/cmdline/KCommandLine.h"

namespace {

const char* const kDefaultShortPrefix = "-";
const char* const kDefaultLongPrefix = "--";
// The configuration key whose value is free command-line text.
const char* const kFreeArgumentsKey = "zadazav_args";

void TrimBlanks(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  const size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
}

template <typename List>
void RenderList(const KPiecemealCommand& line, const KPiecemealCommand::Pieces& pieces, bool joined,
                List& out) {
  out.clear();
  bool first = true;
  std::string text;
  for (const auto& piece : pieces) {
    if (joined) {
      // The program is not an argument of itself.
      if (first) {
        first = false;
        continue;
      }
      line.PieceString(piece, false, text);
      if (!text.empty()) out.push_back(text);
      continue;
    }
    if (!piece.name.empty()) {
      KPiecemealCommand::Piece bare(piece.name, "", false);
      line.PieceString(bare, false, text);
      out.push_back(text);
    }
    if (!piece.value.empty()) out.push_back(piece.value);
  }
}

}  // namespace

void KPiecemealCommand::SetPrefixes(const std::string& shortPrefix, const std::string& longPrefix) {
  mShortPrefix = shortPrefix;
  mLongPrefix = longPrefix;
}

void KPiecemealCommand::SetPrefixes(const KPiecemealCommand& other) {
  if (other.mShortPrefix.empty() || other.mLongPrefix.empty()) return;
  mShortPrefix = other.mShortPrefix;
  mLongPrefix = other.mLongPrefix;
}

void KPiecemealCommand::Append(const std::string& name, const std::string& value, bool quote) {
  mPieces.emplace_back(name, value, quote);
}

void KPiecemealCommand::Append(const KPiecemealCommand& other) {
  // Copy first: appending a line to itself must not run forever.
  Pieces copy = other.mPieces;
  mPieces.splice(mPieces.end(), copy);
}

void KPiecemealCommand::AppendOrAlter(const std::string& name, const std::string& value, bool quote) {
  for (auto& piece : mPieces) {
    if (piece.name == name) {
      piece.value = value;
      return;
    }
  }
  Append(name, value, quote);
}

bool KPiecemealCommand::Replace(const std::string& name, size_t n, const std::string& value, bool quote) {
  for (auto& piece : mPieces) {
    if (piece.name != name) continue;
    if (n == 0) {
      piece.value = value;
      piece.quote = quote;
      return true;
    }
    --n;
  }
  return false;
}

void KPiecemealCommand::Omit(const std::string& name, bool all) {
  for (auto it = mPieces.begin(); it != mPieces.end();) {
    if (it->name != name) {
      ++it;
      continue;
    }
    it = mPieces.erase(it);
    if (!all) return;
  }
}

void KPiecemealCommand::AppendBatch(const std::string& text) {
  KUtilities::CommandLinePairs pairs;
  KUtilities::ParseCommandLine(mShortPrefix, mLongPrefix, text, false, pairs);
  for (const auto& pair : pairs) Append(pair.first, pair.second, !pair.second.empty());
}

void KPiecemealCommand::AppendBatch(const std::map<std::string, std::string>& settings) {
  for (const auto& setting : settings) {
    if (RecogniseFlag(setting.first, kFreeArgumentsKey)) {
      AppendBatch(setting.second);
      continue;
    }
    std::string value = setting.second;
    TrimBlanks(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      Append(setting.first, value.substr(1, value.size() - 2), true);
    else
      Append(setting.first, value, false);
  }
}

void KPiecemealCommand::AppendSimpleBatch(const std::string& text) {
  char lead = '-';
  if (!mLongPrefix.empty())
    lead = mLongPrefix[0];
  else if (!mShortPrefix.empty())
    lead = mShortPrefix[0];

  size_t position = 0;
  while (true) {
    const size_t start = text.find(lead, position);
    if (start == std::string::npos) return;
    const size_t blank = text.find(' ', start);
    const size_t equals = text.find('=', start);
    const size_t end = blank == std::string::npos ? text.size() : blank;
    if (equals == std::string::npos || equals >= end)
      AppendOrAlter(text.substr(start, end - start), "", false);
    else
      AppendOrAlter(text.substr(start, equals - start), text.substr(equals + 1, end - equals - 1), false);
    if (blank == std::string::npos) return;
    position = blank;
  }
}

void KPiecemealCommand::ValueOfParameter(const std::string& name, std::string& value) const {
  value.clear();
  for (const auto& piece : mPieces) {
    if (piece.name == name) {
      value = piece.value;
      return;
    }
  }
}

void KPiecemealCommand::ValueOfParameter(const std::string& name, std::list<std::string>& values) const {
  values.clear();
  for (const auto& piece : mPieces)
    if (piece.name == name) values.push_back(piece.value);
}

bool KPiecemealCommand::RecogniseFlag(const std::string& name, const std::string& flag) const {
  const size_t at = name.rfind(flag);
  if (at == std::string::npos) return false;
  if (at == 0) return true;
  const std::string longPrefix = mLongPrefix.empty() ? kDefaultLongPrefix : mLongPrefix;
  return name.compare(0, at, longPrefix) == 0 && at == longPrefix.size();
}

void KPiecemealCommand::RenderName(const std::string& name, std::string& out, bool& isLong) const {
  out.clear();
  isLong = false;
  if (name.empty()) return;
  if (name[0] == '-') {
    const size_t firstLetter = name.find_first_not_of('-');
    isLong = firstLetter != std::string::npos && name.size() - firstLetter >= 2;
    out = name;
    return;
  }
  isLong = name.size() >= 2;
  if (isLong)
    out = mLongPrefix.empty() ? kDefaultLongPrefix : mLongPrefix;
  else
    out = mShortPrefix.empty() ? kDefaultShortPrefix : mShortPrefix;
  out += name;
}

void KPiecemealCommand::PieceString(const Piece& piece, bool quote, std::string& out) const {
  bool isLong = false;
  RenderName(piece.name, out, isLong);
  const std::string& value = piece.value;
  if (value.empty()) return;
  if (!piece.name.empty()) out += isLong ? '=' : ' ';

  const bool enclosed = value.size() > 2 && value.front() == '"' && value.back() == '"';
  if (!quote || !piece.quote || enclosed) {
    out += value;
    return;
  }
  out += '"';
  out += value;
  const size_t lastOther = value.find_last_not_of('\\');
  const size_t trailing = lastOther == std::string::npos ? value.size() : value.size() - lastOther - 1;
  if (trailing % 2 == 1) out += '\\';
  out += '"';
}

void KPiecemealCommand::AsString(std::string& out) const {
  out.clear();
  std::string text;
  for (const auto& piece : mPieces) {
    PieceString(piece, true, text);
    if (text.empty()) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
}

void KPiecemealCommand::AsList(std::list<std::string>& out, bool joined) const {
  RenderList(*this, mPieces, joined, out);
}

void KPiecemealCommand::AsList(std::vector<std::string>& out, bool joined) const {
  RenderList(*this, mPieces, joined, out);
}
