// The sync engine TovriHarbor_Sync (see run/KSyncEngineMain.h).
#include <malloc.h>

#include "zadazav/run/KSyncEngineMain.h"

int main(int argc, char** argv) {
  // The worker threads build the item tree in malloc arenas of their own,
  // which otherwise grow a page at a time: one mprotect per page, each
  // taking the address space's write lock and stalling every other thread's
  // page faults.  Pages reserved this way cost no memory until touched.
  ::mallopt(M_TOP_PAD, 16 << 20);
  return KSyncEngineMain(argc, argv);
}
