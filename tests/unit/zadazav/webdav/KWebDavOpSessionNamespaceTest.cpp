// The WebDAV session's namespace operations against one canned answer of a
// one-shot loopback server: what PROPFIND asks for and what the hash
// property teaches the endpoint, hostile and property-less answer entries,
// answers the reader refuses and listings past the member bound (not
// retried, the reason told, no member handed on), DELETE with multi-status
// answers, PROPPATCH, what its refusals name and the metadata entries left
// out when only they were refused, link PUTs, properties too long for an
// upload's header, MOVE and MKCOL requests, the refusals that send
// nothing, and what a missing object reports, aloud and quietly.
#include <zlib.h>

#include <map>

#include "TestPaths.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "support/OneShotServer.h"
#include "unit/zadazav/webdav/WebDavEndpointTestSupport.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"

using namespace davxfertest;
using testsupport::Answer;
using testsupport::OneShotServer;

namespace {

const std::string kLive = TOVRI_APACHE_PROPS_SPACE;

// One response entry: an href and its properties (XML, in the D: and L:
// prefixes), with the live hash property's status when `hashStatus` is set.
std::string Response(const std::string& href, const std::string& props, int hashStatus = 0) {
  std::string out = "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
                    "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
  if (hashStatus == 404) {
    out += "<D:propstat><D:prop><L:sha1_hash/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
  } else if (hashStatus == 200) {
    out += "<D:propstat><D:prop><L:sha1_hash>" + std::string(40, 'a') +
           "</L:sha1_hash></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
  }
  return out + "</D:response>";
}

std::string MultiStatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:L=\"" + kLive + "\">" + responses +
         "</D:multistatus>";
}

// The notice of family `base` for an HTTP error number.
long long Http(long long base, int number) {
  setenv("KAPPDIR", TOVRI_BIN_DIR, 0);  // the shipped dictionaries
  return KNotice::_VariantCode(base, KTranslationHttp, number);
}

const char kFile[] = "<D:resourcetype/><D:getcontentlength>5</D:getcontentlength>";
const char kCollection[] = "<D:resourcetype><D:collection/></D:resourcetype>";

TEST(WebDavNamespace, PropfindAsksForWhatTheCallerWantsAndLearnsTheHashProperty) {
  struct Case {
    KFileOpSession::IncludeProps props;
    KFileOpSession::AttributesHashes hashes;
    KWebDavOpsIncludeProps stateBefore;
    const char* entry;  // the file's own properties
    int hashStatus;
    bool askedAll, askedUsed, askedHash;
    KWebDavOpsIncludeProps stateAfter;
  };
  const Case cases[] = {
      // Properties off: the resource type alone; nothing learnt.
      {KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::ATTRIBUTES_HASHES_ON, INCLUDE_PROPS_UNKNOWN, kFile, 404,
       false, false, false, INCLUDE_PROPS_UNKNOWN},
      {KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF, INCLUDE_PROPS_UNKNOWN, kFile, 200,
       true, true, false, INCLUDE_PROPS_HASH},
      {KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::ATTRIBUTES_HASHES_ON, INCLUDE_PROPS_UNKNOWN, kFile, 404,
       true, true, true, INCLUDE_PROPS_NO_HASH},
      // Once known to be missing, it is never asked for again.
      {KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::ATTRIBUTES_HASHES_ON, INCLUDE_PROPS_NO_HASH, kFile, 0, true,
       true, false, INCLUDE_PROPS_NO_HASH},
      // A decided state does not change; a collection decides nothing.
      {KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::ATTRIBUTES_HASHES_ON, INCLUDE_PROPS_HASH, kFile, 404, true,
       true, true, INCLUDE_PROPS_HASH},
      {KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::ATTRIBUTES_HASHES_ON, INCLUDE_PROPS_UNKNOWN, kCollection,
       404, true, true, true, INCLUDE_PROPS_UNKNOWN},
  };
  for (const Case& c : cases) {
    const bool dir = c.entry == kCollection;
    OneShotServer server(Answer("207 Multi-Status", MultiStatus(Response(dir ? "/dav/x/" : "/dav/x", c.entry,
                                                                         c.hashStatus))));
    auto ops = EndpointAt(server.Port());
    ops->GetWebDavSysInfo()->SetPropfindHashPropState(c.stateBefore);
    KFileOpSession::Ptr session = ops->CreateSession(Object(dir ? SYNCITEM_TYPE_DIRECTORY : SYNCITEM_TYPE_FILE, "x"));
    KOpResultGetAttribute::Ptr result =
        session->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF, c.hashes, c.props,
                               KFileOpSession::COMPRESS_OFF);
    const std::string& request = server.Request();
    SCOPED_TRACE(request);
    EXPECT_EQ(0, request.find(dir ? "PROPFIND /dav/x/ " : "PROPFIND /dav/x "));
    EXPECT_NE(std::string::npos, request.find("Depth: 0"));
    EXPECT_EQ(c.askedAll, request.find("<allprop/>") != std::string::npos);
    EXPECT_EQ(!c.askedAll, request.find("<resourcetype xmlns=\"DAV:\"/>") != std::string::npos);
    EXPECT_EQ(c.askedUsed, request.find("<used xmlns=\"" + kLive + "\"/>") != std::string::npos);
    EXPECT_EQ(c.askedHash, request.find("<sha1_hash xmlns=\"" + kLive + "\"/>") != std::string::npos);
    EXPECT_EQ(c.stateAfter, ops->GetWebDavSysInfo()->GetPropfindHashPropState());
    // A file's live hash tells a storage server from a plain one.
    EXPECT_EQ(!dir && c.props && c.hashStatus == 200, ops->GetWebDavSysInfo()->IsStorageServer());
    ASSERT_EQ(0, result->GetStatus());
    EXPECT_EQ(OP_RETRY_NONE, result->GetRetrySuggest());
    ASSERT_TRUE(result->GetSyncObjectInfo());
    EXPECT_EQ(dir ? SYNCITEM_TYPE_DIRECTORY : c.props ? SYNCITEM_TYPE_FILE : SYNCITEM_TYPE_NOT_YET_KNOWN,
              result->GetSyncObjectInfo()->GetType());
    EXPECT_EQ("x", result->GetSyncObjectInfo()->GetPath());
  }
}

