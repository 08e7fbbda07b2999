// A streaming parser of WebDAV multi-status bodies (RFC 4918) over neon's
// XML parser.  The body arrives in pieces of any size; each response entry
// is handed to the caller as a KWebDavPropResultSet as soon as its closing
// tag has been read, and then forgotten, so nothing accumulates over a
// listing.
//
// Callers: the WebDAV session feeds it from the network (give _BlockReader
// to ne_add_response_body_reader with ne_accept_207; neon ends the body with
// a zero-length piece); test-tool and the tests feed it from files.
// Contract: a body that is not a multi-status document, is not well formed,
// is in a wide encoding (UTF-16, UTF-32), carries a DOCTYPE (entity
// definitions), nests deeper than kMaxDepth, holds a text longer than
// kMaxValueBytes, an entry larger than kMaxEntryBytes or more entries than
// SetMaxEntries allows ends as a failure; the parser then reads nothing
// more.  Entries handed on before the failure stay handed on.
// Threading: one parser belongs to one thread; the callback runs on it,
// inside Parse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zadazav/webdav/KWebDavPropResultSet.h"

struct ne_xml_parser_s;

class KWebDavMultiStatusParser {
 public:
  typedef std::function<void(const KWebDavPropResultSet& entry)> EntryCallback;

  // Bounds that keep a hostile answer from taking memory or time.
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxValueBytes = size_t(1) << 20;
  static constexpr size_t kMaxEntryBytes = size_t(16) << 20;

  explicit KWebDavMultiStatusParser(EntryCallback callback);
  ~KWebDavMultiStatusParser();
  KWebDavMultiStatusParser(const KWebDavMultiStatusParser&) = delete;
  KWebDavMultiStatusParser& operator=(const KWebDavMultiStatusParser&) = delete;

  // Entries past the first `max` end the body as a failure whose reason is
  // `refusal` (0, the default: no bound).
  void SetMaxEntries(uint64_t max, std::string refusal);

  // Parses the next piece; a zero length marks the end of the body.  0 while
  // all is well, non-zero once the body has failed.
  int Parse(const char* data, size_t length);
  int Finish() { return Parse("", 0); }
  // neon's block-reader form of Parse, `parser` being this object.
  static int _BlockReader(void* parser, const char* data, size_t length);

  bool GetFailed() const { return mFailed; }
  // True after a successful end of the body.
  bool GetComplete() const { return mComplete; }
  // Why the body failed (empty while it has not).
  const std::string& GetError() const { return mError; }
  uint64_t GetEntryCount() const { return mEntryCount; }

 private:
  enum Kind : int {
    KIND_OTHER = 1,
    KIND_MULTISTATUS,
    KIND_RESPONSE,
    KIND_HREF,
    KIND_STATUS,
    KIND_DESCRIPTION,
    KIND_PROPSTAT,
    KIND_PROPSTAT_STATUS,
    KIND_PROPSTAT_DESCRIPTION,
    KIND_PROP,
    KIND_PROPERTY,
    KIND_PROPERTY_CHILD,
  };
  // Where the parser stands in the prolog, before the root element: a
  // DOCTYPE may only come there.
  enum Prolog : int { PROLOG_TEXT, PROLOG_LT, PROLOG_PI, PROLOG_BANG, PROLOG_BANG_DASH, PROLOG_COMMENT, PROLOG_DONE };

  static int _StartElement(void* self, int parent, const char* nspace, const char* name, const char** atts);
  static int _CharacterData(void* self, int state, const char* data, size_t length);
  static int _EndElement(void* self, int state, const char* nspace, const char* name);

  int StartElement(int parent, const char* nspace, const char* name);
  int CharacterData(int state, const char* data, size_t length);
  int EndElement(int state, const char* name);
  bool ScanProlog(const char* data, size_t length);
  // Appends to the text being collected, within the bounds.
  bool Collect(std::string* text, const char* data, size_t length);
  void EndPropStat();
  int Fail(const std::string& why);

  EntryCallback mCallback;
  ne_xml_parser_s* mXml;
  KWebDavPropResultSet mEntry;
  std::vector<int> mStack;     // the kinds of the open elements
  std::string mText;           // a status line being read
  std::string* mTarget;        // where character data goes, or null
  size_t mEntryBytes;
  size_t mPropStatFirst;       // the first property of the open property status
  bool mHrefSeen;
  bool mFailed;
  bool mComplete;
  std::string mError;
  uint64_t mEntryCount;
  uint64_t mMaxEntries;
  std::string mRefusal;
  Prolog mProlog;
  char mPrologLast[2];
};
