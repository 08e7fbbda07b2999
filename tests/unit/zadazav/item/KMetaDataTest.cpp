// Metadata names (stored key bytes, order, log text) and the namespace table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "zadazav/item/KMetaData.h"

namespace {

using std::string;

TEST(Metadata, StoredKeyBytes) {
  // The key is namespace, 0 byte, name: 5 + 1 + 20 = 26 bytes. The length has to be passed,
  // because a string built from the bare literal would end at the 0 byte.
  EXPECT_EQ(MetaDataName("xattr", "com.apple.FinderInfo").Marshal(),
            string("xattr\0com.apple.FinderInfo", 26));
  // With an empty namespace the separator is dropped as well, so the key is the bare name.
  EXPECT_EQ(MetaDataName("", "Title").Marshal(), "Title");
  const string pass = string("http://example.org/ns/") + '\0' + "color";
  EXPECT_EQ(MetaDataName("http://example.org/ns/", "color").Marshal(), pass);

  MetaDataName plain = MetaDataName::_Unmarshal("Title");
  EXPECT_EQ(plain.GetNamespace(), "");
  EXPECT_EQ(plain.GetName(), "Title");
  // The split happens at the first 0 byte only. Of the six bytes, "v2" becomes the namespace and
  // the remaining "a\0b" stays whole as the name.
  MetaDataName split = MetaDataName::_Unmarshal(string("v2\0a\0b", 6));
  EXPECT_EQ(split.GetNamespace(), "v2");
  EXPECT_EQ(split.GetName(), string("a\0b", 3));
  // Round trip, and the one case that does not: an empty namespace with a 0 byte in the name.
  EXPECT_TRUE(MetaDataName::_Unmarshal(split.Marshal()) == split);
  // Without a namespace nothing is written before the name, so the key is "a\0b". Reading it back
  // takes the 0 byte inside the name for the separator.
  MetaDataName odd("", string("a\0b", 3));
  EXPECT_TRUE(MetaDataName::_Unmarshal(odd.Marshal()) == MetaDataName("a", "b"));
}

TEST(Metadata, OrderAndText) {
  // Inserted out of order on purpose. The namespace is compared first and the name second, so "a
  // z" precedes "b a" although z sorts after a.
  std::set<MetaDataName> names = {MetaDataName("b", "c"), MetaDataName("b", "a"), MetaDataName("a", "z")};
  std::vector<string> order;
  for (const MetaDataName& n : names) order.push_back(n.ToKString());
  EXPECT_EQ(order, (std::vector<string>{"a z", "b a", "b c"}));
  EXPECT_EQ(MetaDataName("dav", "displayname").ToKString(), "dav displayname");
  EXPECT_EQ(MetaDataName("", "Title").ToKString(), "Title");

  std::istringstream in("plain next");
  // Extraction takes a single word as the name. The target starts with both parts filled, which
  // shows that the old namespace "x" is cleared too.
  MetaDataName read("x", "y");
  in >> read;
  EXPECT_TRUE(read == MetaDataName("", "plain"));
}

TEST(Metadata, NamespaceTable) {
  struct Row {
    // A reference to the static pointer itself, so the lookups below are compared with the very
    // object the fixed tables hold.
    const MetaDataNamespace::Ptr& ns;
    string internal, webDav;
    int inMetaData, encoding;
  } rows[] = {
      {MetaDataNamespace::_Meta, "v2", "http://tovriharbor.example/dav/metadata/v2/", 1, 1},
      {MetaDataNamespace::_Attributes, "attributes", "http://tovriharbor.example/dav/attributes/", 0, 3},
      {MetaDataNamespace::_Props, "props", "http://apache.org/dav/props/", 0, 3},
      {MetaDataNamespace::_DAV, "dav", "DAV:", 0, 3},
      {MetaDataNamespace::_VMDK, "vmdk", "http://tovriharbor.example/dav/metadata/vmdk/", 1, 3},
      {MetaDataNamespace::_Windows, "", "http://tovriharbor.example/dav/metadata/", 1, 0},
      {MetaDataNamespace::_Xattr, "xattr", "http://tovriharbor.example/dav/metadata/xattr/", 1, 1},
  };
  // Both tables must have exactly as many entries as there are rows above. Adding a namespace
  // therefore needs a new row and new sizes here and in the pass-through test.
  EXPECT_EQ(MetaDataNamespace::_FromInternal.size(), 7u);
  EXPECT_EQ(MetaDataNamespace::_FromWebDav.size(), 7u);
  for (const Row& r : rows) {
    ASSERT_TRUE(r.ns);
    EXPECT_EQ(r.ns->GetInternal(), r.internal);
    EXPECT_EQ(r.ns->GetWebDav(), r.webDav);
    // The answer can depend on the property name. For the DAV namespace "anything" gives 0, while
    // "displayname" gives 1 further down, so this column holds only for names without a special
    // case.
    EXPECT_EQ(r.ns->GetInMetaData("anything"), r.inMetaData) << r.internal;
    EXPECT_EQ(r.ns->GetEncoding(), r.encoding) << r.internal;
    // Pointers are compared, not texts: a lookup in either direction must return the same shared
    // object.
    EXPECT_EQ(MetaDataNamespace::_GetFromInternal(r.internal, false), r.ns);
    EXPECT_EQ(MetaDataNamespace::_GetFromWebDav(r.webDav, false), r.ns);
  }
  EXPECT_EQ(string(TOVRI_GENERIC_PROP_SPACE), "http://tovriharbor.example/dav/generic/");
  EXPECT_EQ(MetaDataNamespace::_DAV->GetInMetaData("displayname"), 1);
  EXPECT_EQ(MetaDataNamespace::_DAV->GetInMetaData("getetag"), 0);
  // An empty internal name is a real key and finds the Windows entry; it does not count as a
  // failed lookup.
  EXPECT_EQ(MetaDataNamespace::_GetFromInternal("", false), MetaDataNamespace::_Windows);
}

TEST(Metadata, PassThroughNamespaces) {
  const string uri = "http://example.org/ns/";
  // With false, an unknown URI gives a null pointer, so such callers must test the result before
  // using it.
  EXPECT_FALSE(MetaDataNamespace::_GetFromWebDav(uri, false));
  MetaDataNamespace::Ptr a = MetaDataNamespace::_GetFromWebDav(uri, true);
  MetaDataNamespace::Ptr b = MetaDataNamespace::_GetFromWebDav(uri, true);
  ASSERT_TRUE(a && b);
  // Each call builds a new object for an unknown URI. Pointer comparison works for the fixed
  // namespaces but not for these, whose texts must be compared instead.
  EXPECT_NE(a, b) << "not added to the fixed table";
  EXPECT_EQ(a->GetInternal(), uri);
  EXPECT_EQ(a->GetWebDav(), uri);
  EXPECT_EQ(a->GetEncoding(), MetaDataNamespace::ENCODING_XML);
  EXPECT_EQ(a->GetInMetaData("x"), MetaDataNamespace::IN_METADATA_YES);

  // A copy, because inserting into the shared table would change the size of 7 that is expected of
  // it here and in the table test.
  MetaDataNamespace::Table table = MetaDataNamespace::_FromWebDav;
  MetaDataNamespace::Ptr first = MetaDataNamespace::_GetOrInsert(table, uri);
  EXPECT_EQ(MetaDataNamespace::_GetOrInsert(table, uri), first);
  // Two calls with the same URI add one entry, 7 + 1 = 8; the second call finds what the first one
  // inserted.
  EXPECT_EQ(table.size(), 8u);
  EXPECT_EQ(MetaDataNamespace::_GetOrInsert(table, "DAV:"), MetaDataNamespace::_DAV);
  EXPECT_EQ(MetaDataNamespace::_FromWebDav.size(), 7u);
}

}  // namespace
