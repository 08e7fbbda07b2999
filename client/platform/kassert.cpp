/*
 * Runs the handlers registered for a failed check and, when asked, dumps core from a forked copy
 * of the process. Handlers sit in linked lists, two for each thread and one for the process, each
 * with its own mutex. A failure is printed, then passed to the thread-first list, the thread list
 * and the global list in that order, while one mutex lets a single thread run handlers at a time.
 * A thread's lists are made at its first registration or failure and freed when it exits.
 */
#include "platform/kassert.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct handler_list;

}  // namespace

struct kassert_handler_entry {
  handler_list* list;
  kassert_handler_entry* next;
  // Points at the pointer that leads here, either the list's first or the previous entry's next,
  // so unlinking needs no walk.
  kassert_handler_entry** back;
  kassert_callback callback;
  void* a;
  void* b;
};

namespace {

struct handler_list {
  pthread_mutex_t mutex;
  kassert_handler_entry* first;
  kassert_handler_entry** last_next;  // null until the first registration
  int count;
};

struct thread_record {
  handler_list lists[2];  // 0: thread-first, 1: thread
  int in_progress;        // severity of the failure being handled, -1 when none
};

handler_list handler_list_global = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, 0};
pthread_mutex_t fail_mutex = PTHREAD_MUTEX_INITIALIZER;
unsigned handler_timeout = 5;
int abort_on_desire = 0;

int default_dump(void*);
kassert_dump_fn dump_fn = default_dump;
void* dump_extra = nullptr;

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t thread_key;

void free_list(handler_list* list) {
  kassert_handler_entry* e = list->first;
  while (e) {
    kassert_handler_entry* next = e->next;
    free(e);
    e = next;
  }
  list->first = nullptr;
  list->count = 0;
}

// Called with the key's value when a thread exits. It frees the entries still registered, so a
// thread handler's handle must not be removed after its thread has ended.
void thread_record_free(void* p) {
  thread_record* rec = static_cast<thread_record*>(p);
  for (auto& l : rec->lists) {
    pthread_mutex_lock(&l.mutex);
    free_list(&l);
    pthread_mutex_unlock(&l.mutex);
    pthread_mutex_destroy(&l.mutex);
  }
  free(rec);
}

void make_key() { pthread_key_create(&thread_key, thread_record_free); }

thread_record* get_thread_record() {
  pthread_once(&key_once, make_key);
  thread_record* rec = static_cast<thread_record*>(pthread_getspecific(thread_key));
  if (rec) return rec;
  rec = static_cast<thread_record*>(calloc(1, sizeof(thread_record)));
  if (!rec) abort();
  for (auto& l : rec->lists) pthread_mutex_init(&l.mutex, nullptr);
  // The zero from calloc would read as an assertion being handled, since 0 is a severity.
  rec->in_progress = -1;
  pthread_setspecific(thread_key, rec);
  return rec;
}

kassert_handler_entry* new_entry(handler_list* list, kassert_callback cb, void* a, void* b) {
  auto* e = static_cast<kassert_handler_entry*>(calloc(1, sizeof(kassert_handler_entry)));
  if (!e) return nullptr;
  e->list = list;
  e->callback = cb;
  e->a = a;
  e->b = b;
  return e;
}

kassert_handle append(handler_list* list, kassert_callback cb, void* a, void* b) {
  kassert_handler_entry* e = new_entry(list, cb, a, b);
  if (!e) return nullptr;
  pthread_mutex_lock(&list->mutex);
  // In an empty list last_next points at first, so the store below fills first; otherwise it fills
  // the last entry's next. The new entry's own next is null from calloc.
  if (!list->last_next) list->last_next = &list->first;
  e->back = list->last_next;
  *list->last_next = e;
  list->last_next = &e->next;
  list->count++;
  pthread_mutex_unlock(&list->mutex);
  return e;
}

kassert_handle push(handler_list* list, kassert_callback cb, void* a, void* b) {
  kassert_handler_entry* e = new_entry(list, cb, a, b);
  if (!e) return nullptr;
  pthread_mutex_lock(&list->mutex);
  if (!list->last_next) list->last_next = &list->first;
  e->next = list->first;
  e->back = &list->first;
  if (e->next)
    e->next->back = &e->next;
  else
    list->last_next = &e->next;
  list->first = e;
  list->count++;
  pthread_mutex_unlock(&list->mutex);
  return e;
}

void run_list(handler_list* list, kassert_state* state) {
  // The mutex stays held during the callbacks, so a callback must not register or remove handlers
  // on the list being run.
  pthread_mutex_lock(&list->mutex);
  for (kassert_handler_entry* e = list->first; e; e = e->next) {
    e->callback(e->a, e->b, state);
    // The three lists get the same state, so at most one handler sees this bit set.
    state->first = 0;
  }
  pthread_mutex_unlock(&list->mutex);
}

// Runs as the SIGALRM handler and therefore uses write, not stdio. The first SIGQUIT meets
// whatever disposition the program set; if execution goes on, the default is restored and the
// signal sent again.
void fail_timeout(int) {
  static const char msg1[] = "kassert timed out\n";
  static const char msg2[] = "kassert timed out, SIGQUIT ignored\n";
  ssize_t ignored = write(2, msg1, sizeof msg1 - 1);
  kill(getpid(), SIGQUIT);
  ignored = write(2, msg2, sizeof msg2 - 1);
  (void)ignored;
  signal(SIGQUIT, SIG_DFL);
  kill(getpid(), SIGQUIT);
}

