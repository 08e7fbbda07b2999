// Our layer over neon, against a one-shot loopback server with a canned
// answer: the PROPFIND with "allprop" and "include" and its two callbacks,
// the simple request that keeps its request, the status of the last
// request, and the recorded keep-alive and buffer settings.
#include <neon/ne_request.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/OneShotServer.h"
#include "zadazav/webdav/KWebDavPropResultSet.h"
#include "zadazav/webdav/neon/KNeonAdapter.h"
#include "zadazav/webdav/neon/KNeonPropfind.h"

using testsupport::Answer;
using testsupport::OneShotServer;

namespace {

// Two kinds of entry in one answer: /d/a carries a property status, while /d/gone has only its own
// 423 and a description. The PROPFIND test needs both kinds to reach both of its callbacks; the
// simple-request test reuses the body because the 423 inside it must turn a 207 into an error.
const char kMultiStatus[] =
    "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:L=\"urn:live\">"
    "<D:response><D:href>/d/a</D:href><D:propstat><D:prop><L:used>4096</L:used></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "<D:response><D:href>/d/gone</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
    "<D:responsedescription>held</D:responsedescription></D:response>"
    "</D:multistatus>";

// Both PROPFIND callbacks append to this one list, so comparing it also checks the order across
// the two callbacks, which two separate lists could not show.
struct Seen {
  std::vector<std::string> entries;
};

TEST(NeonAdapter, PropfindAllpropWithIncludeAndStatusOnlyEntries) {
  OneShotServer server(Answer("207 Multi-Status", kMultiStatus));
  ne_session* session = tovrineon::ne_session_create("http", "127.0.0.1", server.Port());
  tovrineon::PropfindHandler* handler = tovrineon::ne_propfind_create(session, "/d/", 1);
  Seen seen;
  // The callbacks are plain function pointers, so the lambdas capture nothing and reach the list
  // through the userdata pointer. The description may be null, hence the "-" in its place.
  tovrineon::ne_propfind_set_response_no_props(
      handler,
      [](void* data, const char* uri, const ne_status* status, const char* description) {
        static_cast<Seen*>(data)->entries.push_back(std::string("status ") + uri + " " +
                                                    std::to_string(status->code) + " " +
                                                    (description ? description : "-"));
      },
      &seen);
  // The pair of null pointers ends the list. The answer holds no sha1_hash, so that name matters
  // only for the request text checked at the end, and its absence must not make the call fail.
  const ne_propname props[] = {{"urn:live", "used"}, {"urn:live", "sha1_hash"}, {nullptr, nullptr}};
  const int result = tovrineon::ne_propfind_allprop_named(
      handler, props,
      [](void* data, const KWebDavPropResultSet& entry) {
        static_cast<Seen*>(data)->entries.push_back("props " + entry.GetHref());
      },
      &seen);
  EXPECT_EQ(NE_OK, result) << ne_get_error(session);
  EXPECT_EQ((std::vector<std::string>{"props /d/a", "status /d/gone 423 held"}), seen.entries);
  // Read while the session still exists, since the status is looked up by the session.
  EXPECT_EQ(207, tovrineon::ne_get_status_code(session));
  tovrineon::ne_propfind_destroy(handler);
  ne_session_destroy(session);
  const std::string& request = server.Request();
  // A result of 0 means that the request starts with this line, not merely that it contains it.
  EXPECT_EQ(0u, request.find("PROPFIND /d/ HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, request.find("Depth: 1\r\n"));
  EXPECT_NE(std::string::npos,
            request.find("<allprop/><include><used xmlns=\"urn:live\"/><sha1_hash xmlns=\"urn:live\"/></include>"));
}

TEST(NeonAdapter, SimpleRequestKeepsItsRequest) {
  struct Case {
    std::string answer;
    int result, status;
  };
  const std::string allOk =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:response></D:multistatus>";
  // The result depends on more than the HTTP status: both 207 cases have the same status line, yet
  // the one whose body reports 423 for a member gives NE_ERROR. The 204 and 409 cases have no body
  // and are decided by the status alone.
  const Case cases[] = {
      {Answer("204 No Content", ""), NE_OK, 204},
      {Answer("207 Multi-Status", allOk), NE_OK, 207},
      {Answer("207 Multi-Status", kMultiStatus), NE_ERROR, 207},
      {Answer("409 Conflict", ""), NE_ERROR, 409},
  };
  for (const Case& c : cases) {
    // A server answers once, so each case takes its own server and a new session on that server's
    // port.
    OneShotServer server(c.answer);
    ne_session* session = tovrineon::ne_session_create("http", "127.0.0.1", server.Port());
    ne_request* request = ne_request_create(session, "DELETE", "/d/");
    EXPECT_EQ(c.result, tovrineon::ne_simple_request_without_request_detroyer(session, request)) << c.status;
    // The status belongs to the request, so this read is valid only because the call before it
    // left the request alive. The caller therefore has to destroy the request itself, and does so
    // before the session it was created on.
    EXPECT_EQ(c.status, ne_get_status(request)->code);
    EXPECT_EQ(c.status, tovrineon::ne_get_status_code(session));
    ne_request_destroy(request);
    ne_session_destroy(session);
  }
}

TEST(NeonAdapter, SettingsAreRecordedPerSession) {
  // Created by neon's own function and not by the adapter's, so the adapter has no record of it:
  // the settings are null and the last status is 0. Nothing is sent in this test, so no server has
  // to listen on the port.
  ne_session* plain = ne_session_create("http", "127.0.0.1", 1);
  tovrineon::ne_set_send_buffer(plain, 10);  // not ours: ignored
  EXPECT_EQ(nullptr, tovrineon::GetSessionSettings(plain));
  EXPECT_EQ(0, tovrineon::ne_get_status_code(plain));
  ne_session_destroy(plain);
  ne_session* session = tovrineon::ne_session_create("http", "127.0.0.1", 1);
  // The five values all differ, so a setter that wrote to another one's field would be noticed.
  tovrineon::ne_set_keepalive(session, 30);
  tovrineon::ne_set_keepalive_idle(session, 5);
  tovrineon::ne_set_keepalive_count(session, 3);
  tovrineon::ne_set_keepalive_interval(session, 2);
  tovrineon::ne_set_receive_buffer(session, 65536);
  const tovrineon::SessionSettings* settings = tovrineon::GetSessionSettings(session);
  // Stops the test here on null, since the lines below dereference the pointer.
  ASSERT_TRUE(settings);
  EXPECT_EQ(30u, settings->mKeepaliveTime);
  EXPECT_EQ(5u, settings->mKeepaliveIdle);
  EXPECT_EQ(3u, settings->mKeepaliveCount);
  EXPECT_EQ(2u, settings->mKeepaliveInterval);
  EXPECT_EQ(65536u, settings->mReceiveBuffer);
  ne_session_destroy(session);
}

}  // namespace
