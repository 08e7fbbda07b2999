// Object properties and object information: copies, metadata comparison, the
// difference mask with its names, text forms and canonical relative paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/DesireRecorder.h"
#include "zadazav/item/SyncObjectInfo.h"

namespace {

using testsupport::DesireRecorder;
using std::string;

// Keys "name" (the empty namespace) or "namespace name".
MetaDataMapPtr Map(std::initializer_list<std::pair<const string, string>> entries) {
  auto map = std::make_shared<MetaDataMap>();
  for (const auto& e : entries) {
    // The key is split at the first blank: "xattr keep" becomes namespace "xattr" with name
    // "keep", while "a" has no blank and goes into the empty namespace. Because values are
    // assigned through operator[], a key listed twice keeps the later value.
    const size_t blank = e.first.find(' ');
    const MetaDataName key = blank == string::npos ? MetaDataName("", e.first)
                                                   : MetaDataName(e.first.substr(0, blank), e.first.substr(blank + 1));
    (*map)[key] = e.second;
  }
  return map;
}

TEST(ItemProperties, DefaultsAndText) {
  SyncObjectProperties p;
  // 0xffffffff has the bits of -1 in 32 bits, so an unset owner differs from 0, the uid and gid of
  // root.
  EXPECT_EQ(p.GetUser(), 0xffffffffu);
  EXPECT_EQ(p.GetGroup(), 0xffffffffu);
  EXPECT_EQ(p.GetLinkCount(), 1u);
  EXPECT_EQ(p.GetDataState(), SYNCITEM_STATE_NORMAL);
  EXPECT_EQ(p.GetFilterState(), SYNCFILTER_STATE_COMPATIBLE);
  EXPECT_EQ(p.GetChildren(), -1);
  EXPECT_TRUE(p.GetClientUsed() == KClientUsed::_Initial);
  ASSERT_TRUE(p.GetMetaData());
  // The text form leaves out members that hold their defaults. With nothing to print, the two
  // blanks inside the braces remain, so the expected text has a double blank.
  EXPECT_EQ(p.ToKString(), "{  }");

  struct stat st;
  // The local record is uninitialised, so it is first filled from the object. After that only the
  // size differs from the defaults, and only the size may show up in the text.
  p.GetStructStat(&st);
  st.st_size = 10;
  p.SetStructStat(st);
  EXPECT_EQ(p.ToKString(), "{ st_size=10 }");

  // The mode is given in octal but printed in decimal: 0100644 is 32768 + 420 = 33188, the number
  // expected in the text below.
  st.st_mode = 0100644;
  st.st_uid = 501;
  st.st_mtime = 1700000000;
  p.SetStructStat(st);
  p.SetHash("abc");
  p.SetMetaState(SYNCITEM_STATE_INCONSISTENT);
  p.SetFilterState(SYNCFILTER_STATE_INCOMPATIBLE);
  p.SetChildren(3);
  p.SetNextChange(string("n1"));
  p.SetClientUsed(KClientUsed(0, 1, 1));  // never printed
  (*p.GetMetaData())[MetaDataName("xattr", "k")] = "v";
  (*p.GetMetaData())[MetaDataName("", "Title")] = "T";
  // The order of the text does not follow the order of the setters. The metadata shows this too:
  // Title was added after the xattr entry, yet its empty namespace puts it first.
  EXPECT_EQ(p.ToKString(),
            "{ st_size=10, st_mode=33188, st_uid=501, st_mtime=1700000000, hash=abc, meta_state=inconsistent, "
            "filter_state=incompatible, children=3, next_change=n1, metadata={ { Title=T }, { xattr k=v } } }");
}

TEST(ItemProperties, CopyAndAssignment) {
  SyncObjectProperties src;
  src.SetChildren(5);
  src.SetUsed(4096);
  (*src.GetMetaData())[MetaDataName("", "a")] = "1";

  src.SetUnstated(SYNCPROP_MODE | SYNCPROP_TIMES);

  SyncObjectProperties copy(src);
  EXPECT_EQ(copy.GetUnstated(), SYNCPROP_MODE | SYNCPROP_TIMES) << "what the source did not state stays so";
  EXPECT_TRUE(copy.GetTimeStampNotForSync()) << "an unstated time decides nothing";
  // Copy construction and assignment differ here. The copy starts again at -1 for children and
  // used bytes, although the source holds 5 and 4096; the assigned object further down takes both
  // values over.
  EXPECT_EQ(copy.GetChildren(), -1);
  EXPECT_EQ(copy.GetUsed(), -1);
  (*copy.GetMetaData())[MetaDataName("", "b")] = "2";
  // The entry "b" went into the copy's map only. Had the two objects shared one map, the source
  // would now count 2 entries.
  EXPECT_EQ(src.GetMetaData()->size(), 1u) << "a copy has a map of its own";

  SyncObjectProperties assigned;
  // Holding the pointer keeps the target's first map alive across the assignment, so its contents
  // can still be looked at afterwards.
  MetaDataMapPtr oldMap = assigned.GetMetaData();
  assigned = src;
  EXPECT_EQ(assigned.GetUnstated(), SYNCPROP_MODE | SYNCPROP_TIMES);
  EXPECT_EQ(assigned.GetChildren(), 5);
  EXPECT_EQ(assigned.GetUsed(), 4096);
  EXPECT_NE(assigned.GetMetaData(), src.GetMetaData());
  EXPECT_NE(assigned.GetMetaData(), oldMap);
  EXPECT_TRUE(oldMap->empty()) << "the target's old map is released, not changed";

  // Unlike a copy, an object constructed from a map pointer writes into the caller's map: "x"
  // comes from the caller, "y" is added through the object, and the caller sees both.
  MetaDataMapPtr callers = Map({{"x", "1"}});
  struct stat st = {};
  SyncObjectProperties shared(st, callers, "h");
  (*shared.GetMetaData())[MetaDataName("", "y")] = "2";
  EXPECT_EQ(callers->size(), 2u) << "built from a map pointer: the map is shared";
  EXPECT_EQ(shared.GetHash(), "h");
  SyncObjectProperties fresh(st, nullptr, "");
  EXPECT_TRUE(fresh.GetMetaData() && fresh.GetMetaData()->empty());
}

TEST(ItemProperties, StatusRecordReadsBackWhole) {
  // Every field of the status record, at values that fill its width, comes
  // back as set: through the constructor, SetStructStat and a copy.
  struct stat st;
  // Clearing the record first gives a known value to any member that is not set below.
  memset(&st, 0, sizeof st);
  // The wide values would be damaged by a narrower field. A link count of 0x100000003 kept in 32
  // bits would come back as 3, and the size is the largest signed 64-bit number.
  st.st_dev = 0x0123456789abcdefULL;
  st.st_ino = 0xfedcba9876543210ULL;
  st.st_nlink = 0x100000003ULL;
  st.st_rdev = 0x0000000100000002ULL;
  st.st_size = 0x7fffffffffffffffLL;
  st.st_blocks = 0x123456789LL;
  st.st_blksize = 65536;
  st.st_mode = 0120777;
  // One below the default 0xffffffff, so a stored value can be told apart from an unset one.
  st.st_uid = 0xfffffffeu;
  st.st_gid = 70000;
  // A time before 1970 has negative seconds, and 999999999 is the largest nanosecond part a
  // timespec may hold.
  st.st_atim = {-5, 999999999};
  st.st_mtim = {0x7fffffffffffLL, 1};
  st.st_ctim = {1500000000, 123456789};
  auto same = [&st](const SyncObjectProperties& p, const char* how) {
    struct stat got;
    // The target is filled with a non-zero pattern, so a field that GetStructStat fails to write
    // shows up as a mismatch instead of passing by chance.
    memset(&got, 0xa5, sizeof got);
    p.GetStructStat(&got);
    EXPECT_EQ(got.st_dev, st.st_dev) << how;
    EXPECT_EQ(got.st_ino, st.st_ino) << how;
    EXPECT_EQ(got.st_nlink, st.st_nlink) << how;
    EXPECT_EQ(got.st_rdev, st.st_rdev) << how;
    EXPECT_EQ(got.st_size, st.st_size) << how;
    EXPECT_EQ(got.st_blocks, st.st_blocks) << how;
    EXPECT_EQ(got.st_blksize, st.st_blksize) << how;
    EXPECT_EQ(got.st_mode, st.st_mode) << how;
    EXPECT_EQ(got.st_uid, st.st_uid) << how;
    EXPECT_EQ(got.st_gid, st.st_gid) << how;
    for (auto pair : {std::make_pair(got.st_atim, st.st_atim), std::make_pair(got.st_mtim, st.st_mtim),
                      std::make_pair(got.st_ctim, st.st_ctim)}) {
      EXPECT_EQ(pair.first.tv_sec, pair.second.tv_sec) << how;
      EXPECT_EQ(pair.first.tv_nsec, pair.second.tv_nsec) << how;
    }
    // The single getters must agree with the full record, so that both ways of reading give the
    // same value.
    EXPECT_EQ(p.GetSize(), st.st_size) << how;
    EXPECT_EQ(p.GetMTime(), st.st_mtim.tv_sec) << how;
    EXPECT_EQ(p.GetInode(), st.st_ino) << how;
    EXPECT_EQ(p.GetLinkCount(), st.st_nlink) << how;
  };
  SyncObjectProperties built(st, nullptr, "");
  same(built, "constructed");
  SyncObjectProperties set;
  set.SetStructStat(st);
  same(set, "set");
  // The argument is a temporary copy; it lives until the call returns, which is long enough for
  // the checks.
  same(SyncObjectProperties(set), "copied");
}

TEST(ItemProperties, RarelySetMembers) {
  // Link target, encrypted size and change names: their defaults until set,
  // kept through copies and assignment, back to the default when set so.
  SyncObjectProperties p;
  EXPECT_EQ(p.GetLinkTarget(), "");
  EXPECT_EQ(p.GetWinEncryptedSize(), -1);
  EXPECT_FALSE(p.GetCurrentChange());
  EXPECT_FALSE(p.GetNextChange());
  // Setting a member to its default explicitly must look the same as never setting it: the text
  // stays empty.
  p.SetLinkTarget("");
  p.SetCurrentChange(boost::none);
  EXPECT_EQ(p.ToKString(), "{  }");

  p.SetLinkTarget("../t");
  p.SetWinEncryptedSize(77);
  p.SetCurrentChange(string("c1"));
  p.SetNextChange(string("c2"));
  const string text = "{ link_target=../t, win_encrypted_size=77, current_change=c1, next_change=c2 }";
  EXPECT_EQ(p.ToKString(), text);
  SyncObjectProperties copy(p);
  EXPECT_EQ(copy.ToKString(), text);
  SyncObjectProperties assigned;
  assigned = p;
  EXPECT_EQ(assigned.ToKString(), text);
  copy.SetLinkTarget("other");
  EXPECT_EQ(p.GetLinkTarget(), "../t") << "a copy's members are its own";
  // GetDifferenceMap takes a shared pointer to a const object, so p is copied into a new one. The
  // zero mask shows that a copy with these four members set counts as equal to its source.
  EXPECT_EQ(p.GetDifferenceMap(std::make_shared<const SyncObjectProperties>(p)), 0);
  EXPECT_EQ(p.GetDifferenceMap(std::make_shared<const SyncObjectProperties>(copy)) & SYNCPROP_LINK_TARGET,
            SYNCPROP_LINK_TARGET);

  // An empty target, -1 and none are the unset values; setting them takes the members out of the
  // text again.
  p.SetLinkTarget("");
  p.SetWinEncryptedSize(-1);
  p.SetCurrentChange(boost::none);
  p.SetNextChange(boost::none);
  EXPECT_EQ(p.ToKString(), "{  }");
  // The target still holds "../t" from the earlier assignment. An assignment that carried over
  // only the members set in the source would leave it there.
  assigned = SyncObjectProperties();
  EXPECT_EQ(assigned.GetLinkTarget(), "") << "assignment takes the source's defaults too";
}

TEST(ItemProperties, MetadataMapMadeWhenFirstAskedFor) {
  // A set without metadata holds no map until one is asked for; then it is
  // one map, the same to every caller, also to threads asking at once.
  SyncObjectProperties plain;
  // PeekMetaData gives a plain pointer and does not create the map, so null here means that none
  // exists yet. GetMetaData would create one and spoil the check.
  EXPECT_EQ(plain.PeekMetaData(), nullptr);
  EXPECT_EQ(plain.ToKString(), "{  }");
  SyncObjectProperties copy(plain);
  EXPECT_EQ(copy.PeekMetaData(), nullptr) << "a copy of none is none";
  EXPECT_EQ(plain.GetDifferenceMap(std::make_shared<const SyncObjectProperties>(copy)), 0);
  // Each thread writes only its own element of a vector that is never resized meanwhile, so the
  // results need no lock.
  std::vector<MetaDataMap*> seen(8);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&plain, &seen, i] { seen[i] = plain.GetMetaData().get(); });
    // The threads are joined before the results are read; this makes their writes visible here and
    // keeps the captured references valid.
    for (std::thread& t : threads) t.join();
  }
  // Without this check, eight null pointers would also pass as equal.
  ASSERT_NE(seen[0], nullptr);
  for (MetaDataMap* map : seen) EXPECT_EQ(map, seen[0]);
  EXPECT_EQ(plain.PeekMetaData(), seen[0]);
  (*plain.GetMetaData())[MetaDataName("", "k")] = "v";
  EXPECT_EQ(plain.ToKString(), "{ metadata={ { k=v } } }");
  // The copy was taken before the map existed and still has none, so the entry k=v counts as a
  // metadata difference.
  EXPECT_NE(plain.GetDifferenceMap(std::make_shared<const SyncObjectProperties>(copy)) & SYNCPROP_META, 0);
  EXPECT_EQ(SyncObjectProperties(plain).PeekMetaData()->size(), 1u);

  // A caller's empty map stays shared: what the caller adds later is there.
  MetaDataMapPtr callers = std::make_shared<MetaDataMap>();
  struct stat st = {};
  SyncObjectProperties shared(st, callers, "");
  (*callers)[MetaDataName("", "late")] = "1";
  EXPECT_EQ(shared.PeekMetaData(), callers.get());
  EXPECT_EQ(shared.GetMetaData(), callers);
}