std::string Gzip(const std::string& text) {
  z_stream stream = {};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  std::string out(text.size() + 256, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(WebDavNamespace, CompressedListingOnlyWhenTheEndpointAndTheCallerAgree) {
  const std::string body = MultiStatus(Response("/dav/d/", kCollection) + Response("/dav/d/a", kFile));
  for (bool setting : {false, true}) {
    for (bool compress : {false, true}) {
      const bool gzip = setting && compress;
      SCOPED_TRACE(std::string(setting ? "propfind_compression" : "-") + (compress ? " compress" : ""));
      const std::string sent = gzip ? Gzip(body) : body;
      OneShotServer server("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n" +
                           std::string(gzip ? "Content-Encoding: gzip\r\n" : "") +
                           "Content-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent);
      auto ops = EndpointAt(server.Port(), setting ? std::vector<std::string>{"--propfind_compression"}
                                                   : std::vector<std::string>{});
      std::vector<std::string> names;
      KOpResultGetDirectoryListing::Ptr result =
          ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "d"))
              ->GetDirectoryListing([&](const std::string& name, const SyncObjectInfo::Ptr&) { names.push_back(name); },
                                    KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                    KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                    compress ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF);
      EXPECT_EQ(gzip, server.Request().find("Accept-Encoding: gzip") != std::string::npos) << server.Request();
      EXPECT_EQ(0, result->GetStatus());
      EXPECT_EQ(std::vector<std::string>{"a"}, names);
    }
  }
}

// An object fetched alone keeps the entity tag and the replacement mark the
// server states for it (what tells a replacement's temporary after its
// move); a listing's members keep neither.  The mark is no metadata of the
// object either way.
TEST(WebDavNamespace, AnObjectFetchedAloneKeepsItsEntityTagAndReplacementMark) {
  const std::string props = std::string(kFile) + "<D:getetag>W/\"e-1\"</D:getetag><Y:ReplacementMark xmlns:Y=\"" +
                            TOVRI_ATTRIBUTES_PROP_SPACE + "\">0123abcd</Y:ReplacementMark>";
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "fetch");
    OneShotServer server(Answer(
        "207 Multi-Status",
        MultiStatus(listing ? Response("/dav/d/", kCollection) + Response("/dav/d/x", props)
                            : Response("/dav/d/x", props))));
    auto ops = EndpointAt(server.Port());
    SyncObjectInfo::Ptr info;
    if (listing) {
      ASSERT_EQ(0, ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "d"))
                       ->GetDirectoryListing([&](const std::string&, const SyncObjectInfo::Ptr& i) { info = i; },
                                             KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                             KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                             KFileOpSession::COMPRESS_OFF)
                       ->GetStatus());
    } else {
      KOpResultGetAttribute::Ptr got = ops->CreateSession(Object(SYNCITEM_TYPE_FILE, "d/x"))
                                           ->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF,
                                                           KFileOpSession::DO_NOT_LOG_OFF,
                                                           KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                                           KFileOpSession::INCLUDE_PROPS_ON,
                                                           KFileOpSession::COMPRESS_OFF);
      ASSERT_EQ(0, got->GetStatus());
      info = got->GetSyncObjectInfo();
    }
    ASSERT_TRUE(info && info->GetProperties());
    const SyncObjectProperties::ConstPtr held = info->GetProperties();
    EXPECT_EQ(listing ? "" : "\"e-1\"", held->GetEntityTag());
    EXPECT_EQ(listing ? "" : "0123abcd", held->GetReplacementMark());
    EXPECT_TRUE(!held->PeekMetaData() || held->PeekMetaData()->empty());
  }
}

// Members keep every harmless spelling (escapes of either case, an absolute
// URL); a member whose name cannot be taken is dropped with a notice and a
// warning of the run, and the collection's own entry again says nothing new.
TEST(WebDavNamespace, ListingHandsOnlyRealMembersToTheCallback) {
  const std::string entries =
      Response("/dav/d/", kCollection) + Response("/dav/d/ok", kFile) + Response("/dav/d/sub/", kCollection) +
      Response("http://127.0.0.1/dav/d/a%20b", kFile) + Response("/dav/%64/%7e%40x", kFile) +
      Response("/dav/d", kCollection) +
      // names that cannot be taken: none of these may become a member
      Response("/dav/d/n%00ul", kFile) + Response("/dav/d/bad%zz", kFile) +
      // a member whose properties the server could not read
      "<D:response><D:href>/dav/d/locked</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></D:response>";
  OneShotServer server(Answer("207 Multi-Status", MultiStatus(entries)));
  auto ops = EndpointAt(server.Port());
  KFileOpSession::Ptr session = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "d"));
  Notices();
  const KSyncStats::Count warnings = KSyncStats::GetInstance()->GetOtherWarnings();
  std::map<std::string, SyncObjectInfo::Ptr> children;
  std::vector<std::string> order;
  KOpResultGetDirectoryListing::Ptr result = session->GetDirectoryListing(
      [&](const std::string& name, const SyncObjectInfo::Ptr& info) {
        children[name] = info;
        order.push_back(name);
      },
      KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
  EXPECT_EQ(0, server.Request().find("PROPFIND /dav/d/ "));
  EXPECT_NE(std::string::npos, server.Request().find("Depth: 1"));
  ASSERT_EQ(0, result->GetStatus());
  ASSERT_EQ((std::vector<std::string>{"ok", "sub", "a b", "~@x", "locked"}), order);
  EXPECT_EQ("d/ok", children["ok"]->GetPath());
  EXPECT_EQ(SYNCITEM_TYPE_FILE, children["ok"]->GetType());
  EXPECT_EQ(5, children["ok"]->GetProperties()->GetSize());
  EXPECT_EQ(SYNCITEM_TYPE_DIRECTORY, children["sub"]->GetType());
  EXPECT_EQ("d/a b", children["a b"]->GetPath());
  EXPECT_EQ("d/~@x", children["~@x"]->GetPath());
  EXPECT_EQ(SYNCITEM_TYPE_NOT_YET_KNOWN, children["locked"]->GetType());
  EXPECT_FALSE(children["locked"]->GetProperties());
  int dropped = 0, badEscape = 0, noProps = 0;
  for (const testsupport::Fired& f : Notices()) {
    dropped += f.code == 233008;
    badEscape += f.code == 23008;
    noProps += f.code == 17902;
  }
  EXPECT_EQ(2, dropped);
  EXPECT_EQ(1, badEscape);
  EXPECT_EQ(1, noProps);
  // one warning for each member left out
  EXPECT_EQ(warnings + 2, KSyncStats::GetInstance()->GetOtherWarnings());
}

