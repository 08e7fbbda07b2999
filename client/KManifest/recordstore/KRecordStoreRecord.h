// Records of the record store: values with their escaping and base64 form,
// the ordered key/value map, one record with its line encoding and parser
// (CRC-32 per line), and the primary-key order handle every store is built on.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ios>
#include <type_traits>
#include <utility>
#include <vector>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/KStatus.h"

namespace KRecordStore {

class FileDigest;

// Reserved keys and fixed texts of the store. Inline, so that they are
// initialised before any static object of a file that includes this header.
inline const std::string _primaryKey;
inline const std::string _recordCRCKey("_internal_record_crc");
inline const std::string _crcZeroes(8, '0');
inline const std::string _internalReservedPrefix("_internal");
inline const std::string _internalTypeKey("_internal_type");
inline const std::string _internalTypeHeader("header");
inline const std::string _headerPrimaryKey("header");
inline const std::string _internalTypeTrailer("trailer");
inline const std::string _trailerPrimaryKey("trailer");
inline const std::string _headerVersionKey("_internal_version");
inline const std::string _currentVersion("1");
inline const std::string _fileSha1HashKey("_internal_file_sha1_hash");
inline const std::string _sha1HashZeroes(40, '0');

const std::string& _GetCurrentVersionString();

// Separators of the line grammar.
inline bool _isFieldSeparator(char c) { return c == ','; }
inline bool _isValueSeparator(char c) { return c == '='; }
inline bool _isRecordSeparator(char c) { return c == '\r' || c == '\n'; }
inline bool _isSeparator(char c) {
  return _isFieldSeparator(c) || _isValueSeparator(c) || _isRecordSeparator(c);
}

// *out = data[0, length): the same as assign, cheaper for the short texts
// that a reader puts again and again into strings of about their size.
inline void _AssignBytes(std::string* out, const char* data, size_t length) {
  if (length <= out->size()) {
    out->resize(length);
    if (length) std::memcpy(&(*out)[0], data, length);
  } else {
    out->assign(data, length);
  }
}

// True when the key is one of the store's own (begins with "_internal").
bool _IsInternalKey(const std::string& key);

// One field value. Immutable after construction apart from its decode cache,
// which is filled once under the value's own mutex.
class Value {
 public:
  enum Kind : int32_t {
    KIND_ENCODED = 0,  // text as it stood in a line, unescaped on first use
    KIND_BINARY = 1,   // base64 of bytes
    KIND_TEXT = 2,     // escaped form of a plain text
  };

  // One entry per byte value: its escape text, or empty when the byte is written as it is.
  class EscapeArray {
   public:
    EscapeArray();
    const std::string& operator[](unsigned char c) const { return mEntries[c]; }

   private:
    std::string mEntries[256];
  };
  static inline const EscapeArray _EscapeArray;

  Value(Kind kind, std::string text);
  explicit Value(const std::string& text, std::ios_base::fmtflags flags = std::ios_base::fmtflags());
  template <class T>
  explicit Value(const T& value, std::ios_base::fmtflags flags = std::ios_base::fmtflags());
  Value(Kind kind, const void* bytes, uint64_t length);
  Value(const Value& other);
  Value& operator=(const Value&) = delete;

  Kind GetKind() const { return mKind; }
  const std::string& GetEncoded() const { return mStored; }
  bool operator==(const Value& other) const { return mStored == other.mStored; }
  bool operator!=(const Value& other) const { return !(*this == other); }

  KStatus Get(std::string* out, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) const;
  // The plain text without a copy: the stored text itself when it holds no
  // escape, else the decode cache (filled once). The view lasts as long as
  // the value.
  KStatus GetView(std::string_view* out) const;
  template <class T>
  KStatus Get(T* out, std::ios_base::fmtflags flags = std::ios_base::fmtflags()) const;
  KStatus GetBinary(boost::shared_array<const uint8_t>* bytes, int32_t* length) const;

