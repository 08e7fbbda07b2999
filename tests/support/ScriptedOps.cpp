/*
 * A fake endpoint whose sessions do no file work: they write a call as text into a log and answer
 * it with a prepared result, success by default. FakeOps gives its own log to the sessions it
 * makes, so endpoint and session calls stand in one list in the order they came. Tests steer the
 * answers through the endpoint's members, or through a script that CreateSession runs on each new
 * session. The log texts are exact strings, so a change of format here changes what a test has to
 * compare with.
 */
#include "support/ScriptedOps.h"

namespace testsupport {

namespace {

// A null info is logged as "-", so a test can tell it from an info with an empty path.
std::string PathOf(const SyncObjectInfo::Ptr& info) { return info ? info->GetPath() : "-"; }

std::string Data(const unsigned char* data, int64_t length) {
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : "null";
}

// Joins the values without a separator, so {0, 1, 0} gives "010". A digit's place tells which
// argument it was, as long as each value has a single digit.
std::string Flags(std::initializer_list<int> flags) {
  std::string text;
  for (int f : flags) text += std::to_string(f);
  return text;
}

}  // namespace

KShutdownFnList& NoShutdownList() {
  alignas(64) static unsigned char storage[256] = {};
  return *reinterpret_cast<KShutdownFnList*>(storage);
}

std::shared_ptr<KEvent> AnEvent() { return std::make_shared<KEvent>(); }

// Describes a regular file that need not exist. Only type, mode 0644 and size are set; the rest of
// the stat, such as times and owner, stays zero.
SyncObjectInfo::Ptr FileInfo(const std::string& path, int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

const KSyncConfig& NoConfig() {
  alignas(64) static unsigned char storage[64] = {};
  return *reinterpret_cast<const KSyncConfig*>(storage);
}

// ---- the endpoint information ----------------------------------------------

bool FakeSysInfo::GetCanonicalPath(const std::string& path, std::string* out) const {
  // Plain joining, without normalising: "a/b" gives "/canon/a/b". `out` may be null, and the
  // answer is still true.
  if (out) *out = "/canon/" + path;
  return true;
}

// ---- the session -------------------------------------------------------------

void FakeSession::Log(const std::string& call) { mLog->calls.push_back(call); }

// For calls whose result carries nothing but a status. Such a call cannot be scripted to fail; it
// succeeds every time.
KOpResult::Ptr FakeSession::Plain(const std::string& call) {
  Log(call);
  return Keep(std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE));
}

KOpResult::Ptr FakeSession::CreateSoftLink(const std::string& target) {
  return Plain("CreateSoftLink(" + target + ")");
}

KOpResult::Ptr FakeSession::CreateHardLink(const std::string& target) {
  return Plain("CreateHardLink(" + target + ")");
}

KOpResult::Ptr FakeSession::RemoveLink() { return Plain("RemoveLink()"); }

KOpResultGetAttribute::Ptr FakeSession::GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                                      Compress e) {
  Log("GetAttributes(" + Flags({a, b, c, d, e}) + ")");
  // Without a hook the session answers with the info it was made for. The call is already logged
  // by then, so whatever the hook adds to the log comes after it.
  KOpResultGetAttribute::Ptr r =
      mAttributes ? mAttributes()
                  : std::make_shared<KOpResultGetAttribute>(true, 0, OP_RETRY_NONE, mSyncObjectInfo, nullptr);
  return Keep(r);
}

KOpResult::Ptr FakeSession::SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) {
  return Plain("SetAttributes(" + std::to_string(mask) + "," + PathOf(info) + ")");
}

KOpResultCreateDirectory::Ptr FakeSession::CreateDirectory(SyncObjectInfo::Ptr info) {
  // The results of the two directory calls differ in their fourth argument, true here and false in
  // CreateOneDirectory, so a test can tell them apart by result as well as by log.
  Log("CreateDirectory(" + PathOf(info) + ")");
  return Keep(std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, true, nullptr));
}

KOpResultCreateDirectory::Ptr FakeSession::CreateOneDirectory() {
  Log("CreateOneDirectory()");
  return Keep(std::make_shared<KOpResultCreateDirectory>(true, 0, OP_RETRY_NONE, false, nullptr));
}

KOpResult::Ptr FakeSession::RemoveDirectory() { return Plain("RemoveDirectory()"); }

