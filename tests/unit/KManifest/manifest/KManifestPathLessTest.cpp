// The manifest path order and canonical paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "KManifest/KManifest.h"

using KManifest::PathLess;

namespace {

std::string Show(const std::string& path) { return path.empty() ? "(empty)" : path; }

// The order as a component-by-component comparison of canonical relative
// paths: components in unsigned byte order (a prefix first), a path after
// everything below it, the root last.
bool ComponentLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& path) {
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    size_t start = 0;
    for (;;) {
      const size_t slash = path.find('/', start);
      parts.push_back(path.substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return parts;
  };
  const std::vector<std::string> ca = split(a), cb = split(b);
  for (size_t i = 0;; ++i) {
    if (i == ca.size() && i == cb.size()) return false;  // equal
    if (i == ca.size()) return false;                    // a is an ancestor of b
    if (i == cb.size()) return true;                     // b is an ancestor of a
    if (ca[i] != cb[i]) return ca[i] < cb[i];            // char_traits<char> compares unsigned
  }
}

}  // namespace

TEST(ManifestPathLess, PairTable) {
  struct Case {
    std::string a, b;
    int first;  // 1: a first, 2: b first, 0: equal
  };
  const Case cases[] = {
      {"a", "b", 1},       {"Z", "a", 1},        {"a/b", "a", 1},     {"a/b/c", "a/b", 1},
      {"a/b", "a/c", 1},   {"a/b", "a-b", 1},    {"a/b", "a.txt", 1}, {"a", "a.txt", 1},
      {"a/b", "ab", 1},    {"x/y/z", "x/yz", 1}, {"a\xE9", "az", 2},  {"a/", "a", 1},
      {"a/b/", "a/b", 1},  {"a/", "a/b", 1},     {"", "a", 2},        {"", "a/b", 2},
      {"/a/b", "/a", 1},   {"/", "/a", 1},       {"a", "a", 0},       {"", "", 0},
  };
  PathLess less;
  PathLess copy(less);
  KRecordStore::PrimaryKeyLess assigned;
  assigned = less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.a, c.b), c.first == 1) << Show(c.a) << " vs " << Show(c.b);
    EXPECT_EQ(less(c.b, c.a), c.first == 2) << Show(c.b) << " vs " << Show(c.a);
    EXPECT_EQ(copy(c.a, c.b), c.first == 1);
    EXPECT_EQ(assigned(KRecordStore::Record(c.a), KRecordStore::Record(c.b)), c.first == 1);
  }
  EXPECT_TRUE(less.ValidateKey("anything").GetSuccess());
  EXPECT_TRUE(less.ValidateKey("").GetSuccess());
  KStatus absolute = less.ValidateRecord(KRecordStore::Record("/etc"));
  EXPECT_EQ(absolute.GetDescription(), "primary key invalid: \"/etc\" is not a relative path");
  EXPECT_EQ(absolute.GetStatusValue(), 2);
  EXPECT_EQ(PathLess::Impl::_Cmp('\x80', 'a'), 1);
  EXPECT_EQ(PathLess::Impl::_Cmp('a', 'a'), 0);
}

TEST(ManifestPathLess, SortedSet) {
  const std::vector<std::string> expected = {"Z", "a/b/c", "a/b", "a/b.c", "a/bc", "a/c", "a",
                                             "a b", "a-b", "a.txt", "ab", "b/a", "b", ""};
  std::vector<std::string> paths = expected;
  std::mt19937 rng(7);
  std::shuffle(paths.begin(), paths.end(), rng);
  std::sort(paths.begin(), paths.end(), PathLess());
  EXPECT_EQ(paths, expected);
}

TEST(ManifestPathLess, AgreesWithComponentOrderOnRandomPaths) {
  // Components from a small alphabet so that prefixes and bytes below '/' are common.
  const std::string alphabet = std::string("ab.- ") + "\x7f\xe9" + "Z0";
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> depthDist(0, 4), lengthDist(1, 3);
  std::uniform_int_distribution<size_t> charDist(0, alphabet.size() - 1);
  std::vector<std::string> paths;
  paths.reserve(100000);
  while (paths.size() < 100000) {
    std::string path;
    const int depth = depthDist(rng);
    for (int d = 0; d < depth; ++d) {
      if (d) path.push_back('/');
      const int length = lengthDist(rng);
      for (int i = 0; i < length; ++i) path.push_back(alphabet[charDist(rng)]);
    }
    paths.push_back(path);
  }
  PathLess less;
  // Pairwise agreement on random pairs and on neighbours.
  std::uniform_int_distribution<size_t> pick(0, paths.size() - 1);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& a = paths[i];
    const std::string& b = paths[pick(rng)];
    ASSERT_EQ(less(a, b), ComponentLess(a, b)) << Show(a) << " vs " << Show(b);
    ASSERT_EQ(less(b, a), ComponentLess(b, a)) << Show(b) << " vs " << Show(a);
    // The readers' check of a key after the one before: valid, and in order
    // (strictly, with unique keys).
    for (bool unique : {false, true}) {
      const bool inOrder = unique ? ComponentLess(a, b) : !ComponentLess(b, a);
      ASSERT_EQ(less._AcceptsNextKeyQuickly(a, true, unique, b), less.ValidateKey(b).GetSuccess() && inOrder)
          << Show(a) << " then " << Show(b) << " unique " << unique;
    }
    ASSERT_EQ(less._AcceptsNextKeyQuickly("", false, true, b), less.ValidateKey(b).GetSuccess()) << Show(b);
  }
  // Sorting with either gives one sequence.
  std::vector<std::string> byOrder = paths, byComponents = paths;
  std::sort(byOrder.begin(), byOrder.end(), less);
  std::sort(byComponents.begin(), byComponents.end(), ComponentLess);
  ASSERT_EQ(byOrder, byComponents);
  for (size_t i = 1; i < byOrder.size(); ++i) ASSERT_FALSE(less(byOrder[i], byOrder[i - 1]));
}