// A listing's answer is the collection's own entry and its members, in any
// order.  One that is not (a server that read the path as another
// collection answers with that one's entries: its parent's listing, which
// names ours as a member, or ours with entries of elsewhere) fails, not
// retried, with notice 48049, and hands on no member, never an empty
// collection: its reason names an entry that is neither the collection nor
// one of its members, or says that the answer has no entry for it.  The
// collection itself, written otherwise, is no other one; its entry is found
// wherever the answer puts it: first, among the members or last.
TEST(WebDavNamespace, ListingAnsweredForAnotherCollectionFails) {
  const std::string noOwn = "";
  struct Case {
    std::string dir;    // the collection listed, below /dav/
    std::string own;    // its own entry as the answer writes it ("": none)
    std::string extra;  // one more entry among the members ("": none)
    bool taken;
    std::string named;  // the entry the reason names ("": no own entry)
  };
  const Case cases[] = {
      // the own entry, spelled in any harmless way
      {"d", "/dav/d/", "", true, ""},
      {"d", "/dav/d", "", true, ""},
      {"d", "http://127.0.0.1/dav/d/", "", true, ""},
      {"d", "/dav/%64/", "", true, ""},
      {"d", "/dav/%64", "", true, ""},
      {"d", "/dav/d/", "/dav/d", true, ""},  // twice
      {"o~@1", "/dav/o%7E%401/", "", true, ""},
      {"o~@1", "/dav/o%7e%40%31", "", true, ""},
      {"o~@1", "/dav/o~@1/", "", true, ""},
      // no own entry: another collection in its place, or none at all
      {"d", "/dav/other/", "", false, "/dav/other/"},
      {"d", "/dav/", "", false, "/dav/"},
      {"d", "/", "", false, "/"},
      {"d", "/Dav/d/", "", false, "/Dav/d/"},
      {"d", "/dav/d%2F", "", false, "/dav/d%2F"},
      {"d", "/dav/d/sub/", "", false, noOwn},
      {"d", "/dav/d%zz/", "", false, noOwn},
      {"o~@1", "", "", false, noOwn},
      {"o~@1", "", "/dav/o~@2/x", false, "/dav/o~@2/x"},
      // the own entry and one of elsewhere: the parent, a sibling, a
      // deeper name, "..", ".", an escaped "/"
      {"d", "/dav/d/", "/dav/", false, "/dav/"},
      {"d", "/dav/d/", "/", false, "/"},
      {"d", "/dav/d/", "/dav/other/x", false, "/dav/other/x"},
      {"d", "/dav/d/", "/dav/dx", false, "/dav/dx"},
      {"d", "/dav/d/", "http://127.0.0.1/dav/e/", false, "/dav/e/"},
      {"d", "/dav/d/", "/dav/d/sub/deeper", false, "/dav/d/sub/deeper"},
      {"d", "/dav/d/", "/dav/d/..", false, "/dav/d/.."},
      {"d", "/dav/d/", "/dav/d/../", false, "/dav/d/../"},
      {"d", "/dav/d/", "/dav/d/.", false, "/dav/d/."},
      {"d", "/dav/d/", "/dav/d/%2E%2e", false, "/dav/d/%2E%2e"},
      {"d", "/dav/d/", "/dav/d/a%2Fb", false, "/dav/d/a%2Fb"},
      {"d", "/dav/d/", "/dav/d/a%2f", false, "/dav/d/a%2f"},
      {"d", "/dav/d/", "/dav/d/a%2F..%2F..%2Fx", false, "/dav/d/a%2F..%2F..%2Fx"},
      {"d", "/dav/d/", "/dav/d//", false, "/dav/d//"},
      {"o~@1", "/dav/o~@1/", "/dav/o%7E%402/x", false, "/dav/o%7E%402/x"},
  };
  for (const Case& c : cases) {
    // the members, and the extra entry between them
    std::vector<std::string> entries = {Response("/dav/" + c.dir + "/ok", kFile)};
    if (!c.extra.empty()) entries.push_back(Response(c.extra, kFile));
    entries.push_back(Response("/dav/" + c.dir + "/two", kFile));
    for (size_t at : {size_t(0), size_t(1), entries.size()}) {
      SCOPED_TRACE(c.dir + ": " + c.own + " as entry " + std::to_string(at) + " with " + c.extra);
      std::string answer;
      for (size_t i = 0; i <= entries.size(); ++i) {
        if (i == at && !c.own.empty()) answer += Response(c.own, kCollection);
        if (i < entries.size()) answer += entries[i];
      }
      OneShotServer server(Answer("207 Multi-Status", MultiStatus(answer)));
      auto ops = EndpointAt(server.Port());
      KFileOpSession::Ptr session = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, c.dir));
      KSyncError::_ClearLog();
      Notices();
      std::vector<std::string> handed;
      KOpResultGetDirectoryListing::Ptr result = session->GetDirectoryListing(
          [&](const std::string& name, const SyncObjectInfo::Ptr&) { handed.push_back(name); },
          KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
          KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
      if (c.taken) {
        EXPECT_EQ(0, result->GetStatus());
        EXPECT_EQ((std::vector<std::string>{"ok", "two"}), handed);
        continue;
      }
      EXPECT_NE(0, result->GetStatus());
      EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
      EXPECT_TRUE(handed.empty());
      ASSERT_TRUE(result->GetEvent());
      EXPECT_EQ(48049, result->GetEvent()->mEventCode);
      KSyncError::KErrorLog pushed;
      KSyncError::_Pop(&pushed);
      EXPECT_EQ("directory listing", pushed.mOperation);
      EXPECT_EQ(c.named.empty() ? "the server answered without the collection's own entry"
                                : "the server answered with the entries of another collection (" + c.named + ")",
                pushed.mError);
      EXPECT_EQ(0u, pushed.mPath.rfind("/dav/", 0)) << pushed.mPath;
    }
  }
}

TEST(WebDavNamespace, AttributeFetchOfAnEntryWithoutProperties) {
  for (bool quiet : {false, true}) {
    OneShotServer server(Answer(
        "207 Multi-Status",
        MultiStatus("<D:response><D:href>/dav/x</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></D:response>")));
    auto ops = EndpointAt(server.Port());
    KOpResultGetAttribute::Ptr result = ops->CreateSession(Object(SYNCITEM_TYPE_FILE, "x"))
                                            ->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON,
                                                            quiet ? KFileOpSession::DO_NOT_LOG_ON
                                                                  : KFileOpSession::DO_NOT_LOG_OFF,
                                                            KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                                            KFileOpSession::INCLUDE_PROPS_ON,
                                                            KFileOpSession::COMPRESS_OFF);
    EXPECT_EQ(-1, result->GetStatus());
    EXPECT_EQ(OP_RETRY, result->GetRetrySuggest());
    EXPECT_FALSE(result->GetSyncObjectInfo());
    EXPECT_FALSE(result->GetNotFound());
    if (quiet) {
      EXPECT_FALSE(result->GetEvent());
    } else {
      ASSERT_TRUE(result->GetEvent());
      EXPECT_EQ(17902, result->GetEvent()->mEventCode);
      EXPECT_EQ("<no text>", result->GetEvent()->mFields[2].Text());
    }
  }
}

