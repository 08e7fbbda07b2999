// Assertions and desires: the invariant checks of every program.
// An assertion failure prints one line, runs the registered handlers and aborts;
// a desire failure prints and runs the handlers, then returns (unless
// kassert_abort_on_desire(1) was called).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kassert_state {
  int severity;            // 0 assertion, 1 desire
  const char* expression;
  const char* file;
  unsigned int line;
  const char* function;
  const char* message;     // null when none
  unsigned int first : 1;  // set only for the first handler run for this failure
} kassert_state;

typedef void (*kassert_callback)(void* a, void* b, const kassert_state* state);
typedef struct kassert_handler_entry* kassert_handle;
typedef int (*kassert_dump_fn)(void* extra);

void kassert_fail(const char* expression, const char* file, int line, const char* function,
                  const char* message) __attribute__((noreturn));
void kdesire_fail(const char* expression, const char* file, int line, const char* function,
                  const char* message);
void kassert_abort_on_desire(int on);
void kassert_handler_timeout(unsigned seconds);
kassert_handle kassert_append_global_handler(kassert_callback cb, void* a, void* b);
kassert_handle kassert_append_thread_handler(kassert_callback cb, void* a, void* b);
kassert_handle kassert_push_thread_handler(kassert_callback cb, void* a, void* b);
kassert_handle kassert_push_thread_first_handler(kassert_callback cb, void* a, void* b);
void kassert_remove_handler(kassert_handle handle);
const char* kassert_severity_to_string(int severity);
int kassert_dump(void);
int kassert_dump_handler(kassert_dump_fn fn, void* extra, kassert_dump_fn* old_fn, void** old_extra);

#ifdef __cplusplus
}
#endif

#if defined(__FILE_NAME__)
#define KASSERT_FILE __FILE_NAME__
#else
#define KASSERT_FILE __FILE__
#endif

#define kassert(expr) \
  ((expr) ? (void)0 : kassert_fail(#expr, KASSERT_FILE, __LINE__, __func__, 0))
#define kassert_msg(expr, msg) \
  ((expr) ? (void)0 : kassert_fail(#expr, KASSERT_FILE, __LINE__, __func__, (msg)))
#define kdesire(expr) \
  ((expr) ? (void)0 : kdesire_fail(#expr, KASSERT_FILE, __LINE__, __func__, 0))
#define kdesire_msg(expr, msg) \
  ((expr) ? (void)0 : kdesire_fail(#expr, KASSERT_FILE, __LINE__, __func__, (msg)))
