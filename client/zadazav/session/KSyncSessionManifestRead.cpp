// Manifest reading: the previous run's manifest is read ahead of the walk,
// in batches of records read and unmarshalled with the work lock released,
// and each entry is placed in the tree as the slave information of its item
// along a chain of open directories.  A directory whose own record arrives
// after all of its descendants has its slave children known and is not
// listed on the slave.
//
// Set-up checks the whole file before the walk and, when the file is within
// the read-ahead, keeps its records from that pass (VerifyManifestFile):
// those are placed a batch per read-ahead pass instead of the input being
// read. Each entry keeps the line it was read from for the writer.
//
// Any failure (a damaged file, a record out of order, a path that cannot be
// an item, a record that does not describe an object) ends reading for the
// run with a warning; the walk then fetches from the slave whatever the
// manifest did not vouch for.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "KManifest/manifest/KManifestPathLess.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/ObjectRecord.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncSession Session;

namespace {

const long long kReadErrorBase = 148000;       // errno family: "errno", number, text, manifest path
const long long kCloseErrorBase = 149000;      // the same
const long long kUnmarshalErrorBase = 150000;  // the same
const char kManifestHashSource[] = "manifest";
// Records read per release of the work lock.
const size_t kReadBatch = 64;

// Stands for a reader that has reached its end and was closed: the input
// stays in use for the rest of the walk while the reader's buffers are gone.
class ClosedReader : public KRecordStore::ReadAPI {
 public:
  explicit ClosedReader(std::string path) : mPath(std::move(path)) {}
  std::string GetPath() override { return mPath; }
  KStatus Read(boost::shared_ptr<const KRecordStore::Record>* record) override {
    record->reset();
    return KStatus::_Success();
  }
  KStatus Close() override { return KStatus::_Success(); }

