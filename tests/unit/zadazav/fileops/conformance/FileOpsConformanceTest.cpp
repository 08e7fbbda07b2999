// The cases every file-operation back end and layer must pass (see
// FileOpsConformance.h): writes at positions, writes of several extents and
// delta patches, reads of ranges, truncation, rename, a file moved or copied
// over another, removal, folders made
// one at a time, writability told and granted, missing objects reported as
// not found, listings that name every entry once, hashes equal to the SHA-1
// of the content, failures that carry status, retry suggestion and event,
// root initialisation that creates the missing ancestors, links and
// attributes where the facts say so; and a layer passes every session
// operation it does not refuse on to the endpoint below it.
#include "unit/zadazav/fileops/conformance/FileOpsConformance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "support/Files.h"
#include "support/ScriptedOps.h"

namespace conformance {

namespace {

// The short name lets the cases below write the session's option constants as S::NAME.
typedef KFileOpSession S;

// The file's size once `data` is written at `offset` is its total size.
KOpResult::Ptr Put(const KFileOpSession::Ptr& session, const std::string& data, int64_t offset) {
  // The total size stated is the end of this write, so callers here write up to or past the
  // current end. "WORLD" (5 bytes) at 6 states 11, the length "hello world" already has; "!" at 11
  // states 12 and grows the file by one.
  return session->PutFile(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int64_t>(data.size()),
                          offset, S::TRUNCATE_OFF, std::string(), nullptr,
                          offset + static_cast<int64_t>(data.size()),
                          S::FINAL_OFF, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero());
}

// A result without data gives an empty string instead of a null dereference. The length comes from
// the result and not from a terminator, so bytes of value zero survive in the comparison.
std::string Data(const KOpResultGetFile::Ptr& got) {
  if (!got->GetResultData()) return std::string();
  return std::string(reinterpret_cast<const char*>(got->GetResultData().get()),
                     static_cast<size_t>(got->GetResultLength()));
}

// Fixes every option but the one that matters to the cases: with NOT_FOUND_OK_ON a missing object
// is a success that carries a not-found mark, with NOT_FOUND_OK_OFF it is a failure.
KOpResultGetAttribute::Ptr Attributes(const KFileOpSession::Ptr& session, S::NotFoundOk notFoundOk) {
  return session->GetAttributes(notFoundOk, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                                S::COMPRESS_OFF);
}

// The pointer borrows the string's own buffer, so `text` must outlive the call that uses it and
// must not be changed meanwhile.
const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A librsync delta that turns "0123456789" into "01234XY789": copy 5 bytes
// from 0, the literal "XY", copy 3 bytes from 7.
const std::string kDelta("\x72\x73\x02\x36\x45\x00\x05\x02XY\x45\x07\x03\x00", 14);

// The range is the whole 10-byte file, and the stated final size is 10 as well: the delta yields 5
// + 2 + 3 = 10 bytes, so applying it must not change the file's length.
KOpResult::Ptr Patch(const KFileOpSession::Ptr& session, const std::string& delta) {
  return session->PatchFile(Bytes(delta), static_cast<int64_t>(delta.size()), 0, 10, S::TRUNCATE_OFF, std::string(),
                            nullptr, 10, S::FINAL_OFF, S::COMPRESS_OFF, S::HASH_MODE_NORMAL, S::SeekZero());
}

// Two extents over a 12-byte file: "xx" at 2 and "yy" at 8.
KOpResult::Ptr MultiPut(const KFileOpSession::Ptr& session) {
  // Static, so the buffers that the extents point into stay alive however long the pointers are
  // kept.
  static const std::string xx = "xx", yy = "yy";
  const std::vector<KOpPutExtent> extents{KOpPutExtent(2, Bytes(xx), 2), KOpPutExtent(8, Bytes(yy), 2)};
  return session->MultiPutFile(extents, 2, 8, S::TRUNCATE_OFF, nullptr, 12, S::FINAL_OFF, S::COMPRESS_OFF,
                               S::HASH_MODE_NORMAL, S::SeekZero());
}

// A directory's info with mode `mode`.
SyncObjectInfo::Ptr DirectoryInfo(const std::string& path, mode_t mode) {
  // Zeroed first, so the fields not set below have a known value. The info therefore names owner
  // and group 0, and must be passed with a mask that selects the mode only, as the writability
  // case does.
  struct stat st = {};
  st.st_mode = S_IFDIR | mode;
  st.st_mtime = st.st_atime = 1400000000;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), std::string()));
}

}  // namespace

// Skips the case when the back end refuses an operation it needs.
#define SKIP_IF_REFUSED(operation)                                                        \
  do {                                                                                    \
    if (Declared().refuses.count(operation)) GTEST_SKIP() << "refuses " << (operation); \
  } while (0)

