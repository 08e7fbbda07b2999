// The streaming multi-status parser: entries in answer order with their
// hrefs, statuses and properties (values only under a 2xx property status,
// child elements written out by name), the same result whatever the piece
// sizes, and refusal of bodies that are not multi-status documents or that
// would cost unbounded memory or time (DOCTYPE with entities, deep nesting,
// a huge value, a huge entry, more entries than the caller's bound) after
// reading no more than the bound; a property status's own description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zadazav/webdav/KWebDavMultiStatusParser.h"

namespace {

// The first entry has two property statuses, 200 with four properties and 404 with one, and the
// second has only a status of its own. Prefixes are declared both on the root and on a response,
// and the values include an empty element, a child element and escaped characters, so one body
// covers the cases that the tests below tell apart.
const char kBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- a comment before the root -->\n"
    "<D:multistatus xmlns:D=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
    "<D:response xmlns:g0=\"urn:x\">\n"
    "<D:href>/dav/dir/</D:href>\n"
    "<D:propstat>\n"
    "<D:prop>\n"
    "<D:resourcetype><D:collection/></D:resourcetype>\n"
    "<lp2:executable>F</lp2:executable>\n"
    "<g0:note>a &amp; b &lt;c&gt;</g0:note>\n"
    "<g0:empty/>\n"
    "</D:prop>\n"
    "<D:status>HTTP/1.1 200 OK</D:status>\n"
    "</D:propstat>\n"
    "<D:propstat>\n"
    "<D:prop><lp2:sha1_hash/></D:prop>\n"
    "<D:status>HTTP/1.1 404 Not Found</D:status>\n"
    "</D:propstat>\n"
    "</D:response>\n"
    "<D:response>\n"
    "<D:href>/dav/dir/gone</D:href>\n"
    "<D:status>HTTP/1.1 423 Locked</D:status>\n"
    "<D:responsedescription>held by another</D:responsedescription>\n"
    "</D:response>\n"
    "</D:multistatus>\n";

// What one run leaves behind. The entries are copies, because the parser that handed them out is
// gone when ParseBody returns.
struct Outcome {
  std::vector<KWebDavPropResultSet> entries;
  bool failed = false;
  std::string error;
  size_t fed = 0;  // bytes handed to the parser before it failed or the body ended
};

// Feeds `body` in pieces of `piece` bytes, then the end.
Outcome ParseBody(const std::string& body, size_t piece) {
  Outcome outcome;
  KWebDavMultiStatusParser parser([&](const KWebDavPropResultSet& entry) { outcome.entries.push_back(entry); });
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t length = std::min(piece, body.size() - at);
    // Counted before the call, so the piece that makes the parser fail is included and fed is an
    // upper limit on what the parser was given.
    outcome.fed += length;
    if (parser.Parse(body.data() + at, length) != 0) break;
  }
  // The end is reported only to a parser that has not failed yet. An empty or truncated body shows
  // its fault only here, because no piece of it is wrong in itself.
  if (!parser.GetFailed()) parser.Finish();
  outcome.failed = parser.GetFailed();
  outcome.error = parser.GetError();
  // Holds for every body passed through here: once the end was reported, a parser is either
  // complete or failed, never neither or both.
  EXPECT_EQ(parser.GetComplete(), !outcome.failed);
  return outcome;
}

// Lookups go by namespace and local name. The prefixes of the body, such as lp2 and g0, do not
// appear here, so a server may choose others.
const ne_propname kResourceType = {"DAV:", "resourcetype"};
const ne_propname kNote = {"urn:x", "note"};
const ne_propname kEmpty = {"urn:x", "empty"};
const ne_propname kHash = {"http://apache.org/dav/props/", "sha1_hash"};
const ne_propname kExecutable = {"http://apache.org/dav/props/", "executable"};

