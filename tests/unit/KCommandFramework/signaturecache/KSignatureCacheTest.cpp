// The signature cache: signature and temporary paths, which temporary roots
// it accepts, reads of missing and damaged files, the recently-used limit,
// replacement into the temporary cache (and without one), the signatures of
// one name given to another, directory deletes at component boundaries,
// refused item paths and links, and shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/signaturecache/KSignatureCache.h"
#include "support/EventCapture.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

// Drives a signature cache against real folders and checks both its return codes and what is left
// on disk. Path rules are tried on caches configured with plain strings, while the fixture sets up
// one cache over a scratch folder with a signature root and a temporary root beside it. Writes go
// through the cache into signature files, and a write at offset 0 that does not suit the existing
// file moves that file below the temporary root. Reads then consult the moved file first, until a
// close, eviction, delete, rename or shutdown drops it. Configuration has to come before any
// write, and nothing works after shutdown.
const int gUseShippedConfig = setenv("KAPPDIR", TOVRI_BIN_DIR, 0);

using testsupport::EventCapture;
using testsupport::PathExists;
using testsupport::ReadFile;

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// An empty item names the root itself, and the modifier matters only in that case. With "img", the
// root "/c/subfile/x_drive/" loses its slash and becomes "/c/subfile/x_drive.img", while
// "/c/subfile/S/" only loses the slash because it does not end in "_drive". The bare root "_drive"
// stays as it is. Items with a "." or ".." component give an empty path on both sides, even when
// the roots are valid.
TEST(SignatureCachePathsTest, SignatureAndTemporaryPaths) {
  struct Case {
    const char* root;
    const char* temp;
    const char* infix;
    const char* modifier;
    const char* item;
    const char* sigPath;
    const char* tempPath;
  };
  const Case cases[] = {
      {"/r", "", "", "", "a/b", "/r/a/b", ""},
      {"/r/", "/t-1", "t-1", "", "a/b", "/r/a/b", "/t-1/a/b"},
      {"/c/subfile/x_drive/", "", "", "img", "", "/c/subfile/x_drive.img", ""},
      {"/c/subfile/x_drive/", "", "", "", "", "/c/subfile/x_drive/", ""},
      {"_drive", "", "", "img", "", "_drive", ""},
      {"/c/subfile/S/", "", "", "img", "", "/c/subfile/S", ""},
      {"/c/subfile/S", "/c/subfile_temp-812/S", "subfile_temp-812", "", "", "/c/subfile/S",
       "/c/subfile_temp-812/S"},
      {"/r", "/t-1", "t-1", "", "../x", "", ""},
      {"/r", "/t-1", "t-1", "", "a/./b", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.item);
    KSignatureCache cache;
    EXPECT_EQ(cache.SetConfig(c.root, c.temp, c.infix, "", c.modifier), 1);
    std::string path;
    cache.GetSigPath(c.item, path);
    EXPECT_EQ(path, c.sigPath);
    // The same string is passed again on purpose: a refused item or a missing temporary root must
    // clear it, not leave the signature path from the call before.
    cache.GetTempSigPath(c.item, path);
    EXPECT_EQ(path, c.tempPath);
  }
}