 private:
  std::string mPath;
};

// A record key the walk can place: a canonical relative path whose every
// component could be a listed name (not empty, not "." or "..", no NUL).
bool AcceptableEntryPath(std::string_view path) {
  if (path.empty()) return true;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const size_t length = end - start;
    if (length == 0 || (length == 1 && path[start] == '.') ||
        (length == 2 && path[start] == '.' && path[start + 1] == '.'))
      return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// A failure when an unmarshalled record does not describe an object.
KStatus CheckEntry(const SyncObjectInfo::Ptr& entry, std::string_view key) {
  if (!entry || entry->GetType() == SYNCITEM_TYPE_INVALID || !entry->GetProperties())
    return KStatus(KStatus::kFailure, "record " + kstring(key) + " describes no object", EINVAL);
  return KStatus::_Success();
}

// The entry of a record read from a reader that does not show its lines
// (no line is kept for the writer); a failure when the record does not
// describe an object.
KStatus EntryOf(const KRecordStore::Record& record, SyncObjectInfo::Ptr* out) {
  SyncObjectInfo::Ptr entry;
  KStatus status = SyncObjectRecord::_Unmarshal(record, &entry);
  if (status.GetSuccess()) status = CheckEntry(entry, record.GetPrimaryKey());
  if (status.GetSuccess()) *out = std::move(entry);
  return status;
}

// The same for a record shown by a view of `line`. The entry keeps the
// line, which the writer writes again when the entry is unchanged.
KStatus EntryOf(const KRecordStore::RecordView& view, std::unique_ptr<const std::string> line,
                SyncObjectInfo::Ptr* out) {
  SyncObjectInfo::Ptr entry;
  KStatus status = SyncObjectRecord::_Unmarshal(view, &entry);
  if (status.GetSuccess()) status = CheckEntry(entry, view.GetPrimaryKey());
  if (!status.GetSuccess()) return status;
  entry->SetRecordLine(std::move(line));
  *out = std::move(entry);
  return status;
}

// The same for a record just shown by `reader`, with the line it was read from.
KStatus EntryOf(const KRecordStore::RecordView& view, KRecordStore::ReadSequential* reader,
                SyncObjectInfo::Ptr* out) {
  const std::string_view line = reader->_GetLastLine();
  kassert(!line.empty());
  return EntryOf(view, std::make_unique<const std::string>(line), out);
}

// A record that set-up keeps: unmarshalled at once (`entry`), or only its
// line copied, to be unmarshalled from the copy after the check, by several
// threads at a time.
struct KeptRecord {
  std::unique_ptr<std::string> line;
  SyncObjectInfo::Ptr entry;
};

// The CRC field that ends every line: ',' key '=' eight digits.
const size_t kCRCField = KRecordStore::_recordCRCKey.size() + 10;
// Records per thread below which unmarshalling them on more threads does
// not pay for starting one.
const size_t kRecordsPerThread = 2048;
// The most threads that unmarshal kept records.
const unsigned kUnmarshalThreads = 4;

// True when the reader showed the record in place from its line (the common
// shape): then the same line copied shows the same record, which another
// thread can unmarshal later. Records of any other shape are shown from a
// record the reader parsed.
bool ShownFromLine(const KRecordStore::RecordView& view, std::string_view line) {
  if (view.GetFields().empty() || line.size() <= kCRCField) return false;
  const char* field = view.GetFields().front().key.data();
  const std::less<const char*> before;
  return !before(field, line.data()) && before(field, line.data() + line.size());
}

// Makes the unlinked node of an entry's item ahead of its placement.
typedef std::function<Session::SyncItemPtr(const kstring& path)> NodeMaker;

// Unmarshals kept[begin, end) into entries[begin, end), each line shown
// again as the reader showed it and then kept by its entry, and with
// `makeNode` the node of each entry's item into nodes[begin, end) (none for
// the root's). False at the first record that does not make an object.
bool UnmarshalKept(std::vector<KeptRecord>& kept, std::vector<SyncObjectInfo::Ptr>& entries,
                   std::vector<Session::SyncItemPtr>& nodes, const NodeMaker& makeNode, size_t begin, size_t end) {
  KRecordStore::RecordView view;
  for (size_t i = begin; i < end; ++i) {
    KeptRecord& record = kept[i];
    SyncObjectInfo::Ptr entry = std::move(record.entry);
    if (record.line) {
      const std::string& line = *record.line;
      if (!view._ShowSimpleLine(line.data(), line.size() - kCRCField)) return false;
      view._SetValid();
      if (!EntryOf(view, std::move(record.line), &entry).GetSuccess()) return false;
      view.Clear();
    }
    if (makeNode && !entry->GetPath().empty()) nodes[i] = makeNode(entry->GetPath());
    entries[i] = std::move(entry);
  }
  return true;
}

// Unmarshals the records set-up keeps while it goes on checking the file:
// the check hands over records in file order, helper threads unmarshal them
// a share at a time as soon as a share is handed over, and the checking
// thread joins them for what is left once the check is done. Nothing is
// shared but the hand-over count, under one mutex; each record and each
// entry is written by one thread only.
class KeptUnmarshal {
 public:
  // Room for `capacity` records (never more are handed over); at most
  // `helpers` threads besides the caller's.
  KeptUnmarshal(size_t capacity, unsigned helpers, NodeMaker makeNode)
      : mKept(capacity), mEntries(capacity), mNodes(makeNode ? capacity : 0), mMakeNode(std::move(makeNode)) {
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        mHelpers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or only the caller's
      }
    }
  }
  ~KeptUnmarshal() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
      mFailed = true;
    }
    mChanged.notify_all();
    Join();
  }
  KeptUnmarshal(const KeptUnmarshal&) = delete;
  KeptUnmarshal& operator=(const KeptUnmarshal&) = delete;

  bool GetFull() const { return mCount == mKept.size(); }
  // The record to fill next; handed over by Add.
  KeptRecord& GetNext() { return mKept[mCount]; }
  void Add() {
    if (++mCount % kShare != 0 || mHelpers.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mHandedOver = mCount;
    }
    mChanged.notify_all();
  }
  // After the last record: unmarshals what is left with the helpers; true
  // with the entries in file order (and their nodes, when made) when every
  // record made an object.
  bool Finish(std::vector<SyncObjectInfo::Ptr>* entries, std::vector<Session::SyncItemPtr>* nodes) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mHandedOver = mCount;
      mEnded = true;
    }
    mChanged.notify_all();
    Work();
    Join();
    if (mFailed) return false;
    mEntries.resize(mCount);
    entries->swap(mEntries);
    if (mMakeNode) mNodes.resize(mCount);
    nodes->swap(mNodes);
    return true;
  }

 private:
  // Records a thread takes at a time.
  static const size_t kShare = 512;

  void Work() {
    for (;;) {
      size_t begin, end;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mFailed || mEnded || mHandedOver >= mTaken + kShare; });
        if (mFailed || mTaken >= mHandedOver) return;
        begin = mTaken;
        end = std::min(mHandedOver, mTaken + kShare);
        mTaken = end;
      }
      // A helper thread lets no exception out (it would end the process):
      // a share that fails for any reason leaves nothing kept, and the walk
      // reads the manifest itself.
      bool made = false;
      try {
        made = UnmarshalKept(mKept, mEntries, mNodes, mMakeNode, begin, end);
      } catch (const std::exception&) {
        made = false;
      }
      if (!made) {
        {
          std::lock_guard<std::mutex> lock(mMutex);
          mFailed = true;
        }
        mChanged.notify_all();
        return;
      }
    }
  }
  void Join() {
    for (std::thread& helper : mHelpers)
      if (helper.joinable()) helper.join();
  }

  std::vector<KeptRecord> mKept;
  std::vector<SyncObjectInfo::Ptr> mEntries;
  std::vector<Session::SyncItemPtr> mNodes;
  const NodeMaker mMakeNode;
  size_t mCount = 0;  // the checking thread's own
  std::mutex mMutex;
  std::condition_variable mChanged;
  size_t mHandedOver = 0;  // records [0, mHandedOver) may be unmarshalled
  size_t mTaken = 0;       // by a thread, from [0, mTaken)
  bool mEnded = false;
  bool mFailed = false;
  std::vector<std::thread> mHelpers;  // last: started once the rest is made
};

