// Helpers of the WebDAV property tests: the shipped dictionaries, debug
// level v for one component while a test runs, and one PROPFIND answer entry
// built from a list of properties through the real multi-status parser, so
// readers see what a server's answer gives them.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/webdav/KWebDavMultiStatusParser.h"

namespace davtest {

// Notices need the dictionaries shipped beside the built programs.
inline void UseShippedConfig() { setenv("KAPPDIR", TOVRI_BIN_DIR, 0); }

// Debug level v of `component` is on while the object lives.
class DebugLevelV {
 public:
  explicit DebugLevelV(const char* component) : mId(KEventPublisher::_FindOrCreateComponent(component)) {
    KEventPublisher::_ShouldLog(0, mId);  // the publisher initialises itself on the first query
    const bool on[KDebugLevelCount] = {true, false, false};
    EXPECT_TRUE(KEventPublisher::_GetInstance()->SetComponentLevels(mId, on));
  }
  ~DebugLevelV() {
    const bool off[KDebugLevelCount] = {false, false, false};
    KEventPublisher::_GetInstance()->SetComponentLevels(mId, off);
  }

 private:
  short mId;
};

struct Prop {
  std::string nspace;
  std::string name;
  std::string value;  // XML text, written as it is (escape it yourself)
  int status = 200;
};

inline Prop Attr(const std::string& name, const std::string& value) {
  return {TOVRI_ATTRIBUTES_PROP_SPACE, name, value};
}
inline Prop Live(const std::string& name, const std::string& value) {
  return {TOVRI_APACHE_PROPS_SPACE, name, value};
}
inline Prop Dav(const std::string& name, const std::string& value) { return {"DAV:", name, value}; }

// One response entry holding `props`, one property status per property.
inline KWebDavPropResultSet Entry(const std::vector<Prop>& props, const std::string& href = "/dav/x") {
  std::string body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href + "</D:href>";
  for (const Prop& p : props) {
    body += "<D:propstat><D:prop><p:" + p.name + " xmlns:p=\"" + p.nspace + "\">" + p.value + "</p:" + p.name +
            "></D:prop><D:status>HTTP/1.1 " + std::to_string(p.status) + " X</D:status></D:propstat>";
  }
  body += "</D:response></D:multistatus>";
  std::vector<KWebDavPropResultSet> entries;
  KWebDavMultiStatusParser parser([&](const KWebDavPropResultSet& e) { entries.push_back(e); });
  EXPECT_EQ(parser.Parse(body.data(), body.size()), 0) << parser.GetError();
  EXPECT_EQ(parser.Finish(), 0) << parser.GetError();
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? KWebDavPropResultSet() : entries[0];
}

}  // namespace davtest