// The infix has to match one whole component, so "xsubfile_temp-812" and "subfile_temp-8120" both
// fail. What precedes it must agree with the signature root: "/c/" fits "/c/subfile/S" and "/d/"
// does not. An empty infix or a ".." component also refuses the candidate. A refused candidate
// shows up as an empty temporary root.
TEST(SignatureCachePathsTest, TemporaryRootMustCarryTheInfixAsAComponent) {
  struct Case {
    const char* candidate;
    const char* infix;
    bool accepted;
  };
  const Case cases[] = {
      {"/c/subfile_temp-812/S", "subfile_temp-812", true},
      {"/c/subfile_temp-812", "subfile_temp-812", true},
      {"/d/subfile_temp-812/S", "subfile_temp-812", false},
      {"/c/xsubfile_temp-812/S", "subfile_temp-812", false},
      {"/c/subfile_temp-8120/S", "subfile_temp-812", false},
      {"/c/subfile_temp-812/S", "", false},
      {"/c/subfile_temp-812/../S", "subfile_temp-812", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    KSignatureCache cache;
    cache.SetConfig("/c/subfile/S", c.candidate, c.infix, "", "");
    const std::string* tempRoot = nullptr;
    uint32_t slack = 0;
    cache.InnermostThoughtsForTesting(nullptr, nullptr, nullptr, &tempRoot, slack);
    EXPECT_EQ(*tempRoot, c.accepted ? c.candidate : "");
    // The value is 100 whether or not the temporary root was accepted, the same number as the open
    // items that remain after 101 writes in the eviction test.
    EXPECT_EQ(slack, 100u);
  }
  KSignatureCache cache;
  // Without a signature root the configuration reports 0, and a later write with otherwise valid
  // arguments fails with -1.
  EXPECT_EQ(cache.SetConfig("", "", "", "", ""), 0);
  EXPECT_EQ(cache.Write("a", 0, 4096, Bytes("x"), 1), -1);
}

class SignatureCacheTest : public ::testing::Test {
 protected:
  // The cache's debug lines at level v are looked at: that level is switched
  // on here (another test in the program may have switched it off) and the
  // component's switches are put back afterwards.
  void SetUp() override {
    KEventPublisher* publisher = KEventPublisher::_GetInstance();
    const short component = KEventPublisher::_FindOrCreateComponent("signaturecache");
    for (int level = 0; level < KDebugLevelCount; ++level)
      mSavedLevels[level] = publisher->GetComponentLevel(component, static_cast<KDebugLevelID>(level));
    // The change is made on a copy, so the saved levels stay as they were found and TearDown can
    // put them back.
    bool levels[KDebugLevelCount];
    std::copy(mSavedLevels, mSavedLevels + KDebugLevelCount, levels);
    levels[KDEBUG_V_Level] = true;
    publisher->SetComponentLevels(component, levels);
    mRoot = mDir.MakeDir("subfile");
    // The temporary root is only named here, as a sibling of "subfile", which is what lets the
    // cache accept it. Tests that look for files below it first force a replacement.
    mTemp = mDir.File("subfile_temp-7");
    ASSERT_EQ(mCache.SetConfig(mRoot, mTemp, "subfile_temp-7", "", ""), 1);
  }
  void TearDown() override {
    KEventPublisher::_GetInstance()->SetComponentLevels(KEventPublisher::_FindOrCreateComponent("signaturecache"),
                                                        mSavedLevels);
  }
  // The data block size is fixed at 4096, so offsets have to be multiples of it. The signature's
  // length also sizes a new file's blocks: 8 bytes give blocks of 8 + 132 = 140.
  int Write(const std::string& item, uint64_t offset, const std::string& signature) {
    return mCache.Write(item, offset, 4096, Bytes(signature), static_cast<uint32_t>(signature.size()));
  }
  // A successful read hands over a block the caller must delete, hence the unique_ptr. Any failure
  // gives an empty string, so a test that cares about the reason has to pass result.
  std::string Read(const std::string& item, uint64_t offset, int* result = nullptr) {
    KSignatureBlock_v1* block = nullptr;
    const int status = mCache.Read(item, offset, block);
    if (result) *result = status;
    if (status != 0) return "";
    std::unique_ptr<KSignatureBlock_v1> owned(block);
    return std::string(reinterpret_cast<const char*>(block->GetSignature()), block->GetLength());
  }
  // The reference is to the cache's own map, not a copy, so it reflects later calls and must not
  // outlive the cache. Null is passed for the parts that are not wanted.
  const KSignatureCache::FileMap& Open() const {
    const KSignatureCache::FileMap* open = nullptr;
    uint32_t slack = 0;
    mCache.InnermostThoughtsForTesting(&open, nullptr, nullptr, nullptr, slack);
    return *open;
  }
  const KSignatureCache::FileMap& Temporary() const {
    const KSignatureCache::FileMap* temporary = nullptr;
    uint32_t slack = 0;
    mCache.InnermostThoughtsForTesting(nullptr, &temporary, nullptr, nullptr, slack);
    return *temporary;
  }

  // Members are destroyed in reverse order, so the cache is gone before the scratch folder's own
  // destructor runs. Keep the folder declared first.
  testsupport::ScratchDir mDir{"sigcache"};
  bool mSavedLevels[KDebugLevelCount] = {};
  std::string mRoot, mTemp;
  KSignatureCache mCache;
};

TEST_F(SignatureCacheTest, MissingAndDamagedFiles) {
  EventCapture events;
  int result = 0;
  Read("a/missing", 0, &result);
  EXPECT_EQ(result, -2);
  // A read that finds no file must not leave an entry behind, and it is not worth an event either.
  EXPECT_TRUE(Open().empty());
  EXPECT_TRUE(events.Take().empty());

  ASSERT_EQ(mkdir((mRoot + "/a").c_str(), 0700), 0);
  // 32 bytes is a full header, so the file is refused for its contents and not for being short:
  // the version field reads 0x02020202 where 1 is expected.
  ASSERT_TRUE(testsupport::WriteFile(mRoot + "/a/bad", std::string(32, '\x02')));
  Read("a/bad", 0, &result);
  EXPECT_EQ(result, -5);
  EXPECT_FALSE(PathExists(mRoot + "/a/bad"));  // the damaged file went when it was opened
  // The entry outlives the file it stood for. It holds an object that is no longer valid, which
  // the next write finds and replaces.
  EXPECT_EQ(Open().count("a/bad"), 1u);
  EXPECT_TRUE(Contains(EventCapture::DebugLines(events.Take()), "Signature file object for a/bad has become invalid."));

  EXPECT_EQ(Write("a/bad", 0, "sig"), 0);
  // The word "Recreating..." sets this line apart from the one the read produced, so it shows that
  // the write took the recovery path.
  EXPECT_TRUE(Contains(EventCapture::DebugLines(events.Take()), "has become invalid. Recreating..."));
  EXPECT_EQ(Read("a/bad", 0), "sig");

  // A data block size of 0 and a signature length of 0 are both refused before a file is made, as
  // the path check below confirms.
  EXPECT_EQ(mCache.Write("a/z", 0, 0, Bytes("x"), 1), -1);
  EXPECT_EQ(mCache.Write("a/z", 0, 4096, Bytes("x"), 0), -1);
  EXPECT_FALSE(PathExists(mRoot + "/a/z"));
  // With no signature file, truncating and deleting a single block count as done and return 0,
  // while closing and deleting the whole item report that there was nothing.
  EXPECT_EQ(mCache.Truncate("a/z", 100), 0);
  EXPECT_EQ(mCache.Close("a/z"), -2);
  EXPECT_EQ(mCache.Delete("a/z"), -ENOENT);
  EXPECT_EQ(mCache.Delete("a/z", 4096), 0);
}

// A folder standing at the item's path gives way together with its contents. Missing parents are
// made with mode 0700 and the file with 0600. The chunk size is the data block size given at the
// write, and 0 means there is no signature file.
TEST_F(SignatureCacheTest, NewFilesAndFoldersArePrivateAndReplaceADirectory) {
  ASSERT_TRUE(testsupport::WriteFile(mDir.MakeDir("subfile/d") + "/old", "x"));
  EXPECT_EQ(Write("d", 0, "sig"), 0);
  EXPECT_FALSE(testsupport::IsDirectory(mRoot + "/d"));
  EXPECT_EQ(Write("x/y/z", 4096, "sig"), 0);
  EXPECT_EQ(testsupport::FileMode(mRoot + "/x"), 0700);
  EXPECT_EQ(testsupport::FileMode(mRoot + "/x/y"), 0700);
  EXPECT_EQ(testsupport::FileMode(mRoot + "/x/y/z"), 0600);
  EXPECT_EQ(mCache.ChunkSizeOfFile("x/y/z"), 4096u);
  EXPECT_EQ(mCache.ChunkSizeOfFile("x/none"), 0u);
}

TEST_F(SignatureCacheTest, FoldersThatCannotBeMadeRaiseTheirNotice) {
  (void)gUseShippedConfig;
  // A regular file takes the place of a parent folder, so making anything below it fails with
  // ENOTDIR whichever user runs the test.
  mDir.Write("plain", "x");
  KSignatureCache cache;
  cache.SetConfig(mDir / "plain/subfile", "", "", "", "");
  EventCapture events;
  EXPECT_EQ(cache.Write("a/b", 4096, 4096, Bytes("s"), 1), -1);
  const auto fired = EventCapture::Notices(events.Take());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code / 1000, 203);
  ASSERT_EQ(fired[0].fields.size(), 4u);
  EXPECT_EQ(fired[0].fields[1], std::to_string(ENOTDIR));
  // The notice names the signature root, the first folder that could not be made, and not the
  // item's own folder "a" below it.
  EXPECT_EQ(fired[0].fields[3], mDir / "plain/subfile");
}