// GoogleTest builds the test names from this, so names must be unique within an instantiation, not
// empty, and made of letters and digits.
std::string ParamName(const ::testing::TestParamInfo<BackEndParam>& info) { return info.param.name; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BackEndParam. Without it a parameter would be printed as raw bytes.
void PrintTo(const BackEndParam& param, std::ostream* out) { *out << param.name; }

// Runs before each case, so every case gets a back end of its own and nothing planted by one is
// seen by the next. A fatal failure or a skip here keeps the case's body from running, which is
// why the bodies use mBackEnd without a null check.
void FileOpsConformance::SetUp() {
  mBackEnd = GetParam().make();
  // No back end: one whose server is not installed here skips; one that is
  // there but could not start has reported why, and fails the case.
  if (!mBackEnd && HasFailure()) GTEST_FAIL() << GetParam().name << " did not start";
  // Reached with a null back end only when `make` reported no failure, so the order of these two
  // checks is what tells "broken" from "not available".
  if (!mBackEnd) GTEST_SKIP() << GetParam().name << " cannot run here";
}

// Works in two steps: ask storage about the path through a probe session, then open the real
// session with what it reported. `type` therefore counts only when the object is missing or reads
// are refused; for an existing object the type found in storage wins.
KFileOpSession::Ptr FileOpsConformance::Session(const KFileOps::Ptr& endpoint, const std::string& path,
                                                SyncItemType type) {
  // The probe's info has no valid type, because what stands at the path is not known yet.
  KFileOpSession::Ptr probe = endpoint->CreateSession(
      std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, path));
  // Where reads are refused the probe could only bring back a refusal, so the attributes are made
  // up below instead.
  if (probe && Declared().reads) {
    KOpResultGetAttribute::Ptr got = Attributes(probe, S::NOT_FOUND_OK_ON);
    // Success alone is not enough: the probe asks with NOT_FOUND_OK_ON, so a missing object
    // succeeds too and is told apart by its not-found mark.
    if (got->GetSuccess() && !got->GetNotFound() && got->GetSyncObjectInfo())
      return endpoint->CreateSession(got->GetSyncObjectInfo());
  }
  // A new object gets what the engine would pass: the attributes it is to have.
  struct stat st = {};
  // The type bits have to agree with `type`, since both go into the same info. A missing "mk/new"
  // asked for as a directory gets S_IFDIR | 0755, a missing "put" gets S_IFREG | 0644.
  st.st_mode = type == SYNCITEM_TYPE_DIRECTORY ? (S_IFDIR | 0755)
               : type == SYNCITEM_TYPE_SYMLINK ? (S_IFLNK | 0777)
                                               : (S_IFREG | 0644);
  // The zeroed struct would name user and group 0; the process's own ids are ones it can give to a
  // new object without special rights.
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_mtime = st.st_atime = 1400000000;
  return endpoint->CreateSession(std::make_shared<SyncObjectInfo>(
      type, SyncObjectInfo::PATH_RELATIVE, path,
      std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), std::string())));
}

// The ASSERT lines return from this helper only, not from the calling case, so a null result is
// reported here and the case goes on. SCOPED_TRACE adds the operation's name to each message, as
// one case may check several refusals.
void FileOpsConformance::ExpectRefused(const KOpResult::Ptr& result, const std::string& what) const {
  SCOPED_TRACE(what);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->GetSuccess());
  EXPECT_EQ(result->GetStatus(), -1);
  EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
  ASSERT_TRUE(result->GetEvent());
  // The expected code comes from the back end's facts, so this helper needs the fixture's object
  // and cannot be static like ExpectFailure.
  EXPECT_EQ(result->GetEvent()->mEventCode, Declared().refusalCode);
}

// Looser than ExpectRefused: any status but 0, any retry suggestion but OP_RETRY_NONE and any
// valid event will do, because the reason of a real failure differs from one back end to another.
void FileOpsConformance::ExpectFailure(const KOpResult::Ptr& result, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->GetSuccess());
  EXPECT_NE(result->GetStatus(), 0);
  EXPECT_NE(result->GetRetrySuggest(), OP_RETRY_NONE);
  ASSERT_TRUE(result->GetEvent());
  EXPECT_TRUE(result->GetEvent()->IsValid());
}

// ---- data ---------------------------------------------------------------------

TEST_P(FileOpsConformance, WritesLandAtTheirPositions) {
  // The macro skips by returning from the function it stands in, so it belongs in the case's own
  // body and before anything is planted or called. CloseFile is listed as well because the case
  // cannot finish its file without it.
  SKIP_IF_REFUSED("PutFile");
  SKIP_IF_REFUSED("CloseFile");
  // The file grows here: the first write states a final length of 11, and the last one makes it
  // 12.
  if (Declared().wholeFilesOnly) GTEST_SKIP() << "whole files only";
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KFileOpSession::Ptr session = Session(endpoint, "put");
  KOpResult::Ptr first = Put(session, "hello world", 0);
  if (!Declared().writes) {
    ExpectRefused(first, "PutFile");
    // The refusal is not taken at its word: storage is looked at directly to show that no empty
    // file was left behind.
    EXPECT_TRUE(mBackEnd->HoldsNothing("put"));
    return;
  }
  ASSERT_TRUE(first->GetSuccess());
  // Covers bytes 6 to 10 of the 11 there, so "hello " must survive and the length must stay the
  // same; the next write then starts exactly at the end.
  ASSERT_TRUE(Put(session, "WORLD", 6)->GetSuccess());
  ASSERT_TRUE(Put(session, "!", 11)->GetSuccess());
  // Storage is inspected only after the close, so a back end that finishes its file on closing is
  // judged by the finished file.
  ASSERT_TRUE(session->CloseFile()->GetSuccess());
  std::string content;
  ASSERT_TRUE(mBackEnd->HoldsFile("put", &content));
  EXPECT_EQ(content, "hello WORLD!");
}

TEST_P(FileOpsConformance, ReadsReturnTheRangesStorageHolds) {
  SKIP_IF_REFUSED("GetFile");
  SKIP_IF_REFUSED("CloseFile");
  if (Declared().wholeFilesOnly) GTEST_SKIP() << "whole files only";
  // Planted behind the endpoint's back, so the case also runs on a layer that refuses writes.
  mBackEnd->PlantFile("get", "0123456789");
  KFileOpSession::Ptr session = Session(mBackEnd->Endpoint(), "get");
  // A length of -1 asks for everything from the offset to the end.
  KOpResultGetFile::Ptr whole = session->GetFile(0, -1, S::COMPRESS_OFF);
  if (!Declared().reads) {
    ExpectRefused(whole, "GetFile");
    return;
  }
  ASSERT_TRUE(whole->GetSuccess());
  EXPECT_EQ(Data(whole), "0123456789");
  KOpResultGetFile::Ptr middle = session->GetFile(3, 4, S::COMPRESS_OFF);
  ASSERT_TRUE(middle->GetSuccess());
  EXPECT_EQ(Data(middle), "3456");
  EXPECT_EQ(middle->GetResultOffset(), 3);
  // Asks for 100 bytes where 2 are left. A range that runs past the end is cut short and still
  // succeeds; it is not an error.
  KOpResultGetFile::Ptr tail = session->GetFile(8, 100, S::COMPRESS_OFF);
  ASSERT_TRUE(tail->GetSuccess());
  EXPECT_EQ(Data(tail), "89");
  EXPECT_TRUE(session->CloseFile()->GetSuccess());
}