// Checks the key of the record just read against the one before (in *last,
// which then becomes this key); `current` is scratch. A failure names the
// manifest.
KStatus AcceptKey(const KRecordStore::PrimaryKeyLess& less, const std::string& path, std::string_view key,
                  bool readSome, kstring* last, kstring* current) {
  KRecordStore::_AssignBytes(current, key.data(), key.size());
  if (!AcceptableEntryPath(key) || (readSome && !less(*last, *current)))
    return KStatus(KStatus::kFailure, path + " has an unacceptable record path " + *current, EINVAL);
  last->swap(*current);
  return KStatus::_Success();
}

// The attributes of the slave root that the store does not hold, as
// priming found them (the store's defaults, marked unstated), in place of
// those its record gives: the record cannot vouch for what the store lacks
// (a root collection kept without its mode by an earlier run), and the walk
// then compares the master's with what the store has and writes them.
void TakeUnstated(SyncObjectProperties& record, const SyncObjectInfo::Ptr& seen) {
  const SyncObjectProperties::ConstPtr held = seen ? std::const_pointer_cast<const SyncObjectInfo>(seen)->GetProperties()
                                                   : nullptr;
  const SyncPropMask unstated = held ? held->GetUnstated() & (SYNCPROP_MODE | SYNCPROP_TIMES | SYNCPROP_OWNER) : 0;
  if (!unstated) return;
  struct stat st, from;
  record.GetStructStat(&st);
  held->GetStructStat(&from);
  if (unstated & SYNCPROP_MODE) st.st_mode = (st.st_mode & S_IFMT) | (from.st_mode & ~S_IFMT);
  if (unstated & SYNCPROP_TIMES) st.st_mtime = from.st_mtime;
  if (unstated & SYNCPROP_OWNER) {
    st.st_uid = from.st_uid;
    st.st_gid = from.st_gid;
  }
  record.SetStructStat(st);
  record.SetUnstated(record.GetUnstated() | unstated);
}

// What the record `key` (the first of the file when `first`) tells of the
// names in the root: a key below the root names a folder there.  The
// root's own record (the empty path) comes last.
void NoteRootNames(const kstring& key, bool first, Info::RootNames* names) {
  const size_t slash = key.find('/');
  if (first) names->mFirst.assign(key, 0, slash);
  if (slash == kstring::npos) return;
  if (names->mFirstFolder.empty()) names->mFirstFolder.assign(key, 0, slash);
  if (names->mLastFolder.size() != slash || key.compare(0, slash, names->mLastFolder) != 0)
    names->mLastFolder.assign(key, 0, slash);
}

}  // namespace

KSyncSession::SyncItemPtr Info::OpenDirectory::GetRecentChild() {
  SyncItemPtr child = mRecentChild.lock();
  if (child && !child->GetParentPointer()) child.reset();
  if (!child) mRecentChild.reset();
  return child;
}

KStatus Info::VerifyManifestFile(const kstring& path) const { return VerifyManifestFile(path, 0, nullptr); }

