// The outcome of every file operation.  An operation on an endpoint never
// throws: it answers with a shared pointer to a KOpResult (or one of the six
// subclasses that add the payload of one kind of operation) that says whether
// it succeeded, the error number it ended with, whether the caller may repeat
// it, the storage statistics it produced and, on failure, the event that
// describes the failure.
//
// Refusing layers answer with results made from an event:
//
//   return mBuilder.Result("PutFile", path, "");   // any result type
//
// KSynthesizeOpResult::Result calls the failure hook, builds the refusal event
// and hands back a KEventToOpResult, which converts into whatever result type
// the operation declares.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/item/SyncObjectInfo.h"

class KEvent;

// The retry advice of a result.  The engine repeats an operation only for
// OP_RETRY and OP_RETRY_EXTENDED; no result ever carries 4.
enum KOpRetrySuggest : int32_t {
  OP_RETRY_NONE = 1,      // nothing to retry: every success
  OP_RETRY = 2,           // transient: counted against the ordinary retry limit
  OP_RETRY_EXTENDED = 3,  // longer-lasting: counted against the extended limit
  OP_RETRY_NEVER = 5,     // do not retry: every result made from an event
};

// The storage statistics that one operation produced.
class KSyncItemStats {
 public:
  typedef std::shared_ptr<KSyncItemStats> Ptr;

  // Storage used -1 (not reported), padded bytes 0, client-used unset.
  KSyncItemStats() : mStorageUsedBytes(-1), mStorageChangedPaddedBytes(0) {}

  int64_t GetStorageUsedBytes() const { return mStorageUsedBytes; }
  uint64_t GetStorageChangedPaddedBytes() const { return mStorageChangedPaddedBytes; }
  const KClientUsed& GetClientUsed() const { return mClientUsed; }
  KClientUsed& GetClientUsed() { return mClientUsed; }

  // 0 changes nothing; otherwise a count not yet reported starts at 0.
  void AddStorageUsedBytes(uint64_t bytes);
  void AddStorageChangedPaddedBytes(uint64_t bytes) { mStorageChangedPaddedBytes += bytes; }
  void AddClientUsed(const KClientUsed& used) { mClientUsed.Add(used); }
  // Adds the other's storage-used count (only when reported), its padded
  // bytes and its client-used value, in that order.
  void Sum(const KSyncItemStats& other);

 private:
  int64_t mStorageUsedBytes;
  uint64_t mStorageChangedPaddedBytes;
  KClientUsed mClientUsed;
};

class KOpResult {
 public:
  typedef std::shared_ptr<KOpResult> Ptr;
  typedef std::shared_ptr<KEvent> EventPtr;

  // A null statistics pointer is replaced by fresh statistics: a result
  // always has some.
  KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, KSyncItemStats::Ptr stats, EventPtr event);
  KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, KSyncItemStats::Ptr stats);
  KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest, EventPtr event);
  KOpResult(bool complete, int32_t status, KOpRetrySuggest suggest);
  // A success (complete, status 0, nothing to retry) carrying `stats`.
  explicit KOpResult(KSyncItemStats::Ptr stats);
  // A failure made from an event: complete, status -1, do not retry.
  explicit KOpResult(EventPtr event);
  virtual ~KOpResult();

  // True exactly when no event is attached and the status is 0.
  bool GetSuccess() const { return !mEvent && mStatus == 0; }
  bool GetComplete() const { return mComplete; }
  int32_t GetStatus() const { return mStatus; }
  KOpRetrySuggest GetRetrySuggest() const { return mRetrySuggest; }
  // The statistics object itself, shared by every holder of the result.
  KSyncItemStats& GetStats() const { return *mStats; }
  const KSyncItemStats::Ptr& GetStatsPtr() const { return mStats; }
  EventPtr GetEvent() const { return mEvent; }

  // A write that failed only at the attributes that went with its data
  // (the info to set): the data are in place all the same.  The back ends
  // that write data and attributes in one call say so; every other failure,
  // and every success, answers false.
  bool GetOnlyAttributesFailed() const { return mOnlyAttributesFailed; }
  void SetOnlyAttributesFailed() { mOnlyAttributesFailed = true; }

  // A name the operation was to make (a new file's or folder's, or one it
  // looked at for a folder to make) that the store takes for another
  // item's: its file system does not tell case apart, and an entry spelled
  // otherwise ("README" for "readme") stands there.  The result failed,
  // wrote nothing over that item and carries no event: the caller says what
  // it means.  The name that entry stands under, in its folder; empty for
  // every other result (and where the store could not tell it, "?").
  const std::string& GetNameTakenBy() const { return mNameTakenBy; }
  void SetNameTakenBy(const std::string& name) { mNameTakenBy = name; }

  // The consistency check that back ends assert on their GetAttributes
  // results; the base answer is always true.
  virtual bool GetSane() const { return true; }

  // A hard link that the endpoint will never make, where a file of its own
  // may stand under the name instead (a file system without hard links, a
  // file with as many names as it may have): the engine then stores the
  // name as a file.  Every other result answers false.
  bool GetLinkRefused() const { return mLinkRefused; }
  void SetLinkRefused() { mLinkRefused = true; }

 private:
  bool mComplete;
  bool mOnlyAttributesFailed;
  int32_t mStatus;
  KOpRetrySuggest mRetrySuggest;
  KSyncItemStats::Ptr mStats;
  EventPtr mEvent;
  std::string mNameTakenBy;
  bool mLinkRefused = false;
};

