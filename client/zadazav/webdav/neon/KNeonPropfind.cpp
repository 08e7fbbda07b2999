/*
 * Builds a PROPFIND body, sends it through neon and streams a 207 answer into the multi-status
 * parser, which hands each parsed entry to one of two callbacks. The handler carries the settings
 * from call to call, so they must be made before the run they are meant for. It also keeps the
 * last request, whose status stays readable until the next run or the handler's end. Both public
 * PROPFIND calls end in Run and differ only in the allprop flag.
 */
#include "zadazav/webdav/neon/KNeonPropfind.h"

#include <neon/ne_basic.h>
#include <neon/ne_compress.h>
#include <neon/ne_request.h>
#include <neon/ne_string.h>

#include "zadazav/webdav/KWebDavMultiStatusParser.h"

namespace tovrineon {

// Owns mRequest, which each run replaces; mSession is borrowed and is not closed with the handler.
struct PropfindHandler {
  ne_session* mSession = nullptr;
  std::string mPath;
  int mDepth = 0;
  ne_request* mRequest = nullptr;
  PropfindNoProps mNoProps = nullptr;
  void* mNoPropsData = nullptr;
  bool mCompressed = false;
  uint64_t mMaxEntries = 0;
  std::string mRefusal;
  bool mRefused = false;
  bool mAnswered = false;
};

namespace {

// Makes text fit for an attribute in double quotes: a&b becomes a&amp;b. An apostrophe can stay as
// it is, because it does not end such an attribute.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Each listed property becomes an empty element that declares its own default namespace, so no
// prefixes are needed. The list sits in an include element after allprop, or in a prop element
// without it.
std::string Body(const ne_propname* props, bool allprop) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<propfind xmlns=\"DAV:\">";
  if (allprop) body += "<allprop/>";
  // A null list and one that starts with its terminator are treated alike: no empty include or
  // prop element is written.
  if (props && props[0].name) {
    body += allprop ? "<include>" : "<prop>";
    for (const ne_propname* p = props; p->name; ++p) {
      body += std::string("<") + p->name + " xmlns=\"" + Escape(p->nspace ? p->nspace : "") + "\"/>";
    }
    body += allprop ? "</include>" : "</prop>";
  }
  return body + "</propfind>\r\n";
}

int Run(PropfindHandler* handler, const ne_propname* props, bool allprop, PropfindResult callback, void* userdata);

}  // namespace

PropfindHandler* ne_propfind_create(ne_session* session, const char* path, int depth) {
  auto* handler = new PropfindHandler;
  handler->mSession = session;
  handler->mPath = path;
  handler->mDepth = depth;
  return handler;
}

void ne_propfind_set_response_no_props(PropfindHandler* handler, PropfindNoProps callback, void* userdata) {
  handler->mNoProps = callback;
  handler->mNoPropsData = userdata;
}

int ne_propfind_allprop_named(PropfindHandler* handler, const ne_propname* props, PropfindResult callback,
                              void* userdata) {
  return Run(handler, props, true, callback, userdata);
}

int ne_propfind_named(PropfindHandler* handler, const ne_propname* props, PropfindResult callback, void* userdata) {
  return Run(handler, props, false, callback, userdata);
}

void ne_propfind_set_compressed(PropfindHandler* handler, bool on) { handler->mCompressed = on; }

void ne_propfind_set_max_entries(PropfindHandler* handler, uint64_t max, const std::string& refusal) {
  handler->mMaxEntries = max;
  handler->mRefusal = refusal;
}

bool ne_propfind_refused(PropfindHandler* handler) { return handler->mRefused; }

bool ne_propfind_answered(PropfindHandler* handler) { return handler->mAnswered; }

namespace {

int Run(PropfindHandler* handler, const ne_propname* props, bool allprop, PropfindResult callback, void* userdata) {
  // A pointer got earlier from ne_propfind_get_request dangles from here on.
  if (handler->mRequest) ne_request_destroy(handler->mRequest);
  handler->mRequest = ne_request_create(handler->mSession, "PROPFIND", handler->mPath.c_str());
  ne_request* request = handler->mRequest;
  // neon keeps the pointer to this buffer and not a copy, so the string has to live until the
  // dispatch below is over.
  const std::string body = Body(props, allprop);
  ne_set_request_body_buffer(request, body.data(), body.size());
  ne_add_request_header(request, "Content-Type", "application/xml");
  ne_add_depth_header(request, handler->mDepth);
  handler->mRefused = false;
  // Runs during the dispatch, once per entry. An entry whose kind has no callback is dropped
  // without an error.
  KWebDavMultiStatusParser parser([handler, callback, userdata](const KWebDavPropResultSet& entry) {
    if (entry.HasPropStats()) {
      if (callback) callback(userdata, entry);
    } else if (handler->mNoProps) {
      ne_status status = {};
      status.code = entry.GetStatus().mCode;
      // The class is the first digit of the code: 404 / 100 gives 4.
      status.klass = status.code / 100;
      // ne_status wants a writable char pointer, hence the local copy. It dies with this branch,
      // so a callback that needs the phrase later must copy it.
      std::string reason = entry.GetStatus().mReason;
      status.reason_phrase = &reason[0];
      handler->mNoProps(handler->mNoPropsData, entry.GetHref().c_str(), &status,
                        entry.HasDescription() ? entry.GetDescription().c_str() : nullptr);
    }
  });
  if (handler->mMaxEntries != 0) parser.SetMaxEntries(handler->mMaxEntries, handler->mRefusal);
  ne_decompress* inflater = nullptr;
  if (handler->mCompressed) {
    // Only a 207 body reaches the parser. The request keeps a pointer to this local parser, so it
    // must not be dispatched again after Run returns.
    inflater = ne_decompress_reader(request, ne_accept_207, KWebDavMultiStatusParser::_BlockReader, &parser);
  } else {
    ne_add_response_body_reader(request, ne_accept_207, KWebDavMultiStatusParser::_BlockReader, &parser);
  }
  int result = ne_request_dispatch(request);
  handler->mAnswered = result == NE_OK;
  if (inflater) ne_decompress_destroy(inflater);
  const ne_status* status = ne_get_status(request);
  // Tested before the result, since a refused body also makes the dispatch fail and the parser's
  // reason would otherwise be lost.
  if (parser.GetFailed()) {
    // neon only says that a reader failed: the reason is the reader's.
    ne_set_error(handler->mSession, "answer refused: %s", parser.GetError().c_str());
    handler->mRefused = true;
    result = NE_ERROR;
  } else if (result == NE_OK && status->code != 207) {
    ne_set_error(handler->mSession, "%d %s", status->code, status->reason_phrase ? status->reason_phrase : "");
    result = NE_ERROR;
  } else if (result == NE_OK && !parser.GetComplete()) {
    // The transfer ended normally, but the parser did not see the multi-status document through to
    // its end.
    ne_set_error(handler->mSession, "answer refused: incomplete multi-status answer");
    handler->mRefused = true;
    result = NE_ERROR;
  }
  return result;
}

}  // namespace

ne_request* ne_propfind_get_request(PropfindHandler* handler) { return handler->mRequest; }

void ne_propfind_destroy(PropfindHandler* handler) {
  if (!handler) return;
  if (handler->mRequest) ne_request_destroy(handler->mRequest);
  delete handler;
}

}  // namespace tovrineon