KStatus Info::VerifyManifestFile(const kstring& path, size_t keep, std::deque<SyncObjectInfo::Ptr>* kept,
                                 std::deque<SyncItemPtr>* nodes, RootNames* names) const {
  if (nodes) nodes->clear();
  if (names) *names = RootNames();
  // Records are rarely shorter than this, and header and trailer take less
  // than the allowance: a file larger than `keep` records could fill is not
  // kept at all, so that nothing is held only to be let go.
  const uint64_t kShortRecord = 100, kAllowance = 4096;
  struct stat st;
  const bool sized = keep > 0 && stat(path.c_str(), &st) == 0;
  if (sized && static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(keep) * kShortRecord + kAllowance) keep = 0;
  KRecordStore::ReadSequential reader(mManifest.mLess, KRecordStore::Record::CRC_INPUT_OPTIONAL);
  reader.SetCallsSerialised(true);  // this thread's alone
  KStatus status = reader.Open(path, nullptr);
  kstring last, current;
  bool readSome = false;
  bool keeping = kept && keep > 0;
  if (kept) kept->clear();
  // The records of the common shape are only copied by the check: other
  // threads unmarshal them meanwhile. A record line is never shorter than
  // kLeast bytes, so the room made cannot run out before `keep` does.
  const uint64_t kLeast = kCRCField + 2;
  std::unique_ptr<KeptUnmarshal> unmarshal;
  bool parallel = false;
  if (keeping) {
    const int workers = mConfig ? mConfig->GetThreadCount() : 1;
    const unsigned threads = std::min({kUnmarshalThreads, std::max(1u, std::thread::hardware_concurrency()),
                                       static_cast<unsigned>(std::max(1, workers))});
    const bool large = !sized || static_cast<uint64_t>(st.st_size) > kRecordsPerThread * kShortRecord;
    const size_t room =
        sized ? static_cast<size_t>(std::min<uint64_t>(keep, static_cast<uint64_t>(st.st_size) / kLeast + 1)) : keep;
    // With no other thread to share the work, each record is unmarshalled
    // as it is checked and its node is left to the placing: doing either
    // apart would only cost a second pass over the records.
    parallel = large && threads > 1;
    // A node made here carries its report entry, as a listing's nodes do.
    NodeMaker makeNode;
    if (nodes && parallel)
      makeNode = [this](const kstring& nodePath) {
        SyncItemPtr node = CreateItem(nodePath);
        node->GetReportItem();
        return node;
      };
    unmarshal = std::make_unique<KeptUnmarshal>(room, parallel ? threads - 1 : 0, std::move(makeNode));
  }
  KRecordStore::RecordView view;
  while (status.GetSuccess()) {
    status = reader.ReadView(&view);
    if (!status.GetSuccess() || !view.GetValid()) break;
    status = AcceptKey(mManifest.mLess, path, view.GetPrimaryKey(), readSome, &last, &current);
    if (names && status.GetSuccess()) NoteRootNames(last, !readSome, names);
    if (keeping && status.GetSuccess()) {
      keeping = !unmarshal->GetFull();
      const std::string_view line = reader._GetLastLine();
      if (keeping && parallel && ShownFromLine(view, line)) {
        unmarshal->GetNext().line = std::make_unique<std::string>(line);
        unmarshal->Add();
      } else if (keeping) {
        keeping = EntryOf(view, &reader, &unmarshal->GetNext().entry).GetSuccess();
        if (keeping) unmarshal->Add();
      }
      if (!keeping) unmarshal.reset();  // all or nothing: released at once
    }
    readSome = true;
  }
  reader.Close();
  std::vector<SyncObjectInfo::Ptr> entries;
  std::vector<SyncItemPtr> made;
  if (keeping && status.GetSuccess() && unmarshal->Finish(&entries, &made)) {
    kept->assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    if (nodes && parallel) nodes->assign(std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  return status;
}

void Info::InstallManifestSteps() {
  mSteps.mReadManifest = [this](KProcessWorkState& state) { return ProcessWorkReadManifestRelock(state); };
  mSteps.mWriteManifest = [this](KProcessWorkState& state, const SyncItemPtr& item) {
    return ProcessItemWriteManifestLocked(state, item);
  };
  mSteps.mWriteManifestWaits = [this](const SyncItem& item) {
    return GetManifestWriteTurnLocked(item) == MANIFEST_WRITE_WAITS;
  };
  mSteps.mCompleteManifest = [this]() { return ProcessWorkCompleteManifestLocked() != ZADAZAV_WORK_ERROR; };
}

// ------------------------------------------------------------ reading

Session::WorkReturn Info::ProcessWorkReadManifestRelock(KProcessWorkState& state) {
  kassert(mWork.mRoot);
  MWork::Manifest& m = mWork.mManifest;
  if (m.mSlaveReadActive) return ZADAZAV_WORK_NONE;
  m.mSlaveReadActive = true;
  WorkReturn result = ZADAZAV_WORK_NONE;
  while ((result == ZADAZAV_WORK_PROGRESS || result == ZADAZAV_WORK_ADVANCED || result == ZADAZAV_WORK_NONE) &&
         m.mSlaveRead && !m.mSlaveReadEOF &&
         (!GetManifestReadAheadStopped() || mWork.mStats.mSlaveNodesInTree == 0)) {
    // Records that set-up kept are placed without the lock ever being
    // released: one batch per pass, so that the walk goes on between them.
    const bool preRead = !m.mPreRead.empty();
    const WorkReturn one = ProcessWorkReadManifestOneRelock(state);
    if (result == ZADAZAV_WORK_NONE || one == ZADAZAV_WORK_WARNING || one == ZADAZAV_WORK_FATAL) result = one;
    if (preRead) break;
  }
  m.mSlaveReadActive = false;
  return result;
}

Session::WorkReturn Info::ProcessWorkReadManifestOneRelock(KProcessWorkState& state) {
  MWork::Manifest& m = mWork.mManifest;
  kassert(m.mSlaveReadActive && m.mSlaveRead && !m.mSlaveReadEOF);
  const boost::shared_ptr<KRecordStore::ReadAPI> reader = m.mSlaveRead;
  std::vector<SyncObjectInfo::Ptr> entries;
  std::vector<SyncItemPtr> nodes;  // made ahead for the entries
  std::vector<ExcludeMatch> excludes;  // for the nodes made here: the lists' verdict
  entries.reserve(kReadBatch);
  KStatus status = KStatus::_Success();
  bool ended = false;
  long long base = 0;
  const char* operation = nullptr;

  if (!m.mPreRead.empty()) {
    // Set-up kept every record when it checked the file: they are placed
    // without reading, and the input is closed after the last of them.
    const bool made = m.mPreReadNodes.size() == m.mPreRead.size();
    while (entries.size() < kReadBatch && !m.mPreRead.empty()) {
      entries.push_back(std::move(m.mPreRead.front()));
      m.mPreRead.pop_front();
      if (!made) continue;
      nodes.push_back(std::move(m.mPreReadNodes.front()));
      m.mPreReadNodes.pop_front();
    }
    if (!made) m.mPreReadNodes.clear();
    ended = m.mPreRead.empty();
  } else {
    // A sequential reader shows its records in place: each entry keeps its
    // line, which the writer writes again when the entry is unchanged.
    KRecordStore::ReadSequential* const sequential = dynamic_cast<KRecordStore::ReadSequential*>(reader.get());
    kstring lastPath = m.mLastSlaveReadPath, current;
    bool readSome = m.mLastSlaveReadType != SYNCITEM_TYPE_INVALID;

    // A batch of records is read and unmarshalled with the work lock
    // released, then placed with it held: the other workers are not woken
    // per record.
    // Each entry's node is made with it, with its report entry and, when
    // that compares plain texts, the item and path lists' verdict: the
    // placing then only links it in.
    boost::shared_ptr<const KRecordStore::Record> record;
    KRecordStore::RecordView view;
    const bool matchAhead = GetExcludeListsPlain();
    nodes.reserve(kReadBatch);
    excludes.resize(kReadBatch);
    state.Unlock();
    const std::string readerPath = reader->GetPath();  // named by a failure; made once a batch
    while (status.GetSuccess() && entries.size() < kReadBatch) {
      status = sequential ? sequential->ReadView(&view) : reader->Read(&record);
      if (!status.GetSuccess()) break;
      if (sequential ? !view.GetValid() : !record) {
        ended = true;
        break;
      }
      const std::string_view key = sequential ? view.GetPrimaryKey() : std::string_view(record->GetPrimaryKey());
      status = AcceptKey(mManifest.mLess, readerPath, key, readSome, &lastPath, &current);
      if (!status.GetSuccess()) break;
      SyncObjectInfo::Ptr entry;
      status = sequential ? EntryOf(view, sequential, &entry) : EntryOf(*record, &entry);
      if (!status.GetSuccess()) {
        base = kUnmarshalErrorBase;
        operation = "read manifest unmarshal";
        break;
      }
      readSome = true;
      SyncItemPtr node = CreateItem(entry->GetPath());
      node->GetReportItem();
      if (matchAhead) MatchExcludeLists(*node, &excludes[nodes.size()]);
      nodes.push_back(std::move(node));
      entries.push_back(std::move(entry));
    }
    record.reset();
    view.Clear();
    if (!status.GetSuccess() && !operation) {
      base = kReadErrorBase;
      operation = "read manifest";
    }
    state.Lock();
  }

  // The records read before a failure are good and are placed.
  WorkReturn result = ZADAZAV_WORK_NONE;
  // Entries kept since set-up are no longer in the cache: fetched ahead.
  for (size_t i = 0; i < entries.size() && i < 3; ++i) SyncObjectRecord::_Prefetch(entries[i], 2 - i);
  for (size_t i = 0; i < entries.size(); ++i) {
    for (int stage = 0; stage < 3; ++stage)
      if (i + 1 + stage < entries.size()) SyncObjectRecord::_Prefetch(entries[i + 1 + stage], stage);
    const SyncObjectInfo::Ptr& entry = entries[i];
    ++mWork.mStats.mManifestReadCount;
    m.mLastSlaveReadType = entry->GetType();
    m.mLastSlaveReadPath = entry->GetPath();
    const WorkReturn placed =
        ProcessWorkNextManifestEntryReadLocked(entry, i < nodes.size() ? nodes[i] : SyncItemPtr(),
                                               i < excludes.size() ? &excludes[i] : nullptr);
    if (result == ZADAZAV_WORK_NONE || placed == ZADAZAV_WORK_WARNING || placed == ZADAZAV_WORK_FATAL)
      result = placed;
  }
  if (!status.GetSuccess()) {
    m.mSlaveReadEOF = true;
    result = ZADAZAV_WORK_WARNING;
  } else if (ended) {
    m.mSlaveReadEOF = true;
    status = reader->Close();
    if (!status.GetSuccess()) {
      base = kCloseErrorBase;
      operation = "read manifest close";
      result = ZADAZAV_WORK_WARNING;
    } else if (result == ZADAZAV_WORK_NONE) {
      result = ZADAZAV_WORK_MANIFEST_EOF;
    }
    if (status.GetSuccess()) m.mSlaveRead = boost::make_shared<ClosedReader>(reader->GetPath());
  }
  if (!status.GetSuccess()) {
    ReportManifestFailure(base, operation, status, mManifest.mCurrentPath, MANIFEST_REPORT_WARNING, __LINE__);
    IncrementOtherWarnings();
    if (m.mSlaveReadFailure.GetSuccess()) {
      m.mSlaveReadFailure = status;
      m.mSlaveReadStatus = -1;
    }
  }
  if (m.mSlaveReadEOF && !m.mOpenDirectories.empty())
    CloseManifestOpenDirectoriesLocked(m.mOpenDirectories.begin(), KSYNC_TRACE("ProcessWorkReadManifestOneRelock"));
  kassert(result != ZADAZAV_WORK_NONE);
  return result;
}

// ------------------------------------------------------------ placing

Session::WorkReturn Info::ProcessWorkNextManifestEntryReadLocked(const SyncObjectInfo::Ptr& entry,
                                                                 const SyncItemPtr& made,
                                                                 const ExcludeMatch* exclude) {
  OpenDirectoryList& chain = mWork.mManifest.mOpenDirectories;
  static const kstring reason = KSYNC_TRACE("ProcessWorkNextManifestEntryReadLocked");
  const kstring& path = entry->GetPath();
  // what the slave was found not to hold is made from the master alone
  if (!mWork.mManifest.mGoneFolders.empty() && GetInGoneSlaveFolderLocked(path)) return ZADAZAV_WORK_PROGRESS;
  // References are not taken along the chain: the chain holds its
  // directories (and the session the root) for as long as this placing
  // looks at them; only a node found or made here is held by the call.
  OpenDirectory* parent = nullptr;
  // The path of the level reached: always the first childLength bytes of
  // the entry's path.
  size_t childLength = 0;
  kstring name;
  OpenDirectoryList::iterator open = chain.begin();
  WorkReturn result = ZADAZAV_WORK_NONE;
  for (;;) {
    const std::string_view childPath(path.data(), childLength);
    const bool terminal = childLength == path.size();
    kassert(!parent == childPath.empty());
    kassert(childPath.empty() || terminal || path[childLength] == '/');

    // leave the open directories the entry lies outside of
    if (open != chain.end() && (*open)->GetDir()->GetPath() != childPath) {
      CloseManifestOpenDirectoriesLocked(open, reason);
      open = chain.end();
    }

    SyncItemPtr found;
    const SyncItemPtr* reached = &found;
    if (open != chain.end())
      reached = &(*open)->GetDir();
    else if (!parent)
      reached = &mWork.mRoot;
    else
      found = GetOrCreateChildRelativeLocked(parent->GetDir(), name, parent->GetRecentChild(),
                                             terminal ? made : SyncItemPtr());
    const SyncItemPtr& child = *reached;
    kassert(child);
    if (parent) parent->SetRecentChild(child);

    if (!terminal) {
      if (child->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL)
        SetItemSlaveInfoLocked(child, ZADAZAV_COPY_STATE_EXISTS,
                               std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE,
                                                                child->GetPath()),
                               reason);
      if (child->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL)
        SetSlaveChildrenStateLocked(child, ZADAZAV_COPY_CHILDREN_MANIFEST_READ, reason);
      const size_t start = childPath.empty() ? 0 : childLength + 1;
      const size_t slash = path.find('/', start);
      childLength = slash == kstring::npos ? path.size() : slash;
      name.assign(path, start, slash == kstring::npos ? kstring::npos : slash - start);
    } else {
      const SyncObjectProperties::Ptr& props = entry->GetProperties();
      kassert(props);
      const SyncItemState dataState = props->GetDataState();
      const bool scheduled = mManifest.mSlaveMetaInterval.GetValid() && mManifest.mHeader &&
                             mManifest.mSlaveMetaInterval.GetMatches(mManifest.mHeader->GetGeneration(), child->GetPath());
      // A copy that failed once it had written may have left its temporary,
      // which no listing of this run shows.
      if (entry->GetType() == SYNCITEM_TYPE_FILE && dataState == SYNCITEM_STATE_INCONSISTENT &&
          !mConfig->GetDiffOnly())
        mWork.mTemporariesMaybeLeft.insert(child->GetPath());
      // counts only for the node made with it (mItem), and for this call only
      mWork.mExcludeHint = exclude;
      if (path.empty()) TakeUnstated(*props, mWork.mManifest.mSlaveRootSeen);
      if (entry->GetType() != SYNCITEM_TYPE_DIRECTORY && child->GetSlaveState() == ZADAZAV_COPY_STATE_INITIAL &&
          (props->GetMetaState() == SYNCITEM_STATE_INCONSISTENT || scheduled)) {
        SetItemSlaveInfoLocked(child, ZADAZAV_COPY_STATE_NOT_YET_KNOWN, entry, reason);
      } else {
        if (!mConfig->GetDiffOnly()) props->SetBytesChanged(-1);
        SetItemSlaveInfoLocked(child, ZADAZAV_COPY_STATE_WITH_PROPERTIES, entry, reason);
        child->SetSlaveFromRecord();
        if (!props->GetHash().empty()) child->GetReportItem()->Set(_mHashSourceSlave, kManifestHashSource);
      }
      mWork.mExcludeHint = nullptr;
      if (entry->GetType() == SYNCITEM_TYPE_DIRECTORY &&
          child->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL && dataState != SYNCITEM_STATE_INCONSISTENT)
        SetSlaveChildrenStateLocked(child, ZADAZAV_COPY_CHILDREN_MANIFEST_READ, reason);
      result = ZADAZAV_WORK_PROGRESS;
    }

    // keep the chain
    if (open == chain.end()) {
      if (!terminal) {
        kassert(child->GetHasSlaveInfo() && child->GetSlaveInfo()->GetType() == SYNCITEM_TYPE_DIRECTORY);
        chain.push_back(std::make_shared<OpenDirectory>(child));
        parent = chain.back().get();
      }
    } else if (!terminal) {
      parent = open->get();
      ++open;
    } else {
      ++open;
      CloseManifestOpenDirectoriesLocked(open, reason);
      open = chain.end();
    }

    if (terminal) {
      if (entry->GetType() == SYNCITEM_TYPE_DIRECTORY &&
          child->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_MANIFEST_READ)
        SetSlaveChildrenStateLocked(child,
                                    child->GetSlaveDataState() == SYNCITEM_STATE_INCONSISTENT
                                        ? ZADAZAV_COPY_CHILDREN_NOT_KNOWN
                                        : ZADAZAV_COPY_CHILDREN_KNOWN,
                                    reason);
      return result;
    }
  }
}

void Info::CloseManifestOpenDirectoriesLocked(OpenDirectoryList::iterator from, const kstring& reason) {
  OpenDirectoryList& chain = mWork.mManifest.mOpenDirectories;
  if (from == chain.end()) return;
  const std::shared_ptr<OpenDirectory> subTreeRoot = *from;
  const kstring passed = reason + KSYNC_TRACE("CloseManifestOpenDirectoriesLocked");
  for (;;) {
    kassert(!chain.empty());
    const std::shared_ptr<OpenDirectory> link = chain.back();
    chain.pop_back();
    const SyncItemPtr& dir = link->GetDir();
    if (dir->GetSlaveChildrenState() == ZADAZAV_COPY_CHILDREN_MANIFEST_READ)
      SetSlaveChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_NOT_KNOWN, passed);
    if (dir->GetSlaveState() == ZADAZAV_COPY_STATE_EXISTS) {
      SetItemSlaveInfoLocked(dir, ZADAZAV_COPY_STATE_WITH_PROPERTIES,
                             SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE,
                                                                 dir->GetPath()),
                             passed);
      dir->SetSlaveDataInconsistent(passed);
      dir->SetSlaveMetaInconsistent(passed);
      ++mWork.mStats.mManifestMissingDirectory;
    }
    if (link == subTreeRoot) return;
  }
}

