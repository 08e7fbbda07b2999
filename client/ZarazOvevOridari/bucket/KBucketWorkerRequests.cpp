// KBucketWorker: the requests of a publishing step (open, update, close),
// the classification of their answers and the JSON bodies.
#include <boost/property_tree/ptree.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketWorker.h"
#include "ZarazOvevOridari/json/KJson.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

namespace {

// Compared with the length of the encoded JSON text, not with the raw size of the values.
constexpr size_t kLimit = KNetworkCommand_v1::kBucketDataLimit;

// Codes the data server gives to data it will never take.
constexpr int kDropCodes[] = {1900, 1908, 2000, 2001, 5000, 5002, 5003, 5004,
                              5005, 5006, 5009, 5010, 5012, 8007, 9000};
// Codes the outcome rules treat one by one.
constexpr int kOwnCodes[] = {5001, 5011, 5013, 5014, 5015, 5016};

// An upper bound of a value's bytes in the JSON text: the writer escapes
// quotes, backslashes and slashes with one byte more, and everything outside
// printable ASCII as \uXXXX.
size_t EscapedSize(const std::string& text) {
  // For example, a letter, a slash and a line feed count 1 + 2 + 6 = 9. Bytes are judged one by
  // one, so a character of two UTF-8 bytes counts 12.
  size_t size = 0;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '/')
      size += 2;
    else if (c < 0x20 || c > 0x7E)
      size += 6;
    else
      size += 1;
  }
  return size;
}

// The indented writer's bytes around each array element ("        \"\",\n")
// and around each key.
constexpr size_t kPerValue = 12;
constexpr size_t kPerKey = 16;

// Rows [from, to) of the data: each key's values at those positions.
KBucketData Rows(const KBucketData& data, size_t from, size_t to) {
  // A key whose list ends before the range is left out. With three values under one key and one
  // under another, rows [1, 3) hold the last two values of the first key and nothing of the
  // second.
  KBucketData piece;
  for (const auto& key : data) {
    if (from >= key.second.size()) continue;
    const size_t end = std::min(to, key.second.size());
    piece[key.first].assign(key.second.begin() + static_cast<std::ptrdiff_t>(from),
                            key.second.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return piece;
}

}  // namespace

// The status text is judged first, and the numeric code counts only with status "-1". So status
// "5000" means not delivered and keeps the data, while code 5000 under "-1" drops it. An unknown
// status or code ends in kRetry, which loses nothing.
int KBucketWorker::GetBucketRespCode(const KBucketTransport::Result& answer) {
  const std::string& status = answer.first;
  if (status == "0") return kDone;
  if (status == "5000") return kNotDelivered;
  if (status != "-1") return kRetry;
  for (int code : kOwnCodes)
    if (answer.second == code) return code;
  for (int code : kDropCodes)
    if (answer.second == code) return kDrop;
  return kRetry;
}

// Dots in a key make nested objects, and the number of values decides the form: "x.y" with one
// value becomes a plain string inside "x", "z" with two values becomes an array. Keys without
// values are left out.
void KBucketWorker::ConvertData(const KBucketData& data, boost::property_tree::ptree& tree) {
  tree.clear();
  for (const auto& key : data) {
    if (key.second.empty()) continue;
    const boost::property_tree::ptree::path_type path(key.first, '.');
    if (key.second.size() == 1) {
      tree.put(path, key.second.front());
      continue;
    }
    boost::property_tree::ptree array;
    // Children with empty names are how a property tree represents the elements of a JSON array.
    for (const std::string& value : key.second) array.push_back({std::string(), boost::property_tree::ptree(value)});
    tree.put_child(path, array);
  }
}

bool KBucketWorker::ToJson(const KBucketData& data, std::string& json) {
  boost::property_tree::ptree tree;
  ConvertData(data, tree);
  return KJson::_Serialize(std::move(tree), json);
}

// Cuts by row, so values at the same position under different keys, such as the three fields of
// one log record, stay in the same piece. Pieces keep the order of the rows.
std::vector<KBucketData> KBucketWorker::SplitByRows(const KBucketData& data, size_t limit,
                                                    std::vector<size_t>* oversized) {
  const size_t rows = GetMaxArraySize(data);
  // The indexing below relies on GetMaxArraySize giving the length of the longest list.
  std::vector<size_t> rowSize(rows, 0);
  size_t keys = 0;
  for (const auto& key : data) {
    // Each piece may repeat every key, so the key bytes are counted once per piece and not per
    // row.
    keys += EscapedSize(key.first) + kPerKey;
    for (size_t row = 0; row < key.second.size(); ++row) rowSize[row] += EscapedSize(key.second[row]) + kPerValue;
  }
  std::vector<KBucketData> pieces;
  size_t from = 0;
  while (from < rows) {
    size_t to = from + 1;
    // With a limit of 100, key bytes of 20 and rows of 40, two rows make exactly 100 and share a
    // piece; a third would make 140 and starts the next one.
    size_t estimate = keys + rowSize[from];
    while (to < rows && estimate + rowSize[to] <= limit) estimate += rowSize[to++];
    // The estimate is generous; should a piece still be too large, it is
    // halved until it fits or is one row.
    for (;;) {
      KBucketData piece = Rows(data, from, to);
      std::string json;
      if (ToJson(piece, json) && json.size() <= limit) {
        pieces.push_back(std::move(piece));
        break;
      }
      // A single row cannot be cut further. It is left out of the pieces and its size is reported,
      // while the rows after it still go.
      if (to - from == 1) {
        if (oversized) oversized->push_back(json.size());
        break;
      }
      to = from + (to - from) / 2;
    }
    // Rows cut off by the halving are not lost: the next piece starts with them.
    from = to;
  }
  return pieces;
}

void KBucketWorker::FireOversized(size_t bytes, const std::string& type) {
  KNotice::_Fire(kOversizedDataNotice, KNoticeOrigin(kbucket::Component(), KEVENT_FILE, __LINE__, false),
                 {type, std::to_string(bytes)});
}

// Searches all infos, as they are keyed by local id. The result is empty when no info has this
// bucket id any more.
std::string KBucketWorker::TypeOfBucketId(const std::string& bucketId) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  for (const auto& info : mInfo)
    if (info.second.mBucketId == bucketId) return info.second.mType;
  return std::string();
}

