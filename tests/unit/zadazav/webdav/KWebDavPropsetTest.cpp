// The property-update writer: the ownership notice and the empty header
// value, metadata entries that cannot become element names or whose
// namespace URI holds control characters (left out with a warning naming the
// item, the rest of the document well formed), namespaces kept or dropped by
// the table, escaping of namespace URIs and values, line breaks in body and
// header form, extended attributes removed beyond the set, and the
// single-property writer.  The exact bytes of whole
// documents are checked against golden files by the shell tests.
#include <gtest/gtest.h>

#include <sstream>

#include <neon/ne_xml.h>

#include "WebDavTestSupport.h"
#include "support/EventCapture.h"
#include "zadazav/webdav/KWebDavPropset.h"

namespace {

const char kPath[] = "/dav/root/item";

class WebDavPropset : public ::testing::Test {
 protected:
  void SetUp() override {
    davtest::UseShippedConfig();
    testsupport::EventLog::_Get().Take();
  }

  static SyncObjectInfo::Ptr Info(unsigned uid = 501, unsigned gid = 20) {
    struct stat st = {};
    st.st_mode = S_IFREG | 0644;
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_mtim.tv_sec = 1700000000;
    auto props = std::make_shared<SyncObjectProperties>(st, std::make_shared<MetaDataMap>(), "");
    return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "item", props);
  }
  static std::string Build(KWebDavPropset::PropsetMode mode, long long mask, const SyncObjectInfo::Ptr& info,
                           const std::string& link = "") {
    return KWebDavPropset::_GetPropsetAsXML(mode, mask, link, *info, kPath);
  }
  static std::vector<testsupport::Fired> Notices() {
    return testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
  }
  // True when neon's XML parser reads the whole text without complaint.
  static bool WellFormed(const std::string& xml) {
    ne_xml_parser* parser = ne_xml_create();
    int ok = ne_xml_parse(parser, xml.data(), xml.size()) == 0 && ne_xml_parse(parser, "", 0) == 0 &&
             !ne_xml_failed(parser);
    ne_xml_destroy(parser);
    return ok;
  }
};

TEST_F(WebDavPropset, UnknownOwnerIsLeftOutWithANotice) {
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_OWNER, Info(4294967295u, 20)), "");
  std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code, 160006);
  EXPECT_EQ(fired[0].fields, (std::vector<std::string>{kPath, "4294967295", "20"}));

  const std::string body = Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_OWNER | SYNCPROP_MODE,
                                 Info(501, 4294967295u));
  EXPECT_EQ(body.find("FileUID"), std::string::npos);
  EXPECT_EQ(body.find("FileGID"), std::string::npos);
  EXPECT_NE(body.find("<Y:FilePerms>0644</Y:FilePerms>"), std::string::npos);
  EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(WebDavPropset, MetadataNamesThatCannotBeElementsAreLeftOut) {
  const SyncObjectInfo::Ptr info = Info();
  MetaDataMap& meta = *info->GetProperties()->GetMetaData();
  const std::vector<std::string> bad = {"1abc", "a b", "a:b", "", "x<y", "\xff", "a\nb", "-x", ".x"};
  const std::vector<std::string> good = {"caf\xc3\xa9", "_x", "a-b.c9", "\xc3\xa9t\xc3\xa9"};
  for (const std::string& name : bad) meta[MetaDataName("v2", name)] = "v";
  for (const std::string& name : good) meta[MetaDataName("xattr", name)] = "v";
  meta[MetaDataName("urn:bad\x01space", "fine")] = "v";
  meta[MetaDataName("urn:x\"y&z<", "quoted")] = "a&b";

  const std::string body = Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_META, info);
  EXPECT_TRUE(WellFormed(body)) << body;
  for (const std::string& name : good) EXPECT_NE(body.find(":" + name + ">"), std::string::npos) << name;
  EXPECT_EQ(body.find("fine"), std::string::npos);
  EXPECT_NE(body.find("xmlns:ns0=\"urn:x&quot;y&amp;z&lt;\""), std::string::npos) << body;
  EXPECT_NE(body.find("<ns0:quoted>a&amp;b</ns0:quoted>"), std::string::npos) << body;

  size_t badNames = 0, badSpaces = 0;
  for (const testsupport::Fired& f : Notices()) {
    ASSERT_EQ(f.fields.size(), 3u);
    EXPECT_EQ(f.fields[0], kPath);
    if (f.code == 159001) ++badNames;
    if (f.code == 159002) {
      ++badSpaces;
      EXPECT_EQ(f.fields[1], "urn:bad\\x01space");
    }
  }
  EXPECT_EQ(badNames, bad.size());
  EXPECT_EQ(badSpaces, 1u);
}