TEST(WebDavMultiStatus, EntriesInAnswerOrder) {
  // Pieces of 1 and 7 bytes split tags, names and escapes such as &amp; across calls. The last
  // size counts the array's closing null byte too, so it exceeds the body by one and gives a
  // single piece.
  for (size_t piece : {size_t(1), size_t(7), sizeof kBody}) {
    const Outcome outcome = ParseBody(kBody, piece);
    ASSERT_FALSE(outcome.failed) << outcome.error;
    ASSERT_EQ(outcome.entries.size(), 2u) << piece;

    const KWebDavPropResultSet& dir = outcome.entries[0];
    EXPECT_EQ(dir.GetHref(), "/dav/dir/");
    EXPECT_TRUE(dir.HasPropStats());
    // Four properties from the 200 status and one from the 404 status, in one list in the order of
    // the answer.
    ASSERT_EQ(dir.GetProperties().size(), 5u);
    std::vector<std::string> names;
    for (const KWebDavPropResultSet::Property& p : dir.GetProperties()) names.push_back(p.mName);
    EXPECT_EQ(names, (std::vector<std::string>{"resourcetype", "executable", "note", "empty", "sha1_hash"}));
    // A child element is written out without its prefix and with a separate end tag, so
    // <D:collection/> becomes this text. Code that looks for a collection has to compare with this
    // form.
    EXPECT_STREQ(dir.GetValue(&kResourceType), "<collection></collection>");
    EXPECT_STREQ(dir.GetValue(&kNote), "a & b <c>");
    // An empty element under a 200 status has an empty value, not a null one. Null is kept for
    // properties without a usable value, as the hash shows two lines below.
    EXPECT_STREQ(dir.GetValue(&kEmpty), "");
    EXPECT_STREQ(dir.GetValue(&kExecutable), "F");
    EXPECT_EQ(dir.GetValue(&kHash), nullptr);
    EXPECT_EQ(dir.GetPropStatus(&kHash), 404);
    EXPECT_EQ(dir.GetPropStatus(&kNote), 200);
    const ne_propname missing = {"urn:x", "missing"};
    // Status 0 tells a property the answer never mentioned from one it refused with 404; the value
    // is null in both cases.
    EXPECT_EQ(dir.GetPropStatus(&missing), 0);
    EXPECT_EQ(dir.GetValue(&missing), nullptr);

    const KWebDavPropResultSet& gone = outcome.entries[1];
    EXPECT_EQ(gone.GetHref(), "/dav/dir/gone");
    // Without property statuses, the status that counts is the one of the entry itself.
    EXPECT_FALSE(gone.HasPropStats());
    EXPECT_EQ(gone.GetStatus().mCode, 423);
    EXPECT_EQ(gone.GetStatus().mReason, "Locked");
    ASSERT_TRUE(gone.HasDescription());
    EXPECT_EQ(gone.GetDescription(), "held by another");
  }
}

TEST(WebDavMultiStatus, IterationGivesValuesAndStatuses) {
  const Outcome outcome = ParseBody(kBody, sizeof kBody);
  ASSERT_EQ(outcome.entries.size(), 2u);
  struct Seen {
    std::string name;
    bool hasValue;
    int code;
  };
  std::vector<Seen> seen;
  // The iterator gets its list through userdata, as it captures nothing. Returning 0 asks for the
  // next property.
  auto iterator = [](void* userdata, const ne_propname* name, const char* value, const ne_status* status) {
    static_cast<std::vector<Seen>*>(userdata)->push_back({name->name, value != nullptr, status->code});
    return 0;
  };
  EXPECT_EQ(outcome.entries[0].Iterate(iterator, &seen), 0);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].hasValue);
  EXPECT_EQ(seen[0].code, 200);
  // The last property is the hash under 404: it is still visited, with a null value, so that the
  // caller learns its status.
  EXPECT_FALSE(seen[4].hasValue);
  EXPECT_EQ(seen[4].code, 404);
  // A non-zero answer stops the iteration and is returned.
  auto stop = [](void*, const ne_propname*, const char*, const ne_status*) { return 7; };
  EXPECT_EQ(outcome.entries[0].Iterate(stop, nullptr), 7);
}