TEST_F(SignatureCacheTest, TheHundredAndFirstItemEvictsTheLeastRecentlyUsed) {
  // The loop includes 100, so it writes 101 items, one over the limit. Offset 4096 keeps these
  // writes clear of the replacement rule, which applies at offset 0.
  for (int i = 0; i <= 100; ++i) ASSERT_EQ(Write("i" + std::to_string(i), 4096, "s"), 0);
  EXPECT_EQ(Open().size(), 100u);
  EXPECT_EQ(Open().count("i0"), 0u);
  EXPECT_TRUE(PathExists(mRoot + "/i0"));  // eviction never touches a signature file
  EXPECT_EQ(Read("i0", 4096), "s");
  // Reading i0 opened it again and took the limit's last place, so i1, by then the least recently
  // used, had to go.
  EXPECT_EQ(Open().count("i1"), 0u);

  // A replaced item that is evicted loses its moved file.
  ASSERT_EQ(Write("i2", 0, "s"), 0);
  // The blocks of i2 were sized for one byte, 1 + 132 = 133, so 1000 bytes at offset 0 cannot fit
  // and the file is moved aside.
  ASSERT_EQ(Write("i2", 0, std::string(1000, 'r')), 0);
  ASSERT_TRUE(PathExists(mTemp + "/i2"));
  // One hundred new names fill the whole limit, so i2 is pushed out however recently it was used.
  for (int i = 200; i < 300; ++i) ASSERT_EQ(Write("i" + std::to_string(i), 4096, "s"), 0);
  EXPECT_TRUE(Temporary().empty());
  EXPECT_FALSE(PathExists(mTemp + "/i2"));
}

