/*
 * Turns a failure record into the line that the C part prints, ties a C++ callable to a handler
 * registration, and routes Boost's assertion hooks into kassert_fail. A scoped handler registers a
 * static function with its own address as argument, and that function calls the stored callable.
 * Its destructor undoes the registration.
 */
#include "platform/kassert_cpp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {
const char* msg_open(const kassert_state* s) { return s->message ? " (" : ""; }
const char* msg_text(const kassert_state* s) { return s->message ? s->message : ""; }
const char* msg_close(const kassert_state* s) { return s->message ? " )" : ""; }
}  // namespace

std::string kassert_string(const kassert_state* s) {
  const char* fmt = "%s:%u: %s: %s `%s' failed%s%s%s.\n";
  const char* sev = kassert_severity_to_string(s->severity);
  int n = snprintf(nullptr, 0, fmt, s->file, s->line, s->function, sev, s->expression, msg_open(s),
                   msg_text(s), msg_close(s));
  if (n < 0) abort();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  int m = snprintf(buf.data(), buf.size(), fmt, s->file, s->line, s->function, sev, s->expression,
                   msg_open(s), msg_text(s), msg_close(s));
  if (m != n) abort();
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::wstring kassert_wstring(const kassert_state* s) {
  const wchar_t* fmt = L"%s:%u: %s: %s `%s' failed%s%s%s.\n";
  const char* sev = kassert_severity_to_string(s->severity);
  // swprintf cannot measure; grow until the text fits.
  std::vector<wchar_t> buf(256);
  for (;;) {
    int n = swprintf(buf.data(), buf.size(), fmt, s->file, s->line, s->function, sev, s->expression,
                     msg_open(s), msg_text(s), msg_close(s));
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), static_cast<size_t>(n));
    // A failed conversion is negative too and no size would cure it, so the growth must end.
    // Doubling from 256, the last buffer tried holds 2^25 characters.
    if (buf.size() > (1u << 24)) abort();
    buf.resize(buf.size() * 2);
  }
}

// The list keeps this object's address. With type 0 or 1 the object must be destroyed while the
// thread that built it still lives, because that thread's exit frees the entry.
kassert_scoped_handler::kassert_scoped_handler(callable fn, int type) : mCallable(std::move(fn)), mHandle(nullptr) {
  switch (type) {
    case 0: mHandle = kassert_push_thread_first_handler(&wrapper, this, nullptr); break;
    case 1: mHandle = kassert_push_thread_handler(&wrapper, this, nullptr); break;
    case 2: mHandle = kassert_append_global_handler(&wrapper, this, nullptr); break;
    default: break;
  }
}

// Removal waits for the list's mutex, which is held while callbacks run, so another thread cannot
// still be inside mCallable when it is destroyed.
kassert_scoped_handler::~kassert_scoped_handler() { kassert_remove_handler(mHandle); }

void kassert_scoped_handler::wrapper(void* self, void*, const kassert_state* state) {
  static_cast<kassert_scoped_handler*>(self)->mCallable(state);
}

// Boost's assertions fail through the same path.
namespace boost {
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  kassert_fail(expr, file, static_cast<int>(line), function, nullptr);
}
void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  // For function f and message m the printed line has "f(m): Assertion" and ends in "failed (m )."
  // The text stays valid throughout, since kassert_fail does not return.
  std::string text = std::string(function) + "(" + msg + ")";
  kassert_fail(expr, file, static_cast<int>(line), text.c_str(), msg);
}
}  // namespace boost
