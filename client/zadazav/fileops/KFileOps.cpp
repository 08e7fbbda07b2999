// The endpoint, session and endpoint-information bases and the default
// operations that back ends inherit (CreateOneDirectory, MultiPutFile,
// MoveFileOverUnflushed, MoveFileToNewName, FlushFolder,
// HashFileViaGetFile); URL kinds and path normalisation.
#include "zadazav/fileops/KFileOps.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/kassert.h"
#include "platform/masking/KUrlMasking.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/fileops/KFileOpsEvents.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/base");

// Failures of the hashing routine that no back end reported: the notice
// family 285000 with the offsets below (no translation).
const long long kHashFailureBase = 285000;
enum HashFailure : int {
  HASH_FAILURE_NO_DATA = 1,   // a read delivered nothing before the expected length
  HASH_FAILURE_NO_SIZE = 2,   // the length to hash is not known
  HASH_FAILURE_NO_EVENT = 3,  // a failed read or accounting result carried no event
};

// The caller passes its own __LINE__, so that the event names the place of the failure and not
// this helper. The parameters are path, offset and length in that order; an unknown size is
// reported as offset 0 and length -1.
std::shared_ptr<KEvent> HashFailureEvent(HashFailure reason, const std::string& path, int64_t offset, int64_t length,
                                         int line) {
  return KFileOpsFailureEvent(kHashFailureBase, reason, gEventId, "KFileOps", line,
                              {path, KUtilities::KLLToString(offset), KUtilities::KLLToString(length)});
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

}  // namespace

// ---- URLs and paths -------------------------------------------------------------

std::string NormalizeLocalPath(const std::string& path) { return path; }

// Asking with a null `out` keeps this from recursing: DetermineURLType calls this function only
// when it has an `out` to fill.
std::string NormalizeLocalPathOrURI(const std::string& text) {
  return KFileOps::DetermineURLType(text, nullptr) == URL_TYPE_LOCAL ? NormalizeLocalPath(text) : text;
}

std::string KFileOpsDisplayURL(const std::string& url) {
  if (KUtilities::FindUrlUserInfo(url, KUtilities::UrlExtent::kValue).empty()) return url;
  // The URL is shown as the splitter writes it where the splitter reads it
  // as the masking rule does.
  if (KUtilities::HasPlainUrlUserInfo(url)) {
    std::string scheme, user, password, host, path, out;
    KUtilities::DecomposeURI(url, scheme, user, password, host, path, false);
    // An empty scheme or host means that the split did not work out; the masking at the end then
    // takes over.
    if (!scheme.empty() && !host.empty()) {
      KUtilities::ComposeURI(scheme, "", "", host, path, false, out);
      return out;
    }
  }
  // Not split (no path, a password holding "/" or "@", an "@" in the path):
  // everything up to the last "@" goes.
  return KUtilities::WithoutUrlUserInfo(url, KUtilities::UrlExtent::kValue);
}

// ---- endpoint information ---------------------------------------------------------

KOpSysInfo::KOpSysInfo(const std::string& url, const std::string& rawUrl)
    : mURL(url), mPermanentErrorOccurred(false), mRawURL(rawUrl) {}

KOpSysInfo::KOpSysInfo(const KOpSysInfo& other)
    : mURL(other.mURL), mPermanentErrorOccurred(false), mRawURL(other.mRawURL) {}

KOpSysInfo::~KOpSysInfo() {}

bool KOpSysInfo::GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const {
  if (out) out->clear();
  std::string canonical;
  const bool addressable = GetCanonicalPath(path, &canonical);
  if (addressable && out) out->push_back(canonical);
  return addressable;
}

std::string KOpSysInfo::AppendPath(SyncObjectInfo::PathType kind, const std::string& parent,
                                   const std::string& name) const {
  // With '/' as separator, "a" and "b" give "a/b", "a/" and "b" also give "a/b", an empty parent
  // gives "b", and an empty name leaves "a" without a trailing separator. Only the parent's end is
  // looked at, not the start of the name.
  char slash = '/';
  if (kind == SyncObjectInfo::PATH_LOCALIZED_FULL) {
    slash = GetSlashChar();
  } else if (kind != SyncObjectInfo::PATH_RELATIVE) {
    kassert_fail("slash", KASSERT_FILE, __LINE__, __func__, 0);
  }
  std::string result = parent;
  if (!parent.empty() && !name.empty() && parent.back() != slash) result += slash;
  result += name;
  return result;
}

