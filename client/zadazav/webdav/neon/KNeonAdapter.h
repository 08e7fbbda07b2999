// The operations our WebDAV back end needs beyond the published neon API,
// written as a small layer over Debian's neon (the library is called, never
// changed).  Names follow the operations the session code calls; they live
// in namespace tovrineon so they never clash with the library's own.
//
//   session set-up   ne_session_create attaches the layer's record to a new
//                    neon session (freed with it); keep-alive and socket
//                    buffer sizes are recorded there, not applied (neon has
//                    no call for them), and read back by tests.
//   status           ne_get_status_code: the HTTP status of the session's
//                    last answered request, kept by a post-send hook.
//   gzip transfer    ne_decompress_transfer_reader asks for a gzip-encoded
//                    answer and hands the decoded body to one reader
//                    (ne_decompress_reader); destroy it after the dispatch.
//   simple request   ne_simple_request_without_request_detroyer: as
//                    ne_simple_request (2xx, and a 207 only when every
//                    status inside is 2xx) but the request stays alive.
//
// A session that was not made by tovrineon::ne_session_create has no record:
// the setters do nothing and ne_get_status_code answers 0.
// Threading: as neon: one session is used by one thread at a time.
#pragma once
#include <neon/ne_compress.h>
#include <neon/ne_request.h>
#include <neon/ne_session.h>

namespace tovrineon {

// The settings the layer records for one session.
struct SessionSettings {
  bool mKeepaliveSystemDefault = false;
  unsigned mKeepaliveTime = 0;
  unsigned mKeepaliveIdle = 0;
  unsigned mKeepaliveCount = 0;
  unsigned mKeepaliveInterval = 0;
  unsigned mSendBuffer = 0;
  unsigned mReceiveBuffer = 0;
  int mLastStatusCode = 0;
};

// ::ne_session_create plus the layer's record and its status hook.
ne_session* ne_session_create(const char* scheme, const char* host, unsigned port);
// The record of a session made above; null for any other session.
const SessionSettings* GetSessionSettings(ne_session* session);

void ne_set_keepalive(ne_session* session, unsigned seconds);
void ne_set_keepalive_idle(ne_session* session, unsigned seconds);
void ne_set_keepalive_count(ne_session* session, unsigned count);
void ne_set_keepalive_interval(ne_session* session, unsigned seconds);
void ne_set_keepalive_system_default(ne_session* session);
void ne_set_send_buffer(ne_session* session, unsigned bytes);
void ne_set_receive_buffer(ne_session* session, unsigned bytes);

int ne_get_status_code(ne_session* session);

// Asks for "Accept-Encoding: gzip" and decodes a gzip-encoded answer into
// `reader` (accepted by `acceptor`); an answer sent plain reaches it as is.
ne_decompress* ne_decompress_transfer_reader(ne_request* request, ne_accept_response acceptor,
                                             ne_block_reader reader, void* userdata);
void ne_decompress_transfer_destroy(ne_decompress* handle);

int ne_simple_request_without_request_detroyer(ne_session* session, ne_request* request);

}  // namespace tovrineon