TEST(WebDavNamespace, MissingObjects) {
  // (NotFoundOk, DoNotLog) -> the result of a 404 to a listing and a fetch,
  // and what it reported: a missing object allowed is a success marked not
  // found; the listing says it aloud unless the caller asked quietly, the
  // fetch never (the object it may miss is no failure: a first backup's
  // collection, which the run then makes).
  for (bool notFoundOk : {false, true}) {
    for (bool quiet : {true, false}) {
      for (bool listing : {false, true}) {
        SCOPED_TRACE(std::string(listing ? "listing" : "fetch") + (notFoundOk ? " not found ok" : "") +
                     (quiet ? " quiet" : " aloud"));
        OneShotServer server(Answer("404 Not Found", ""));
        auto ops = EndpointAt(server.Port());
        KFileOpSession::Ptr session = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "gone"));
        const auto ok = notFoundOk ? KFileOpSession::NOT_FOUND_OK_ON : KFileOpSession::NOT_FOUND_OK_OFF;
        const auto log = quiet ? KFileOpSession::DO_NOT_LOG_ON : KFileOpSession::DO_NOT_LOG_OFF;
        KSyncError::_ClearLog();
        testsupport::EventLog::_Get().Take();
        KOpResult::Ptr result;
        bool notFound;
        if (listing) {
          auto got = session->GetDirectoryListing(nullptr, ok, log, KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                                  KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::COMPRESS_OFF);
          notFound = got->GetNotFound();
          result = got;
        } else {
          auto got = session->GetAttributes(ok, log, KFileOpSession::ATTRIBUTES_HASHES_OFF,
                                            KFileOpSession::INCLUDE_PROPS_OFF, KFileOpSession::COMPRESS_OFF);
          notFound = got->GetNotFound();
          result = got;
        }
        std::string lines;
        for (const std::string& line : testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take()))
          lines += line + "\n";
        KSyncError::KErrorLog pushed;
        KSyncError::_Pop(&pushed);
        EXPECT_EQ(notFoundOk, notFound);
        if (notFoundOk) {
          EXPECT_EQ(0, result->GetStatus());
          EXPECT_EQ(listing ? OP_RETRY_NONE : OP_RETRY_NEVER, result->GetRetrySuggest());
        } else {
          EXPECT_NE(0, result->GetStatus());
          EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
        }
        if (quiet || (notFoundOk && !listing)) {
          EXPECT_FALSE(result->GetEvent());
          EXPECT_EQ("", lines);
          EXPECT_EQ("", pushed.mOperation);
          continue;
        }
        // Aloud: the failed request is pushed and logged; the fetch then
        // pushes that no attributes came, with its event, while the allowed
        // listing's event stays attached.
        const std::string operation = listing ? "directory listing" : "get attributes";
        EXPECT_NE(std::string::npos, lines.find(operation + " failed with 404 Not Found")) << lines;
        EXPECT_EQ(operation, pushed.mOperation);
        EXPECT_EQ(KZadAzavError::TH_ERROR, pushed.mLevel);
        if (listing) {
          ASSERT_TRUE(result->GetEvent());
          EXPECT_EQ(Http(9000, 404), result->GetEvent()->mEventCode);
        } else {
          EXPECT_NE(std::string::npos, lines.find("get attributes failed with attributes empty")) << lines;
          EXPECT_EQ("attributes empty", pushed.mError);
          EXPECT_TRUE(result->GetEvent());
        }
      }
    }
  }
}

// The attribute fetch reads its answer with the same reader; its reason is
// in the error it logs (the result's notice says that no attributes came).
TEST(WebDavNamespace, RefusedAttributeAnswersAreNotRetried) {
  testsupport::EventLog::_Get().Take();
  OneShotServer server(Answer("207 Multi-Status", MultiStatus(Response("/dav/x", kFile)).substr(0, 120)));
  auto ops = EndpointAt(server.Port());
  KOpResultGetAttribute::Ptr result =
      ops->CreateSession(Object(SYNCITEM_TYPE_FILE, "x"))
          ->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                          KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                          KFileOpSession::COMPRESS_OFF);
  EXPECT_NE(0, result->GetStatus());
  EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
  std::string lines;
  for (const std::string& line : testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take()))
    lines += line + "\n";
  EXPECT_NE(std::string::npos, lines.find("get attributes failed with answer refused: XML parse error")) << lines;
}

TEST(WebDavNamespace, RedirectWithoutTarget) {
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "fetch");
    OneShotServer server(Answer("302 Found", ""));
    auto ops = EndpointAt(server.Port());
    KFileOpSession::Ptr session = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "d"));
    KOpResult::Ptr result;
    if (listing) {
      result = session->GetDirectoryListing(nullptr, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                                            KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                                            KFileOpSession::COMPRESS_OFF);
    } else {
      result = session->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                                      KFileOpSession::COMPRESS_OFF);
    }
    Notices();
    // The fetch reports the missing target, then the empty answer.
    EXPECT_EQ(listing ? 9 : -1, result->GetStatus());
    EXPECT_EQ(OP_RETRY, result->GetRetrySuggest());
    ASSERT_TRUE(result->GetEvent());
    EXPECT_EQ(listing ? 48047 : 17902, result->GetEvent()->mEventCode);
  }
}

