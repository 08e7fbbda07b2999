#include "KCommandFramework/yaml/KYamlNode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

std::string WithPosition(const std::string& message, int line, int column) {
  if (line <= 0) return message;
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}


// Integer text: optional sign, then decimal digits, or 0x / 0o with digits.
bool ParseInteger(const std::string& text, bool& negative, unsigned long long& magnitude) {
  size_t i = 0;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (text.size() - i > 2 && text[i] == '0' && text[i + 1] == 'o') {
    base = 8;
    i += 2;
  }
  if (i >= text.size()) return false;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    if (digit >= base) return false;
    if (value > (ULLONG_MAX - digit) / base) return false;
    value = value * base + digit;
  }
  magnitude = value;
  return true;
}

template <typename T>
bool ReadSigned(const KYamlNode& node, T& out) {
  if (!node.IsScalar()) return false;
  bool negative;
  unsigned long long magnitude;
  if (!ParseInteger(node.Scalar(), negative, magnitude)) return false;
  using U = unsigned long long;
  const U maxPositive = static_cast<U>(std::numeric_limits<T>::max());
  if (negative) {
    if (magnitude > maxPositive + 1) return false;
    out = magnitude == maxPositive + 1 ? std::numeric_limits<T>::min()
                                       : static_cast<T>(-static_cast<long long>(magnitude));
  } else {
    if (magnitude > maxPositive) return false;
    out = static_cast<T>(magnitude);
  }
  return true;
}

template <typename T>
bool ReadUnsigned(const KYamlNode& node, T& out) {
  if (!node.IsScalar()) return false;
  bool negative;
  unsigned long long magnitude;
  if (!ParseInteger(node.Scalar(), negative, magnitude)) return false;
  if (negative && magnitude != 0) return false;
  if (magnitude > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(magnitude);
  return true;
}

}  // namespace

KYamlException::KYamlException(const std::string& message, int line, int column)
    : std::runtime_error(WithPosition(message, line, column)),
      mProblem(message),
      mLine(line),
      mColumn(column) {}

KYamlNode KYamlNode::MakeScalar(std::string text, Style style, std::string tag) {
  KYamlNode node;
  node.mType = Type::Scalar;
  node.mText = std::move(text);
  node.mStyle = style;
  node.mTag = std::move(tag);
  return node;
}

KYamlNode KYamlNode::MakeSequence() {
  KYamlNode node;
  node.mType = Type::Sequence;
  return node;
}

KYamlNode KYamlNode::MakeMap() {
  KYamlNode node;
  node.mType = Type::Map;
  return node;
}

const std::string& KYamlNode::Scalar() const {
  static const std::string empty;
  return mType == Type::Scalar ? mText : empty;
}

bool KYamlNode::IsNull() const {
  if (mType != Type::Scalar) return false;
  if (mTag == "tag:yaml.org,2002:null") return true;
  if (mStyle != Style::Plain || !mTag.empty()) return false;
  return mText.empty() || mText == "~" || mText == "null" || mText == "Null" || mText == "NULL";
}

bool KYamlNode::Read(std::string& out) const {
  if (!IsScalar()) return false;
  out = mText;
  return true;
}

bool KYamlNode::Read(bool& out) const {
  if (!IsScalar()) return false;
  static const char* const kTrue[] = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                      "on",   "On",   "ON",   "y",   "Y"};
  static const char* const kFalse[] = {"false", "False", "FALSE", "no", "No", "NO",
                                       "off",   "Off",   "OFF",   "n",  "N"};
  for (const char* t : kTrue)
    if (mText == t) return out = true, true;
  for (const char* f : kFalse)
    if (mText == f) return out = false, true;
  return false;
}

bool KYamlNode::Read(int32_t& out) const { return ReadSigned(*this, out); }
bool KYamlNode::Read(int64_t& out) const { return ReadSigned(*this, out); }
bool KYamlNode::Read(uint32_t& out) const { return ReadUnsigned(*this, out); }
bool KYamlNode::Read(uint64_t& out) const { return ReadUnsigned(*this, out); }

