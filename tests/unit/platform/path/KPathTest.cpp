// Path algebra: relations, joins, POSIX forms and Windows forms.
#include <gtest/gtest.h>

#include "platform/kassert.h"
#include "platform/path/KPath.h"

namespace {

using Parts = std::vector<std::string>;

// Counts failed desires raised on this thread while it lives.
class DesireCounter {
 public:
  DesireCounter() { mHandle = kassert_push_thread_handler(&DesireCounter::OnFailure, this, nullptr); }
  ~DesireCounter() { kassert_remove_handler(mHandle); }
  int count = 0;
  std::string lastExpression;

 private:
  static void OnFailure(void* self, void*, const kassert_state* state) {
    auto* me = static_cast<DesireCounter*>(self);
    if (state->severity == 1 && state->first) {
      ++me->count;
      me->lastExpression = state->expression;
    }
  }
  kassert_handle mHandle;
};

TEST(PathAlgebra, IsDescendantTable) {
  struct Case { const char* parent; const char* path; char sep; bool below; const char* component; } cases[] = {
      {"/a", "/a/b", '/', true, "b"},
      {"/a/", "/a/b", '/', true, "b"},
      {"/a", "/a/b/c", '/', true, "b"},
      {"/a", "/ab", '/', false, ""},
      {"/a", "/a/", '/', false, ""},          // parent plus one separator only
      {"/a", "/a", '/', false, ""},
      {"/a/b", "/a", '/', false, ""},
      {"", "/", '/', false, ""},              // the single separator is not below the root
      {"", "x", '/', true, "x"},
      {"", "/x/y", '/', true, "x"},
      {"/a", "/a//b", '/', true, ""},         // only one separator is stepped over
      {"/a", "/b/c", '/', false, ""},
      {"C:\\x", "C:\\x\\y\\z", '\\', true, "y"},
      {"C:\\x", "C:\\x/y", '\\', false, ""},
      {"/A", "/a/b", '/', false, ""},         // case-sensitive
  };
  for (const auto& c : cases) {
    std::string component = "stale";
    EXPECT_EQ(KPath::_IsDescendant(c.parent, c.path, c.sep, &component), c.below)
        << c.parent << " | " << c.path;
    EXPECT_EQ(component, c.component) << c.parent << " | " << c.path;
    EXPECT_EQ(KPath::_IsDescendant(c.parent, c.path, c.sep), c.below);
  }
}

TEST(PathAlgebra, UniquePartTable) {
  struct Case { const char* path; const char* base; char sep; const char* expected; } cases[] = {
      {"/a/b/c", "/a", '/', "b/c"},
      {"/a/b/c", "/a/", '/', "b/c"},
      {"/a//b", "/a", '/', "b"},
      {"/a/b/c", "/a/b/c", '/', ""},
      {"/a", "/a/b/c", '/', ""},              // base longer than path
      {"x\\y", "x", '\\', "y"},
      {"abc", "", '/', "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KPath::_UniquePart(c.path, c.base, c.sep), c.expected) << c.path << " | " << c.base;
}

TEST(PathAlgebra, CommonAncestorTable) {
  struct Case { const char* a; const char* b; char sep; const char* expected; } cases[] = {
      {"/a/b/c", "/a/b/d", '/', "/a/b"},
      {"/a/b", "/a/bc", '/', "/a"},
      {"/a/b", "/a/b/c", '/', "/a/b"},
      {"/a/b/c", "/a/b", '/', "/a/b"},
      {"/x", "/y", '/', ""},                  // the root is the empty text
      {"/a/b/", "/a/b/", '/', "/a/b/"},       // trailing separator kept only when equal
      {"/a/b/", "/a/b/c", '/', "/a/b"},
      {"", "/a", '/', ""},
      {"a\\b\\c", "a\\b\\d", '\\', "a\\b"},
      {"abc", "abd", '/', ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KPath::_CommonAncestor(c.a, c.b, c.sep), c.expected) << c.a << " | " << c.b;
}

TEST(PathAlgebra, JoinAndTrimTable) {
  struct Join { const char* base; const char* path; char sep; const char* expected; } joins[] = {
      {"", "x", '/', "x"},
      {"a/", "b", '/', "a/b"},
      {"a///", "b", '/', "a/b"},
      {"a", "/b", '/', "/b"},
      {"/", "a", '/', "//a"},
      {"a", "", '/', "a/"},
      {"C:\\x\\", "y", '\\', "C:\\x\\y"},
      {"C:\\x", "/y", '\\', "/y"},            // absolute in the POSIX sense, whatever the separator
  };
  for (const auto& j : joins)
    EXPECT_EQ(KPath::_JoinPath(j.base, j.path, j.sep), j.expected) << j.base << " + " << j.path;

  EXPECT_EQ(KPath::_JoinPath(Parts{}), "");
  EXPECT_EQ(KPath::_JoinPath(Parts{"a", "b/", "c"}), "a/b/c");
  EXPECT_EQ(KPath::_JoinPath(Parts{"a", "/b", "c"}), "/b/c");

  struct Trim { const char* path; char sep; const char* expected; } trims[] = {
      {"a///", '/', "a"}, {"/", '/', "/"}, {"//", '/', "/"}, {"", '/', ""},
      {"\\", '\\', ""},   {"a\\\\", '\\', "a"}, {"a/", '\\', "a/"},
  };
  for (const auto& t : trims) EXPECT_EQ(KPath::_TrimSlash(t.path, t.sep), t.expected) << t.path;
}

TEST(PathAlgebra, PosixFormsTable) {
  struct Norm { const char* in; const char* expected; } norms[] = {
      {"//a//b/", "/a/b"}, {"/", "/"}, {"///", "/"}, {"", ""}, {"a/./../b", "a/./../b"},
  };
  for (const auto& n : norms) {
    EXPECT_EQ(KPath::_NormalizePOSIXPath(n.in), n.expected) << n.in;
    EXPECT_EQ(KPath::_NormalizePath(n.in), n.expected) << n.in;
  }

  struct Dir { const char* in; const char* expected; } dirs[] = {
      {"/a", "/"}, {"a", "."}, {"a/b/", "a"}, {"..", "."}, {"", "."}, {"/", "/"},
      {"a//b", "a/"}, {"/a/b", "/a"}, {"/a/", "/"}, {".", "."},
  };
  for (const auto& d : dirs) EXPECT_EQ(KPath::_Dirname(d.in), d.expected) << d.in;

  struct Base { const char* in; const char* expected; } bases[] = {
      {"/", "/"}, {".", "."}, {"..", ".."}, {"/a/b", "b"}, {"a/b/", "b"}, {"", ""}, {"x", "x"},
  };
  for (const auto& b : bases) EXPECT_EQ(KPath::_Basename(b.in), b.expected) << b.in;

  EXPECT_TRUE(KPath::_PathIsAbsPOSIXPath("/x"));
  EXPECT_TRUE(KPath::_PathIsAbsPath("/"));
  EXPECT_FALSE(KPath::_PathIsAbsPath(""));
  EXPECT_FALSE(KPath::_PathIsAbsPOSIXPath("x/"));
}

TEST(PathAlgebra, SplitPathTable) {
  struct Case { std::string path; char sep; Parts expected; } cases[] = {
      {"/", '/', {}},
      {"", '/', {}},
      {"/a/b", '/', {"a", "b"}},
      {"a//b///", '/', {"a", "b"}},
      {"C:\\x/y\\\\z\\", '\\', {"C:", "x", "y", "z"}},
      {"\\\\?\\C:\\x", '\\', {"\\\\?\\", "C:", "x"}},
      {"\\\\.\\COM1", '\\', {"\\\\.\\", "COM1"}},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\dir", '\\',
       {"\\\\?\\GLOBALROOT\\Device", "HarddiskVolume1", "dir"}},
      {"\\\\server\\share", '\\', {"server", "share"}},
  };
  for (const auto& c : cases) EXPECT_EQ(KPath::_SplitPath(c.path, c.sep), c.expected) << c.path;
}

TEST(PathAlgebra, NormalizeNtfsTable) {
  struct Case { const char* in; const char* expected; } cases[] = {
      {"C:\\", "C:"},
      {"C:/a//b\\\\c/", "C:\\a\\b\\c"},
      {"\\\\server\\share", "\\server\\share"},       // the two leading backslashes collapse
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
      {"\\\\?\\\\a", "\\\\?\\a"},                   // a run collapses against the prefix
      {"\\\\?\\", "\\\\?"},                           // the prefix's own backslash is trimmed too
      {"\\\\.\\COM1/", "\\\\.\\COM1"},
      {"\\\\?\\GLOBALROOT\\Device\\/HarddiskVolume1", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KPath::_NormalizeNTFSPath(c.in), c.expected) << c.in;
}

TEST(PathAlgebra, WindowsPredicatesTable) {
  struct Case { std::string path; bool drive, device, absNtfs, unc; } cases[] = {
      //  path                                          drive  device abs    unc
      {"C:",                                            true,  true,  true,  false},
      {"z:",                                            true,  true,  true,  false},
      {"1:",                                            false, false, false, false},
      {"C:\\",                                          false, false, true,  false},
      {"C:/x",                                          false, false, true,  false},
      {"C:x",                                           false, false, false, false},
      {"\\\\?\\C:",                                     true,  true,  true,  true},
      {"\\\\?\\C:\\x",                                  false, false, true,  true},
      {"\\\\.\\C:",                                     true,  true,  true,  false},
      {"COM1",                                          false, true,  true,  false},
      {"\\\\.\\COM1",                                   false, true,  true,  false},
      {"com1",                                          false, false, false, false},
      {"COM1.txt",                                      false, false, false, false},
      {"\\\\.\\anything",                               false, true,  true,  false},
      {"\\\\.\\",                                       false, false, true,  false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1",    false, true,  true,  true},
      {"\\\\?\\GLOBALROOT\\Device\\",                   false, true,  true,  true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", false, false, true,  true},
      {"\\\\server\\share",                             false, false, false, false},
      {"x",                                             false, false, false, false},
      {"",                                              false, false, false, false},
  };
  DesireCounter desires;
  for (const auto& c : cases) {
    EXPECT_EQ(KPath::_PathIsDrivePath(c.path), c.drive) << c.path;
    EXPECT_EQ(KPath::_PathIsDevicePath(c.path), c.device) << c.path;
    EXPECT_EQ(KPath::_PathIsAbsNTFSPath(c.path), c.absNtfs) << c.path;
    EXPECT_EQ(KPath::_PathIsUNCPath(c.path), c.unc) << c.path;
  }
  EXPECT_EQ(desires.count, 0) << "predicates must not raise desires on valid input";
}

TEST(PathAlgebra, ConversionsAndTheirDesires) {
  DesireCounter desires;
  EXPECT_EQ(KPath::_PathToUNCPath("C:\\x"), "\\\\?\\C:\\x");
  EXPECT_EQ(KPath::_UNCPathToPath("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(KPath::_PathToDevicePath("COM1"), "\\\\.\\COM1");
  EXPECT_EQ(KPath::_DevicePathToPath("\\\\.\\COM1"), "COM1");
  EXPECT_EQ(desires.count, 0);

  struct Broken { std::string (*fn)(const std::string&); const char* in; const char* out; const char* expr; } broken[] = {
      {&KPath::_PathToUNCPath, "\\\\?\\C:", "\\\\?\\C:", "!_PathIsUNCPath(path)"},
      {&KPath::_UNCPathToPath, "C:\\x", "C:\\x", "_PathIsUNCPath(uncpath)"},
      {&KPath::_PathToDevicePath, "\\\\.\\COM1", "\\\\.\\COM1",
       "path.find(_gWinDeviceNamespace) == kstring::npos"},
      {&KPath::_PathToDevicePath, "x\\\\.\\y", "\\\\.\\x\\\\.\\y",
       "path.find(_gWinDeviceNamespace) == kstring::npos"},
      {&KPath::_DevicePathToPath, "COM1", "COM1", "path.find(_gWinDeviceNamespace) == 0"},
      {&KPath::_DevicePathToPath, "x\\\\.\\y", "x\\\\.\\y", "path.find(_gWinDeviceNamespace) == 0"},
  };
  int expected = 0;
  for (const auto& b : broken) {
    EXPECT_EQ(b.fn(b.in), b.out) << b.in;
    EXPECT_EQ(desires.count, ++expected) << b.in;
    EXPECT_EQ(desires.lastExpression, b.expr);
  }
}

TEST(PathAlgebra, CharacterClasses) {
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool posix = c != '/' && c != '\0';
    EXPECT_EQ(KPath::_IsValidPOSIXPathComponentChar(c), posix) << i;
    EXPECT_EQ(KPath::_IsValidPathComponentChar(c), posix) << i;
    bool ntfs = i >= 32 && i <= 127 && std::string("/\\<>:|?*").find(c) == std::string::npos;
    EXPECT_EQ(KPath::_IsValidNTFSPathComponentChar(c), ntfs) << i;
    bool letter = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
    EXPECT_EQ(KPath::_IsValidDriveLetter(c), letter) << i;
  }
  EXPECT_TRUE(KPath::_IsValidNTFSPathComponentChar('"'));
  EXPECT_FALSE(KPath::_IsValidNTFSPathComponentChar('\xe9'));
}

}  // namespace