// The result of GetAttributes.
class KOpResultGetAttribute : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultGetAttribute> Ptr;

  KOpResultGetAttribute(bool complete, int32_t status, KOpRetrySuggest suggest, SyncObjectInfo::Ptr info,
                        EventPtr event);
  explicit KOpResultGetAttribute(EventPtr event);

  const SyncObjectInfo::Ptr& GetSyncObjectInfo() const { return mInfo; }
  void SetSyncObjectInfo(const SyncObjectInfo::Ptr& info) { mInfo = info; }
  bool GetNotFound() const { return mNotFound; }
  void SetNotFound() { mNotFound = true; }
  // A failure because the answer was about another object than the one
  // asked for (a redirect to another path): the object cannot be read
  // there, however often it is asked.
  bool GetAnswerIsForeign() const { return mAnswerIsForeign; }
  void SetAnswerIsForeign() { mAnswerIsForeign = true; }

  // The properties of the attached info; null without info or properties.
  SyncObjectProperties::Ptr GetProps() const;
  // The metadata map of those properties; null without properties.
  MetaDataMapPtr GetMetaData() const;
  // The stat record of the properties; all bytes zero without properties.
  void GetStructStat(struct stat& st) const;

  // A complete success that is not marked not found must carry an info of a
  // real type.
  bool GetSane() const override;

 private:
  SyncObjectInfo::Ptr mInfo;
  bool mNotFound;
  bool mAnswerIsForeign = false;
};

// The result of GetDirectoryListing (the entries go to the caller's callback).
class KOpResultGetDirectoryListing : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultGetDirectoryListing> Ptr;

  KOpResultGetDirectoryListing(bool complete, int32_t status, KOpRetrySuggest suggest, EventPtr event);
  explicit KOpResultGetDirectoryListing(EventPtr event);

  bool GetNotFound() const { return mNotFound; }
  void SetNotFound() { mNotFound = true; }

 private:
  bool mNotFound;
};

// The result of GetFile: the data buffer is shared with the caller, not copied.
class KOpResultGetFile : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultGetFile> Ptr;
  typedef std::shared_ptr<unsigned char[]> DataPtr;

  // The delivered length comes before the offset.
  KOpResultGetFile(bool complete, int32_t status, KOpRetrySuggest suggest, DataPtr data, int64_t length, int64_t offset,
                   EventPtr event);
  explicit KOpResultGetFile(EventPtr event);

  const DataPtr& GetResultData() const { return mData; }
  int64_t GetResultLength() const { return mLength; }
  int64_t GetResultOffset() const { return mOffset; }

 private:
  DataPtr mData;
  int64_t mLength;
  int64_t mOffset;
};

// The result of HashFile.
class KOpResultHashFile : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultHashFile> Ptr;

  // A success: complete, status 0, nothing to retry, no event.
  KOpResultHashFile(const std::string& hash, int64_t hashedLength, KSyncItemStats::Ptr stats);
  // A failure: complete, status -1, empty hash, hashed length -1.  The event
  // is required (a null one is a broken invariant).
  KOpResultHashFile(KSyncItemStats::Ptr stats, KOpRetrySuggest suggest, EventPtr event);
  explicit KOpResultHashFile(EventPtr event);

  const std::string& GetHash() const { return mHash; }
  int64_t GetHashedLength() const { return mHashedLength; }
  bool IsHashSet() const { return !mHash.empty(); }

 private:
  std::string mHash;
  int64_t mHashedLength;
};