KOpResultGetDirectoryListing::Ptr FakeSession::GetDirectoryListing(ListingCallback callback, NotFoundOk a,
                                                                   DoNotLog b, AttributesHashes c, IncludeProps d,
                                                                   Compress e) {
  Log("GetDirectoryListing(" + Flags({a, b, c, d, e}) + ")");
  // The entries are delivered in their stored order, all of them before the call returns. Without
  // a callback they are skipped, and the listing still succeeds.
  for (const auto& entry : mEntries) {
    if (callback) callback(entry.first, entry.second);
  }
  return Keep(std::make_shared<KOpResultGetDirectoryListing>(true, 0, OP_RETRY_NONE, nullptr));
}

KOpResultGetFile::Ptr FakeSession::GetFile(int64_t offset, int64_t length, Compress compress) {
  Log("GetFile(" + std::to_string(offset) + "," + std::to_string(length) + "," + std::to_string(compress) + ")");
  if (mGetFile) return Keep(mGetFile(offset, length, compress));
  // Success with no data, at the offset asked for. A test whose reader needs bytes must set
  // mGetFile.
  return Keep(std::make_shared<KOpResultGetFile>(true, 0, OP_RETRY_NONE, nullptr, 0, offset, nullptr));
}

KOpResult::Ptr FakeSession::PutFile(const unsigned char* data, int64_t length, int64_t offset, Truncate truncate,
                                    const std::string& chunkHash, SyncObjectInfo::Ptr info, int64_t totalSize,
                                    Final final, Compress compress, HashMode hashMode, SeekZero seekZero) {
  // With data "abc" at offset 4, truncate 1, no chunk hash, a null info, total size 10, flags 0,
  // 1, 0 and seekZero 0, the text is "PutFile(abc,4,1,,-,10,010,0)". The length has no field of
  // its own: it shows only as the amount of data, and is lost when the data is null.
  Log("PutFile(" + Data(data, length) + "," + std::to_string(offset) + "," + std::to_string(truncate) + "," +
      chunkHash + "," + PathOf(info) + "," + std::to_string(totalSize) + "," + Flags({final, compress, hashMode}) +
      "," + std::to_string(seekZero.Get()) + ")");
  // The hook gets only offset and length; the data and the other arguments can be checked through
  // the log.
  if (mPutFile) return Keep(mPutFile(offset, length));
  return Keep(std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE));
}

KOpResult::Ptr FakeSession::PatchFile(const unsigned char* patch, int64_t patchLength, int64_t offset,
                                      int64_t rangeLength, Truncate truncate, const std::string& chunkHash,
                                      SyncObjectInfo::Ptr info, int64_t totalSize, Final final, Compress compress,
                                      HashMode hashMode, SeekZero seekZero) {
  // The patch is logged as raw bytes and not applied, so a test can pass any text as a delta.
  // Unlike PutFile, the range length has its own field.
  return Plain("PatchFile(" + Data(patch, patchLength) + "," + std::to_string(offset) + "," +
               std::to_string(rangeLength) + "," + std::to_string(truncate) + "," + chunkHash + "," + PathOf(info) +
               "," + std::to_string(totalSize) + "," + Flags({final, compress, hashMode}) + "," +
               std::to_string(seekZero.Get()) + ")");
}

KOpResult::Ptr FakeSession::MultiPutFile(const std::vector<KOpPutExtent>& extents, int64_t startOffset,
                                         int64_t rangeLength, Truncate truncate, SyncObjectInfo::Ptr info,
                                         int64_t totalSize, Final final, Compress compress, HashMode hashMode,
                                         SeekZero seekZero) {
  // Each extent is written as data@offset and closed by a semicolon: "ab" at 0 and "cd" at 8 give
  // "MultiPutFile(ab@0;cd@8;," followed by the start offset. An empty list leaves just the comma.
  std::string text = "MultiPutFile(";
  for (const KOpPutExtent& e : extents)
    text += Data(e.GetBuffer(), e.GetBufferLength()) + "@" + std::to_string(e.GetOffset()) + ";";
  return Plain(text + "," + std::to_string(startOffset) + "," + std::to_string(rangeLength) + "," +
               std::to_string(truncate) + "," + PathOf(info) + "," + std::to_string(totalSize) + "," +
               Flags({final, compress, hashMode}) + "," + std::to_string(seekZero.Get()) + ")");
}

KOpResult::Ptr FakeSession::RemoveFile() { return Plain("RemoveFile()"); }