// ---- sessions ---------------------------------------------------------------------

KFileOpSession::KFileOpSession(SyncObjectInfo::Ptr info, std::shared_ptr<KSyncThrottle> throttle)
    : mSyncObjectInfo(std::move(info)),
      mLocalized(mSyncObjectInfo && mSyncObjectInfo->GetPathType() == SyncObjectInfo::PATH_LOCALIZED_FULL),
      mThrottle(std::move(throttle)) {}

KFileOpSession::KFileOpSession(const KFileOpSession& other)
    : mSyncObjectInfo(other.mSyncObjectInfo ? std::make_shared<SyncObjectInfo>(*other.mSyncObjectInfo)
                                            : SyncObjectInfo::Ptr()),
      mLocalized(other.mLocalized),
      mThrottle(other.mThrottle) {}

KFileOpSession::~KFileOpSession() {}

KOpResultCreateDirectory::Ptr KFileOpSession::CreateOneDirectory() { return CreateDirectory(SyncObjectInfo::Ptr()); }

KOpResult::Ptr KFileOpSession::MoveFileOverUnflushed(const std::string& newPath) { return MoveFileOver(newPath); }

// With the defaults both branches end in MoveFileOver, so a back end that overrides only that one
// gets all three moves. Overriding MoveFileOverUnflushed calls for a FlushFolder that makes those
// moves durable.
KOpResult::Ptr KFileOpSession::MoveFileToNewName(const std::string& newPath, bool flush) {
  return flush ? MoveFileOver(newPath) : MoveFileOverUnflushed(newPath);
}

KOpResult::Ptr KFileOpSession::FlushFolder() { return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE); }

KOpResult::Ptr KFileOpSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                            int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                            int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                            SeekZero seekZero) {
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  int64_t largestUsed = -1;
  KOpResult::Ptr result;
  for (size_t i = 0; i < extents.size() && (!result || result->GetSuccess()); ++i) {
    const KOpPutExtent& extent = extents[i];
    // Truncation goes with the first extent alone, and only when it starts at offset 0: on a later
    // one it could cut off what was just written.
    const Truncate extentTruncate = (i == 0 && extent.GetOffset() == 0) ? truncate : TRUNCATE_OFF;
    const SyncObjectInfo::Ptr extentInfo = (i + 1 == extents.size()) ? info : SyncObjectInfo::Ptr();
    result = PutFile(extent.GetBuffer(), extent.GetBufferLength(), extent.GetOffset(), extentTruncate, std::string(),
                     extentInfo, totalSize, final, compress, hashMode, seekZero);
    kassert(result);
    stats->AddStorageChangedPaddedBytes(result->GetStats().GetStorageChangedPaddedBytes());
    // Changed bytes add up over the extents, while of the used bytes the largest figure counts:
    // reports of 4096 and then 12288 used give 12288, not 16384.
    largestUsed = std::max(largestUsed, result->GetStats().GetStorageUsedBytes());
  }
  if (largestUsed > 0) stats->AddStorageUsedBytes(static_cast<uint64_t>(largestUsed));
  // No extents: nothing to write, and nothing failed.
  if (!result) return std::make_shared<KOpResult>(stats);
  // The status, retry suggestion and event are those of the last extent tried, with the figures
  // gathered over the extents in place of its own.
  const KOpResult::Ptr last =
      std::make_shared<KOpResult>(true, result->GetStatus(), result->GetRetrySuggest(), stats, result->GetEvent());
  if (result->GetOnlyAttributesFailed()) last->SetOnlyAttributesFailed();
  return last;
}

