// The units of a copy's traffic:
//
//   IO      one master read: position, bytes to read and the handler that a
//           successful read is handed to;
//   DataIO  one byte range of the file; after its read it carries the data to
//           write, the chunk's SHA-1 text and, for the final range, the slave
//           information that the write sets;
//   DumpIO  one read of a change-list copy's master dump file, which holds the
//           changed ranges one after another: one dump read feeds several
//           consecutive DataIOs.
//
// Threading: a unit belongs to the one call (thread) whose pass holds it;
// nothing here locks.  A DataIO keeps a plain reference to its copy state,
// which outlives every pass of the copy.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "KManifest/KChangeList.h"
#include "zadazav/copy/KSyncCopyTypes.h"

class KSyncCopyScope::CopyFile::IO : public std::enable_shared_from_this<IO> {
 public:
  enum Type : int32_t { TYPE_DATA = 0, TYPE_DUMP = 1 };

  IO(Type type, ReadSuccessHandler handler, int64_t pos, int64_t toRead);
  virtual ~IO();

  Type GetType() const { return mType; }
  int64_t GetPos() const { return mPos; }
  int64_t GetToRead() const { return mToRead; }
  ReadSuccessHandler GetReadSuccess() const { return mReadSuccess; }
  void Extend(int64_t bytes) { mToRead += bytes; }

  // Hands a successful read of `length` bytes to the handler.
  void ReadSuccess(CallState& callState, const Buffer& buffer, int64_t length, const std::string& chunkSha1);

 private:
  Type mType;
  ReadSuccessHandler mReadSuccess;
  int64_t mPos;
  int64_t mToRead;
};

class KSyncCopyScope::CopyFile::DataIO : public IO {
 public:
  typedef std::shared_ptr<DataIO> Ptr;

  // A range of a whole-file or sub-file copy.
  DataIO(const State& state, ReadSuccessHandler handler, int64_t pos, int64_t toRead, FirstIO first, FinalIO final);
  // A range of a change-list copy: the record's offset and length; final when
  // the record is the list's last.
  DataIO(const State& state, ReadSuccessHandler handler, const KChangeList::Change& change, FirstIO first);
  ~DataIO() override;

  const State& GetState() const { return mState; }
  FirstIO GetFirst() const { return mFirst; }
  FinalIO GetFinal() const { return mFinal; }
  const boost::optional<KChangeList::Change>& GetChange() const { return mChange; }
  const Buffer& GetBuf() const { return mBuffer; }
  int64_t GetToWrite() const { return mToWrite; }
  const std::string& GetChunkSHA1() const { return mChunkSha1; }
  uint64_t GetDataUploaded() const { return mDataUploaded; }
  void SetDataUploaded(uint64_t bytes) { mDataUploaded = bytes; }

  // Attaches the data read for the range.
  void SetWrite(const Buffer& buffer, int64_t length, const SetInfoCallback& setInfo, const std::string& chunkSha1);
  // The slave information to set with the write, computed once from the
  // callback; empty without a callback.
  SyncObjectInfo::Ptr GetSetInfo();

  bool GetHasDump() const { return mChange && mChange->GetDumpOffset(); }
  int64_t GetDumpPos() const { return *mChange->GetDumpOffset(); }
  int64_t GetDumpReadEnd() const { return GetDumpPos() + GetToRead(); }

  // Cuts the range at `length` (0 < length < to-read) into two new ranges that
  // carry no data yet.  Only the head can be first, only the tail final.
  void Split(Ptr* head, Ptr* tail, int64_t length) const;

 private:
  const State& mState;
  FirstIO mFirst;
  FinalIO mFinal;
  boost::optional<KChangeList::Change> mChange;
  Buffer mBuffer;
  int64_t mToWrite;
  SetInfoCallback mSetInfoCallback;
  SyncObjectInfo::Ptr mSetInfo;
  std::string mChunkSha1;
  uint64_t mDataUploaded;
};

class KSyncCopyScope::CopyFile::DumpIO : public IO {
 public:
  typedef std::shared_ptr<DumpIO> Ptr;
  enum DumpState : int32_t { STATE_ADD = 0, STATE_TAKE = 1 };

  // A dump read starting with `data`; empty unless the range has something to
  // read and a dump offset.
  static Ptr _Create(const ReadSuccessHandler& handler, const DataIO::Ptr& data);
  DumpIO(const ReadSuccessHandler& handler, int64_t pos);
  ~DumpIO() override;

  // Adds a range whose dump data continue this read; false when it does not.
  bool AddIO(const DataIO::Ptr& data);
  // The next range in dump order, or empty.
  DataIO::Ptr TakeIO();
  size_t GetIOCount() const { return mIos.size(); }

  // After a short read of `length` bytes: the head feeds what was read, the
  // tail (at position + length) the rest; this read is left empty.  True when
  // a range had to be cut in two to do so.
  bool Split(Ptr* head, Ptr* tail, int64_t length);

 private:
  std::deque<DataIO::Ptr> mIos;
  DumpState mState;
};

struct KSyncCopyScope::CopyFile::DataIOLess {
  bool operator()(const std::shared_ptr<DataIO>& lhs, const std::shared_ptr<DataIO>& rhs) const {
    return lhs->GetPos() < rhs->GetPos();
  }
};