TEST(ManifestPathLess, CanonicalPath) {
  struct Case {
    std::string in, out;
    bool canonical;
  };
  const Case cases[] = {
      {"", "", true},           {"a/b/c", "a/b/c", true}, {"a/", "a", false},
      {"a//b", "a/b", false},   {"a///b/c/", "a/b/c", false}, {"/", "", false},
      {"//", "", false},        {"./a/../b", "./a/../b", true}, {"a b/ c", "a b/ c", true},
      {"a", "a", true},         {"a/b//", "a/b", false},  {"x/", "x", false},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(KManifest::GetCanonicalPath(c.in, &out), c.canonical) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The key check of manifests: the root and canonical relative paths pass;
// every other spelling of a path is refused with the key in the text (and by
// the quick checks of the readers).
TEST(ManifestPathLess, KeyCheckAcceptsOnlyCanonicalRelativePaths) {
  const std::string accepted[] = {"", "a", "a/b/c", "a b/ c", ".a", "..a", "a..", "a/.b/...", "\xE9/\x01", "-",
                                  "abcdefg/hijklmno/p", "abcdefgh/.ijklmno", "abcdefghijklmnop..", "\xff\xfe/\x80" "abcdefgh"};
  struct Refused {
    std::string key, why;
  };
  const Refused refused[] = {
      {"/a", "\"/a\" is not a relative path"},
      {"/", "\"/\" is not a relative path"},
      {"a/", "\"a/\" is not a canonical relative path: ends in /"},
      {"a//b", "\"a//b\" is not a canonical relative path: empty component"},
      {".", "\".\" is not a canonical relative path: component ."},
      {"./a", "\"./a\" is not a canonical relative path: component ."},
      {"a/.", "\"a/.\" is not a canonical relative path: component ."},
      {"..", "\"..\" is not a canonical relative path: component .."},
      {"a/../b", "\"a/../b\" is not a canonical relative path: component .."},
      {std::string("a\0", 2), "\"a\\0\" is not a canonical relative path: NUL byte"},
      // Keys of eight bytes and more, each fault in the first, a middle and the last word.
      {"/abcdefghijk", "\"/abcdefghijk\" is not a relative path"},
      {"abcdefghijk/", "\"abcdefghijk/\" is not a canonical relative path: ends in /"},
      {"abcdefg//hijk", "\"abcdefg//hijk\" is not a canonical relative path: empty component"},
      {"a//bcdefghijk", "\"a//bcdefghijk\" is not a canonical relative path: empty component"},
      {"abcdefghijklmn//o", "\"abcdefghijklmn//o\" is not a canonical relative path: empty component"},
      {"abcdefgh/./ijklmnop", "\"abcdefgh/./ijklmnop\" is not a canonical relative path: component ."},
      {"abcdefghijklmnop/..", "\"abcdefghijklmnop/..\" is not a canonical relative path: component .."},
      {"../abcdefghijklmnop", "\"../abcdefghijklmnop\" is not a canonical relative path: component .."},
      {std::string("abcdefghij\0klmnopq", 18), "\"abcdefghij\\0klmnopq\" is not a canonical relative path: NUL byte"},
  };
  PathLess less;
  for (const std::string& key : accepted) {
    EXPECT_TRUE(less.ValidateKey(key).GetSuccess()) << Show(key);
    // The readers' quick checks answer alike, never letting a refused key through.
    EXPECT_TRUE(less._AcceptsKeyQuickly(key)) << Show(key);
    EXPECT_TRUE(less._AcceptsRecordQuickly(KRecordStore::Record(key))) << Show(key);
  }
  for (const Refused& r : refused) {
    EXPECT_FALSE(less._AcceptsKeyQuickly(r.key)) << r.key;
    EXPECT_FALSE(less._AcceptsRecordQuickly(KRecordStore::Record(r.key))) << r.key;
    const KStatus status = less.ValidateKey(r.key);
    EXPECT_EQ(status.GetStatusValue(), KStatus::kInvalid) << r.key;
    EXPECT_EQ(status.GetDescription(), r.why) << r.key;
    EXPECT_EQ(status.GetErrno(), EINVAL) << r.key;
  }
}