// Reads the object piece by piece, hands each good piece to the accounting callback, if there is
// one, and then to the digest. A failure of either ends the hash with an event, and the statistics
// gathered until then go with it.
KOpResultHashFile::Ptr KFileOpSession::HashFileViaGetFile(int64_t length, Compress compress, const RetryCallback& retry,
                                                          const ClientUsedCallback& clientUsed) {
  const std::string path = mSyncObjectInfo ? mSyncObjectInfo->GetPath() : std::string();
  KSyncItemStats::Ptr stats = std::make_shared<KSyncItemStats>();
  int64_t total = length;
  // -1 is resolved from the recorded properties. A size of 0 skips the loop below and yields the
  // SHA-1 of no data.
  if (length == -1) {
    const SyncObjectProperties::Ptr props =
        mSyncObjectInfo ? mSyncObjectInfo->GetProperties() : SyncObjectProperties::Ptr();
    if (!props) {
      return std::make_shared<KOpResultHashFile>(stats, OP_RETRY_NEVER,
                                                 HashFailureEvent(HASH_FAILURE_NO_SIZE, path, 0, -1, __LINE__));
    }
    struct stat st;
    props->GetStructStat(&st);
    total = st.st_size;
  }
  // The callbacks take the object info by reference: give them an empty one
  // when the session has none.
  const SyncObjectInfo::Ptr info =
      mSyncObjectInfo ? mSyncObjectInfo
                      : SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "");

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool digestReady = digest && EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) == 1;
  kassert(digestReady);

  int64_t offset = 0;
  while (offset < total) {
    // 2500000 bytes are asked for as 1048576, 1048576 and 402848 if the reads deliver in full.
    const int64_t chunk = std::min<int64_t>(_hashReadSize, total - offset);

    KOpResultGetFile::Ptr read;
    for (int attempt = 0;; ++attempt) {
      // Only the first attempt uses the caller's compression; repeats ask for the piece
      // uncompressed.
      read = GetFile(offset, chunk, attempt == 0 ? compress : COMPRESS_OFF);
      kassert(read);
      stats->Sum(read->GetStats());
      // The callback is asked after a success too and has to answer false then, or the piece is
      // read again. Without a callback there is one attempt.
      if (!retry || !retry(*info, *read, attempt)) break;
    }

    // Starts as the read's own result, so that the one status check below covers a failed read as
    // well as failed accounting.
    KOpResult::Ptr accounted = read;
    if (read->GetStatus() == 0 && clientUsed) {
      const Final final = (offset + chunk == length) ? FINAL_ON : FINAL_OFF;
      // Repeats the accounting alone, on the data already read.
      for (int attempt = 0;; ++attempt) {
        accounted =
            clientUsed(read->GetResultData().get(), read->GetResultLength(), offset, TRUNCATE_OFF, length, final);
        kassert(accounted);
        stats->Sum(accounted->GetStats());
        if (!retry || !retry(*info, *accounted, attempt)) break;
      }
    }

    if (accounted->GetStatus() != 0) {
      // The failed result's own suggestion is passed on only for the first piece and without a
      // callback. With a callback the repeats have been decided here, and at offset 1048576, say,
      // earlier data has already been hashed.
      const KOpRetrySuggest suggest = (retry || offset > 0) ? OP_RETRY_NEVER : accounted->GetRetrySuggest();
      KOpResult::EventPtr event = accounted->GetEvent();
      // A failure must say why; make the event a back end forgot.
      if (!event) event = HashFailureEvent(HASH_FAILURE_NO_EVENT, path, offset, total, __LINE__);
      return std::make_shared<KOpResultHashFile>(std::make_shared<KSyncItemStats>(*stats), suggest, event);
    }

    // A short read is accepted: 1000000 bytes delivered for 1048576 asked put the next read at
    // offset 1000000, so the digest has no gap.
    const int64_t delivered = read->GetResultLength();
    if (delivered <= 0 || !read->GetResultData()) {
      // The file ended before the expected length (it shrank, say): asking
      // for the same piece again would never end.
      return std::make_shared<KOpResultHashFile>(std::make_shared<KSyncItemStats>(*stats), OP_RETRY_NEVER,
                                                 HashFailureEvent(HASH_FAILURE_NO_DATA, path, offset, total, __LINE__));
    }
    const bool updated =
        EVP_DigestUpdate(digest.get(), read->GetResultData().get(), static_cast<size_t>(delivered)) == 1;
    kassert(updated);
    offset += delivered;
  }

  // The buffer fits the largest digest; SHA-1 fills 20 bytes of it, which mdLength reports, giving
  // 40 hex digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  const bool finished = EVP_DigestFinal_ex(digest.get(), md, &mdLength) == 1;
  kassert(finished);
  std::string hex;
  KUtilities::BufferToHexString(md, mdLength, hex);
  return std::make_shared<KOpResultHashFile>(hex, offset, stats);
}