TEST_P(FileOpsConformance, TruncateShortensWhatWasWritten) {
  SKIP_IF_REFUSED("TruncateFile");
  SKIP_IF_REFUSED("CloseFile");
  KFileOpSession::Ptr session = Session(mBackEnd->Endpoint(), "trunc");
  if (!Declared().writes) {
    // Refusal must come without looking at the object: nothing is at "trunc" at this point, and
    // the call must not create it either.
    ExpectRefused(session->TruncateFile(0), "TruncateFile");
    EXPECT_TRUE(mBackEnd->HoldsNothing("trunc"));
    return;
  }
  ASSERT_TRUE(Put(session, "0123456789", 0)->GetSuccess());
  // Done on the session that has just written and is not closed yet, so the truncation must take
  // effect on those 10 bytes and leave the first 4.
  ASSERT_TRUE(session->TruncateFile(4)->GetSuccess());
  ASSERT_TRUE(session->CloseFile()->GetSuccess());
  std::string content;
  ASSERT_TRUE(mBackEnd->HoldsFile("trunc", &content));
  EXPECT_EQ(content, "0123");
}

TEST_P(FileOpsConformance, ExtentsLandAtTheirPositionsAndLeaveTheRest) {
  SKIP_IF_REFUSED("MultiPutFile");
  SKIP_IF_REFUSED("CloseFile");
  // Twelve bytes, the same total that MultiPut states, so the write neither grows nor shortens the
  // file and any lost byte shows.
  mBackEnd->PlantFile("multi", "0123456789AB");
  KFileOpSession::Ptr session = Session(mBackEnd->Endpoint(), "multi");
  KOpResult::Ptr written = MultiPut(session);
  std::string content;
  if (!Declared().writes) {
    ExpectRefused(written, "MultiPutFile");
    ASSERT_TRUE(mBackEnd->HoldsFile("multi", &content));
    EXPECT_EQ(content, "0123456789AB");
    return;
  }
  ASSERT_TRUE(written->GetSuccess());
  ASSERT_TRUE(session->CloseFile()->GetSuccess());
  ASSERT_TRUE(mBackEnd->HoldsFile("multi", &content));
  // "23" at 2 became "xx" and "89" at 8 became "yy". The "4567" between the extents shows that the
  // gap was not filled, and "AB" that the tail was not cut.
  EXPECT_EQ(content, "01xx4567yyAB");
}

TEST_P(FileOpsConformance, PatchesRebuildTheRangeWhereTheStoreAppliesThem) {
  SKIP_IF_REFUSED("PatchFile");
  SKIP_IF_REFUSED("CloseFile");
  mBackEnd->PlantFile("patched", "0123456789");
  KFileOpSession::Ptr session = Session(mBackEnd->Endpoint(), "patched");
  KOpResult::Ptr patched = Patch(session, kDelta);
  std::string content;
  // Refused writes are tested first: such a back end must answer with its refusal whatever it
  // declares about patches. Only one that does write can fail because it does not apply them.
  if (!Declared().writes) {
    ExpectRefused(patched, "PatchFile");
  } else if (!Declared().patches) {
    ExpectFailure(patched, "PatchFile");
  } else {
    ASSERT_TRUE(patched->GetSuccess());
    ASSERT_TRUE(session->CloseFile()->GetSuccess());
    ASSERT_TRUE(mBackEnd->HoldsFile("patched", &content));
    EXPECT_EQ(content, "01234XY789");
    return;
  }
  // Reached by both the refused and the failed patch. The caller falls back to sending the range
  // whole, so a half-applied patch must not be left in the file.
  ASSERT_TRUE(mBackEnd->HoldsFile("patched", &content));
  EXPECT_EQ(content, "0123456789");
}

TEST_P(FileOpsConformance, HashIsTheSha1OfTheContent) {
  SKIP_IF_REFUSED("HashFile");
  std::string data;
  // The content is long enough to need several blocks in many readers, and its period of 23 fits
  // no power of two. Blocks of 65536 bytes would start with different letters ('a', then 'j', as
  // 65536 % 23 is 9), so swapped or repeated neighbours change the hash.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 23);
  mBackEnd->PlantFile("hashed", data);
  KFileOpSession::Ptr session = Session(mBackEnd->Endpoint(), "hashed");
  KOpResultHashFile::Ptr hashed =
      session->HashFile(static_cast<int64_t>(data.size()), S::COMPRESS_OFF, nullptr, nullptr);
  if (!Declared().reads) {
    ExpectRefused(hashed, "HashFile");
    return;
  }
  ASSERT_TRUE(hashed->GetSuccess());
  EXPECT_EQ(hashed->GetHash(), testsupport::Sha1Hex(data));
  // The length is checked besides the hash, as the caller learns from it how much of the file the
  // hash covers.
  EXPECT_EQ(hashed->GetHashedLength(), static_cast<int64_t>(data.size()));
}

// ---- the name space -------------------------------------------------------------