  static void _Escape(const std::string& in, std::string* out);
  // The escaped form of `in` appended to *out.
  static void _AppendEscaped(std::string_view in, std::string* out);
  static KStatus _Unescape(const std::string& in, std::string* out);
  static std::ios_base::fmtflags _GetMask(std::ios_base::fmtflags flags);

 private:
  friend class Record;
  void Init(std::string text);
  // Turns a value that nothing else holds into the KIND_ENCODED value of
  // data[0, length), keeping its buffers (the reader's records, reused).
  void Reassign(const char* data, size_t length);
  // The same for the KIND_TEXT value of `text` (a writer's records, reused).
  void ReassignText(std::string_view text);

  struct State {
    std::mutex mMutex;
    boost::shared_array<const uint8_t> mBytes;
    int32_t mLength = 0;
    std::string mText;
  };

  Kind mKind;
  std::string mStored;
  mutable State mState;
};

namespace detail {
// Integers that a stream writes and reads as plain decimal digits when no
// format flags are given; those are converted without a stream.
template <class T>
constexpr bool kPlainInteger = std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                               !std::is_same<T, char>::value && !std::is_same<T, signed char>::value &&
                               !std::is_same<T, unsigned char>::value && sizeof(T) >= 2;
template <class T>
constexpr bool IsNegative(T value) {
  if constexpr (std::is_signed<T>::value) return value < 0;
  return false;
}
}  // namespace detail

template <class T>
Value::Value(const T& value, std::ios_base::fmtflags flags) : mKind(KIND_TEXT) {
  if constexpr (detail::kPlainInteger<T>) {
    // Plain decimal, and octal or hexadecimal (lower-case, no prefix) of a
    // number that is not negative, are written as a stream writes them.
    int base = 0;
    if (flags == std::ios_base::fmtflags())
      base = 10;
    else if (flags == std::ios_base::oct && !detail::IsNegative(value))
      base = 8;
    else if (flags == std::ios_base::hex && !detail::IsNegative(value))
      base = 16;
    if (base) {
      char digits[72];
      const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, base);
      Init(std::string(digits, r.ptr));
      return;
    }
  }
  std::ostringstream os;
  os.setf(flags, _GetMask(flags));
  os << value;
  Init(os.str());
}

namespace detail {
// Reads *out from a value's plain text as Value::Get does.
template <class T>
KStatus ReadText(std::string_view text, T* out, std::ios_base::fmtflags flags) {
  KStatus status = KStatus::_Success();
  if constexpr (detail::kPlainInteger<T>) {
    // Digits (after a '-' for signed types) read as the stream would read them:
    // the number they begin with, anything after it not looked at.
    const bool digitFirst = !text.empty() && text[0] >= '0' && text[0] <= '9';
    const bool minusFirst = std::is_signed<T>::value && text.length() > 1 && text[0] == '-' &&
                            text[1] >= '0' && text[1] <= '9';
    int base = 0;
    if (flags == std::ios_base::fmtflags())
      base = 10;
    else if (flags == std::ios_base::oct && !minusFirst)
      base = 8;
    if (base && (digitFirst || minusFirst)) {
      T value;
      const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.length(), value, base);
      if (r.ec != std::errc()) return KStatus(KStatus::kMalformed, "Failed to parse " + std::string(text), EIO);
      *out = value;
      return status;
    }
  }
  std::istringstream in{std::string(text)};
  in.setf(flags, Value::_GetMask(flags));
  in >> *out;
  if (in.fail()) return KStatus(KStatus::kMalformed, "Failed to parse " + std::string(text), EIO);
  return status;
}
}  // namespace detail

template <class T>
KStatus Value::Get(T* out, std::ios_base::fmtflags flags) const {
  std::string_view text;
  KStatus status = GetView(&text);
  if (!status.GetSuccess()) return status;
  return detail::ReadText(text, out, flags);
}