// ---- endpoints ----------------------------------------------------------------------

KFileOps::KFileOps(const std::string& url, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle,
                   Copy copy)
    : mURL(url), mRawURL(rawUrl), mThrottle(std::move(throttle)), mCopy(copy) {}

// The shared-from-this base starts fresh: the copy has to be given a shared pointer of its own
// before AddChild can be called on it.
KFileOps::KFileOps(const KFileOps& other)
    : std::enable_shared_from_this<KFileOps>(),
      mURL(other.mURL),
      mRawURL(other.mRawURL),
      mThrottle(other.mThrottle),
      mCopy(other.mCopy) {}

KFileOps::~KFileOps() {}

std::shared_ptr<KSyncStatsComponent> KFileOps::GetStats() { return std::make_shared<KSyncStatsComponent>(); }

bool KFileOps::GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) { return false; }

bool KFileOps::GetLocalHash(SyncObjectInfo::Ptr info) { return true; }

// Kept weakly: if the wrapping layer owns this endpoint, a strong link back would keep both alive
// for good.
void KFileOps::SetParent(const Ptr& parent) { mParent = parent; }

void KFileOps::AddChild(const Ptr& child) {
  // Null when no shared pointer owns this object yet, which is also the case inside its
  // constructor, so linking has to wait until construction is over.
  Ptr self = weak_from_this().lock();
  kassert_msg(self, "a layer must be owned by a shared pointer before it is linked");
  child->SetParent(self);
}

KFileOps::Ptr KFileOps::GetParent() const { return mParent.lock(); }

bool KFileOps::GetDescendsFrom(const KFileOps& other) const {
  if (this == &other) return true;
  // Each step holds its layer by a shared pointer while asking for the next. For A over B over C,
  // C descends from A and B, but A does not descend from C; a parent that has ended cuts the walk
  // short with false.
  for (Ptr current = GetParent(); current; current = current->GetParent()) {
    if (current.get() == &other) return true;
  }
  return false;
}

bool KFileOps::GetDescendsFrom(const KFileOps& master, const KFileOps& slave, Copy copy) const {
  return GetDescendsFrom(_GetOps(master, slave, copy));
}

// COPY_DUMP fails here, though _CopyIsReadOnly accepts it, so the three-argument GetDescendsFrom
// may be asked only for master or slave.
const KFileOps& KFileOps::_GetOps(const KFileOps& master, const KFileOps& slave, Copy copy) {
  if (copy == COPY_MASTER) return master;
  if (copy == COPY_SLAVE) return slave;
  kassert_fail("0", KASSERT_FILE, __LINE__, __func__, 0);
}

bool KFileOps::_CopyIsReadOnly(Copy copy) {
  // There is no default case, so a compiler can warn when a side is added without an answer; a
  // value outside the enumeration reaches the assertion.
  switch (copy) {
    case COPY_MASTER:
    case COPY_DUMP:
      return true;
    case COPY_SLAVE:
      return false;
  }
  kassert_fail("0", KASSERT_FILE, __LINE__, __func__, 0);
}

URLType KFileOps::DetermineURLType(const std::string& url, std::string* out) {
  URLType type = URL_TYPE_LOCAL;
  // Whatever begins as an http or https URL is one, read exactly or refused
  // by its reader, never a local folder named "http:".
  if (KUtilities::LooksLikeWebUrl(url)) {
    type = URL_TYPE_WEBDAV;
  } else if (StartsWithNoCase(url, "file:///")) {
    type = URL_TYPE_FILE;
  } else if (StartsWithNoCase(url, "vmdk://")) {
    type = URL_TYPE_VMDK;
  } else if (StartsWithNoCase(url, "vhd://")) {
    type = URL_TYPE_VHD;
  } else if (StartsWithNoCase(url, "vhdx://")) {
    type = URL_TYPE_VHDX;
  }
  if (out) *out = type == URL_TYPE_FILE ? NormalizeLocalPathOrURI(url.substr(7)) : url;
  return type;
}
