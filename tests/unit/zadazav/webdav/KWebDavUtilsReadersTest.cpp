// The typed readers of one answer entry and the status record they assemble:
// defaults of an empty entry, the mode from resource type, link, executable
// flag and "FilePerms", side-car over live values, the conversions (signed
// times, numbers outside their type's range refused, never wrapped), what an
// entry leaves unstated, the link, children, used, client-used, change-marker
// and hash readers.
#include <gtest/gtest.h>

#include <limits>

#include "WebDavTestSupport.h"
#include "zadazav/webdav/KWebDavPropNames.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

using davtest::Attr;
using davtest::Dav;
using davtest::Entry;
using davtest::Live;
typedef KWebDavUtils U;

TEST(WebDavReaders, EmptyEntryDefaults) {
  const KWebDavPropResultSet set = Entry({});
  struct stat st;
  // The fill puts a recognisable pattern in the record, so each zero checked below must have been
  // written by the reader. A field it skipped would hold 0x5A bytes instead of passing by luck on
  // a cleared stack.
  std::memset(&st, 0x5A, sizeof st);
  std::string target = "unchanged";
  EXPECT_EQ(U::ResultSetGetStatStruct(&set, st, target), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0666u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 0);
  EXPECT_EQ(st.st_ctim.tv_sec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_ino, 0u);
  // An unstated owner reads as the all-bits id and not as 0, because 0 is root and a caller that
  // applied it would hand the file to root.
  EXPECT_EQ(st.st_uid, 0xFFFFFFFFu);
  EXPECT_EQ(st.st_gid, 0xFFFFFFFFu);
  EXPECT_EQ(st.st_blocks, 0);
  EXPECT_EQ(target, "unchanged");

  // The start value 5 shows that these two readers write -1 even when the property is absent. A
  // result of 0 would be wrong here, since an empty collection can really have no children.
  long long number = 5;
  EXPECT_EQ(U::ResultSetGetChildren(&set, number), U::RESULT_ABSENT);
  EXPECT_EQ(number, -1);
  number = 5;
  EXPECT_EQ(U::ResultSetGetUsed(&set, number), U::RESULT_ABSENT);
  EXPECT_EQ(number, -1);
  // Status 0 means the entry does not mention a hash at all, which differs from a hash property
  // answered with 404. The hash text is empty in both cases, so only the status tells them apart.
  EXPECT_EQ(U::PropResultSetHashStatus(&set), 0);
  EXPECT_EQ(U::ParsePropResultSetToHash(&set), "");
}

TEST(WebDavReaders, ModeAssembly) {
  const std::string collection = "<D:collection/>";
  struct Case {
    const char* name;
    std::vector<davtest::Prop> props;
    unsigned mode;
  };
  // The type is settled first: a collection wins over a link, and a link over a regular file.
  // Permissions come from "FilePerms" if it parses, else 0777 for a collection or an executable
  // file and 0666 for other files. "755" has three digits and is refused, so that row ends at 0666
  // and not 0755, while "4755" keeps its set-user-id bit.
  const Case cases[] = {
      {"collection, executable", {Dav("resourcetype", collection), Live("executable", "T")}, S_IFDIR | 0777},
      {"collection, perms 0700", {Dav("resourcetype", collection), Attr("FilePerms", "0700")}, S_IFDIR | 0700},
      {"plain collection", {Dav("resourcetype", collection)}, S_IFDIR | 0777},
      {"empty resource type", {Dav("resourcetype", "")}, S_IFREG | 0666},
      {"executable file", {Live("executable", "true")}, S_IFREG | 0777},
      {"three-digit perms", {Attr("FilePerms", "755")}, S_IFREG | 0666},
      {"special bits", {Attr("FilePerms", "4755")}, S_IFREG | 04755},
      {"soft link", {Attr("FileSymlink", "soft; /x"), Attr("FilePerms", "0777")}, S_IFLNK | 0777},
      {"collection beats link", {Attr("FileSymlink", "soft; /x"), Dav("resourcetype", collection)}, S_IFDIR | 0777},
      {"hard form is no link", {Attr("FileSymlink", "hard; /x")}, S_IFREG | 0666},
  };
  for (const Case& c : cases) {
    const KWebDavPropResultSet set = Entry(c.props);
    struct stat st;
    std::string target = "unchanged";
    U::ResultSetGetStatStruct(&set, st, target);
    EXPECT_EQ(st.st_mode, c.mode) << c.name;
    // The target may change only when the final type is a link. The row with both a link and a
    // collection matters most: the link text is there and readable, yet the target must stay as it
    // was.
    if (!S_ISLNK(st.st_mode)) {
      EXPECT_EQ(target, "unchanged") << c.name;
    }
  }
}