// The comparison is one-sided. Entries of this object must be in the other map with the same
// value, and extra entries there are tolerated, so {a} against {a, b} is equal but {a, b} against
// {a} is not. Only the namespace "xattr" allows no extras, and it must match exactly: "xattrs" and
// "xattq" do not count. A null map acts as an empty one.
TEST(ItemProperties, CompareMetaData) {
  struct Case {
    MetaDataMapPtr mine, other;
    bool equal;
  } cases[] = {
      {Map({}), Map({}), true},
      {Map({}), nullptr, true},
      {Map({{"a", "1"}}), nullptr, false},
      {Map({{"a", "1"}}), Map({{"a", "1"}, {"b", "2"}}), true},
      {Map({{"a", "1"}, {"b", "2"}}), Map({{"a", "1"}}), false},
      {Map({}), Map({{"a", "1"}}), false},
      {Map({{"a", "1"}}), Map({{"a", "2"}}), false},
      // extended attributes: the other side's set must be this one's
      {Map({{"xattr keep", "1"}}), Map({{"xattr keep", "1"}, {"xattr gone", "1"}}), false},
      {Map({{"a", "1"}}), Map({{"a", "1"}, {"xattr gone", ""}}), false},
      {Map({{"xattr keep", "1"}, {"v2 z", "1"}}), Map({{"v2 z", "1"}, {"xattr keep", "1"}, {"zz y", "2"}}), true},
      {Map({{"xattr a", "1"}, {"xattr b", ""}}), Map({{"xattr a", "1"}, {"xattr b", ""}}), true},
      {Map({{"xattr b", "1"}}), Map({{"xattr a", "1"}, {"xattr b", "1"}, {"xattrs c", "1"}}), false},
      {Map({{"xattr b", "1"}}), Map({{"xattr b", "1"}, {"xattrs c", "1"}, {"xattq c", "1"}}), true},
  };
  struct stat st = {};
  int i = 0;
  for (const Case& c : cases) {
    SyncObjectProperties p(st, c.mine, "");
    EXPECT_EQ(p.CompareMetaData(c.other), c.equal) << "case " << i++;
  }
}