TEST_P(FileOpsConformance, RenameMovesTheObject) {
  SKIP_IF_REFUSED("Rename");
  mBackEnd->PlantFile("dir/old", "moved");
  // The target is a path from the endpoint's root, like the source, and not a bare name within the
  // source's folder.
  KOpResult::Ptr renamed = Session(mBackEnd->Endpoint(), "dir/old")->Rename("dir/new");
  if (!Declared().writes) {
    ExpectRefused(renamed, "Rename");
    EXPECT_TRUE(mBackEnd->HoldsFile("dir/old"));
    EXPECT_TRUE(mBackEnd->HoldsNothing("dir/new"));
    return;
  }
  ASSERT_TRUE(renamed->GetSuccess());
  std::string content;
  EXPECT_TRUE(mBackEnd->HoldsFile("dir/new", &content));
  EXPECT_EQ(content, "moved");
  // A copy that left the source in place would pass the checks above; this one tells a move from a
  // copy.
  EXPECT_TRUE(mBackEnd->HoldsNothing("dir/old"));
}

// A file's replacement: the new one takes the old one's name in one step,
// and the copy of a file replaces what stands at the copy's name.  Moving a
// file that is not there fails (a rename may count it as done; this may not:
// the replacement would be lost).
TEST_P(FileOpsConformance, MoveAndCopyOfAFileReplaceTheFileAtTheTarget) {
  SKIP_IF_REFUSED("MoveFileOver");
  SKIP_IF_REFUSED("CopyFileOver");
  mBackEnd->PlantFile("r/new", "fresh");
  // Longer than the 5 bytes of "fresh", so a replacement that wrote over the old content without
  // shortening it would leave a visible tail.
  mBackEnd->PlantFile("r/old", "the earlier, longer version");
  mBackEnd->PlantFile("r/source", "copied");
  mBackEnd->PlantFile("r/copy", "what the copy replaces");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KOpResult::Ptr moved = Session(endpoint, "r/new")->MoveFileOver("r/old");
  KOpResult::Ptr copied = Session(endpoint, "r/source")->CopyFileOver("r/copy");
  // The third call copies to a name where nothing stands: CopyFileOver must create as well as
  // replace.
  KOpResult::Ptr fresh = Session(endpoint, "r/source")->CopyFileOver("r/made");
  std::string content;
  if (!Declared().writes) {
    ExpectRefused(moved, "MoveFileOver");
    ExpectRefused(copied, "CopyFileOver");
    EXPECT_TRUE(mBackEnd->HoldsFile("r/old", &content));
    EXPECT_EQ(content, "the earlier, longer version");
    EXPECT_TRUE(mBackEnd->HoldsNothing("r/made"));
    return;
  }
  ASSERT_TRUE(moved->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsFile("r/old", &content));
  EXPECT_EQ(content, "fresh");
  EXPECT_TRUE(mBackEnd->HoldsNothing("r/new"));
  ASSERT_TRUE(copied->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsFile("r/copy", &content));
  EXPECT_EQ(content, "copied");
  // The source of a copy has to stay as it was, unlike the source of the move.
  EXPECT_TRUE(mBackEnd->HoldsFile("r/source", &content));
  EXPECT_EQ(content, "copied");
  ASSERT_TRUE(fresh->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsFile("r/made", &content));
  EXPECT_EQ(content, "copied");

  // The session gets a made-up file info here, as the probe finds nothing at the path. The failed
  // move must also leave the target alone, which the next two lines check.
  ExpectFailure(Session(endpoint, "r/absent")->MoveFileOver("r/old"), "MoveFileOver of a missing file");
  EXPECT_TRUE(mBackEnd->HoldsFile("r/old", &content));
  EXPECT_EQ(content, "fresh");
}

// A new file's move takes a name that no listing held: where the store
// tells case apart (every one this suite runs on), a free name is taken as
// by MoveFileOver, and the file of that very name is replaced, nothing
// reported as another's.
TEST_P(FileOpsConformance, ANewFileTakesAFreeNameOrReplacesTheFileOfThatName) {
  // The facts are asked about MoveFileOver, and the refusal below is expected in its name too: a
  // back end declares nothing separate for MoveFileToNewName.
  SKIP_IF_REFUSED("MoveFileOver");
  mBackEnd->PlantFile("n/first", "first");
  mBackEnd->PlantFile("n/second", "second");
  mBackEnd->PlantFile("n/there", "the file a manifest did not know");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KOpResult::Ptr free = Session(endpoint, "n/first")->MoveFileToNewName("n/free", true);
  KOpResult::Ptr there = Session(endpoint, "n/second")->MoveFileToNewName("n/there", false);
  std::string content;
  if (!Declared().writes) {
    ExpectRefused(free, "MoveFileOver");
    EXPECT_TRUE(mBackEnd->HoldsNothing("n/free"));
    return;
  }
  // Looked at before the ASSERT lines, so if a move fails because of a name conflict, the report
  // shows the name it met.
  EXPECT_EQ("", free->GetNameTakenBy());
  EXPECT_EQ("", there->GetNameTakenBy());
  ASSERT_TRUE(free->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsFile("n/free", &content));
  EXPECT_EQ(content, "first");
  EXPECT_TRUE(mBackEnd->HoldsNothing("n/first"));
  ASSERT_TRUE(there->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsFile("n/there", &content));
  EXPECT_EQ(content, "second");
  EXPECT_TRUE(mBackEnd->HoldsNothing("n/second"));
}

