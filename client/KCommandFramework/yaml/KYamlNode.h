// The project's YAML reading layer. Every YAML reader of the system goes
// through it; writing is done with yaml-cpp's emitter (see KYamlEmit.h).
//
// Documents are parsed with libyaml into KYamlNode trees that keep what the
// system's files rely on:
//  - scalars keep their text, their style (plain or quoted, block) and tag, so
//    `k:` (empty plain), `k: ~` (tilde) and `k: ''` (empty quoted) differ;
//  - maps are read through a sorted view: entries ordered by the bytes of
//    their keys, and of duplicate keys the first one wins. The entries in
//    document order (duplicates included) stay available;
//  - aliases are resolved to copies of the anchored node;
//  - what a text may cost is bounded: nesting deeper than kMaxDepth, and
//    aliases that would grow a document beyond kAliasExpansionFactor nodes
//    per event (plus kAliasExpansionAllowance), are refused like a syntax
//    error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A syntax error (with line and column, both counted from 1), an unreadable
// file, or a lookup that asked for something the document doesn't hold.
class KYamlException : public std::runtime_error {
 public:
  KYamlException(const std::string& message, int line = 0, int column = 0);
  int Line() const { return mLine; }      // 0 when no position applies
  int Column() const { return mColumn; }
  // The message without the position prefix.
  const std::string& Problem() const { return mProblem; }

 private:
  std::string mProblem;
  int mLine;
  int mColumn;
};

class KYamlNode {
 public:
  enum class Type { Undefined, Scalar, Sequence, Map };
  enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };
  struct Mark {
    int line = 0;  // from 1; 0 = unknown
    int column = 0;
  };
  using Entry = std::pair<KYamlNode, KYamlNode>;

  // An undefined node: what a missing key or an empty stream gives.
  KYamlNode() = default;
  static KYamlNode MakeScalar(std::string text, Style style = Style::Plain,
                              std::string tag = std::string());
  static KYamlNode MakeSequence();
  static KYamlNode MakeMap();

  Type GetType() const { return mType; }
  bool IsDefined() const { return mType != Type::Undefined; }
  bool IsScalar() const { return mType == Type::Scalar; }
  bool IsSequence() const { return mType == Type::Sequence; }
  bool IsMap() const { return mType == Type::Map; }
  const Mark& GetMark() const { return mMark; }
  // The explicit tag as written after resolution ("!", "tag:yaml.org,2002:str"…); "" when none.
  const std::string& Tag() const { return mTag; }

  // --- Scalars ---
  // The scalar's text ("" for other types).
  const std::string& Scalar() const;
  Style GetStyle() const { return mStyle; }
  bool IsPlain() const { return mType == Type::Scalar && mStyle == Style::Plain; }
  // `k:` — an untagged plain scalar with no text.
  bool IsEmptyPlain() const { return IsPlain() && mTag.empty() && mText.empty(); }
  // YAML's null: an untagged plain "", "~", "null", "Null" or "NULL", or the
  // tag !!null.
  bool IsNull() const;
  // Conversions of a scalar's text; false (target untouched) when the node is
  // no scalar or the text doesn't convert as a whole. Integers take an
  // optional sign and decimal digits, or 0x/0o prefixes; booleans take
  // true/false, yes/no, on/off, y/n in lower, Capital or UPPER case.
  bool Read(std::string& out) const;
  bool Read(bool& out) const;
  bool Read(int32_t& out) const;
  bool Read(uint32_t& out) const;
  bool Read(int64_t& out) const;
  bool Read(uint64_t& out) const;
  bool Read(double& out) const;
  // The text of a scalar, else `fallback`.
  std::string ScalarOr(const std::string& fallback) const;

  // --- Sequences and maps ---
  // Elements of a sequence; entries of the sorted map view (duplicates dropped).
  size_t size() const;

  // Sequence elements in document order.
  const std::vector<KYamlNode>& Elements() const;
  const KYamlNode& operator[](size_t index) const;  // throws when out of range
  const KYamlNode& operator[](int index) const {
    if (index < 0) throw KYamlException("negative sequence index");
    return (*this)[static_cast<size_t>(index)];
  }

  // Map lookup in the first-wins view; keys compare by scalar text. Null when
  // the node is no map or holds no such key.
  const KYamlNode* Find(const std::string& key) const;
  // As Find, but throws KYamlException naming the key when it is missing.
  const KYamlNode& operator[](const std::string& key) const;
  const KYamlNode& operator[](const char* key) const { return (*this)[std::string(key)]; }

  // The sorted, first-wins view of a map: iterate with
  //   for (const KYamlNode::Entry& e : node.Entries()) { e.first … e.second … }
  class EntryRange;
  EntryRange Entries() const;
  // Every entry in document order, duplicate keys included.
  const std::vector<Entry>& EntriesInOrder() const;

  // Building (used by the reader; handy in tests).
  void Append(KYamlNode element);                 // sequence
  void Insert(KYamlNode key, KYamlNode value);    // map; a later duplicate is kept
                                                  // in document order only
  void SetMark(Mark mark) { mMark = mark; }
  void SetTag(std::string tag) { mTag = std::move(tag); }

  // Compact flow-like text of the node, for messages and tests.
  std::string Describe() const;

 private:
  const std::string& KeyText(size_t entryIndex) const;

  Type mType = Type::Undefined;
  Style mStyle = Style::Plain;
  std::string mText;
  std::string mTag;
  Mark mMark;
  std::vector<KYamlNode> mElements;  // sequence
  std::vector<Entry> mEntries;       // map, document order
  std::vector<uint32_t> mSorted;     // map: indexes into mEntries, sorted, first wins
};