// A redirect's Location, a URI reference, resolved against the URL of the
// request it answered: its path (dot segments removed) and its query; a
// fragment, a scheme and a server are not kept.
TEST(WebDavNamespace, RedirectTargetIsResolvedAgainstTheRequest) {
  struct Case {
    const char* request;
    const char* location;  // null: no Location
    const char* target;
  };
  const Case cases[] = {
      {"/lead/sub/", "../sub/", "/lead/sub/"},
      {"/lead/sub/", "../other/", "/lead/other/"},
      {"/lead/sub/", "..", "/lead/"},
      {"/lead/sub/", ".", "/lead/sub/"},
      {"/lead/sub/", "x", "/lead/sub/x"},
      {"/lead/sub", "x", "/lead/x"},
      {"/lead/sub/", "../../../../", "/"},
      {"/lead/sub/", "/a/./b/../c", "/a/c"},
      {"/lead/sub/", "?x", "/lead/sub/?x"},
      {"/lead/sub/", "#part", "/lead/sub/"},
      {"/lead/w%3fx", "/lead/w?x", "/lead/w?x"},
      {"/lead/w%3fx", "/lead/w?", "/lead/w?"},
      {"/lead/w%23x", "/lead/w#x", "/lead/w"},
      {"/lead/sub/", "//elsewhere:8080/lead/sub/", "/lead/sub/"},
      {"/lead/sub/", "https://user:secret@elsewhere/lead/%2E%2E/x?q#f", "/lead/%2E%2E/x?q"},
      {"/lead/sub/", "http://elsewhere", "/"},
      {"/lead/sub/", "", ""},
      {"/lead/sub/", nullptr, ""},
      {"/lead/sub/", "/a b/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " redirected to " + (c.location ? c.location : "(none)"));
    EXPECT_EQ(c.target, KWebDavOpSession::_RedirectTarget(c.request, c.location));
  }
}

// Two spellings name the path requested only where they agree in the
// normal form RFC 3986 gives escapes: escapes of unreserved characters
// decoded, hex digits of either case, and a final "/" either way.  A
// reserved character, "?" or "#", bare in one and escaped in the other, is
// another path; so are an escaped "/" and an escaped dot segment.
TEST(WebDavNamespace, RedirectTargetNamesTheRequestOnlyWrittenEquivalently) {
  struct Case {
    const char* requested;
    const char* target;
    bool same;
  };
  const Case cases[] = {
      {"/lead/sub/", "/lead/sub/", true},
      {"/lead/sub/", "/lead/sub", true},
      {"/lead/sub", "/lead/sub/", true},
      {"/lead/sub/", "/lead/%73ub/", true},
      {"/lead/sub/", "/l%45ad/sub/", false},  // "E" is not "e"
      {"/lead/t~", "/lead/t%7e", true},
      {"/lead/t%7e", "/lead/t%7E", true},
      {"/lead/A-._", "/lead/%41%2d%2E%5f", true},
      {"/lead/%e2%82%ac", "/lead/%E2%82%AC", true},
      {"/lead/%e2%82%ac", "/lead/%E2%82%AD", false},
      {"/lead/a%3ab", "/lead/a%3Ab", true},
      {"/lead/a%3ab", "/lead/a:b", true},
      {"/lead/a%40b", "/lead/a@b/", true},
      {"/lead/a%2bb", "/lead/a+b", true},
      {"/lead/a%3bb%3D%2c", "/lead/a;b=,", true},
      {"/lead/%C3%A9", "/lead/\xC3\xA9", true},
      {"/lead/a%20b", "/lead/a b", true},
      {"/lead/w%3fx", "/lead/w?x", false},
      {"/lead/w%3fx", "/lead/w%3Fx", true},
      {"/lead/w", "/lead/w?", false},
      {"/lead/w", "/lead/w?x", false},
      {"/lead/w%23x", "/lead/w#x", false},
      {"/lead/w%25", "/lead/w%", false},
      {"/lead/w", "/lead/%77%", false},
      {"/lead/%2541", "/lead/A", false},
      {"/lead/%2541", "/lead/%2541", true},
      {"/lead/a/b", "/lead/a%2Fb", false},
      {"/lead/a%2fb", "/lead/a%2Fb", false},
      {"/lead/sub/", "/lead/sub/%2e/", false},
      {"/lead/sub/", "/lead/x/%2E%2E/sub/", false},
      {"/lead/sub/", "/lead/sub//", false},
      {"/lead/sub/", "/lead/", false},
      {"/lead/sub/", "/lead/sub/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " and " + c.target);
    EXPECT_EQ(c.same, KWebDavOpSession::_NamesRequested(c.requested, c.target));
  }
}

// A redirect is followed only to the path asked for, written otherwise (a
// final "/" either way, a character escaped or bare but for "/", "?", "#"
// and "%", the case of an escape's hex digits, an absolute URL
// of any server, a relative reference that resolves to it); one to another
// path is an answer about another collection or resource: notice 48049,
// not retried, the target (resolved) named and never asked for, no member
// and no attributes of it taken for ours.
TEST(WebDavNamespace, RedirectsAreFollowedOnlyToThePathAskedFor) {
  struct Case {
    bool listing;
    std::string name;  // of the object asked for, below /dav/
    std::string location;
    bool followed;
    std::string target;  // the path asked for next, or named in the refusal
  };
  const Case cases[] = {
      {true, "d", "/dav/d", true, "/dav/d"},
      {true, "d", "/dav/%64/", true, "/dav/%64/"},
      {true, "d", "http://127.0.0.1:1/dav/d/", true, "/dav/d/"},
      {true, "d", "https://elsewhere.example:8443/dav/d/", true, "/dav/d/"},
      {true, "d", "../d/", true, "/dav/d/"},
      {true, "d", "/dav/other/", false, "/dav/other/"},
      {true, "d", "../other/", false, "/dav/other/"},
      {true, "d", "/dav/", false, "/dav/"},
      {true, "d", "/dav/d/sub/", false, "/dav/d/sub/"},
      {true, "d", "/dav/d%2F", false, "/dav/d%2F"},
      {true, "d", "/dav/d/../other/", false, "/dav/other/"},
      {true, "d", "/dav/d/?x", false, "/dav/d/?x"},
      {false, "x", "/dav/x/", true, "/dav/x/"},
      {false, "x", "/dav/%78", true, "/dav/%78"},
      {false, "x", "x", true, "/dav/x"},
      {false, "x", "/dav/y", false, "/dav/y"},
      {false, "x", "y", false, "/dav/y"},
      {false, "x", "/dav/x/y", false, "/dav/x/y"},
      {false, "w?x", "/dav/w%3Fx", true, "/dav/w%3Fx"},
      {false, "w?x", "/dav/w?x", false, "/dav/w?x"},
      {false, "w#x", "/dav/w#x", false, "/dav/w"},
      {false, "a:b", "/dav/a:b/", true, "/dav/a:b/"},
      {false, "a;b+c@d", "/dav/a;b+c@d", true, "/dav/a;b+c@d"},
      {false, "t~\xe2\x82\xac", "/dav/%74%7E%E2%82%AC", true, "/dav/%74%7E%E2%82%AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.listing ? "listing of " : "fetch of ") + c.name + " to " + c.location);
    const std::string foreign = c.listing ? "/dav/other/" : "/dav/y";
    const std::string answer = c.listing ? MultiStatus(Response(foreign, kCollection) + Response(foreign + "m", kFile))
                                         : MultiStatus(Response(foreign, kFile));
    testsupport::SequenceServer server(
        {"HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         Answer("207 Multi-Status", c.followed ? MultiStatus(c.listing ? Response("/dav/d/", kCollection) +
                                                                             Response("/dav/d/m", kFile)
                                                                       : Response(c.target, kFile))
                                              : answer)});
    auto ops = EndpointAt(server.Port());
    Notices();
    std::vector<std::string> members;
    KOpResult::Ptr result;
    SyncObjectInfo::Ptr info;
    bool foreignAnswer = false;
    if (c.listing) {
      result = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, c.name))
                   ->GetDirectoryListing([&](const std::string& name, const SyncObjectInfo::Ptr&) {
                     members.push_back(name);
                   },
                                         KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                                         KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                                         KFileOpSession::COMPRESS_OFF);
    } else {
      KOpResultGetAttribute::Ptr fetched =
          ops->CreateSession(Object(SYNCITEM_TYPE_FILE, c.name))
              ->GetAttributes(KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF,
                              KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                              KFileOpSession::COMPRESS_OFF);
      info = fetched->GetSyncObjectInfo();
      foreignAnswer = fetched->GetAnswerIsForeign();
      result = fetched;
    }
    const std::vector<std::string> requests = server.Requests();
    if (c.followed) {
      EXPECT_EQ(0, result->GetStatus());
      EXPECT_EQ(2u, requests.size());
      EXPECT_EQ("PROPFIND " + c.target + " HTTP/1.1", requests.size() > 1 ? requests[1] : "");
      if (c.listing) {
        EXPECT_EQ(std::vector<std::string>{"m"}, members);
      } else {
        EXPECT_TRUE(info && info->GetPath() == c.name);
        EXPECT_FALSE(foreignAnswer);
      }
      continue;
    }
    EXPECT_EQ(-1, result->GetStatus());
    EXPECT_EQ(OP_RETRY_NEVER, result->GetRetrySuggest());
    EXPECT_EQ(48049, result->GetEvent() ? result->GetEvent()->mEventCode : 0);
    EXPECT_EQ(1u, requests.size());
    EXPECT_TRUE(members.empty());
    EXPECT_FALSE(info);
    if (!c.listing) {
      EXPECT_TRUE(foreignAnswer);
    }
    std::string lines;
    for (const std::string& line : testsupport::EventLog::DebugLines(testsupport::EventLog::_Get().Take()))
      lines += line + "\n";
    EXPECT_NE(std::string::npos, lines.find("redirected the request to another " +
                                            std::string(c.listing ? "collection (" : "resource (") +
                                            c.target + ")"))
        << lines;
  }
}