TEST_P(FileOpsConformance, RemoveTakesFilesAndEmptyFolders) {
  SKIP_IF_REFUSED("RemoveFile");
  SKIP_IF_REFUSED("RemoveDirectory");
  mBackEnd->PlantFile("gone/file", "x");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  // The file must go before its folder, since only an empty folder can be removed; swapping these
  // two lines would make the second removal the one under test on a folder with content.
  KOpResult::Ptr file = Session(endpoint, "gone/file")->RemoveFile();
  KOpResult::Ptr folder = Session(endpoint, "gone", SYNCITEM_TYPE_DIRECTORY)->RemoveDirectory();
  if (!Declared().writes) {
    ExpectRefused(file, "RemoveFile");
    ExpectRefused(folder, "RemoveDirectory");
    // The file being there also shows that its folder is, so one look covers both refusals.
    EXPECT_TRUE(mBackEnd->HoldsFile("gone/file"));
    return;
  }
  EXPECT_TRUE(file->GetSuccess());
  EXPECT_TRUE(folder->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsNothing("gone"));
}

TEST_P(FileOpsConformance, MissingObjectsAreReportedAsNotFound) {
  SKIP_IF_REFUSED("GetDirectoryListing");
  mBackEnd->PlantDirectory("here");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KOpResultGetAttribute::Ptr attributes = Attributes(Session(endpoint, "here/missing"), S::NOT_FOUND_OK_ON);
  // The callback reports a failure if it is ever called: a folder that does not exist has no entry
  // to name.
  KOpResultGetDirectoryListing::Ptr listing =
      Session(endpoint, "here/nodir", SYNCITEM_TYPE_DIRECTORY)
          ->GetDirectoryListing([](const std::string&, const SyncObjectInfo::Ptr&) { ADD_FAILURE(); },
                                S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF,
                                S::INCLUDE_PROPS_ON, S::COMPRESS_OFF);
  if (!Declared().reads) {
    ExpectRefused(attributes, "GetAttributes");
    ExpectRefused(listing, "GetDirectoryListing");
    return;
  }
  EXPECT_TRUE(attributes->GetSuccess());
  EXPECT_TRUE(attributes->GetNotFound());
  // Status 0 and the not-found mark are asked of every back end that reads. Success is asked only
  // of strict ones, since elsewhere the result keeps its notice and need not count as a success.
  EXPECT_EQ(listing->GetStatus(), 0);
  if (Declared().strictMissing) {
    EXPECT_TRUE(listing->GetSuccess());
  }
  EXPECT_TRUE(listing->GetNotFound());
}

