// C++ companions of the assertion library.
#pragma once
#include <functional>
#include <string>

#include "platform/kassert.h"

std::string kassert_string(const kassert_state* state);
std::wstring kassert_wstring(const kassert_state* state);

// Registers a callable for the lifetime of the object.
// type 0: front of this thread's thread-first list; 1: front of this thread's
// thread list; 2: end of the process-wide list; anything else: nothing.
class kassert_scoped_handler {
 public:
  typedef std::function<void(const kassert_state*)> callable;
  kassert_scoped_handler(callable fn, int type);
  ~kassert_scoped_handler();
  kassert_scoped_handler(const kassert_scoped_handler&) = delete;
  kassert_scoped_handler& operator=(const kassert_scoped_handler&) = delete;
  static void wrapper(void* self, void* unused, const kassert_state* state);

 private:
  callable mCallable;  // first member: the object's address is the callback's argument
  kassert_handle mHandle;
};