TEST(WebDavMultiStatus, MalformedBodiesFail) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The cases fail at different points. "empty" never enters the feeding loop and "truncated" is a
  // correct beginning, so both are caught only when the end is reported; the others hold an error
  // in the text itself.
  const Case cases[] = {
      {"empty", ""},
      {"not multi-status", "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"/>"},
      {"wrong namespace", "<multistatus xmlns=\"urn:other\"/>"},
      {"truncated", "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href>"},
      {"unbound prefix", "<D:multistatus xmlns:D=\"DAV:\"><x:response/></D:multistatus>"},
      {"crossed tags", "<D:multistatus xmlns:D=\"DAV:\"><D:response></D:multistatus></D:response>"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = ParseBody(c.body, 5);
    EXPECT_TRUE(outcome.failed) << c.name;
    // A failure without a text would leave the caller nothing to report.
    EXPECT_FALSE(outcome.error.empty()) << c.name;
  }
}

// Leaves the document open inside a prop element, so a test can append properties directly. The
// text is 81 bytes long.
std::string Open() { return "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href><D:propstat><D:prop>"; }

TEST(WebDavMultiStatus, HostileBodiesStopAtTheBound) {
  // Entity expansion needs a DOCTYPE, which is refused before anything is parsed.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each entity holds ten references to the one before it: lol1 is ten times &lol; and lol9 ten
  // times &lol8;. Expanded, &lol9; would be 10^9 copies of three bytes, about 3 GB from a body of
  // under 1 KB.
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    laughs += "\">";
  }
  laughs += "]>\n<D:multistatus xmlns:D=\"DAV:\">&lol9;</D:multistatus>";
  Outcome outcome = ParseBody(laughs, 4096);
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find("document type"), std::string::npos) << outcome.error;
  EXPECT_TRUE(outcome.entries.empty());

  // In UTF-16 the scan for a DOCTYPE would see nothing: refused as well.
  std::string wide;
  // A zero byte after each ASCII character gives UTF-16 in little-endian order, so the bytes of
  // "<!DOCTYPE" are no longer next to each other.
  for (const char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><!DOCTYPE a [<!ENTITY e \"x\">]>")) {
    wide += c;
    wide += '\0';
  }
  outcome = ParseBody(wide, 4096);
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find("8-bit"), std::string::npos) << outcome.error;

  std::string deep = Open();
  for (int i = 0; i < 10000; ++i) deep += "<a>";
  outcome = ParseBody(deep, 64);
  EXPECT_TRUE(outcome.failed);
  EXPECT_NE(outcome.error.find("nests deeper"), std::string::npos) << outcome.error;
  // fed grows in steps of 64, so at most 448 bytes were given. Less the 81 bytes of the opening,
  // that leaves room for 122 complete <a> tags out of 10000: the depth is checked while reading,
  // not at the end.
  EXPECT_LT(outcome.fed, 64u * 8);

  // A 100 MB value: the parser gives up once one text passes 1 MiB.
  const size_t piece = 64 * 1024;
  const std::string filler(piece, 'x');
  // No callback is needed, since no entry in this body is ever finished.
  KWebDavMultiStatusParser parser(nullptr);
  size_t fed = 0;
  bool refused = parser.Parse(Open().data(), Open().size()) != 0;
  ASSERT_FALSE(refused);
  ASSERT_EQ(parser.Parse("<big>", 5), 0);
  // The size limit in the condition only ends the loop if the parser never refuses; the check
  // after the loop then fails.
  while (!refused && fed < size_t(100) << 20) {
    refused = parser.Parse(filler.data(), filler.size()) != 0;
    fed += filler.size();
  }
  EXPECT_TRUE(refused);
  // The refused piece is counted too. With a limit of 1 MiB, 16 pieces of 64 KiB fill it and the
  // 17th passes it, so the allowance of two pieces leaves one to spare.
  EXPECT_LE(fed, KWebDavMultiStatusParser::kMaxValueBytes + 2 * piece);
  EXPECT_NE(parser.GetError().find("longer than"), std::string::npos) << parser.GetError();
  EXPECT_NE(parser.Parse("</big>", 6), 0) << "a failed parser reads nothing more";

  // Many small properties in one entry: bounded by the entry's size.
  KWebDavMultiStatusParser many(nullptr);
  ASSERT_EQ(many.Parse(Open().data(), Open().size()), 0);
  // Kept under the limit for a single value: 900 KiB against 1 MiB. Otherwise the first property
  // would be refused and the limit for the whole entry would not be tested.
  const std::string value(900 * 1024, 'v');
  std::string property = "<p>" + value + "</p>";
  // Counts only the properties that were accepted, so their values together must fit within the
  // entry's limit. The cap of 1000 ends the loop if no limit takes effect.
  size_t properties = 0;
  while (many.Parse(property.data(), property.size()) == 0 && properties < 1000) ++properties;
  EXPECT_TRUE(many.GetFailed());
  EXPECT_LE(properties * value.size(), KWebDavMultiStatusParser::kMaxEntryBytes);
}