TEST_F(WebDavPropset, NamespacesKeepWhatTheTableKeeps) {
  const SyncObjectInfo::Ptr info = Info();
  MetaDataMap& meta = *info->GetProperties()->GetMetaData();
  meta[MetaDataName("dav", "displayname")] = "Shown";
  meta[MetaDataName("dav", "getcontentlength")] = "9";
  meta[MetaDataName("attributes", "FileUID")] = "0";
  meta[MetaDataName("props", "used")] = "1";
  meta[MetaDataName("", "winattr")] = "";
  meta[MetaDataName("v2", "empty")] = "";
  // A pass-through name spelling the second-version URI meets "v2" on one
  // element: the first entry wins, nothing breaks.
  meta[MetaDataName(TOVRI_METADATA_PROP_SPACE, "twice")] = "first";
  meta[MetaDataName("v2", "twice")] = "second";

  const std::string body = Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_META, info);
  EXPECT_TRUE(WellFormed(body)) << body;
  EXPECT_NE(body.find("<D:set><D:prop><D:displayname>Shown</D:displayname>"), std::string::npos) << body;
  EXPECT_EQ(body.find("getcontentlength"), std::string::npos);
  EXPECT_EQ(body.find("used"), std::string::npos);
  EXPECT_EQ(body.find(">0<"), std::string::npos);
  EXPECT_NE(body.find("<D:remove><D:prop><K:winattr/></D:prop></D:remove>"), std::string::npos) << body;
  EXPECT_NE(body.find("<ns0:empty>0:</ns0:empty>"), std::string::npos) << body;
  EXPECT_NE(body.find("<ns0:twice>first</ns0:twice>"), std::string::npos) << body;
  EXPECT_EQ(body.find("second"), std::string::npos);
  EXPECT_TRUE(Notices().empty());
}

// The extended attributes the server holds beyond the set are removed, in
// the body and in the header; a name the set holds stays set, and a name
// that could never have been stored is not named.
TEST_F(WebDavPropset, ExtendedAttributesBeyondTheSetAreRemoved) {
  const SyncObjectInfo::Ptr info = Info();
  SyncObjectProperties& props = *info->GetProperties();
  (*props.GetMetaData())[MetaDataName("xattr", "keep")] = "v";
  props.SetMetaRemoved({MetaDataName("xattr", "gone"), MetaDataName("xattr", "keep"), MetaDataName("xattr", "1bad")});
  const std::string remove = "<D:remove><D:prop><ns0:gone/></D:prop></D:remove>";
  for (KWebDavPropset::PropsetMode mode : {KWebDavPropset::PROPSET_MODE_BODY, KWebDavPropset::PROPSET_MODE_HEADER}) {
    const std::string text = Build(mode, SYNCPROP_META, info);
    EXPECT_NE(text.find(remove), std::string::npos) << text;
    EXPECT_NE(text.find("<D:set><D:prop><ns0:keep>1:v</ns0:keep></D:prop></D:set>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<ns0:keep/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("1bad"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("xmlns:ns0=\"") + TOVRI_XATTR_PROP_SPACE + "\""), std::string::npos) << text;
  }
  EXPECT_TRUE(WellFormed(Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_META, info)));
  // Removals alone make an update; without the metadata bit nothing goes.
  props.GetMetaData()->clear();
  EXPECT_NE(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_META, info).find(remove), std::string::npos);
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_TIMES, info).find("gone"), std::string::npos);
  EXPECT_TRUE(Notices().empty());
}

TEST_F(WebDavPropset, LineBreaksInValues) {
  const SyncObjectInfo::Ptr info = Info();
  (*info->GetProperties()->GetMetaData())[MetaDataName("vmdk", "note")] = "a\r\nb";
  const std::string link = "soft; x\r\ny&";
  const std::string body = Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_LINK_TARGET | SYNCPROP_META, info, link);
  // A carriage return would reach the server as a line feed: a reference.
  EXPECT_NE(body.find("<Y:FileSymlink>soft; x&#13;\ny&amp;</Y:FileSymlink>"), std::string::npos) << body;
  EXPECT_NE(body.find("<ns0:note>a&#13;\nb</ns0:note>"), std::string::npos) << body;

  const std::string header =
      Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_LINK_TARGET | SYNCPROP_META, info, link);
  EXPECT_NE(header.find("soft; x&#13;&#10;y&amp;"), std::string::npos) << header;
  EXPECT_NE(header.find("a&#13;&#10;b"), std::string::npos) << header;
  EXPECT_EQ(header.find('\r'), std::string::npos);
  // Every line break of the header value is followed by a blank.
  for (size_t at = header.find('\n'); at != std::string::npos; at = header.find('\n', at + 1)) {
    ASSERT_LT(at + 1, header.size());
    EXPECT_EQ(header[at + 1], ' ');
  }
}

