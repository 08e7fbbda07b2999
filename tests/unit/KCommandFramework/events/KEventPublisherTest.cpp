// The event publisher's component registry, switches and flags. The registry
// is process-wide: tests work relative to what is already registered, and the
// test that fills it runs in a child process.
#include <gtest/gtest.h>

#include "KCommandFramework/events/KEventPublisher.h"

TEST(EventPublisher, ComponentsGetDenseIdsOnce) {
  KEventPublisher& publisher = *KEventPublisher::_GetInstance();
  // Each component owns KDebugLevelCount switches and ids start at 0, so the quotient is both the
  // number of components and the next id: with three levels, 6 switches mean 2 components and next
  // id 2.
  const int before = publisher.GetMaskCount() / KDebugLevelCount;
  // These names must be registered nowhere else in the process, or an older id would come back.
  const short first = KEventPublisher::_FindOrCreateComponent("unit/publisher/first");
  const short second = KEventPublisher::_FindOrCreateComponent("unit/publisher/second");
  EXPECT_EQ(first, before);
  EXPECT_EQ(second, before + 1);
  EXPECT_EQ(KEventPublisher::_FindOrCreateComponent("unit/publisher/first"), first);
  EXPECT_EQ(publisher.GetMaskCount(), (before + 2) * KDebugLevelCount);
  EXPECT_EQ(KEventPublisher::_GetComponentId("unit/publisher/second"), second);
  EXPECT_EQ(KEventPublisher::_GetComponentName(second), "unit/publisher/second");

  // Lookups of unknown ids and names change nothing.
  EXPECT_EQ(KEventPublisher::_GetComponentName(998), "");
  EXPECT_EQ(KEventPublisher::_GetComponentId("unit/publisher/never"), -1);
  // Getting before + 2 proves that the failed lookups used up no id.
  EXPECT_EQ(KEventPublisher::_FindOrCreateComponent("unit/publisher/third"), before + 2);
}

TEST(EventPublisher, NewComponentsGetTheDefaultLevels) {
  const short id = KEventPublisher::_FindOrCreateComponent("unit/publisher/defaults");
  EXPECT_TRUE(KEventPublisher::_ShouldLog(0, id));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(1, id));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(2, id));
  // Codes outside the debug levels are refused, whatever the component's switches say, and so is a
  // negative component id.
  EXPECT_FALSE(KEventPublisher::_ShouldLog(3, id));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(1000, id));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(-1, id));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(0, -1));

  KEventPublisher& publisher = *KEventPublisher::_GetInstance();
  const bool all[KDebugLevelCount] = {true, true, true};
  const bool vOnly[KDebugLevelCount] = {true, false, false};
  EXPECT_TRUE(publisher.SetComponentLevels(id, all));
  EXPECT_TRUE(KEventPublisher::_ShouldLog(2, id));
  EXPECT_FALSE(publisher.SetComponentLevels(999, all));

  // With false the new defaults reach only components created later. With true, as below, they
  // also overwrite existing ones, so `id` loses the levels it was given. That last call also
  // leaves level 0 alone as the default for later tests.
  publisher.SetDefaultLevels(all, false);
  const short later = KEventPublisher::_FindOrCreateComponent("unit/publisher/later");
  EXPECT_TRUE(KEventPublisher::_ShouldLog(2, later));
  publisher.SetDefaultLevels(vOnly, true);
  EXPECT_FALSE(KEventPublisher::_ShouldLog(2, later));
  EXPECT_FALSE(KEventPublisher::_ShouldLog(1, id));
  EXPECT_TRUE(KEventPublisher::_ShouldLog(0, id));
}

TEST(EventPublisher, IndexIsHeldToTheBytesInUse) {
  KEventPublisher& publisher = *KEventPublisher::_GetInstance();
  const short id = KEventPublisher::_FindOrCreateComponent("unit/publisher/index");
  // A component's switches lie side by side, at level + 3 * id: id 4 has its second level at 13.
  EXPECT_EQ(publisher.GetIndex(KDEBUG_VV_Level, id), 1 + 3 * id);
  const int last = publisher.GetMaskCount() - 1;
  // An index past the switches in use is held to the last one, while a negative id gives -1. This
  // needs 998 to be unregistered, one reason the filling test runs in a child process.
  EXPECT_EQ(publisher.GetIndex(KDEBUG_V_Level, 998), last);
  EXPECT_EQ(publisher.GetIndex(KDEBUG_V_Level, -1), -1);
}

TEST(EventPublisher, FlagsAndProcessName) {
  EXPECT_TRUE(KEventPublisher::_GetFireCounterEnabled());
  // The flags are process-wide, so each is put back after its check.
  KEventPublisher::_SetFireCounterEnabled(false);
  EXPECT_FALSE(KEventPublisher::_GetFireCounterEnabled());
  KEventPublisher::_SetFireCounterEnabled(true);
  KEventPublisher::_SetStdoutLog(true);
  EXPECT_TRUE(KEventPublisher::_GetStdoutLog());
  KEventPublisher::_SetStdoutLog(false);
  KEventPublisher::_SetVerbose(true);
  EXPECT_TRUE(KEventPublisher::_GetVerbose());
  KEventPublisher::_SetVerbose(false);
  KEventPublisher::_SetProcessName("zadazav");
  EXPECT_EQ(KEventPublisher::_GetProcessName(), "zadazav");
}

TEST(EventPublisherDeathTest, FullRegistryAnswersZero) {
  // The registry holds 999 components, ids 0 to 998. One more gets 0, which is also a real id, so
  // only _GetComponentId, answering -1, shows that the name was not registered. Exit codes 2 to 5
  // tell which step failed.
  EXPECT_EXIT(
      {
        KEventPublisher& publisher = *KEventPublisher::_GetInstance();
        for (int i = publisher.GetMaskCount() / KDebugLevelCount; i < 999; ++i)
          if (KEventPublisher::_FindOrCreateComponent(("fill/" + std::to_string(i)).c_str()) != i) _exit(2);
        if (KEventPublisher::_GetComponentName(998) != "fill/998") _exit(3);
        if (KEventPublisher::_FindOrCreateComponent("one/too/many") != 0) _exit(4);
        if (KEventPublisher::_GetComponentId("one/too/many") != -1) _exit(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^Component log mask is full!$");
}