TEST(WebDavReaders, ExecutableLetters) {
  struct Case {
    const char* text;
    bool executable;
  };
  // An empty value and one with a leading blank are still found and read as false. Nothing is
  // trimmed, so " t" does not count as true.
  const Case cases[] = {{"true", true}, {"True", true}, {"T", true}, {"t", true},
                        {"F", false},   {"false", false}, {"", false}, {" t", false}};
  for (const Case& c : cases) {
    const KWebDavPropResultSet set = Entry({Live("executable", c.text)});
    // Starting from the opposite of the expected answer makes a reader that returns without
    // writing fail in every row.
    bool executable = !c.executable;
    EXPECT_EQ(U::ResultSetGetIsExecutableLive(&set, executable), U::RESULT_FOUND);
    EXPECT_EQ(executable, c.executable) << c.text;
  }
}

TEST(WebDavReaders, StatRecordFields) {
  const KWebDavPropResultSet set =
      Entry({Dav("getcontentlength", "12345"), Attr("FileUID", "501"), Attr("FileGID", "20"),
             Attr("FileMTime", "1700000000"), Live("FileMTime", "5"), Attr("FileCTime", "1600000000"),
             Live("FileNLinks", "65537"), Live("FileINode", "18446744073709551615"),
             Attr("FileSymlink", "soft; caf\xc3\xa9 /x"), Attr("FilePerms", "0755")});
  struct stat st;
  std::string target;
  U::ResultSetGetStatStruct(&set, st, target);
  EXPECT_EQ(st.st_size, 12345);
  EXPECT_EQ(st.st_uid, 501u);
  EXPECT_EQ(st.st_gid, 20u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);  // the side-car wins
  EXPECT_EQ(st.st_ctim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_nlink, 0u);  // beyond 16 bits: left out, not cut to 1
  // The inode uses the full unsigned 64-bit range, so the largest value must come through whole. A
  // signed conversion in between would refuse it or clip it to 9223372036854775807.
  EXPECT_EQ(st.st_ino, 18446744073709551615ull);
  EXPECT_EQ(st.st_mode, S_IFLNK | 0755u);
  // Only the "soft; " prefix is taken off. The blank inside the target and the two UTF-8 bytes of
  // the accented letter stay as sent.
  EXPECT_EQ(target, "caf\xc3\xa9 /x");
}

// An owner the server states out of range stays unknown: it never becomes
// root (4294967296 cut to 32 bits) or the all-bits id by wrapping "-1".
TEST(WebDavReaders, OutOfRangeOwnerStaysUnknown) {
  const KWebDavPropResultSet set =
      Entry({Attr("FileUID", "4294967296"), Attr("FileGID", "-1"), Live("FileINode", "-1")});
  struct stat st;
  std::string target;
  U::ResultSetGetStatStruct(&set, st, target);
  EXPECT_EQ(st.st_uid, 0xFFFFFFFFu);
  EXPECT_EQ(st.st_gid, 0xFFFFFFFFu);
  // The inode falls back to 0, unlike the two ids. Wrapping "-1" would have given
  // 18446744073709551615, which the reader accepts as a real inode when it is spelled out.
  EXPECT_EQ(st.st_ino, 0u);
}