TEST_F(WebDavPropset, SinglePropertyWriter) {
  struct Case {
    boost::optional<std::string> value;
    bool written;
    const char* text;
  };
  const Case cases[] = {
      {boost::none, false, ""},
      {std::string(), true, " <D:remove><D:prop><Y:CurrentChange/></D:prop></D:remove>"},
      {std::string("3/17"), true, " <D:set><D:prop><Y:CurrentChange>3/17</Y:CurrentChange></D:prop></D:set>"},
      {std::string("a&b\n"), true,
       " <D:set><D:prop><Y:CurrentChange>a&amp;b&#10;</Y:CurrentChange></D:prop></D:set>"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(KWebDavPropset::_GetPropAsXML(out, "Y", "CurrentChange", c.value), c.written);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST_F(WebDavPropset, ClientUsedAndChangePositions) {
  const SyncObjectInfo::Ptr info = Info();
  SyncObjectProperties& props = *info->GetProperties();
  // Neither valid nor marked for removal: nothing written, nothing counted.
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_CLIENT_USED, info), "");
  props.GetClientUsed().Invalidate();
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_CLIENT_USED, info), "");
  props.GetClientUsed().SetRemove();
  EXPECT_NE(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_CLIENT_USED, info).find("<Y:ClientUsed/>"),
            std::string::npos);
  props.SetClientUsed(KClientUsed(0, 4096, 12));
  EXPECT_NE(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_CLIENT_USED, info)
                .find("<Y:ClientUsed>" + KClientUsed(0, 4096, 12).Marshal() + "</Y:ClientUsed>"),
            std::string::npos);

  props.SetCurrentChange(std::string("7"));
  const std::string header = Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_CHANGES, info);
  EXPECT_NE(header.find("<Y:CurrentChange>7</Y:CurrentChange>"), std::string::npos);
  EXPECT_EQ(header.find("NextChange"), std::string::npos);
  // Bits above the eight property bits select nothing.
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, SYNCPROP_BYTES_CHANGED | 0x1000, info), "");
}

// A replacement mark goes with every update of the object that carries one,
// in both forms and whatever the mask selects; an object without one gets
// none (and an update that sets nothing else stays empty in a header).
TEST_F(WebDavPropset, AReplacementMarkGoesWithAnyUpdate) {
  const std::string element = "<Y:ReplacementMark>0123abcd</Y:ReplacementMark>";
  const SyncObjectInfo::Ptr info = Info();
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_HEADER, 0, info), "");
  EXPECT_EQ(Build(KWebDavPropset::PROPSET_MODE_BODY, SYNCPROP_MODE, info).find("ReplacementMark"),
            std::string::npos);
  info->GetProperties()->SetReplacementMark("0123abcd");
  for (const long long mask : {0LL, static_cast<long long>(SYNCPROP_MODE | SYNCPROP_TIMES)}) {
    SCOPED_TRACE(mask);
    for (const KWebDavPropset::PropsetMode mode :
         {KWebDavPropset::PROPSET_MODE_HEADER, KWebDavPropset::PROPSET_MODE_BODY}) {
      const std::string xml = Build(mode, mask, info);
      EXPECT_NE(xml.find(element), std::string::npos) << xml;
      EXPECT_TRUE(WellFormed(xml)) << xml;
    }
  }
}

TEST(WebDavNames, NCNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"a", true},          {"_", true},          {"a.b-c_d9", true}, {"\xc3\xa9", true},
                        {"a\xc2\xb7", true},  {"\xc2\xb7", false},  {"9a", false},      {"", false},
                        {"a:b", false},       {"a b", false},       {"\xc3", false},    {"\xc0\xa1", false},
                        {"\xed\xa0\x80", false}, {"xmlfoo", true}};
  for (const Case& c : cases) EXPECT_EQ(KWebDavPropset::_IsXmlNCName(c.name), c.ok) << c.name;
}

}  // namespace