// Opens the bucket with its first data in one request. dataSent turns false only when the data is
// over the limit; Step then sends it through UpdateBucket once the opening has succeeded.
int KBucketWorker::CreateBucket(const std::string& type, const KBucketData& data, std::string& bucketId,
                                uint64_t createTs, bool& dataSent) {
  dataSent = true;
  if (data.empty()) return CreateBucket(type, bucketId);
  if (!mAccount.IsTokenAvailable()) {
    KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() + " - Create bucket failed: dataapi token is not available");
    // A missing token is no failed delivery: kRetry resets the failure count, so waiting for a
    // token never leads to trimming.
    return kRetry;
  }
  const std::string header = mAccount.GetAuthHeader();
  const std::string account = mAccount.GetAccountNumber();
  std::string json;
  if (!ToJson(data, json)) {
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() + " - Create bucket failed: unable to encode bucket data into JSON format");
    // Encoding the same data again would fail the same way, so it is not kept for a retry.
    return kDrop;
  }
  if (json.empty())
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() +
                   " - Create bucket warning: KJson::_Serialize returned success with empty string");
  if (json.size() > kLimit) {
    // Opened without it; the step sends it as updates, within the limit.
    dataSent = false;
    std::string none;
    return GetBucketRespCode(mTransport->Open(type, bucketId, none, createTs, header, account));
  }
  KDEBUG_LOG(KDEBUG_VV_Level, kbucket::Component(), "Bucket to Tev " + bucketId + " " + type + ":" + json);
  return GetBucketRespCode(mTransport->Open(type, bucketId, json, createTs, header, account));
}

// Opens the bucket with an empty body. Step records bucketId after a success, so whatever Open
// leaves in it becomes the bucket's id.
int KBucketWorker::CreateBucket(const std::string& type, std::string& bucketId) {
  if (!mAccount.IsTokenAvailable()) {
    KDEBUG_LOG(KDEBUG_VVV_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() + " - Create bucket failed: dataapi token is not available");
    return kRetry;
  }
  std::string none;
  return GetBucketRespCode(
      mTransport->Open(type, bucketId, none, 0, mAccount.GetAuthHeader(), mAccount.GetAccountNumber()));
}

// data is changed when a split update stops part way: it then holds only what was not sent, which
// is what ApplyOutcome puts back.
int KBucketWorker::UpdateBucket(const std::string& bucketId, KBucketData& data) {
  if (!mAccount.IsTokenAvailable()) return kRetry;
  const std::string header = mAccount.GetAuthHeader();
  std::string json;
  if (!ToJson(data, json) || json.empty()) {
    KDEBUG_LOG(KDEBUG_V_Level, kbucket::Component(),
               "BUCKET - Worker " + KindNumber() + " - Update bucket failed: unable to encode bucket data into JSON format");
    return kDrop;
  }
  if (json.size() <= kLimit) {
    KDEBUG_LOG(KDEBUG_VV_Level, kbucket::Component(), "Bucket to Tev " + bucketId + ":" + json);
    return GetBucketRespCode(mTransport->Update(bucketId, ModeText(), json, header));
  }
  const std::string type = TypeOfBucketId(bucketId);
  // Only append data is sent in pieces. Other kinds go whole or not at all, with a notice giving
  // the size.
  if (mCacheType != BUCKET_CACHE_APPEND) {
    FireOversized(json.size(), type);
    return kDrop;
  }
  std::vector<size_t> oversized;
  std::vector<KBucketData> pieces = SplitByRows(data, kLimit, &oversized);
  for (size_t bytes : oversized) FireOversized(bytes, type);
  // Nothing is left to send when every row was too large by itself.
  if (pieces.empty()) return kDrop;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The result needs no check, since SplitByRows has already encoded this very piece.
    ToJson(pieces[i], json);
    KDEBUG_LOG(KDEBUG_VV_Level, kbucket::Component(), "Bucket to Tev " + bucketId + ":" + json);
    const int result = GetBucketRespCode(mTransport->Update(bucketId, ModeText(), json, header));
    if (result == kDone) continue;
    // What was not sent stays for the outcome rules.
    data.clear();
    for (size_t rest = i; rest < pieces.size(); ++rest)
      for (auto& key : pieces[rest]) {
        std::vector<std::string>& values = data[key.first];
        values.insert(values.end(), key.second.begin(), key.second.end());
      }
    return result;
  }
  return kDone;
}

int KBucketWorker::CloseBucket(const std::string& bucketId) {
  // kRetry makes ApplyOutcome put the entry back, so the close request survives until a token is
  // there.
  if (!mAccount.IsTokenAvailable()) return kRetry;
  const std::string header = mAccount.GetAuthHeader();
  KDEBUG_LOG(KDEBUG_VV_Level, kbucket::Component(), "Bucket to Tev " + bucketId + " closed");
  const int result = GetBucketRespCode(mTransport->Close(bucketId, header));
  KDEBUG_LOG(KDEBUG_VV_Level, kbucket::Component(), "Bucket to Tev " + bucketId + " closed");
  return result;
}
