// The PROPFIND operations our WebDAV back end needs beyond the published
// neon API, over neon's request layer and our streaming multi-status parser
// (KWebDavMultiStatusParser): one PROPFIND asking for all properties plus
// named ones ("allprop" with "include"), and a callback for the answer
// entries that carry a status and no properties.
//
//   tovrineon::PropfindHandler* h = tovrineon::ne_propfind_create(session, path, depth);
//   tovrineon::ne_propfind_set_response_no_props(h, onStatus, data);
//   int result = tovrineon::ne_propfind_allprop_named(h, props, onEntry, data);
//   tovrineon::ne_propfind_destroy(h);
//
// The result is neon's (NE_OK for a 207 parsed to its end; NE_ERROR with
// the session's error text for another status or a body that our reader
// refused, the text then being the reader's reason).  Entries reach the
// callbacks in answer order, before the call returns.
// Threading: as neon: one session is used by one thread at a time.
#pragma once
#include <neon/ne_props.h>
#include <neon/ne_session.h>

#include <cstdint>
#include <functional>
#include <string>

class KWebDavPropResultSet;

namespace tovrineon {

// An entry with property results: its result set.
typedef void (*PropfindResult)(void* userdata, const KWebDavPropResultSet& entry);
// An entry without properties: its URI, status, and description (null when
// the server gave none).
typedef void (*PropfindNoProps)(void* userdata, const char* uri, const ne_status* status, const char* description);

struct PropfindHandler;

PropfindHandler* ne_propfind_create(ne_session* session, const char* path, int depth);
void ne_propfind_set_response_no_props(PropfindHandler* handler, PropfindNoProps callback, void* userdata);
// `props` ends with an entry whose name is null; null or empty asks for
// all properties only.
int ne_propfind_allprop_named(PropfindHandler* handler, const ne_propname* props, PropfindResult callback,
                              void* userdata);
// A PROPFIND asking for the listed properties only.
int ne_propfind_named(PropfindHandler* handler, const ne_propname* props, PropfindResult callback, void* userdata);
// Asks the next PROPFIND of the handler for a gzip-encoded answer, which is
// inflated before it is parsed.
void ne_propfind_set_compressed(PropfindHandler* handler, bool on);
// Answers with more than `max` entries (0: no bound) are refused with the
// reason `refusal` as soon as the entry past the bound begins.
void ne_propfind_set_max_entries(PropfindHandler* handler, uint64_t max, const std::string& refusal);
// True when the last PROPFIND's answer arrived and our reader refused its
// body (not well formed, beyond a bound): the same request would get the
// same refusal.  False for a transfer that broke off.
bool ne_propfind_refused(PropfindHandler* handler);
// True when the last PROPFIND's request completed on its answer, whatever
// its status and whatever our reader made of the body; false when the
// transfer broke off (the status then may be one left from an earlier
// attempt, such as an authentication challenge).
bool ne_propfind_answered(PropfindHandler* handler);
// The request of the last PROPFIND (for its status), null before one.
ne_request* ne_propfind_get_request(PropfindHandler* handler);
void ne_propfind_destroy(PropfindHandler* handler);

}  // namespace tovrineon