TEST_P(FileOpsConformance, ListingNamesEveryEntryOnce) {
  SKIP_IF_REFUSED("GetDirectoryListing");
  // "list/sub" exists only through the file planted in it. "inner" must not turn up in the
  // listing, which covers one level.
  for (const char* name : {"list/a", "list/b", "list/.dot", "list/sub/inner"}) mBackEnd->PlantFile(name, "1");
  mBackEnd->PlantDirectory("list/empty");
  std::map<std::string, int> seen;
  std::map<std::string, SyncItemType> types;
  KOpResultGetDirectoryListing::Ptr listed =
      Session(mBackEnd->Endpoint(), "list", SYNCITEM_TYPE_DIRECTORY)
          ->GetDirectoryListing(
              [&](const std::string& name, const SyncObjectInfo::Ptr& info) {
                // Counts instead of storing the name in a set, so that an entry reported twice
                // shows up as a 2 in the comparison below.
                ++seen[name];
                // An entry without info is recorded as invalid, so it fails the type checks
                // instead of crashing in the callback.
                types[name] = info ? info->GetType() : SYNCITEM_TYPE_INVALID;
              },
              S::NOT_FOUND_OK_OFF, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
              S::COMPRESS_OFF);
  if (!Declared().reads) {
    ExpectRefused(listed, "GetDirectoryListing");
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_TRUE(listed->GetSuccess());
  // The whole map is compared, so an extra name fails as well as a missing one: "." and ".." must
  // be left out, while ".dot" must not be dropped as hidden.
  EXPECT_EQ(seen, (std::map<std::string, int>{{".dot", 1}, {"a", 1}, {"b", 1}, {"empty", 1}, {"sub", 1}}));
  EXPECT_EQ(types["a"], SYNCITEM_TYPE_FILE);
  EXPECT_EQ(types["sub"], SYNCITEM_TYPE_DIRECTORY);
}

TEST_P(FileOpsConformance, FoldersAreMadeOneAtATimeAndOneThatIsThereIsFine) {
  SKIP_IF_REFUSED("CreateDirectory");
  SKIP_IF_REFUSED("CreateOneDirectory");
  mBackEnd->PlantDirectory("mk");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KOpResultCreateDirectory::Ptr made =
      Session(endpoint, "mk/new", SYNCITEM_TYPE_DIRECTORY)->CreateDirectory(SyncObjectInfo::Ptr());
  KOpResultCreateDirectory::Ptr one = Session(endpoint, "mk/one", SYNCITEM_TYPE_DIRECTORY)->CreateOneDirectory();
  if (!Declared().writes) {
    ExpectRefused(made, "CreateDirectory");
    ExpectRefused(one, "CreateOneDirectory");
    EXPECT_TRUE(mBackEnd->HoldsNothing("mk/new"));
    EXPECT_TRUE(mBackEnd->HoldsNothing("mk/one"));
    return;
  }
  ASSERT_TRUE(made->GetSuccess());
  // Together with the second call below this shows that the mark follows the facts: false when the
  // folder was made, true when it was found.
  EXPECT_FALSE(made->DidDirectoryAlreadyExist());
  EXPECT_TRUE(mBackEnd->HoldsDirectory("mk/new"));
  ASSERT_TRUE(one->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsDirectory("mk/one"));
  KOpResultCreateDirectory::Ptr again =
      Session(endpoint, "mk/new", SYNCITEM_TYPE_DIRECTORY)->CreateDirectory(SyncObjectInfo::Ptr());
  EXPECT_EQ(again->GetStatus(), 0);  // a notice that says so may come with it
  EXPECT_TRUE(again->DidDirectoryAlreadyExist());
  // One level at a time: a folder whose parent is missing is not made.
  KOpResultCreateDirectory::Ptr deep =
      Session(endpoint, "mk/absent/deep", SYNCITEM_TYPE_DIRECTORY)->CreateOneDirectory();
  ExpectFailure(deep, "CreateOneDirectory below a missing folder");
  // The failed call must not have made the missing parent on its way either.
  EXPECT_TRUE(mBackEnd->HoldsNothing("mk/absent"));
}

TEST_P(FileOpsConformance, WritabilityOfAFolderIsToldAndGranted) {
  SKIP_IF_REFUSED("IsDirectoryWritable");
  SKIP_IF_REFUSED("MakeDirectoryWritable");
  mBackEnd->PlantDirectory("w");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  KOpResultIsDirectoryWritable::Ptr told = Session(endpoint, "w", SYNCITEM_TYPE_DIRECTORY)->IsDirectoryWritable();
  KOpResult::Ptr granted = Session(endpoint, "w", SYNCITEM_TYPE_DIRECTORY)->MakeDirectoryWritable();
  if (!Declared().reads) {
    ExpectRefused(told, "IsDirectoryWritable");
    ExpectRefused(granted, "MakeDirectoryWritable");
    return;
  }
  ASSERT_TRUE(told->GetSuccess());
  // Expected even where writes are refused: the answer describes the folder in storage, not what
  // the layer lets through.
  EXPECT_TRUE(told->GetIsWritable());
  if (!Declared().writes) {
    ExpectRefused(granted, "MakeDirectoryWritable");
    EXPECT_TRUE(mBackEnd->HoldsDirectory("w"));
    return;
  }
  ASSERT_TRUE(granted->GetSuccess());
  // Where the mode does not decide, taking the write bits away would prove nothing, so the case
  // ends here.
  if (!Declared().modeGrantsWrites) return;
  // A folder made read-only through the endpoint gets its owner's rights back.
  ASSERT_TRUE(Session(endpoint, "w", SYNCITEM_TYPE_DIRECTORY)
                  ->SetAttributes(SYNCPROP_MODE, DirectoryInfo("w", 0555))
                  ->GetSuccess());
  // Session probes storage again, so this session starts from the 0555 just set and not from the
  // mode the folder had when planted.
  ASSERT_TRUE(Session(endpoint, "w", SYNCITEM_TYPE_DIRECTORY)->MakeDirectoryWritable()->GetSuccess());
  KOpResultGetAttribute::Ptr seen = Attributes(Session(endpoint, "w", SYNCITEM_TYPE_DIRECTORY), S::NOT_FOUND_OK_OFF);
  ASSERT_TRUE(seen->GetSuccess());
  struct stat got;
  seen->GetStructStat(got);
  // The mask drops the file type bits. From 0555 the owner's digit goes from 5 to 7, while group
  // and others keep their 5 and are granted nothing.
  EXPECT_EQ(got.st_mode & 0777, 0755u);
}

// ---- failures and the root ------------------------------------------------------

TEST_P(FileOpsConformance, FailuresCarryStatusRetrySuggestionAndEvent) {
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  // Session's own probe tolerates the missing object; this second question does not, so the same
  // absence has to come back as a failure.
  KOpResult::Ptr attributes = Attributes(Session(endpoint, "absent"), S::NOT_FOUND_OK_OFF);
  KOpResult::Ptr read = Session(endpoint, "absent")->GetFile(0, 10, S::COMPRESS_OFF);
  KOpResult::Ptr renamed = Session(endpoint, "absent")->Rename("elsewhere");
  if (!Declared().reads) {
    ExpectRefused(attributes, "GetAttributes");
    ExpectRefused(read, "GetFile");
    ExpectRefused(renamed, "Rename");
    return;
  }
  ExpectFailure(attributes, "GetAttributes");
  // A lenient back end may count the rename of a missing source as done, so only its status is
  // checked, and the read is left unchecked.
  if (!Declared().strictMissing) {
    EXPECT_EQ(renamed->GetStatus(), 0);
    return;
  }
  ExpectFailure(read, "GetFile");
  if (Declared().writes) {
    ExpectFailure(renamed, "Rename");
  } else {
    // The refusal takes precedence over the missing source: the object is absent, yet the result
    // must be the refusal and not a not-found failure.
    ExpectRefused(renamed, "Rename");
  }
}

TEST_P(FileOpsConformance, RootInitialisationCreatesTheMissingAncestors) {
  // One ancestor exists beforehand, so initialisation has to find where the existing part ends and
  // go on from there.
  mBackEnd->PlantDirectory("top");
  KOpResult::Ptr made = mBackEnd->Endpoint("top/a/b/root")->InitializeDirectory();
  // Two facts allow the folders to be made: a back end that writes, or a layer that prepares the
  // root even though it refuses other changes.
  if (!Declared().writes && !Declared().preparesRoot) {
    ExpectRefused(made, "InitializeDirectory");
    EXPECT_TRUE(mBackEnd->HoldsNothing("top/a"));
    return;
  }
  ASSERT_TRUE(made->GetSuccess());
  // Every ancestor of the root; the root itself is the run's to make.
  EXPECT_TRUE(mBackEnd->HoldsDirectory("top/a"));
  // With the root "top/a/b/root" the folders due are "top/a" and "top/a/b". Nothing is checked
  // about "root" itself.
  EXPECT_TRUE(mBackEnd->HoldsDirectory("top/a/b"));
  // Ancestors that exist already are fine too.
  EXPECT_TRUE(mBackEnd->Endpoint("top/a/b/root")->InitializeDirectory()->GetSuccess());
}

// ---- links and attributes --------------------------------------------------------

TEST_P(FileOpsConformance, SymbolicLinks) {
  if (!Declared().symlinks) GTEST_SKIP() << "no symbolic links";
  mBackEnd->PlantFile("links/target", "t");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  // The text is relative to the link's own folder, so it leads to "links/target", and it must be
  // stored and reported exactly as given.
  KOpResult::Ptr made = Session(endpoint, "links/soft", SYNCITEM_TYPE_SYMLINK)->CreateSoftLink("target");
  if (!Declared().writes) {
    ExpectRefused(made, "CreateSoftLink");
    EXPECT_TRUE(mBackEnd->HoldsNothing("links/soft"));
    return;
  }
  ASSERT_TRUE(made->GetSuccess());
  std::string target;
  ASSERT_TRUE(mBackEnd->HoldsLink("links/soft", &target));
  EXPECT_EQ(target, "target");
  // The link itself must be described, not the file it leads to: following it would report a plain
  // file here.
  KOpResultGetAttribute::Ptr seen = Attributes(Session(endpoint, "links/soft"), S::NOT_FOUND_OK_OFF);
  ASSERT_TRUE(seen->GetSuccess());
  EXPECT_EQ(seen->GetSyncObjectInfo()->GetType(), SYNCITEM_TYPE_SYMLINK);
  ASSERT_TRUE(seen->GetProps());
  EXPECT_EQ(seen->GetProps()->GetLinkTarget(), "target");
}

TEST_P(FileOpsConformance, RemovingALinkLeavesItsTarget) {
  if (!Declared().symlinks) GTEST_SKIP() << "no symbolic links";
  SKIP_IF_REFUSED("RemoveLink");
  mBackEnd->PlantFile("links/target", "t");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  // Tries storage first, so the case also runs over a layer that refuses writes. Only when storage
  // cannot plant a link is it made through the endpoint, which needs writes; with neither there is
  // nothing to remove.
  if (!mBackEnd->PlantLink("links/soft", "target")) {
    if (!Declared().writes) GTEST_SKIP() << "no link to be had";
    ASSERT_TRUE(Session(endpoint, "links/soft", SYNCITEM_TYPE_SYMLINK)->CreateSoftLink("target")->GetSuccess());
  }
  KOpResult::Ptr removed = Session(endpoint, "links/soft", SYNCITEM_TYPE_SYMLINK)->RemoveLink();
  if (!Declared().writes) {
    ExpectRefused(removed, "RemoveLink");
    EXPECT_TRUE(mBackEnd->HoldsLink("links/soft"));
    return;
  }
  ASSERT_TRUE(removed->GetSuccess());
  EXPECT_TRUE(mBackEnd->HoldsNothing("links/soft"));
  std::string content;
  // A removal that followed the link would have deleted this file and left the link dangling.
  ASSERT_TRUE(mBackEnd->HoldsFile("links/target", &content));
  EXPECT_EQ(content, "t");
}

TEST_P(FileOpsConformance, HardLinks) {
  if (!Declared().hardLinks) GTEST_SKIP() << "no hard links";
  mBackEnd->PlantFile("hard/target", "shared");
  // The target is a path from the endpoint's root, unlike the text of a symbolic link, which is
  // read from the link's folder.
  KOpResult::Ptr made = Session(mBackEnd->Endpoint(), "hard/link")->CreateHardLink("hard/target");
  if (!Declared().writes) {
    ExpectRefused(made, "CreateHardLink");
    EXPECT_TRUE(mBackEnd->HoldsNothing("hard/link"));
    return;
  }
  ASSERT_TRUE(made->GetSuccess());
  std::string content;
  ASSERT_TRUE(mBackEnd->HoldsFile("hard/link", &content));
  EXPECT_EQ(content, "shared");
}

TEST_P(FileOpsConformance, AttributesReadBackAsSet) {
  if (!Declared().attributes) GTEST_SKIP() << "no settable attributes";
  mBackEnd->PlantFile("attr", "a");
  KFileOps::Ptr endpoint = mBackEnd->Endpoint();
  struct stat st = {};
  // Mode and time differ from the defaults that Session makes up (0644 and 1400000000), so those
  // cannot pass for the values set here.
  st.st_mode = S_IFREG | 0640;
  st.st_mtime = 1000000000;
  st.st_atime = 1000000000;
  SyncObjectInfo::Ptr wanted = std::make_shared<SyncObjectInfo>(
      SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "attr",
      std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), std::string()));
  // The mask selects mode and times only. The zeroed owner and group in `wanted` are not meant to
  // be applied.
  KOpResult::Ptr set = Session(endpoint, "attr")->SetAttributes(SYNCPROP_MODE | SYNCPROP_TIMES, wanted);
  if (!Declared().writes) {
    ExpectRefused(set, "SetAttributes");
    return;
  }
  ASSERT_TRUE(set->GetSuccess());
  KOpResultGetAttribute::Ptr seen = Attributes(Session(endpoint, "attr"), S::NOT_FOUND_OK_OFF);
  ASSERT_TRUE(seen->GetSuccess());
  struct stat got;
  seen->GetStructStat(got);
  // The wider mask takes in the set-id and sticky bits, which must be clear as well.
  EXPECT_EQ(got.st_mode & 07777, 0640u);
  // The access time is set but not compared; the facts promise only that mode and modification
  // time read back.
  EXPECT_EQ(got.st_mtime, 1000000000);
}