// Separate calls must give separate objects: the tests below change one result and expect the
// other to keep its defaults.
SyncObjectProperties::Ptr Props() { return SyncObjectProperties::_GetDefault(); }

TEST(ItemProperties, DifferenceMask) {
  // The lambdas in the table capture nothing, so they convert to this plain function pointer.
  typedef void (*Change)(SyncObjectProperties&);
  struct Case {
    const char* what;
    Change change;
    SyncPropMask mask;
    // Not every bit has a name. Children, changes, client used and bytes changed set their bit but
    // add no text, while the single owner bit can add two names, "uid" and "gid".
    const char* names;
  } cases[] = {
      {"nothing", [](SyncObjectProperties&) {}, 0, ""},
      {"mtime",
       [](SyncObjectProperties& p) {
         struct stat st;
         p.GetStructStat(&st);
         st.st_mtime = 5;
         p.SetStructStat(st);
       },
       SYNCPROP_TIMES, "time stamps"},
      {"uid and gid",
       [](SyncObjectProperties& p) {
         struct stat st;
         p.GetStructStat(&st);
         st.st_uid = 1;
         st.st_gid = 2;
         p.SetStructStat(st);
       },
       SYNCPROP_OWNER, "uid, gid"},
      {"mode", [](SyncObjectProperties& p) { p.SetMode(0100600); }, SYNCPROP_MODE, "mode"},
      {"meta", [](SyncObjectProperties& p) { (*p.GetMetaData())[MetaDataName("", "k")] = "v"; }, SYNCPROP_META,
       "meta"},
      {"link", [](SyncObjectProperties& p) { p.SetLinkTarget("t"); }, SYNCPROP_LINK_TARGET, "link target"},
      {"children", [](SyncObjectProperties& p) { p.SetChildren(2); }, SYNCPROP_CHILDREN, ""},
      {"changes", [](SyncObjectProperties& p) { p.SetCurrentChange(string("")); }, SYNCPROP_CHANGES, ""},
      {"client used", [](SyncObjectProperties& p) { p.SetClientUsed(KClientUsed(0, -1, 3)); },
       SYNCPROP_CLIENT_USED, ""},
      {"bytes changed", [](SyncObjectProperties& p) { p.SetBytesChanged(9); }, SYNCPROP_BYTES_CHANGED, ""},
      {"ignored fields",
       [](SyncObjectProperties& p) {
         // None of these members takes part in the comparison, not even size or hash, so changing
         // them all together still gives mask 0.
         struct stat st;
         p.GetStructStat(&st);
         st.st_size = 99;
         st.st_atime = 77;
         st.st_ino = 5;
         st.st_nlink = 3;
         p.SetStructStat(st);
         p.SetHash("h");
         p.SetDataState(SYNCITEM_STATE_INCONSISTENT);
         p.SetFilterState(SYNCFILTER_STATE_INCOMPATIBLE);
         p.SetWinEncryptedSize(12);
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SyncObjectProperties::Ptr master = Props(), slave = Props();
    c.change(*master);
    // Text left from an earlier call must be replaced, also by an empty string when there is
    // nothing to name.
    string names = "previous";
    EXPECT_EQ(master->GetDifferenceMap(slave, &names), c.mask) << c.what;
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ItemProperties, DifferenceMaskAgainstInconsistentMetadata) {
  SyncObjectProperties::Ptr master = Props(), slave = Props();
  slave->SetMetaState(SYNCITEM_STATE_INCONSISTENT);
  string names;
  // Inconsistent metadata on the other side sets the bits without comparing values, since both
  // objects otherwise hold defaults. Children is the exception and is still compared: both sides
  // have -1, so its bit 0x20 is missing, 0x1ff - 0x20 = 0x1df.
  EXPECT_EQ(master->GetDifferenceMap(slave, &names), 0x1df);  // every bit but children
  EXPECT_EQ(names, "time stamps, uid, gid, mode, meta, link target");
  // Now the counts differ, -1 against 4, and the last bit joins the mask. The call also shows that
  // the names may be left out by passing null.
  slave->SetChildren(4);
  EXPECT_EQ(master->GetDifferenceMap(slave, nullptr), 0x1ff);
  // With no object to compare against, the full mask comes back, children included. The string
  // still holds the same list from the first call and must not end up with it twice.
  EXPECT_EQ(master->GetDifferenceMap(nullptr, &names), 0x1ff);
  EXPECT_EQ(names, "time stamps, uid, gid, mode, meta, link target");
}

// Only relative paths are rewritten: "a//b/" loses the doubled and the trailing slash and is
// reported as "canonical". A path already in that form, or an empty one, is not reported, and a
// localized full path is stored untouched.
TEST(ObjectInfo, RelativePathsAreCanonical) {
  struct Case {
    SyncObjectInfo::PathType kind;
    string in, stored;
    bool desire;
  } cases[] = {
      {SyncObjectInfo::PATH_RELATIVE, "a//b/", "a/b", true},
      {SyncObjectInfo::PATH_RELATIVE, "a/b", "a/b", false},
      {SyncObjectInfo::PATH_RELATIVE, "", "", false},
      {SyncObjectInfo::PATH_LOCALIZED_FULL, "x//y/", "x//y/", false},
  };
  for (const Case& c : cases) {
    // The recorder is created before the object because the path is stored in the constructor, and
    // anew for each case so that its list starts empty.
    DesireRecorder desires;
    SyncObjectInfo info(SYNCITEM_TYPE_FILE, c.kind, c.in);
    EXPECT_EQ(info.GetPath(), c.stored);
    EXPECT_EQ(info.GetPathType(), c.kind);
    EXPECT_EQ(desires.mExpressions, c.desire ? std::vector<string>{"canonical"} : std::vector<string>{}) << c.in;
  }
}

TEST(ObjectInfo, PropertiesSharedOrCopied) {
  SyncObjectInfo::Ptr info = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY,
                                                                 SyncObjectInfo::PATH_RELATIVE, "x");
  // An empty object info does carry properties, and they equal the defaults.
  EXPECT_EQ(info->GetProperties()->GetDifferenceMap(Props(), nullptr), 0);
  info->GetProperties()->SetChildren(7);

  SyncObjectInfo copy(*info);
  // The copy has properties of its own, so the hash set here must not reach the source. They are
  // copy constructed, which is why the 7 children come back as -1 below.
  copy.GetProperties()->SetHash("changed");
  EXPECT_EQ(info->GetProperties()->GetHash(), "");
  EXPECT_EQ(copy.GetProperties()->GetChildren(), -1);

  info->GetProperties()->SetHash("mine");
  EXPECT_EQ(info->GetProperties()->GetHash(), "mine");

  SyncObjectInfo bare(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a/b");
  EXPECT_EQ(bare.ToKString(), "{ type=file, path=a/b }");
  // An info without properties prints no props part, and copying it must cope with the null
  // pointer and leave the copy without any. Default properties, in contrast, print as an empty
  // pair of braces.
  SyncObjectInfo bareCopy(bare);
  EXPECT_FALSE(bareCopy.GetProperties());
  SyncObjectInfo withProps(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "a/b", Props());
  EXPECT_EQ(withProps.ToKString(), "{ type=file, path=a/b, props={  } }");
}

TEST(ObjectInfoDeathTest, NotYetKnownNeverHasProperties) {
  // The statement runs in a child process, and its error output is matched against a regular
  // expression, hence the escaped bars. The pattern repeats the assertion's text, so rewording
  // that condition breaks this test, as does a build with assertions turned off.
  EXPECT_DEATH(SyncObjectInfo(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, "a", Props()),
               "SyncObjectInfo: Assertion `type != SYNCITEM_TYPE_NOT_YET_KNOWN \\|\\| !props' failed");
  // The cast makes a value that is neither of the two accepted path kinds, to reach the check in
  // SetPath through the constructor.
  EXPECT_DEATH(SyncObjectInfo(SYNCITEM_TYPE_FILE, static_cast<SyncObjectInfo::PathType>(2), "a"),
               "SetPath: Assertion `pathType == PATH_RELATIVE \\|\\| pathType == PATH_LOCALIZED_FULL' failed");
}

}  // namespace