TEST_F(SignatureCacheTest, ReplacementMovesTheOldFileIntoTheTemporaryCache) {
  ASSERT_EQ(Write("a/f", 0, "old-0000"), 0);
  ASSERT_EQ(Write("a/f", 4096, "old-4096"), 0);
  // The blocks in place are 140 bytes, too small for this signature. At offset 0 that starts a new
  // file instead of failing the write.
  ASSERT_EQ(Write("a/f", 0, std::string(1000, 'n')), 0);
  EXPECT_TRUE(PathExists(mTemp + "/a/f"));
  EXPECT_EQ(testsupport::FileMode(mTemp + "/a"), 0700);
  EXPECT_EQ(Read("a/f", 4096), "old-4096");  // the moved file is read first
  const std::string header = ReadFile(mRoot + "/a/f");
  ASSERT_GE(header.size(), 8u);
  // Bytes 4 to 7 hold the block size, low byte first, and the lower two are enough here: 0x6C and
  // 0x04 make 0x046C, which is 1132, or 1000 + 132.
  EXPECT_EQ(static_cast<uint8_t>(header[4]) | static_cast<uint8_t>(header[5]) << 8, 1132);

  int result = 0;
  // Eight bytes are far too few for blocks of 1132, so this asks for a replacement again. The
  // earlier moved file still holds the temporary place, and the write fails instead of overwriting
  // it.
  EXPECT_EQ(Write("a/f", 0, std::string(8, 'm')), -1);  // a second replacement before Close
  EXPECT_EQ(mCache.Close("a/f"), 0);
  EXPECT_FALSE(PathExists(mTemp + "/a/f"));
  Read("a/f", 4096, &result);
  EXPECT_EQ(result, -2);  // the old signatures went with the moved file
}

