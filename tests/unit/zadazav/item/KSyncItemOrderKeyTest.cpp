// The work queues' order key, and the comparison of two paths by their keys
// without making them: the order must be the manifest path order
// (components in byte order, a shorter component first, a directory after
// all of its descendants, the root last) for every pair of paths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KManifest/KManifest.h"
#include "zadazav/item/KSyncSessionItem.h"

namespace {

typedef KSyncSessionTree T;

void ExpectSameOrder(const std::vector<std::string>& paths) {
  const KManifest::PathLess less;
  for (const std::string& a : paths)
    for (const std::string& b : paths) {
      EXPECT_EQ(T::SyncItem::_OrderKeyLess(T::SyncItem::_OrderKey(a), T::SyncItem::_OrderKey(b)), less(a, b))
          << "[" << a << "] [" << b << "]";
      EXPECT_EQ(T::SyncItem::_PathOrderLess(a, b), less(a, b)) << "paths [" << a << "] [" << b << "]";
    }
}

TEST(SyncItemOrderKey, FollowsTheManifestOrder) {
  ExpectSameOrder({"", "a", "a/b", "a/b/c", "ab", "a!c", "a/z", "ab/c", "b", "a\xff", "a\xff/x", "a/\xff", "A",
                   "a b", "a.b", "d00001/f0000002", "d00001", "d00002", "d0000/x", "a\x01", "a\x01b", "a\x01/x", "x\x01y"});
}

TEST(SyncItemOrderKey, FollowsTheManifestOrderForRandomPaths) {
  std::mt19937 random(7);
  const std::string alphabet = std::string("ab.!~ \x01\x7f\x80\xff", 10);
  std::vector<std::string> paths{""};
  for (int i = 0; i < 300; ++i) {
    std::string path;
    const int components = 1 + static_cast<int>(random() % 3);
    for (int c = 0; c < components; ++c) {
      if (c) path += '/';
      const int length = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < length; ++k) path += alphabet[random() % alphabet.size()];
    }
    paths.push_back(path);
  }
  ExpectSameOrder(paths);
}

// Paths that share long prefixes (the queues' usual case), differing at
// every position of the first words and beyond them, by a name byte, a
// separator or a path's end.
TEST(SyncItemOrderKey, FollowsTheManifestOrderForLongSharedPrefixes) {
  const std::string stem = "d000/f00001/file000123.dat";
  std::vector<std::string> paths{""};
  for (size_t length = 1; length <= stem.size(); ++length)
    for (const char* tail : {"", "a", "/", "/a", "\xff", "\x01", "b/c", "0"}) {
      std::string path = stem.substr(0, length) + tail;
      if (path.back() == '/' || path.find("//") != std::string::npos) continue;  // never a node's path
      paths.push_back(path);
    }
  ExpectSameOrder(paths);
}

}  // namespace