// Key text to shared value, in byte order of the keys (the order of a line's fields).
class KeyValueMap : public std::map<std::string, boost::shared_ptr<Value>> {
 public:
  void SetValue(const std::string& key, const boost::shared_ptr<Value>& value,
                std::ios_base::fmtflags flags = std::ios_base::fmtflags());
  template <class T>
  void SetValue(const std::string& key, const T& value,
                std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    SetValue(key, boost::make_shared<Value>(value, flags), flags);
  }
  bool operator==(const KeyValueMap& other) const;
  bool operator!=(const KeyValueMap& other) const { return !(*this == other); }
};

// One record: a primary key and fields in byte order of their keys.
class Record {
 public:
  enum GetEncodedMode { MODE_NORMAL = 0, MODE_FILE_HASH = 1 };
  enum CRCOutputMode { CRC_OUTPUT_ENABLED = 0, CRC_OUTPUT_DISABLED = 1 };
  enum CRCInputMode { CRC_INPUT_REQUIRED = 0, CRC_INPUT_OPTIONAL = 1, CRC_INPUT_IGNORED = 2 };

  Record();
  explicit Record(const std::string& primaryKey);
  explicit Record(const char* primaryKey) : Record(std::string(primaryKey)) {}
  template <class T>
  explicit Record(const T& primaryKey) : Record(boost::lexical_cast<std::string>(primaryKey)) {}
  Record(const Record& other) = default;
  Record& operator=(const Record& other) = default;

  boost::shared_ptr<Record> Clone() const { return boost::make_shared<Record>(*this); }

  bool GetValid() const { return mValid; }
  const std::string& GetPrimaryKey() const;
  boost::shared_ptr<Value> GetPrimaryKeyValue() const;
  bool GetHasPrimaryKey() const { return mHasPrimaryKey; }

  boost::shared_ptr<Value> GetValue(const std::string& key) const;
  void SetValue(const std::string& key, const boost::shared_ptr<Value>& value,
                std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    mFields.SetValue(key, value, flags);
  }
  template <class T>
  void SetValue(const std::string& key, const T& value,
                std::ios_base::fmtflags flags = std::ios_base::fmtflags()) {
    mFields.SetValue(key, boost::make_shared<Value>(value, flags), flags);
  }
  void SetValueBinary(const std::string& key, const void* bytes, uint64_t length);

  boost::shared_ptr<KeyValueMap> GetUserValues() const;
  // Every field (the store's own among them), in key order, without a copy.
  const KeyValueMap& GetFields() const { return mFields; }
  void MergeUserValues(const KeyValueMap& values);
  void Reset();

  std::string GetEncoded(GetEncodedMode mode, CRCOutputMode crcMode,
                         const std::string& zeroKey = std::string()) const;
  // GetEncoded appended to *out (the writer's buffer, reused line after line).
  void AppendEncoded(std::string* out, GetEncodedMode mode, CRCOutputMode crcMode,
                     const std::string& zeroKey = std::string()) const;
  std::string GetPrintable() const;
  KStatus Parse(const std::string& input, CRCInputMode crcMode,
                const std::string& zeroKey = std::string(), std::string* hashForm = nullptr);
  // Parse of data[0, length), for the reader. With crcChecked the caller has
  // already found that the line's CRC, with its last eight bytes read as
  // '0's, is the number those eight bytes spell, and that they are
  // hexadecimal digits (LineCRCBatch); when the parse finds that this is the
  // line's one CRC field, it does not compute the CRC again. Fields whose
  // values nothing else holds are reused in place. *failure must hold a
  // success and receives the failure, if any; returns whether the parse
  // succeeded. On success the hash form goes to *hashForm and/or straight
  // into *digest, whichever is given. *internalType (when given) tells
  // whether the line holds the field "_internal_type" (a header, a trailer
  // or another record of the store's own).
  bool _ParseLine(const char* data, size_t length, CRCInputMode crcMode, const std::string& zeroKey,
                  std::string* hashForm, bool crcChecked, KStatus* failure, FileDigest* digest = nullptr,
                  bool* internalType = nullptr);