class KYamlNode::EntryRange {
 public:
  class iterator {
   public:
    using value_type = Entry;
    using reference = const Entry&;
    using pointer = const Entry*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    iterator(const KYamlNode* node, size_t pos) : mNode(node), mPos(pos) {}
    reference operator*() const { return mNode->mEntries[mNode->mSorted[mPos]]; }
    pointer operator->() const { return &**this; }
    iterator& operator++() { ++mPos; return *this; }
    iterator operator++(int) { iterator old = *this; ++mPos; return old; }
    bool operator==(const iterator& o) const { return mPos == o.mPos && mNode == o.mNode; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    const KYamlNode* mNode;
    size_t mPos;
  };
  explicit EntryRange(const KYamlNode* node) : mNode(node) {}
  iterator begin() const { return iterator(mNode, 0); }
  iterator end() const { return iterator(mNode, mNode->mSorted.size()); }
  size_t size() const { return mNode->mSorted.size(); }
  bool empty() const { return mNode->mSorted.empty(); }

 private:
  const KYamlNode* mNode;
};

inline KYamlNode::EntryRange KYamlNode::Entries() const { return EntryRange(this); }

// Loading. Both throw KYamlException on a syntax error ("… at line L, column
// C"), on a document beyond the limits below, or, for files, when the file
// can't be read.
namespace KYamlReader {
// Collections may nest this deep (aliases included); deeper is refused.
constexpr int kMaxDepth = 256;
// A document may hold at most this many nodes per event read, plus the
// allowance, once its aliases are expanded.
constexpr size_t kAliasExpansionFactor = 16;
constexpr size_t kAliasExpansionAllowance = 10000;
// A YAML file (group, node file, dictionary) may hold at most this many
// bytes; a larger one is refused as unreadable before it is read.
constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;

// The first document of the text; an undefined node for an empty stream.
KYamlNode LoadString(const std::string& text);
KYamlNode LoadFile(const std::string& path);
// Every document of the stream.
std::vector<KYamlNode> LoadAllString(const std::string& text);
std::vector<KYamlNode> LoadAllFile(const std::string& path);
}  // namespace KYamlReader