// ---- layers ----------------------------------------------------------------------

namespace {

// One session operation with plain arguments, and whether it changes storage.
struct Operation {
  // Has to match the names used in Facts::refuses and Facts::forwardsAs and those in the scripted
  // back end's log, as all three are compared as text.
  const char* name;
  // True means a layer without writes must refuse it. CloseFile is false, so a read-only layer
  // still has to pass it on.
  bool change;
  // Results of a derived type are returned as the common base, so one loop can handle all
  // operations.
  std::function<KOpResult::Ptr(const KFileOpSession::Ptr&)> call;
};

// Built on the first call and kept until the program ends, so the reference stays valid. An
// operation is checked against the layers only if it has an entry here.
const std::vector<Operation>& Operations() {
  // Static also because the lambdas below capture nothing: they can name `data` only as long as it
  // has static storage.
  static const std::string data = "0123456789";
  static const std::vector<Operation> operations = {
      {"CreateSoftLink", true, [](const KFileOpSession::Ptr& s) { return s->CreateSoftLink("t"); }},
      {"CreateHardLink", true, [](const KFileOpSession::Ptr& s) { return s->CreateHardLink("t"); }},
      {"RemoveLink", true, [](const KFileOpSession::Ptr& s) { return s->RemoveLink(); }},
      {"GetAttributes", false,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return Attributes(s, S::NOT_FOUND_OK_ON); }},
      {"SetAttributes", true,
       [](const KFileOpSession::Ptr& s) { return s->SetAttributes(SYNCPROP_MODE, testsupport::FileInfo("f", 10)); }},
      {"CreateDirectory", true,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return s->CreateDirectory(SyncObjectInfo::Ptr()); }},
      {"CreateOneDirectory", true,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return s->CreateOneDirectory(); }},
      {"RemoveDirectory", true, [](const KFileOpSession::Ptr& s) { return s->RemoveDirectory(); }},
      {"GetDirectoryListing", false,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr {
         return s->GetDirectoryListing([](const std::string&, const SyncObjectInfo::Ptr&) {}, S::NOT_FOUND_OK_ON,
                                       S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                                       S::COMPRESS_OFF);
       }},
      {"GetFile", false, [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return s->GetFile(0, 4, S::COMPRESS_OFF); }},
      {"PutFile", true, [](const KFileOpSession::Ptr& s) { return Put(s, data, 0); }},
      {"PatchFile", true, [](const KFileOpSession::Ptr& s) { return Patch(s, kDelta); }},
      {"MultiPutFile", true, [](const KFileOpSession::Ptr& s) { return MultiPut(s); }},
      {"RemoveFile", true, [](const KFileOpSession::Ptr& s) { return s->RemoveFile(); }},
      {"HashFile", false,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return s->HashFile(10, S::COMPRESS_OFF, nullptr, nullptr); }},
      {"TruncateFile", true, [](const KFileOpSession::Ptr& s) { return s->TruncateFile(4); }},
      {"CloseFile", false, [](const KFileOpSession::Ptr& s) { return s->CloseFile(); }},
      {"Rename", true, [](const KFileOpSession::Ptr& s) { return s->Rename("renamed"); }},
      {"MoveFileOver", true, [](const KFileOpSession::Ptr& s) { return s->MoveFileOver("over"); }},
      {"CopyFileOver", true, [](const KFileOpSession::Ptr& s) { return s->CopyFileOver("copy"); }},
      {"IsDirectoryWritable", false,
       [](const KFileOpSession::Ptr& s) -> KOpResult::Ptr { return s->IsDirectoryWritable(); }},
      {"MakeDirectoryWritable", true, [](const KFileOpSession::Ptr& s) { return s->MakeDirectoryWritable(); }},
  };
  return operations;
}

}  // namespace