bool Info::GetInGoneSlaveFolderLocked(std::string_view path) const {
  const std::set<kstring, std::less<>>& gone = mWork.mManifest.mGoneFolders;
  for (size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
    if (gone.count(path.substr(0, slash)) != 0) return true;
    if (slash == std::string_view::npos) return false;
  }
}

namespace {

// Unlinks every node below `dir`, which the manifest's records made: none
// has its master side yet (its folder was not listed), so none is in a
// queue, in a step, or counted by type.
void DropPlacedNodes(Session::SyncItem& dir, KSyncSessionStatsScope::KSyncSessionStats& stats) {
  for (auto it = dir.GetChildrenBegin(); it != dir.GetChildrenEnd();) {
    const Session::SyncItemPtr child = it->second;
    ++it;
    kassert(child->GetState() == Session::ZADAZAV_STATE_INITIAL &&
            child->GetMasterState() == Session::ZADAZAV_COPY_STATE_INITIAL && !child->GetQueue() &&
            child->GetActive() == 0);
    DropPlacedNodes(*child, stats);
    kassert(stats.mNodesInTree > 0);
    --stats.mNodesInTree;
    if (child->GetSlaveState() == Session::ZADAZAV_COPY_STATE_WITH_PROPERTIES) {
      kassert(stats.mSlaveNodesInTree > 0);
      --stats.mSlaveNodesInTree;
      dir.DecrementSlaveChildrenCount();
    }
    dir.RemoveChild(child);
  }
}

}  // namespace