  // Makes this record the valid record of `primaryKey` whose fields are the
  // KIND_TEXT values of fields[0, count) (keys in byte order, no key twice,
  // none empty). Values that nothing else holds are refilled in place: a
  // writer building one record after another allocates nothing once warm.
  // Fields dropped go to *spare when it is given, and fields added are taken
  // from there first.
  void _Refill(const std::string& primaryKey, const std::pair<std::string, std::string>* fields, size_t count,
               std::vector<KeyValueMap::node_type>* spare = nullptr);

  static uint32_t _CalculateCRC(const std::string& text);

  bool operator==(const Record& other) const;
  bool operator!=(const Record& other) const { return !(*this == other); }

 private:
  // _ParseLine's quick way for a line that brings the keys this record
  // already holds; false when the line is of another shape.
  bool RefillSameShape(const char* data, size_t n, const std::string& zeroKey, std::string* hashForm,
                       FileDigest* digest);

  std::string mPrimaryKey;
  bool mHasPrimaryKey;
  KeyValueMap mFields;
  bool mValid;
};

// The key order of one store: a handle on an implementation that each store supplies.
class PrimaryKeyLess {
 public:
  class Impl {
   public:
    virtual ~Impl() {}
    virtual bool operator()(const std::string& lhs, const std::string& rhs) const;
    virtual bool operator()(const Record& lhs, const Record& rhs) const;
    virtual KStatus ValidateKey(const std::string& key) const;
    virtual KStatus ValidateRecord(const Record& record) const;
    virtual boost::shared_ptr<Impl> Clone() const;
    // Whether ValidateRecord accepts the record, for readers that check every
    // record: an order whose check can answer without building a status
    // overrides it. False means "ask ValidateRecord", never a failure itself.
    virtual bool _AcceptsRecordQuickly(const Record& record) const {
      return ValidateRecord(record).GetSuccess();
    }
    // The same for a record known only by its key, for readers that hand out
    // records as views (RecordView). By default ValidateKey decides, as the
    // base ValidateRecord does; an order whose ValidateRecord looks beyond the
    // key overrides this to return false.
    virtual bool _AcceptsKeyQuickly(std::string_view key) const {
      return ValidateKey(std::string(key)).GetSuccess();
    }
    // Whether `key` passes ValidateKey and may follow `last`, the key read
    // just before it (none when hasLast is false): after it, or equal to it
    // unless `unique`. For readers that check every key of a file front to
    // back, in one call; false means "ask ValidateKey and the order", never a
    // failure itself.
    virtual bool _AcceptsNextKeyQuickly(std::string_view last, bool hasLast, bool unique,
                                        std::string_view key) const;
  };

  PrimaryKeyLess();
  explicit PrimaryKeyLess(const boost::shared_ptr<Impl>& impl);
  PrimaryKeyLess(const PrimaryKeyLess& other);
  PrimaryKeyLess& operator=(const PrimaryKeyLess& other);
  virtual ~PrimaryKeyLess() {}

  bool operator()(const std::string& lhs, const std::string& rhs) const { return (*mImpl)(lhs, rhs); }
  bool operator()(const Record& lhs, const Record& rhs) const { return (*mImpl)(lhs, rhs); }
  KStatus ValidateKey(const std::string& key) const { return mImpl->ValidateKey(key); }
  KStatus ValidateRecord(const Record& record) const { return mImpl->ValidateRecord(record); }
  bool _AcceptsRecordQuickly(const Record& record) const { return mImpl->_AcceptsRecordQuickly(record); }
  bool _AcceptsKeyQuickly(std::string_view key) const { return mImpl->_AcceptsKeyQuickly(key); }
  bool _AcceptsNextKeyQuickly(std::string_view last, bool hasLast, bool unique, std::string_view key) const {
    return mImpl->_AcceptsNextKeyQuickly(last, hasLast, unique, key);
  }

 private:
  boost::shared_ptr<Impl> mImpl;
};

}  // namespace KRecordStore
