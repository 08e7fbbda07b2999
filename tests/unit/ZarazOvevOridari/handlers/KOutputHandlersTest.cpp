// The registration of the daemon's output handlers: every name of the
// set-up gets a handler (its child's ends handed out) once the registry
// exists; the registry is created when missing.
#include <gtest/gtest.h>

#include <string>

#include "KCommandFramework/kpawn/KpawnIo.h"
#include "ZarazOvevOridari/handlers/KOutputHandlers.h"

namespace {

TEST(KOutputHandlers, EveryHandlerOfTheSetUpIsRegistered) {
  KpawnIo::_DeactivateSingleton();
  RegisterOutputHandlers();
  for (const std::string name :
       {"zadazav", "generic", "hvserver", "hvsnap", "vmdisk", "vmrestinfo", "vmserver", "vmsnap", "artifactscript"}) {
    int in = -1, out = -1, err = -1;
    KpawnIo::_ActivateHandler(name, "key", 0, "job", "task", "", in, out, err);
    EXPECT_TRUE(out >= 0 && err >= 0) << name;
    KpawnIo::_ChildStarted("key");
    KpawnIo::_QuiesceHandler("key");
  }
  KpawnIo::_DeactivateSingleton();
}

}  // namespace