void Info::ForgetGoneSlaveFolderLocked(const SyncItemPtr& dir, const kstring& reason) {
  kassert(dir->GetParentPointer() && dir->GetMasterChildrenState() == ZADAZAV_COPY_CHILDREN_INITIAL);
  MWork::Manifest& m = mWork.mManifest;
  const kstring passed = reason + KSYNC_TRACE("ForgetGoneSlaveFolderLocked");
  m.mGoneFolders.insert(dir->GetPath());
  // The chain's links from this folder on are the folder and folders below
  // it: left without being closed, since nothing of theirs is kept.
  for (auto link = m.mOpenDirectories.begin(); link != m.mOpenDirectories.end(); ++link) {
    if ((*link)->GetDir() != dir) continue;
    m.mOpenDirectories.erase(link, m.mOpenDirectories.end());
    break;
  }
  DropPlacedNodes(*dir, mWork.mStats);
  SetItemSlaveInfoLocked(dir, ZADAZAV_COPY_STATE_DOES_NOT_EXIST, nullptr, passed);
  if (dir->GetSlaveChildrenState() != ZADAZAV_COPY_CHILDREN_KNOWN)
    SetSlaveChildrenStateLocked(dir, ZADAZAV_COPY_CHILDREN_KNOWN, passed);
}
