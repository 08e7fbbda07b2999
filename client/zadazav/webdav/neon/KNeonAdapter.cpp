#include "zadazav/webdav/neon/KNeonAdapter.h"

#include <neon/ne_207.h>
#include <neon/ne_string.h>
#include <neon/ne_xml.h>

#include <string>

namespace tovrineon {
namespace {

const char kPrivateKey[] = "tovrineon.settings";

SessionSettings* Settings(ne_session* session) {
  return session ? static_cast<SessionSettings*>(ne_get_session_private(session, kPrivateKey)) : nullptr;
}

int PostSend(ne_request* request, void* userdata, const ne_status* status) {
  static_cast<SessionSettings*>(userdata)->mLastStatusCode = status ? status->code : 0;
  return NE_OK;
}

void DestroySettings(void* userdata) { delete static_cast<SessionSettings*>(userdata); }

// What a 207 answer said: the first inner status outside 2xx, if any.
struct MultiStatusCheck {
  std::string mFailure;
};

void EndResponse(void* userdata, void* response, const ne_status* status, const char* description) {
  auto* check = static_cast<MultiStatusCheck*>(userdata);
  if (status && status->klass != 2 && check->mFailure.empty()) {
    check->mFailure = std::to_string(status->code) + " " + (status->reason_phrase ? status->reason_phrase : "");
  }
}

void EndPropstat(void* userdata, void* propstat, const ne_status* status, const char* description) {
  EndResponse(userdata, nullptr, status, description);
}

void* StartAny(void* userdata, const ne_uri* uri) { return userdata; }
void* StartPropstat(void* userdata, void* response) { return userdata; }

}  // namespace

ne_session* ne_session_create(const char* scheme, const char* host, unsigned port) {
  ne_session* session = ::ne_session_create(scheme, host, port);
  auto* settings = new SessionSettings;
  ne_set_session_private(session, kPrivateKey, settings);
  ne_hook_post_send(session, PostSend, settings);
  ne_hook_destroy_session(session, DestroySettings, settings);
  return session;
}

const SessionSettings* GetSessionSettings(ne_session* session) { return Settings(session); }

void ne_set_keepalive(ne_session* session, unsigned seconds) {
  if (auto* s = Settings(session)) s->mKeepaliveTime = seconds, s->mKeepaliveSystemDefault = false;
}
void ne_set_keepalive_idle(ne_session* session, unsigned seconds) {
  if (auto* s = Settings(session)) s->mKeepaliveIdle = seconds;
}
void ne_set_keepalive_count(ne_session* session, unsigned count) {
  if (auto* s = Settings(session)) s->mKeepaliveCount = count;
}
void ne_set_keepalive_interval(ne_session* session, unsigned seconds) {
  if (auto* s = Settings(session)) s->mKeepaliveInterval = seconds;
}
void ne_set_keepalive_system_default(ne_session* session) {
  if (auto* s = Settings(session)) s->mKeepaliveSystemDefault = true;
}
void ne_set_send_buffer(ne_session* session, unsigned bytes) {
  if (auto* s = Settings(session)) s->mSendBuffer = bytes;
}
void ne_set_receive_buffer(ne_session* session, unsigned bytes) {
  if (auto* s = Settings(session)) s->mReceiveBuffer = bytes;
}

int ne_get_status_code(ne_session* session) {
  const SessionSettings* s = Settings(session);
  return s ? s->mLastStatusCode : 0;
}

ne_decompress* ne_decompress_transfer_reader(ne_request* request, ne_accept_response acceptor,
                                             ne_block_reader reader, void* userdata) {
  // ne_decompress_reader adds "Accept-Encoding: gzip" itself.
  return ne_decompress_reader(request, acceptor, reader, userdata);
}

void ne_decompress_transfer_destroy(ne_decompress* handle) {
  if (handle) ne_decompress_destroy(handle);
}

int ne_simple_request_without_request_detroyer(ne_session* session, ne_request* request) {
  MultiStatusCheck check;
  ne_xml_parser* xml = ne_xml_create();
  ne_uri base = {};
  base.path = const_cast<char*>("/");
  ne_207_parser* parser = ne_207_create(xml, &base, &check);
  ne_207_set_response_handlers(parser, StartAny, EndResponse);
  ne_207_set_propstat_handlers(parser, StartPropstat, EndPropstat);
  ne_add_response_body_reader(request, ne_accept_207, ne_xml_parse_v, xml);

  int result = ne_request_dispatch(request);
  const ne_status* status = ne_get_status(request);
  if (result == NE_OK) {
    if (status->code == 207) {
      if (ne_xml_failed(xml)) {
        ne_set_error(session, "%s", ne_xml_get_error(xml));
        result = NE_ERROR;
      } else if (!check.mFailure.empty()) {
        ne_set_error(session, "%s", check.mFailure.c_str());
        result = NE_ERROR;
      }
    } else if (status->klass != 2) {
      ne_set_error(session, "%d %s", status->code, status->reason_phrase ? status->reason_phrase : "");
      result = NE_ERROR;
    }
  }
  ne_207_destroy(parser);
  ne_xml_destroy(xml);
  return result;
}

}  // namespace tovrineon