// The entries past the caller's bound end the body with the caller's reason,
// at the start of the first entry too many, so nothing of it is read.
TEST(WebDavMultiStatus, EntriesPastTheBoundAreRefused) {
  std::string body = "<D:multistatus xmlns:D=\"DAV:\">";
  for (int i = 0; i < 4; ++i) body += "<D:response><D:href>/e" + std::to_string(i) + "</D:href></D:response>";
  body += "</D:multistatus>";
  struct Case {
    uint64_t max;
    bool refused;
    size_t entries;
  };
  // 0 means no bound. With four entries in the body, a bound of 4 is just met and passes, while a
  // bound of 3 fails at the fourth entry after three were handed out.
  for (const Case& c : {Case{0, false, 4}, Case{4, false, 4}, Case{3, true, 3}, Case{1, true, 1}}) {
    // With the whole body in one call, the entries within the bound must still reach the callback
    // although that same call fails.
    for (size_t piece : {size_t(1), body.size()}) {
      std::vector<std::string> hrefs;
      KWebDavMultiStatusParser parser([&](const KWebDavPropResultSet& entry) { hrefs.push_back(entry.GetHref()); });
      // Set before the first byte is parsed, so that it covers every entry.
      parser.SetMaxEntries(c.max, "too many");
      for (size_t at = 0; at < body.size() && !parser.GetFailed(); at += piece)
        parser.Parse(body.data() + at, std::min(piece, body.size() - at));
      if (!parser.GetFailed()) parser.Finish();
      EXPECT_EQ(c.refused, parser.GetFailed()) << c.max;
      EXPECT_EQ(c.refused ? "too many" : "", parser.GetError()) << c.max;
      EXPECT_EQ(c.entries, hrefs.size()) << c.max;
      // The refused entry is not counted, so the count matches the number of callbacks even after
      // a failure.
      EXPECT_EQ(c.entries, parser.GetEntryCount()) << c.max;
    }
  }
}

// Apache explains a property it could not set inside the property status.
TEST(WebDavMultiStatus, PropertyStatusDescription) {
  const std::string body =
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:Y=\"urn:y\"><D:response><D:href>/f</D:href>"
      "<D:propstat><D:prop><Y:FilePerms/></D:prop><D:status>HTTP/1.1 500 (status)</D:status>"
      "<D:responsedescription>\nCould not open the property database.</D:responsedescription></D:propstat>"
      "<D:propstat><D:responsedescription>first</D:responsedescription><D:prop><Y:FileUID/></D:prop>"
      "<D:status>HTTP/1.1 424 Failed Dependency</D:status></D:propstat>"
      "</D:response></D:multistatus>";
  // Pieces of 3 bytes split the descriptions and status lines, so their text has to be collected
  // over several calls.
  const Outcome outcome = ParseBody(body, 3);
  ASSERT_FALSE(outcome.failed) << outcome.error;
  ASSERT_EQ(outcome.entries.size(), 1u);
  const std::vector<KWebDavPropResultSet::Status>& statuses = outcome.entries[0].GetPropStats();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].mCode, 500);
  EXPECT_EQ(statuses[0].mReason, "(status)");
  // The leading line break is kept: the text is stored as it came, and a caller that prints it has
  // to trim it.
  EXPECT_EQ(statuses[0].mDescription, "\nCould not open the property database.");
  // A description ahead of the status line stays.
  EXPECT_EQ(statuses[1].mCode, 424);
  EXPECT_EQ(statuses[1].mDescription, "first");
  // A description inside a property status belongs to that status only and does not become the
  // description of the entry.
  EXPECT_FALSE(outcome.entries[0].HasDescription());
}

TEST(WebDavMultiStatus, PrologCommentsAndInstructionsPass) {
  // Each part could mislead a simple scan for a DOCTYPE: the byte order mark comes before the
  // declaration, the instruction contains "-- >" but ends only at "?>", and the comment contains
  // the word itself. With pieces of one byte, the scan also has to remember its place between
  // calls.
  const std::string body =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><?pi -- > ?><!-- <!DOCTYPE in a comment - -->"
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href></D:response></D:multistatus>";
  for (size_t piece : {size_t(1), size_t(3), body.size()}) {
    const Outcome outcome = ParseBody(body, piece);
    EXPECT_FALSE(outcome.failed) << piece << ": " << outcome.error;
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].GetHref(), "/x");
  }
}

TEST(WebDavMultiStatus, NoDataAfterTheEnd) {
  KWebDavMultiStatusParser parser(nullptr);
  // A root without entries is a complete document, so an empty answer is no error.
  const std::string body = "<D:multistatus xmlns:D=\"DAV:\"/>";
  ASSERT_EQ(parser.Parse(body.data(), body.size()), 0);
  // A block of length 0 is how neon's block readers are told that the body has ended, so this call
  // takes the place of Finish.
  ASSERT_EQ(KWebDavMultiStatusParser::_BlockReader(&parser, "", 0), 0);
  EXPECT_TRUE(parser.GetComplete());
  // After the end, further data is refused even though the parser had completed without an error.
  EXPECT_NE(parser.Parse("<x/>", 4), 0);
}

}  // namespace
