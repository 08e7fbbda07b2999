// The metadata of one answer entry: properties filed by namespace (decoded
// by its encoding, kept or dropped by the table), pass-through namespaces
// private to one state, values that do not decode dropped with a debug
// line, properties without values skipped, the first value of a key kept.
#include <gtest/gtest.h>

#include "WebDavTestSupport.h"
#include "support/EventCapture.h"
#include "zadazav/webdav/PropResultsState.h"

namespace {

using davtest::Prop;

struct Filled {
  MetaDataMapPtr meta = std::make_shared<MetaDataMap>();
  PropResultsState::InfoMapPtr info = std::make_shared<PropResultsState::InfoMap>();
};

Filled Iterate(const std::vector<Prop>& props) {
  Filled filled;
  PropResultsState state("/dav/x", filled.meta, filled.info, MetaDataNamespace::_FromWebDav);
  EXPECT_EQ(davtest::Entry(props).Iterate(&PropResultsState::_MetadataPropsetIterator, &state), 0);
  return filled;
}

TEST(PropResultsState, NamespacesArePrivate) {
  PropResultsState first("/a", std::make_shared<MetaDataMap>(), nullptr, MetaDataNamespace::_FromWebDav);
  EXPECT_FALSE(first.GetMetadataInconsistent());
  first.SetMetadataInconsistent();
  first.SetMetadataInconsistent();
  EXPECT_TRUE(first.GetMetadataInconsistent());
  const MetaDataNamespace::Ptr made = first.GetNamespace("urn:new");
  EXPECT_EQ(first.GetNamespace("urn:new"), made);
  EXPECT_EQ(made->GetInternal(), "urn:new");
  EXPECT_EQ(first.GetNamespace(TOVRI_METADATA_PROP_SPACE), MetaDataNamespace::_Meta);
  PropResultsState second("/b", nullptr, nullptr, MetaDataNamespace::_FromWebDav);
  EXPECT_NE(second.GetNamespace("urn:new"), made);
  EXPECT_EQ(MetaDataNamespace::_FromWebDav.count("urn:new"), 0u);
}

TEST(PropResultsState, PropertiesFiledByNamespace) {
  const Filled filled = Iterate({
      {TOVRI_METADATA_PROP_SPACE, "blanks", "14:a%20b%25%c3%a9"},
      {TOVRI_METADATA_V1_PROP_SPACE, "win", "x%3ay"},
      {TOVRI_XATTR_PROP_SPACE, "user.tag", "3:red"},
      {TOVRI_VMDK_PROP_SPACE, "disk", "a &amp; b"},
      {"urn:other", "one", "1"},
      {"urn:other", "two", "2"},
      {"DAV:", "displayname", "Shown"},
      {"DAV:", "getcontentlength", "5"},
      {TOVRI_APACHE_PROPS_SPACE, "executable", "T"},
      {TOVRI_ATTRIBUTES_PROP_SPACE, "FileUID", "501"},
      {"urn:other", "gone", "", 404},
      {"urn:other", "one", "ignored"},
  });
  const MetaDataMap expected = {
      {MetaDataName("v2", "blanks"), "a b%\xc3\xa9"},
      {MetaDataName("", "win"), "x:y"},
      {MetaDataName("xattr", "user.tag"), "red"},
      {MetaDataName("vmdk", "disk"), "a & b"},
      {MetaDataName("urn:other", "one"), "1"},
      {MetaDataName("urn:other", "two"), "2"},
      {MetaDataName("dav", "displayname"), "Shown"},
  };
  EXPECT_EQ(*filled.meta, expected);
  EXPECT_TRUE(filled.info->empty());
}

TEST(PropResultsState, UndecodableValueIsDroppedWithADebugLine) {
  davtest::UseShippedConfig();
  testsupport::EventLog::_Get().Take();
  Filled filled;
  {
    davtest::DebugLevelV level("fileops/webdav");
    filled = Iterate({{TOVRI_METADATA_PROP_SPACE, "bad", "3:%zz"},
                      {TOVRI_METADATA_PROP_SPACE, "short", "9:abc"},
                      {TOVRI_METADATA_PROP_SPACE, "good", "2:ok"}});
  }
  EXPECT_EQ(*filled.meta, (MetaDataMap{{MetaDataName("v2", "good"), "ok"}}));
  const std::vector<std::string> lines = testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PROPFIND /dav/x : Bad URI escaping value for key \"bad\": Can't parse \"%zz\" : 22");
  EXPECT_EQ(lines[1].rfind("PROPFIND /dav/x : Bad URI escaping value for key \"short\": Length prefix 9 not 3", 0),
            0u)
      << lines[1];
}

}  // namespace