bool KYamlNode::Read(double& out) const {
  if (!IsScalar() || mText.empty()) return false;
  if (mText == ".inf" || mText == ".Inf" || mText == ".INF" || mText == "+.inf") {
    out = HUGE_VAL;
    return true;
  }
  if (mText == "-.inf" || mText == "-.Inf" || mText == "-.INF") {
    out = -HUGE_VAL;
    return true;
  }
  if (mText == ".nan" || mText == ".NaN" || mText == ".NAN") {
    out = NAN;
    return true;
  }
  const char* begin = mText.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end != begin + mText.size() || errno == ERANGE) return false;
  // strtod also takes "inf", "nan" and hex floats, which YAML doesn't.
  for (char c : mText)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return false;
  out = value;
  return true;
}

std::string KYamlNode::ScalarOr(const std::string& fallback) const {
  return IsScalar() ? mText : fallback;
}

size_t KYamlNode::size() const {
  if (mType == Type::Sequence) return mElements.size();
  if (mType == Type::Map) return mSorted.size();
  return 0;
}

const std::vector<KYamlNode>& KYamlNode::Elements() const { return mElements; }

const KYamlNode& KYamlNode::operator[](size_t index) const {
  if (mType != Type::Sequence)
    throw KYamlException("not a sequence", mMark.line, mMark.column);
  if (index >= mElements.size())
    throw KYamlException("sequence index " + std::to_string(index) + " out of range",
                         mMark.line, mMark.column);
  return mElements[index];
}

const std::string& KYamlNode::KeyText(size_t entryIndex) const {
  return mEntries[entryIndex].first.mText;
}

const KYamlNode* KYamlNode::Find(const std::string& key) const {
  if (mType != Type::Map) return nullptr;
  auto it = std::lower_bound(mSorted.begin(), mSorted.end(), key,
                             [this](uint32_t index, const std::string& k) {
                               return KeyText(index) < k;
                             });
  if (it == mSorted.end() || KeyText(*it) != key) return nullptr;
  return &mEntries[*it].second;
}

const KYamlNode& KYamlNode::operator[](const std::string& key) const {
  const KYamlNode* found = Find(key);
  if (!found) {
    if (mType != Type::Map) throw KYamlException("not a map", mMark.line, mMark.column);
    throw KYamlException("key not found: " + key, mMark.line, mMark.column);
  }
  return *found;
}

const std::vector<KYamlNode::Entry>& KYamlNode::EntriesInOrder() const { return mEntries; }

void KYamlNode::Append(KYamlNode element) {
  if (mType == Type::Undefined) mType = Type::Sequence;
  mElements.push_back(std::move(element));
}

void KYamlNode::Insert(KYamlNode key, KYamlNode value) {
  if (mType == Type::Undefined) mType = Type::Map;
  const uint32_t index = static_cast<uint32_t>(mEntries.size());
  mEntries.emplace_back(std::move(key), std::move(value));
  // Keys compare by their text (a non-scalar key by its described form).
  if (!mEntries.back().first.IsScalar())
    mEntries.back().first.mText = mEntries.back().first.Describe();
  const std::string& text = KeyText(index);
  auto it = std::lower_bound(mSorted.begin(), mSorted.end(), text,
                             [this](uint32_t i, const std::string& k) { return KeyText(i) < k; });
  if (it != mSorted.end() && KeyText(*it) == text) return;  // the first one wins
  mSorted.insert(it, index);
}

std::string KYamlNode::Describe() const {
  switch (mType) {
    case Type::Undefined:
      return "<undefined>";
    case Type::Scalar: {
      std::string out = mTag.empty() ? std::string() : "!<" + mTag + "> ";
      if (mStyle == Style::Plain) return out + mText;
      return out + "'" + mText + "'";
    }
    case Type::Sequence: {
      std::string out = "[";
      for (size_t i = 0; i < mElements.size(); ++i)
        out += (i ? ", " : "") + mElements[i].Describe();
      return out + "]";
    }
    case Type::Map: {
      std::string out = "{";
      bool first = true;
      for (const Entry& e : Entries()) {
        out += (first ? "" : ", ") + e.first.Describe() + ": " + e.second.Describe();
        first = false;
      }
      return out + "}";
    }
  }
  return std::string();
}