TEST(WebDavReaders, NumberConversions) {
  struct Case {
    const char* name;
    davtest::Prop prop;
    int result;
    long long value;  // what the reader leaves in an output that started at 77
  };
  // The id is read into its own 32-bit variable and then widened. That way 4294967295 arrives as a
  // positive number, and an untouched 77 shows that a refused value left the output alone.
  auto uid = [](const KWebDavPropResultSet& s, long long& v) {
    unsigned int id = 77;
    const int r = U::ResultSetGetUID(&s, id);
    v = id;
    return r;
  };
  auto gid = [](const KWebDavPropResultSet& s, long long& v) {
    unsigned int id = 77;
    const int r = U::ResultSetGetGID(&s, id);
    v = id;
    return r;
  };
  auto mtime = [](const KWebDavPropResultSet& s, long& v) { return static_cast<int>(U::ResultSetGetModifyTime(&s, v)); };
  auto size = [](const KWebDavPropResultSet& s, long long& v) {
    unsigned long long n = 77;
    const int r = U::ResultSetGetContentLengthLive(&s, n);
    v = static_cast<long long>(n);
    return r;
  };
  struct Reader {
    const char* name;
    std::function<int(const KWebDavPropResultSet&, long long&)> read;
    std::vector<Case> cases;
  };
  // Results are 1 for a value read, 0 for absent and -1 for refused. On failure the readers
  // differ: uid, gid and size leave the output at 77, mtime writes 0, children and used write -1.
  // For mtime an unusable side-car value hands over to the live property, whose result is then
  // returned: side-car "x" with no live time gives 0, not -1, and only a bad live time gives -1.
  const Reader readers[] = {
      {"uid",
       uid,
       {{"max", Attr("FileUID", "4294967294"), 1, 4294967294ll},
        {"beyond 32 bits", Attr("FileUID", "4294967296"), -1, 77},
        {"negative", Attr("FileUID", "-1"), -1, 77},
        {"beyond 64 bits", Attr("FileUID", "18446744073709551616"), -1, 77},
        {"bad", Attr("FileUID", "x1"), -1, 77},
        {"blank", Attr("FileUID", " 1"), -1, 77},
        {"404", {TOVRI_ATTRIBUTES_PROP_SPACE, "FileUID", "", 404}, 0, 77}}},
      {"gid",
       gid,
       {{"plain", Attr("FileGID", "20"), 1, 20},
        {"empty", Attr("FileGID", ""), -1, 77},
        {"negative", Attr("FileGID", "-1"), -1, 77},
        {"unknown id", Attr("FileGID", "4294967295"), 1, 4294967295ll}}},
      {"mtime",
       [&](const KWebDavPropResultSet& s, long long& v) {
         long t = 77;
         const int r = mtime(s, t);
         v = t;
         return r;
       },
       {{"negative", Attr("FileMTime", "-1"), 1, -1},
        {"oldest", Attr("FileMTime", "-9223372036854775808"), 1, std::numeric_limits<long long>::min()},
        {"beyond 63 bits, live taken", Attr("FileMTime", "18446744073709551615"), 0, 0},
        {"beyond 64 bits, live taken", Attr("FileMTime", "99999999999999999999"), 0, 0},
        {"no side-car, live beyond 63 bits", Live("FileMTime", "9223372036854775808"), -1, 0},
        {"bad side-car, live absent", Attr("FileMTime", "x"), 0, 0},
        {"live only", Live("FileMTime", "42"), 1, 42}}},
      {"size",
       size,
       {{"plain", Dav("getcontentlength", "9223372036854775807"), 1, 9223372036854775807ll},
        {"beyond 63 bits", Dav("getcontentlength", "9223372036854775808"), -1, 77},
        {"negative", Dav("getcontentlength", "-5"), -1, 77},
        {"bad", Dav("getcontentlength", "12 "), -1, 77}}},
      {"children",
       [](const KWebDavPropResultSet& s, long long& v) { return static_cast<int>(U::ResultSetGetChildren(&s, v)); },
       {{"plain", Attr("Children", "12"), 1, 12},
        {"bad", Attr("Children", "x"), -1, -1},
        {"leading blank", Attr("Children", " 12"), -1, -1},
        {"trailing blank", Attr("Children", "12 "), -1, -1}}},
      {"used",
       [](const KWebDavPropResultSet& s, long long& v) { return static_cast<int>(U::ResultSetGetUsed(&s, v)); },
       {{"plain", Live("used", "4096"), 1, 4096}, {"negative", Live("used", "-7"), -1, -1}}},
  };
  for (const Reader& reader : readers) {
    for (const Case& c : reader.cases) {
      // Each entry holds just the one property, so a reader with two sources always finds the
      // other one absent.
      const KWebDavPropResultSet set = Entry({c.prop});
      long long value = 77;
      EXPECT_EQ(reader.read(set, value), c.result) << reader.name << ": " << c.name;
      EXPECT_EQ(value, c.value) << reader.name << ": " << c.name;
    }
  }
}

// What an entry does not state must not be taken for the defaults the
// record holds in its place.
TEST(WebDavReaders, UnstatedAttributes) {
  struct Case {
    const char* name;
    std::vector<davtest::Prop> props;
    SyncPropMask unstated;
  };
  // Owner is one bit for two properties, so a missing or refused uid marks it unstated even when
  // the gid is fine. A live time is enough to state the times, and a time of "-1" counts as stated
  // because times are signed. In the last row the uid is out of range and no permissions are
  // given, which leaves owner and mode.
  const Case cases[] = {
      {"nothing stated", {}, SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES},
      {"all stated",
       {Attr("FilePerms", "0640"), Attr("FileMTime", "5"), Attr("FileUID", "1"), Attr("FileGID", "2")},
       0},
      {"live time, three-digit perms", {Live("FileMTime", "5"), Attr("FilePerms", "640")},
       SYNCPROP_OWNER | SYNCPROP_MODE},
      {"bad side-car time, no live one", {Attr("FileMTime", "x"), Attr("FilePerms", "0640")},
       SYNCPROP_OWNER | SYNCPROP_TIMES},
      {"owner without group", {Attr("FileUID", "1"), Attr("FilePerms", "0640"), Attr("FileMTime", "5")},
       SYNCPROP_OWNER},
      {"owner out of range", {Attr("FileUID", "4294967296"), Attr("FileGID", "2"), Attr("FileMTime", "-1")},
       SYNCPROP_OWNER | SYNCPROP_MODE},
  };
  for (const Case& c : cases) {
    const KWebDavPropResultSet set = Entry(c.props);
    EXPECT_EQ(U::ResultSetGetUnstated(&set), c.unstated) << c.name;
  }
}