void set_core_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_CORE, &rl) != 0) {
    fprintf(stderr, "Can't get RLIMIT_CORE: %s\n", strerror(errno));
    return;
  }
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_CORE, &rl) != 0) fprintf(stderr, "Can't set RLIMIT_CORE: %s\n", strerror(errno));
}

// Ends the forked child. SIGQUIT is reset because fork copies the parent's handlers, and _exit
// avoids running exit handlers or flushing stdio buffers copied from the parent.
void suicide_non_reentrant() {
  set_core_limit();
  signal(SIGQUIT, SIG_DFL);
  kill(getpid(), SIGQUIT);
  fprintf(stderr, "SIGQUIT ignored, can't dump core\n");
  _exit(-1);
}

int default_dump(void*) {
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "Can't fork and dump core: %s\n", strerror(errno));
    return -1;
  }
  if (pid == 0) suicide_non_reentrant();
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (WIFSTOPPED(status)) continue;
    break;
  }
  // 0 means the child died of SIGQUIT; it does not prove that a core file was written.
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) ? 0 : -1;
}

void report(int severity, const char* expression, const char* file, int line, const char* function,
            const char* message) {
  thread_record* rec = get_thread_record();
  kassert_state state;
  memset(&state, 0, sizeof state);
  state.severity = severity;
  state.expression = expression;
  state.file = file;
  state.line = static_cast<unsigned>(line);
  state.function = function;
  state.message = message;
  state.first = 1;
  fprintf(stderr, "%s:%u: %s: %s `%s' failed%s%s%s.\n", file, state.line, function,
          kassert_severity_to_string(severity), expression, message ? " (" : "", message ? message : "",
          message ? " )" : "");
  // A check that fails inside a handler stops here, before fail_mutex, which this thread already
  // holds. The nested failure has been printed; an assertion still aborts in kassert_fail, while a
  // desire returns to the handler.
  if (rec->in_progress != -1) {
    fprintf(stderr, "kassert double fault, handlers skipped\n");
    return;
  }
  rec->in_progress = severity;
  pthread_mutex_lock(&fail_mutex);

  struct sigaction sa, old_sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fail_timeout;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &old_sa);
  // alarm returns the seconds left on an earlier alarm. With 30 left, 30 is armed again after the
  // thread lists; with 0, that later call cancels the alarm set here. The global list runs outside
  // this timeout.
  unsigned remaining = alarm(handler_timeout);

  run_list(&rec->lists[0], &state);
  run_list(&rec->lists[1], &state);

  sigaction(SIGALRM, &old_sa, nullptr);
  alarm(remaining);

  run_list(&handler_list_global, &state);
  pthread_mutex_unlock(&fail_mutex);
  rec->in_progress = -1;
}

}  // namespace

extern "C" {

void kassert_fail(const char* expression, const char* file, int line, const char* function,
                  const char* message) {
  report(0, expression, file, line, function, message);
  abort();
}

void kdesire_fail(const char* expression, const char* file, int line, const char* function,
                  const char* message) {
  report(1, expression, file, line, function, message);
  if (abort_on_desire) abort();
}

void kassert_abort_on_desire(int on) { abort_on_desire = on; }
void kassert_handler_timeout(unsigned seconds) { handler_timeout = seconds; }

kassert_handle kassert_append_global_handler(kassert_callback cb, void* a, void* b) {
  return append(&handler_list_global, cb, a, b);
}
kassert_handle kassert_append_thread_handler(kassert_callback cb, void* a, void* b) {
  return append(&get_thread_record()->lists[1], cb, a, b);
}
kassert_handle kassert_push_thread_handler(kassert_callback cb, void* a, void* b) {
  return push(&get_thread_record()->lists[1], cb, a, b);
}
kassert_handle kassert_push_thread_first_handler(kassert_callback cb, void* a, void* b) {
  return push(&get_thread_record()->lists[0], cb, a, b);
}

// Null is accepted, as a failed registration returns it. With entries A and B, removing B stores
// null in A's next and moves last_next back there, so the next append follows A. Removing a sole
// entry leaves first null and last_next pointing at first.
void kassert_remove_handler(kassert_handle e) {
  if (!e) return;
  handler_list* list = e->list;
  pthread_mutex_lock(&list->mutex);
  if (list->count <= 0) abort();
  *e->back = e->next;
  if (e->next)
    e->next->back = e->back;
  else
    list->last_next = e->back;
  list->count--;
  pthread_mutex_unlock(&list->mutex);
  free(e);
}

const char* kassert_severity_to_string(int severity) {
  switch (severity) {
    case 0: return "Assertion";
    case 1: return "Desire";
    case -1: abort();
    default: return "Unknown";
  }
}

int kassert_dump(void) { return dump_fn ? dump_fn(dump_extra) : -1; }

int kassert_dump_handler(kassert_dump_fn fn, void* extra, kassert_dump_fn* old_fn, void** old_extra) {
  // extra belongs to fn, and the old pair is handed out whole or not at all. A null fn brings back
  // default_dump.
  kassert(fn || !extra);
  kassert(!old_fn == !old_extra);
  int had = dump_fn != nullptr;
  if (old_fn) {
    *old_fn = dump_fn;
    *old_extra = dump_extra;
  }
  if (fn) {
    dump_fn = fn;
    dump_extra = extra;
  } else {
    dump_fn = default_dump;
    dump_extra = nullptr;
  }
  return had;
}

}  // extern "C"