TEST(WebDavNamespace, DeleteOutcomes) {
  struct Case {
    const char* name;
    bool collection;
    std::string answer;
    int status;
    KOpRetrySuggest retry;
    std::vector<long long> chain;  // head, then its children
  };
  auto member = [](const std::string& status) {
    return "<D:response><D:href>/dav/d/m</D:href><D:status>HTTP/1.1 " + status + "</D:status></D:response>";
  };
  auto multi = [](const std::string& body) {
    return Answer("207 Multi-Status", "<D:multistatus xmlns:D=\"DAV:\">" + body + "</D:multistatus>");
  };
  const std::vector<Case> cases = {
      {"204", false, Answer("204 No Content", ""), 0, OP_RETRY_NONE, {}},
      {"404", true, Answer("404 Not Found", ""), 0, OP_RETRY_NONE, {}},
      {"207 all done", true, multi(member("200 OK") + member("424 Failed Dependency")), 0, OP_RETRY_NONE, {}},
      {"207 locked", true, multi(member("423 Locked") + member("424 Failed Dependency")), 1, OP_RETRY, {Http(6000, 423)}},
      {"207 403 then 507", true, multi(member("403 Forbidden") + member("507 Insufficient Storage")), 1,
       OP_RETRY_NEVER, {Http(6000, 403), Http(6000, 507)}},
      {"423", false, Answer("423 Locked", ""), 1, OP_RETRY, {Http(223000, 423)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.answer);
    auto ops = EndpointAt(server.Port());
    KFileOpSession::Ptr session =
        ops->CreateSession(Object(c.collection ? SYNCITEM_TYPE_DIRECTORY : SYNCITEM_TYPE_FILE, "d"));
    KOpResult::Ptr result = c.collection ? session->RemoveDirectory() : session->RemoveFile();
    EXPECT_EQ(0, server.Request().find(c.collection ? "DELETE /dav/d/ " : "DELETE /dav/d "));
    EXPECT_EQ(c.status, result->GetStatus());
    EXPECT_EQ(c.retry, result->GetRetrySuggest());
    std::vector<long long> chain;
    if (std::shared_ptr<KEvent> head = result->GetEvent()) {
      chain.push_back(head->mEventCode);
      for (const auto& child : head->mChildren) chain.push_back(child->mEventCode);
      EXPECT_EQ((c.collection ? "/dav/d/" : "/dav/d"), head->mFields[3].Text());
    }
    EXPECT_EQ(c.chain, chain);
  }
}

TEST(WebDavNamespace, RequestsAsSent) {
  struct Case {
    const char* name;
    std::function<KOpResult::Ptr(KFileOpSession&)> call;
    SyncItemType type;
    bool knownStorage;
    std::string answer;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    int status;
    KOpRetrySuggest retry;
    long long event;
  };
  const std::vector<Case> cases = {
      {"rename a directory", [](KFileOpSession& s) { return s.Rename("new"); }, SYNCITEM_TYPE_DIRECTORY, false,
       Answer("201 Created", ""),
       {"MOVE /dav/old/ HTTP/1.1\r\n", "Destination: http://127.0.0.1:PORT/dav/new/\r\n", "Overwrite: F\r\n"},
       {"Depth:"}, 0, OP_RETRY_NONE, 0},
      {"rename onto a target", [](KFileOpSession& s) { return s.Rename("new"); }, SYNCITEM_TYPE_FILE, false,
       Answer("412 Precondition Failed", ""), {"MOVE /dav/old HTTP/1.1\r\n"}, {}, -1, OP_RETRY_NEVER, Http(22000, 412)},
      {"rename a missing source", [](KFileOpSession& s) { return s.Rename("new"); }, SYNCITEM_TYPE_FILE, false,
       Answer("404 Not Found", ""), {}, {}, 0, OP_RETRY_NONE, 153003},
      // a replacement replaces, and its source must be there
      {"move over a file", [](KFileOpSession& s) { return s.MoveFileOver("new"); }, SYNCITEM_TYPE_FILE, false,
       Answer("204 No Content", ""),
       {"MOVE /dav/old HTTP/1.1\r\n", "Destination: http://127.0.0.1:PORT/dav/new\r\n", "Overwrite: T\r\n"},
       {"Depth:"}, 0, OP_RETRY_NONE, 0},
      {"move over, source missing", [](KFileOpSession& s) { return s.MoveFileOver("new"); }, SYNCITEM_TYPE_FILE,
       false, Answer("404 Not Found", ""), {}, {}, -1, OP_RETRY_NEVER, Http(22000, 404)},
      {"copy over a file", [](KFileOpSession& s) { return s.CopyFileOver("new"); }, SYNCITEM_TYPE_FILE, false,
       Answer("204 No Content", ""),
       {"COPY /dav/old HTTP/1.1\r\n", "Destination: http://127.0.0.1:PORT/dav/new\r\n", "Overwrite: T\r\n",
        "Depth: 0\r\n"},
       {}, 0, OP_RETRY_NONE, 0},
      {"copy refused", [](KFileOpSession& s) { return s.CopyFileOver("new"); }, SYNCITEM_TYPE_FILE, false,
       Answer("405 Method Not Allowed", ""), {}, {}, -1, OP_RETRY_NEVER, Http(22000, 405)},
      {"symbolic link", [](KFileOpSession& s) { return s.CreateSoftLink("../a b"); }, SYNCITEM_TYPE_SYMLINK, true,
       Answer("201 Created", ""),
       {"PUT /dav/old HTTP/1.1\r\n", "Content-Length: 0\r\n", "soft; ../a b</Y:FileSymlink>", "FileMTime>1500000000<",
        "FileUID>1000<"},
       {"FileLink:", "FilePerms"}, 0, OP_RETRY_NONE, 0},
      {"symbolic link refused", [](KFileOpSession& s) { return s.CreateSoftLink("t"); }, SYNCITEM_TYPE_SYMLINK, true,
       Answer("409 Conflict", ""), {}, {}, -1, OP_RETRY_NEVER, Http(16000, 409)},
      {"hard link", [](KFileOpSession& s) { return s.CreateHardLink("t/u"); }, SYNCITEM_TYPE_FILE, true,
       Answer("201 Created", ""), {"FileLink: hard; t/u\r\n"}, {"FileSymlink"}, 0, OP_RETRY_NONE, 0},
      {"attributes", [](KFileOpSession& s) { return s.SetAttributes(0x5, nullptr); }, SYNCITEM_TYPE_DIRECTORY, false,
       Answer("207 Multi-Status",
              "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/old/</D:href><D:propstat><D:prop/>"
              "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"),
       {"PROPPATCH /dav/old/ HTTP/1.1\r\n", "FileUID>1000<", "FileMTime>1500000000<"}, {"FilePerms"}, 0,
       OP_RETRY_NONE, 0},
      {"attributes refused", [](KFileOpSession& s) { return s.SetAttributes(0x2, nullptr); }, SYNCITEM_TYPE_FILE,
       false,
       Answer("207 Multi-Status",
              "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/old</D:href><D:propstat><D:prop/>"
              "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response></D:multistatus>"),
       {"FilePerms>0644<"}, {}, 1, OP_RETRY_NEVER, Http(11000, 1000)},
      {"collection with a missing parent",
       [](KFileOpSession& s) { return s.CreateDirectory(nullptr); }, SYNCITEM_TYPE_DIRECTORY, false,
       Answer("409 Conflict", ""), {"MKCOL /dav/old/ HTTP/1.1\r\n"}, {}, -1, OP_RETRY_NEVER, Http(13000, 409)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.answer);
    auto ops = EndpointAt(server.Port());
    if (c.knownStorage) ops->GetWebDavSysInfo()->LearnStorageServer();
    KFileOpSession::Ptr session = ops->CreateSession(Object(c.type, "old"));
    KOpResult::Ptr result = c.call(*session);
    for (std::string text : c.present) {
      const size_t at = text.find("PORT");
      if (at != std::string::npos) text.replace(at, 4, std::to_string(server.Port()));
      EXPECT_NE(std::string::npos, server.Request().find(text)) << text << "\n" << server.Request();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(std::string::npos, server.Request().find(text)) << text;
    EXPECT_EQ(c.status, result->GetStatus());
    EXPECT_EQ(c.retry, result->GetRetrySuggest());
    EXPECT_EQ(c.event, result->GetEvent() ? result->GetEvent()->mEventCode : 0);
  }
}

// What a PROPPATCH's refusal says: each property not set with its status
// and the server's description, those that failed only for another's sake
// (424) when nothing else is named; never retried.
TEST(WebDavNamespace, RefusedPropertiesAreNamed) {
  const std::string open =
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:Y=\"urn:y\"><D:response><D:href>/dav/f</D:href>";
  const std::string close = "</D:response></D:multistatus>";
  const std::string dependent =
      "<D:propstat><D:prop><Y:FileUID/></D:prop><D:status>HTTP/1.1 424 Failed Dependency</D:status></D:propstat>";
  struct Case {
    const char* name;
    std::string answer;
    std::string text;
    KOpRetrySuggest retry;
  };
  const Case cases[] = {
      {"property store",
       Answer("207 Multi-Status", open +
                                      "<D:propstat><D:prop><Y:FilePerms/><Y:FileGID/></D:prop>"
                                      "<D:status>HTTP/1.1 500 (status)</D:status><D:responsedescription>\n"
                                      "Could not open the property database.</D:responsedescription></D:propstat>" +
                                      close),
       "not set: FilePerms, FileGID: 500 (status) (Could not open the property database.)", OP_RETRY_NEVER},
      {"one refused, one dependent",
       Answer("207 Multi-Status", open + dependent +
                                      "<D:propstat><D:prop><Y:FileMTime/></D:prop>"
                                      "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>" +
                                      close),
       "not set: FileMTime: 403 Forbidden", OP_RETRY_NEVER},
      {"only dependent", Answer("207 Multi-Status", open + dependent + close), "not set: FileUID: 424 Failed Dependency",
       OP_RETRY_NEVER},
      {"unreadable answer", Answer("207 Multi-Status", open + "<D:propstat>"), "answer refused:", OP_RETRY_NEVER},
      {"server unavailable", Answer("503 Service Unavailable", ""), "503 Service Unavailable", OP_RETRY_EXTENDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.answer);
    auto ops = EndpointAt(server.Port());
    KOpResult::Ptr result = ops->CreateSession(Object(SYNCITEM_TYPE_FILE, "f"))->SetAttributes(0x7, nullptr);
    EXPECT_NE(0, result->GetStatus());
    EXPECT_EQ(c.retry, result->GetRetrySuggest());
    ASSERT_TRUE(result->GetEvent());
    ASSERT_GE(result->GetEvent()->mFields.size(), 4u);
    const std::string text = result->GetEvent()->mFields[2].Text();
    EXPECT_EQ(0u, text.find(c.text)) << text;
    EXPECT_EQ("/dav/f", result->GetEvent()->mFields[3].Text());
  }
}

// Toward the storage server, which reads "Properties", an upload or a link
// carries its properties in that header while they are short; properties
// too long for a header line (a large extended attribute) are left out of
// it and follow in a PROPPATCH of the stored object, after the upload.
TEST(WebDavNamespace, PropertiesTooLongForAHeaderFollowInAPropPatch) {
  static const unsigned char kData[] = "hello";
  const std::string stored = "HTTP/1.1 201 Created\r\nBytes-Used: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string set = Answer("207 Multi-Status",
                                 "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href><D:propstat>"
                                 "<D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                                 "</D:multistatus>");
  struct Case {
    const char* name;
    std::function<KOpResult::Ptr(KFileOpSession&, const SyncObjectInfo::Ptr&)> call;
    size_t value;  // bytes of the metadata value
    std::vector<std::string> requests;
  };
  auto upload = [](KFileOpSession& s, const SyncObjectInfo::Ptr& info) {
    return s.PutFile(kData, 5, 0, KFileOpSession::TRUNCATE_ON, "", info, 5, KFileOpSession::FINAL_ON,
                     KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
  };
  auto hardLink = [](KFileOpSession& s, const SyncObjectInfo::Ptr&) { return s.CreateHardLink("t"); };
  const Case cases[] = {
      {"upload, short", upload, 100, {"PUT /dav/f HTTP/1.1"}},
      {"upload, long", upload, 5000, {"PUT /dav/f HTTP/1.1", "PROPPATCH /dav/f HTTP/1.1"}},
      {"hard link, short", hardLink, 100, {"PUT /dav/f HTTP/1.1"}},
      {"hard link, long", hardLink, 5000, {"PUT /dav/f HTTP/1.1", "PROPPATCH /dav/f HTTP/1.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncObjectInfo::Ptr info = Object(SYNCITEM_TYPE_FILE, "f");
    const std::string value(c.value, 'v');
    (*info->GetProperties()->GetMetaData())[MetaDataName(MetaDataNamespace::_Xattr->GetInternal(), "user.a")] = value;
    testsupport::SequenceServer server({stored, set});
    auto ops = EndpointAt(server.Port());
    ops->GetWebDavSysInfo()->LearnStorageServer();
    KOpResult::Ptr result = c.call(*ops->CreateSession(info), info);
    EXPECT_EQ(0, result->GetStatus());
    EXPECT_EQ(c.requests, server.Requests());
    const std::vector<std::string> received = server.Received();
    ASSERT_EQ(c.requests.size(), received.size());
    const std::string headers = received[0].substr(0, received[0].find("\r\n\r\n"));
    EXPECT_EQ(c.requests.size() == 1, headers.find("Properties: ") != std::string::npos);
    EXPECT_EQ(c.requests.size() == 1, headers.find(value) != std::string::npos);
    if (received.size() == 2) {
      EXPECT_NE(std::string::npos, received[1].find("user.a>" + std::to_string(c.value) + ":" + value + "</"));
      EXPECT_NE(std::string::npos, received[1].find("FileMTime>1500000000<"));
    }
  }
}

// A property update is all or nothing: when the server refuses to store
// some metadata entries (the others failing with 424), they are left out,
// each named in notice 500, and the update goes again with the rest.  A
// refusal of anything else (an attribute of ours, the whole request), or a
// second refusal, fails the update as before.
TEST(WebDavNamespace, RefusedMetadataIsLeftOutAndTheRestSet) {
  SyncObjectInfo::Ptr info = Object(SYNCITEM_TYPE_FILE, "f");
  MetaDataMap& metadata = *info->GetProperties()->GetMetaData();
  metadata[MetaDataName(MetaDataNamespace::_Xattr->GetInternal(), "user.big")] = "b";
  metadata[MetaDataName(MetaDataNamespace::_Xattr->GetInternal(), "user.small")] = "s";
  auto propstat = [](const std::string& props, const std::string& status) {
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat>";
  };
  auto answer = [](const std::string& propstats) {
    return Answer("207 Multi-Status", std::string("<D:multistatus xmlns:D=\"DAV:\" xmlns:X=\"") +
                                          TOVRI_XATTR_PROP_SPACE + "\" xmlns:Y=\"" + TOVRI_ATTRIBUTES_PROP_SPACE +
                                          "\"><D:response><D:href>/dav/f</D:href>" + propstats +
                                          "</D:response></D:multistatus>");
  };
  const std::string allSet = answer(propstat("<Y:FilePerms/><X:user.small/>", "200 OK"));
  const std::string bigRefused = answer(propstat("<X:user.big/>", "507 Insufficient Storage") +
                                        propstat("<Y:FilePerms/><X:user.small/>", "424 Failed Dependency"));
  const std::string permsRefused = answer(propstat("<Y:FilePerms/>", "403 Forbidden") +
                                          propstat("<X:user.big/><X:user.small/>", "424 Failed Dependency"));
  const std::string bothRefused = answer(propstat("<X:user.big/><X:user.small/>", "507 Insufficient Storage"));
  struct Case {
    const char* name;
    int64_t mask;
    std::vector<std::string> answers;
    int status;
    std::vector<std::string> leftOut;  // named in notices 500
  };
  const int64_t both = SYNCPROP_MODE | SYNCPROP_META;
  const Case cases[] = {
      {"one entry refused", both, {bigRefused, allSet}, 0, {"user.big"}},
      {"an attribute of ours refused", both, {permsRefused}, 1, {}},
      {"refused again", both, {bigRefused, permsRefused}, 1, {"user.big"}},
      {"the whole update refused", both, {Answer("413 Request Entity Too Large", "")}, 1, {}},
      // nothing left to set: no empty update is sent
      {"every entry of a metadata update refused", SYNCPROP_META, {bothRefused}, 0, {"user.big", "user.small"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notices();
    testsupport::SequenceServer server(c.answers);
    auto ops = EndpointAt(server.Port());
    KOpResult::Ptr result = ops->CreateSession(info)->SetAttributes(c.mask, info);
    EXPECT_EQ(c.status, result->GetStatus());
    EXPECT_EQ(c.status == 0 ? OP_RETRY_NONE : OP_RETRY_NEVER, result->GetRetrySuggest());
    const std::vector<std::string> received = server.Received();
    ASSERT_EQ(c.answers.size(), received.size());
    EXPECT_NE(std::string::npos, received[0].find("user.big>"));
    if (received.size() == 2) {
      EXPECT_EQ(std::string::npos, received[1].find("user.big")) << received[1];
      EXPECT_NE(std::string::npos, received[1].find("user.small>")) << received[1];
      EXPECT_NE(std::string::npos, received[1].find("FilePerms>0644<")) << received[1];
    }
    std::vector<std::string> leftOut;
    for (const testsupport::Fired& fired : Notices()) {
      if (fired.code != 500) continue;
      ASSERT_EQ(4u, fired.fields.size());
      EXPECT_EQ("/dav/f", fired.fields[0]);
      EXPECT_EQ(MetaDataNamespace::_Xattr->GetInternal(), fired.fields[1]);
      EXPECT_EQ("507 Insufficient Storage", fired.fields[3]);
      leftOut.push_back(fired.fields[2]);
    }
    EXPECT_EQ(c.leftOut, leftOut);
  }
  // The caller's information keeps every entry.
  EXPECT_EQ(2u, metadata.size());
}

TEST(WebDavNamespace, RefusalsSendNothing) {
  // The endpoint's port has no server: any request would fail with a
  // connection error instead of these answers.
  struct Case {
    const char* name;
    bool knownStorage;
    std::string target;
    int status;
    KOpRetrySuggest retry;
    long long event;
  };
  const std::vector<Case> cases = {
      {"hard link toward a plain server", false, "t", -1, OP_RETRY_NEVER, 51023},
      {"hard link target with a line feed", true, "t\nFileLink: x", -1, OP_RETRY_NEVER, Http(14000, 0)},
      {"hard link target with a carriage return", true, "t\r", -1, OP_RETRY_NEVER, Http(14000, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ops = Endpoint();
    if (c.knownStorage) ops->GetWebDavSysInfo()->LearnStorageServer();
    KOpResult::Ptr result = ops->CreateSession(Object(SYNCITEM_TYPE_FILE, "l"))->CreateHardLink(c.target);
    EXPECT_EQ(c.status, result->GetStatus());
    EXPECT_EQ(c.retry, result->GetRetrySuggest());
    ASSERT_TRUE(result->GetEvent());
    EXPECT_EQ(c.event, result->GetEvent()->mEventCode);
  }
  auto ops = Endpoint();
  KFileOpSession::Ptr session = ops->CreateSession(Object(SYNCITEM_TYPE_DIRECTORY, "nowhere"));
  EXPECT_TRUE(session->IsDirectoryWritable()->GetIsWritable());
  EXPECT_TRUE(session->IsDirectoryWritable()->GetSuccess());
  EXPECT_TRUE(session->MakeDirectoryWritable()->GetSuccess());
}

}  // namespace