KOpResultHashFile::Ptr FakeSession::HashFile(int64_t length, Compress compress, RetryCallback retry,
                                             ClientUsedCallback clientUsed) {
  // Logged before the callbacks run, so whatever they log follows this entry. The retry callback
  // gets a reference to the session's own info, which therefore must not be null when one is
  // passed.
  Log("HashFile(" + std::to_string(length) + "," + std::to_string(compress) + ")");
  // Proves the callbacks came through.
  if (retry) retry(*mSyncObjectInfo, KOpResult(true, 0, OP_RETRY_NONE), 7);
  // The values are fixed and do not depend on `length`, so a test can expect exactly these; the
  // same holds for the hash "00" returned below.
  if (clientUsed)
    clientUsed(reinterpret_cast<const unsigned char*>("abc"), 3, 11, TRUNCATE_OFF, 3, FINAL_ON);
  return Keep(std::make_shared<KOpResultHashFile>("00", 1, nullptr));
}

KOpResult::Ptr FakeSession::TruncateFile(int64_t length) { return Plain("TruncateFile(" + std::to_string(length) + ")"); }

KOpResult::Ptr FakeSession::CloseFile() { return Plain("CloseFile()"); }

// Only the new path is logged here and in the two calls below. The session's own path is absent,
// so equal calls on two sessions give equal entries.
KOpResult::Ptr FakeSession::Rename(const std::string& newPath) { return Plain("Rename(" + newPath + ")"); }
KOpResult::Ptr FakeSession::MoveFileOver(const std::string& newPath) {
  return Plain("MoveFileOver(" + newPath + ")");
}
KOpResult::Ptr FakeSession::CopyFileOver(const std::string& newPath) {
  return Plain("CopyFileOver(" + newPath + ")");
}

KOpResultIsDirectoryWritable::Ptr FakeSession::IsDirectoryWritable() {
  Log("IsDirectoryWritable()");
  return Keep(std::make_shared<KOpResultIsDirectoryWritable>(true, 0, OP_RETRY_NONE, true, nullptr));
}

KOpResult::Ptr FakeSession::MakeDirectoryWritable() { return Plain("MakeDirectoryWritable()"); }

// ---- the endpoint ------------------------------------------------------------

int32_t FakeOps::Initialize(KShutdownFnList& list) {
  // The endpoint's two initialise calls are logged without parentheses, unlike the session's calls
  // without arguments, such as "RemoveFile()". The list is left untouched.
  mLog->calls.push_back("Initialize");
  return mInitializeAnswer;
}

KFileOpSession::Ptr FakeOps::CreateSession(SyncObjectInfo::Ptr info) {
  // Each call makes a new session and replaces mLastSession, so a test that needs an earlier one
  // must keep its own pointer. The script runs before the caller sees the session, so its settings
  // hold from the first call. Making a session is not logged.
  mLastSession = std::make_shared<FakeSession>(info, mLog);
  if (mScript) mScript(*mLastSession);
  return mLastSession;
}

KOpResult::Ptr FakeOps::InitializeDirectory() {
  mLog->calls.push_back("InitializeDirectory");
  return mInitializeDirectoryAnswer;
}

SyncObjectInfo::Ptr FakeOps::FilterInfo(const KSyncConfig&, const KFileOps& master, const KFileOps& slave,
                                        FilterAction action, Copy copy, SyncObjectInfo::Ptr info) {
  // Config, master and slave are neither used nor logged. The answer is mFiltered whatever `info`
  // was, so a test can show that the caller goes on with the filtered info.
  mLog->calls.push_back("FilterInfo(" + std::to_string(action) + "," + std::to_string(copy) + "," + PathOf(info) +
                        ")");
  return mFiltered;
}

bool FakeOps::GetInexpensiveHash(SyncObjectInfo::Ptr info, int64_t length) {
  mLog->calls.push_back("GetInexpensiveHash(" + std::to_string(length) + ")");
  return true;
}

KOpResult::Ptr FakeOps::ClientUsed(const unsigned char* data, int64_t length, int64_t offset,
                                   KFileOpSession::Truncate truncate, int64_t totalSize,
                                   KFileOpSession::Final final, KFileOpSession::SeekZero seekZero) {
  mLog->calls.push_back("ClientUsed(" + std::to_string(length) + "," + std::to_string(offset) + "," +
                        std::to_string(truncate) + "," + std::to_string(totalSize) + "," + std::to_string(final) +
                        "," + std::to_string(seekZero.Get()) + ")");
  // The inherited call gives the answer. It takes no seekZero, so that value shows only in the
  // log.
  return ClientUsedNotSparse(data, length, offset, truncate, totalSize, final);
}

}  // namespace testsupport