// A file written under one name (a temporary) takes another's: its
// signatures become that name's, the other's go, and what either had open or
// moved aside is forgotten.  Without signatures of its own the new holder of
// the name has none.
TEST_F(SignatureCacheTest, RenameGivesTheSignaturesToTheOtherName) {
  ASSERT_EQ(Write("a/f", 0, "old-0000"), 0);
  ASSERT_EQ(Write("a/f", 0, std::string(1000, 'n')), 0);  // replaced: its first file moved aside
  ASSERT_TRUE(PathExists(mTemp + "/a/f"));
  ASSERT_EQ(Write("a/f.t", 0, "new-0000"), 0);
  ASSERT_EQ(Write("a/f.t", 4096, "new-4096"), 0);

  EXPECT_EQ(mCache.Rename("a/f.t", "a/f"), 0);
  // The sum is 0 only if neither name is still open. A leftover entry would go on serving the file
  // that was there before the rename.
  EXPECT_EQ(Open().count("a/f.t") + Open().count("a/f"), 0u);
  EXPECT_TRUE(Temporary().empty());
  EXPECT_FALSE(PathExists(mTemp + "/a/f"));
  EXPECT_FALSE(PathExists(mRoot + "/a/f.t"));
  EXPECT_EQ(Read("a/f", 0), "new-0000");
  EXPECT_EQ(Read("a/f", 4096), "new-4096");

  // A source without signatures still counts as success, and the target loses its own, since they
  // would describe contents that are no longer under that name.
  EXPECT_EQ(mCache.Rename("a/none", "a/f"), 0);
  EXPECT_FALSE(PathExists(mRoot + "/a/f"));
  int result = 0;
  Read("a/f", 0, &result);
  EXPECT_EQ(result, -2);

  // A folder at the name is no signature file: both names are left without.
  ASSERT_EQ(Write("a/d/x", 4096, "s"), 0);
  ASSERT_EQ(Write("a/g", 4096, "s"), 0);
  // Writing "a/d/x" made "a/d" a folder. The rename fails, yet it clears both names, the folder
  // with everything in it included.
  EXPECT_EQ(mCache.Rename("a/d", "a/g"), -EINVAL);
  EXPECT_FALSE(PathExists(mRoot + "/a/g"));
  EXPECT_FALSE(PathExists(mRoot + "/a/d"));
}

TEST_F(SignatureCacheTest, ReplacementWithoutTemporaryRootFails) {
  KSignatureCache cache;
  cache.SetConfig(mRoot, "", "", "", "");
  EventCapture events;
  ASSERT_EQ(cache.Write("f", 0, 4096, Bytes("12345678"), 8), 0);
  const std::string before = ReadFile(mRoot + "/f");
  const std::string longer(1000, 'n');
  // The replacement needs somewhere to move the old file. With no temporary root the write fails
  // and the item is dropped from the open files, but the file on disk keeps its bytes.
  EXPECT_EQ(cache.Write("f", 0, 4096, Bytes(longer), 1000), -1);
  EXPECT_TRUE(Contains(EventCapture::DebugLines(events.Take()),
                       "CloneToTemporaryCache Missing temporary cache filepath 'f'"));
  const KSignatureCache::FileMap* open = nullptr;
  uint32_t slack = 0;
  cache.InnermostThoughtsForTesting(&open, nullptr, nullptr, nullptr, slack);
  EXPECT_EQ(open->count("f"), 0u);
  EXPECT_EQ(ReadFile(mRoot + "/f"), before);
}

// "a/b" is also a textual prefix of "a/bc", so a plain prefix comparison would delete a neighbour.
// The delete has to cover open entries, moved files and both folders on disk, and still leave
// "a/bc" open and in place.
TEST_F(SignatureCacheTest, DirectoryDeleteStopsAtComponentBoundaries) {
  ASSERT_EQ(Write("a/b/x", 4096, "s"), 0);
  ASSERT_EQ(Write("a/bc", 4096, "s"), 0);
  ASSERT_EQ(Write("a/b/y", 0, "s"), 0);
  ASSERT_EQ(Write("a/b/y", 0, std::string(1000, 'n')), 0);  // moved into the temporary cache
  EXPECT_EQ(mCache.Delete("a/b"), 0);
  EXPECT_EQ(Open().count("a/b/x"), 0u);
  EXPECT_EQ(Open().count("a/bc"), 1u);
  EXPECT_TRUE(Temporary().empty());
  EXPECT_FALSE(PathExists(mRoot + "/a/b"));
  EXPECT_FALSE(PathExists(mTemp + "/a/b"));
  EXPECT_TRUE(PathExists(mRoot + "/a/bc"));
}