// The result of CreateDirectory and CreateOneDirectory.
class KOpResultCreateDirectory : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultCreateDirectory> Ptr;

  KOpResultCreateDirectory(bool complete, int32_t status, KOpRetrySuggest suggest, bool alreadyExisted, EventPtr event);
  explicit KOpResultCreateDirectory(EventPtr event);

  bool DidDirectoryAlreadyExist() const { return mAlreadyExisted; }

 private:
  bool mAlreadyExisted;
};

// The result of IsDirectoryWritable.
class KOpResultIsDirectoryWritable : public KOpResult {
 public:
  typedef std::shared_ptr<KOpResultIsDirectoryWritable> Ptr;

  KOpResultIsDirectoryWritable(bool complete, int32_t status, KOpRetrySuggest suggest, bool writable, EventPtr event);
  explicit KOpResultIsDirectoryWritable(EventPtr event);

  bool GetIsWritable() const { return mWritable; }
  // A success that found no directory there (a back end that looks at it):
  // not writable, and no failure of its own; the caller decides what the
  // absence means.
  bool GetNotFound() const { return mNotFound; }
  void SetNotFound() { mNotFound = true; }
  // A success that found something other than a directory there (a back
  // end that looks at it, never following a link): not writable, and the
  // type of what stands there (a file, a link, a special file);
  // SYNCITEM_TYPE_INVALID where it found a directory or looked at nothing.
  SyncItemType GetStandingType() const { return mStanding; }
  void SetStandingType(SyncItemType type) { mStanding = type; }

 private:
  bool mWritable;
  bool mNotFound = false;
  SyncItemType mStanding = SYNCITEM_TYPE_INVALID;
};

// Holds one event and turns it, as often as asked, into a new failed result
// of any of the seven result types (complete, status -1, do not retry, fresh
// statistics, the event, the default payload).
class KEventToOpResult {
 public:
  explicit KEventToOpResult(KOpResult::EventPtr event) : mEvent(std::move(event)) {}

  const KOpResult::EventPtr& GetEvent() const { return mEvent; }

  operator std::shared_ptr<KOpResult>() const;                     // NOLINT
  operator std::shared_ptr<KOpResultGetAttribute>() const;         // NOLINT
  operator std::shared_ptr<KOpResultGetDirectoryListing>() const;  // NOLINT
  operator std::shared_ptr<KOpResultGetFile>() const;              // NOLINT
  operator std::shared_ptr<KOpResultHashFile>() const;             // NOLINT
  operator std::shared_ptr<KOpResultCreateDirectory>() const;      // NOLINT
  operator std::shared_ptr<KOpResultIsDirectoryWritable>() const;  // NOLINT

 private:
  KOpResult::EventPtr mEvent;
};

// The builder of refusal results.  It holds a failure hook (may be empty)
// that hears of every refusal before its event is built; the concrete
// builders supply the event.
class KSynthesizeOpResult {
 public:
  typedef std::function<void(const std::string&)> FailureHook;

  explicit KSynthesizeOpResult(FailureHook hook) : mFailureHook(std::move(hook)) {}
  KSynthesizeOpResult(const KSynthesizeOpResult& other) = default;
  virtual ~KSynthesizeOpResult();

  virtual std::shared_ptr<KEvent> CreateEvent(const std::string& operation, const std::string& path,
                                              const std::string& message) const = 0;

  // Calls the hook (when set) with "operation path[ message]", then builds
  // the event and wraps it for conversion into the operation's result type.
  KEventToOpResult Result(const std::string& operation, const std::string& path, const std::string& message) const;

  const FailureHook& GetFailureHook() const { return mFailureHook; }

  // Reports a failed desire; the text is not passed on.  Returns unless the
  // engine runs with abort-on-desire.
  static void _DesireFailure(const std::string& text);
  // A hook bound to _DesireFailure, for every refusing layer of a run.
  static const FailureHook _BoundDesireFailure;

 private:
  FailureHook mFailureHook;
};

// One extent of a multi-range write.  The bytes are the caller's and must
// stay alive for the duration of the write.
class KOpPutExtent {
 public:
  KOpPutExtent(int64_t offset, const unsigned char* buffer, int64_t length)
      : mOffset(offset), mBuffer(buffer), mBufferLength(length) {}

  int64_t GetOffset() const { return mOffset; }
  const unsigned char* GetBuffer() const { return mBuffer; }
  int64_t GetBufferLength() const { return mBufferLength; }

 private:
  int64_t mOffset;
  const unsigned char* mBuffer;
  int64_t mBufferLength;
};