TEST_P(FileOpsConformance, ALayerPassesOnEveryOperationItDoesNotRefuse) {
  // Nothing real lies below: the endpoint logs the calls it gets, so the case can tell whether an
  // operation arrived rather than whether storage changed.
  auto below = std::make_shared<testsupport::FakeOps>("/below/", "/below/", KFileOps::COPY_SLAVE);
  KFileOps::Ptr layer = mBackEnd->Over(below);
  if (!layer) GTEST_SKIP() << "a back end, not a layer";
  // The layer must be initialised before it is asked for sessions; a failure here ends the case,
  // as no later result would mean anything.
  ASSERT_EQ(layer->Initialize(testsupport::NoShutdownList()), 0);
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    // Refused for one of three reasons: no reads, which rules out everything; a change where
    // writes are refused; or the operation's own name in the facts. With writes off, "PutFile" is
    // refused and "GetFile" is not.
    const bool refused = !Declared().reads || (op.change && !Declared().writes) || Declared().refuses.count(op.name);
    const auto as = Declared().forwardsAs.find(op.name);
    // The opening bracket ends the name, so a longer name that merely starts the same does not
    // match. With "PatchFile" mapped to "GetFile", the call looked for is "GetFile(".
    const std::string expected = (as == Declared().forwardsAs.end() ? std::string(op.name) : as->second) + "(";
    // Cleared before the session is made, so a call left over from the previous operation cannot
    // count for this one.
    below->mLog->calls.clear();
    // A new session for each operation, so that a closed file, a rename or a removal does not
    // affect the ones that follow.
    const KFileOpSession::Ptr session = layer->CreateSession(testsupport::FileInfo("f", 10));
    ASSERT_TRUE(session);
    const KOpResult::Ptr result = op.call(session);
    bool reached = false;
    std::string calls;
    for (const std::string& call : below->mLog->calls) {
      // Other calls may come before or after the expected one, as a layer may ask for attributes
      // first; it is enough that one call matches.
      if (call.compare(0, expected.size(), expected) == 0) reached = true;
      calls += call + "\n";
    }
    if (refused) {
      ExpectRefused(result, op.name);
      // A refusal with the right result is not enough: the operation must not have been carried
      // out below before the layer answered.
      EXPECT_FALSE(reached) << calls;
    } else {
      // Only the arrival is checked, not the result, since what the scripted endpoint answers says
      // nothing about the layer.
      EXPECT_TRUE(reached) << "calls below:\n" << calls;
    }
  }
}

}  // namespace conformance