TEST_F(SignatureCacheTest, RefusedItemPathsAndLinksTouchNothingOutside) {
  const std::string outside = mDir.MakeDir("outside");
  ASSERT_TRUE(testsupport::WriteFile(outside + "/x", "keep"));
  // "./a" does not climb out of the root but is refused like the others, because any "." or ".."
  // component is enough.
  const char* const refused[] = {"../outside/x", "../x", "a/../../outside", "./a"};
  for (const char* item : refused) {
    SCOPED_TRACE(item);
    EXPECT_EQ(Write(item, 4096, "s"), -1);
    EXPECT_EQ(mCache.Delete(item), -1);
    EXPECT_EQ(mCache.Delete(item, 0), -1);
    EXPECT_EQ(mCache.Truncate(item, 0), -1);
    EXPECT_EQ(mCache.ChunkSizeOfFile(item), 0u);
    int result = 0;
    Read(item, 0, &result);
    EXPECT_EQ(result, -1);
  }
  // A link inside the cache is removed as a link.
  ASSERT_EQ(symlink(outside.c_str(), (mRoot + "/link").c_str()), 0);
  // Following the link would have emptied the outside folder; the file read back below shows that
  // only the link went.
  EXPECT_EQ(mCache.Delete("link"), 0);
  EXPECT_FALSE(PathExists(mRoot + "/link"));
  EXPECT_EQ(ReadFile(outside + "/x"), "keep");
  // The root item never removes the whole signature root.
  EXPECT_NE(mCache.Delete(""), 0);
  EXPECT_TRUE(testsupport::IsDirectory(mRoot));
}

// Shutdown deletes the moved files with their root but keeps the signature files. Afterwards
// reads, writes, deletes and truncations return -1, even for an item that was open.
TEST_F(SignatureCacheTest, ShutdownRemovesTheTemporaryRootAndStops) {
  ASSERT_EQ(Write("f", 0, "s"), 0);
  ASSERT_EQ(Write("f", 0, std::string(1000, 'n')), 0);
  ASSERT_TRUE(testsupport::IsDirectory(mTemp));
  mCache.Shutdown();
  EXPECT_FALSE(PathExists(mTemp));
  EXPECT_TRUE(PathExists(mRoot + "/f"));
  int result = 0;
  Read("f", 0, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Write("f", 4096, "s"), -1);
  EXPECT_EQ(mCache.Delete("f"), -1);
  EXPECT_EQ(mCache.Delete("f", 0), -1);
  EXPECT_EQ(mCache.Truncate("f", 0), -1);
}

TEST_F(SignatureCacheTest, ShutdownRemovesThisProcesssWholeTemporaryFolder) {
  // The session's layout: the source's path below the per-process folder.
  // All of that folder goes, the levels above the source's subtree too;
  // the cache folder and the signatures stay.
  KSignatureCache cache;
  const std::string root = mDir / "subfile/srv/data";
  // The infix marks the level that belongs to this process: "subfile_temp-8" is two levels above
  // the configured temporary root, and shutdown has to remove from there down.
  ASSERT_EQ(cache.SetConfig(root, mDir / "subfile_temp-8/srv/data", "subfile_temp-8", "", ""), 1);
  ASSERT_EQ(cache.Write("f", 0, 4096, Bytes("s"), 1), 0);
  ASSERT_EQ(cache.Write("f", 0, 4096, Bytes(std::string(1000, 'n')), 1000), 0);
  ASSERT_TRUE(PathExists(mDir / "subfile_temp-8/srv/data/f"));
  cache.Shutdown();
  EXPECT_FALSE(PathExists(mDir / "subfile_temp-8"));
  EXPECT_TRUE(PathExists(root + "/f"));
  EXPECT_TRUE(testsupport::IsDirectory(mDir.Path()));
}

}  // namespace