TEST(WebDavReaders, TimesAndLinksPreferTheSideCar) {
  long seconds = 77;
  KWebDavPropResultSet set = Entry({Dav("creationdate", "Tue, 14 Nov 2023 22:13:20 GMT")});
  EXPECT_EQ(U::ResultSetGetCreateTime(&set, seconds), U::RESULT_FOUND);
  EXPECT_EQ(seconds, 1700000000);
  // Stock servers send ISO 8601: found, but unreadable as RFC 1123.
  set = Entry({Dav("creationdate", "2023-11-14T22:13:20Z")});
  EXPECT_EQ(U::ResultSetGetCreateTime(&set, seconds), U::RESULT_FOUND);
  // The result says found although the text could not be read, so a caller must look at the value
  // as well. The -1 also replaces the good time left by the previous call.
  EXPECT_EQ(seconds, -1);

  std::string target = "unchanged";
  // The side-car is present but in the hard form, which does not parse as a link target, so the
  // reader goes on to the live property.
  set = Entry({Attr("FileSymlink", "hard; /x"), Live("FileLink", "soft; /y")});
  EXPECT_EQ(U::ResultSetGetLinkTarget(&set, target), U::RESULT_FOUND);
  EXPECT_EQ(target, "/y");
  target = "unchanged";
  // With no side-car and a hard form in the live property no source is left. The result is bad and
  // the target keeps its old text.
  set = Entry({Live("FileLink", "hard; /y")});
  EXPECT_EQ(U::ResultSetGetLinkTarget(&set, target), U::RESULT_BAD);
  EXPECT_EQ(target, "unchanged");
  set = Entry({Attr("FileSymlink", "soft; /a"), Live("FileLink", "soft; /b")});
  EXPECT_EQ(U::ResultSetGetLinkTarget(&set, target), U::RESULT_FOUND);
  EXPECT_EQ(target, "/a");
}

TEST(WebDavReaders, MarkersClientUsedAndHash) {
  const KWebDavPropResultSet set =
      Entry({Attr("CurrentChange", "3/17"), Attr("ClientUsed", "not a count"), Live("sha1_hash", "abc123")});
  // The stale text shows that an absent marker empties the optional, so a marker from an earlier
  // entry cannot pass for the current one.
  boost::optional<std::string> change = std::string("stale");
  EXPECT_EQ(U::ResultSetGet(&set, &KWebDavPropNames::_mCurrentChangePropName, change), U::RESULT_FOUND);
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, "3/17");
  EXPECT_EQ(U::ResultSetGet(&set, &KWebDavPropNames::_mNextChangePropName, change), U::RESULT_ABSENT);
  EXPECT_FALSE(change);

  // The count starts out valid to show that unreadable text invalidates it. Keeping the old
  // numbers would let a count from elsewhere stand for this entry.
  KClientUsed used(KClientUsed::VERSION_FIRST, 4096, 10);
  EXPECT_EQ(U::ResultSetGet(&set, &KWebDavPropNames::_mClientUsedPropName, used), U::RESULT_BAD);
  EXPECT_EQ(used.GetVersion(), KClientUsed::VERSION_INVALID);
  const KWebDavPropResultSet good = Entry({Attr("ClientUsed", KClientUsed(0, 4096, 10).Marshal())});
  EXPECT_EQ(U::ResultSetGet(&good, &KWebDavPropNames::_mClientUsedPropName, used), U::RESULT_FOUND);
  EXPECT_EQ(used, KClientUsed(0, 4096, 10));
  // Absence is handled differently here than for the change markers: the client-used value is left
  // untouched, where an absent marker is cleared. The next-change name serves only as a property
  // this entry lacks.
  KClientUsed kept(0, 1, 2);
  EXPECT_EQ(U::ResultSetGet(&set, &KWebDavPropNames::_mNextChangePropName, kept), U::RESULT_ABSENT);
  EXPECT_EQ(kept, KClientUsed(0, 1, 2));

  EXPECT_EQ(U::ParsePropResultSetToHash(&set), "abc123");
  EXPECT_EQ(U::PropResultSetHashStatus(&set), 200);
  // The property is listed but answered with 404. The status reader passes that number on, and the
  // hash reader returns an empty text just as it does for an entry without the property.
  const KWebDavPropResultSet missing = Entry({{TOVRI_APACHE_PROPS_SPACE, "sha1_hash", "", 404}});
  EXPECT_EQ(U::PropResultSetHashStatus(&missing), 404);
  EXPECT_EQ(U::ParsePropResultSetToHash(&missing), "");
}

}  // namespace
