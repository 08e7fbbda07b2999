// Assertions and desires: handler order and the first bit, scoped handlers,
// the text forms, and what ends the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/kassert.h"
#include "platform/kassert_cpp.h"

namespace {

std::vector<std::string>* gOrder;

void Record(void* a, void*, const kassert_state* s) {
  gOrder->push_back(std::string(static_cast<const char*>(a)) + (s->first ? "*" : ""));
}

TEST(Kassert, HandlerOrderAndFirstBit) {
  std::vector<std::string> order;
  gOrder = &order;
  kassert_handle g1 = kassert_append_global_handler(Record, (void*)"g1", nullptr);
  kassert_handle g2 = kassert_append_global_handler(Record, (void*)"g2", nullptr);
  kassert_handle t1 = kassert_push_thread_handler(Record, (void*)"t1", nullptr);
  kassert_handle t2 = kassert_push_thread_handler(Record, (void*)"t2", nullptr);
  kassert_handle t3 = kassert_append_thread_handler(Record, (void*)"t3", nullptr);
  kassert_handle f1 = kassert_push_thread_first_handler(Record, (void*)"f1", nullptr);
  testing::internal::CaptureStderr();
  kdesire_fail("x", "f.cpp", 3, "fn", nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "f.cpp:3: fn: Desire `x' failed.\n");
  EXPECT_EQ(order, (std::vector<std::string>{"f1*", "t2", "t1", "t3", "g1", "g2"}));

  // Removal in any order keeps the rest linked.
  kassert_remove_handler(t2);
  kassert_remove_handler(g1);
  kassert_remove_handler(t3);
  order.clear();
  testing::internal::CaptureStderr();
  kdesire_fail("x", "f.cpp", 3, "fn", "why");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "f.cpp:3: fn: Desire `x' failed (why ).\n");
  EXPECT_EQ(order, (std::vector<std::string>{"f1*", "t1", "g2"}));
  kassert_remove_handler(t1);
  kassert_remove_handler(f1);
  kassert_remove_handler(g2);
  kassert_remove_handler(nullptr);
}

TEST(Kassert, ScopedHandlerTypes) {
  int calls = 0;
  {
    kassert_scoped_handler h([&](const kassert_state*) { ++calls; }, 1);
    kassert_scoped_handler none([&](const kassert_state*) { calls += 100; }, 3);
    testing::internal::CaptureStderr();
    kdesire_fail("x", "f", 1, "fn", nullptr);
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  kdesire_fail("x", "f", 1, "fn", nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
}

TEST(Kassert, StringForms) {
  kassert_state s{};
  s.severity = 0;
  s.expression = "a == b";
  s.file = "x.cpp";
  s.line = 12;
  s.function = "f";
  EXPECT_EQ(kassert_string(&s), "x.cpp:12: f: Assertion `a == b' failed.\n");
  s.message = "m";
  s.severity = 7;
  EXPECT_EQ(kassert_string(&s), "x.cpp:12: f: Unknown `a == b' failed (m ).\n");
  EXPECT_EQ(kassert_wstring(&s), L"x.cpp:12: f: Unknown `a == b' failed (m ).\n");
}

void FailAgain(void*, void*, const kassert_state*) { kassert_fail("inner", "h.cpp", 1, "h", nullptr); }

TEST(KassertDeathTest, AssertionAborts) {
  EXPECT_DEATH(kassert_fail("e", "f.cpp", 1, "fn", nullptr), "f.cpp:1: fn: Assertion `e' failed.");
}

TEST(KassertDeathTest, DoubleFaultSkipsHandlers) {
  EXPECT_DEATH(
      {
        kassert_push_thread_handler(FailAgain, nullptr, nullptr);
        kassert_fail("outer", "f.cpp", 1, "fn", nullptr);
      },
      "h.cpp:1: h: Assertion `inner' failed.\nkassert double fault, handlers skipped");
}

TEST(KassertDeathTest, DesireAbortsWhenAsked) {
  EXPECT_DEATH(
      {
        kassert_abort_on_desire(1);
        kdesire_fail("e", "f.cpp", 1, "fn", nullptr);
      },
      "Desire `e' failed");
}

TEST(KassertDeathTest, DumpHandlerChecksArguments) {
  EXPECT_DEATH(kassert_dump_handler(nullptr, (void*)1, nullptr, nullptr), "fn \\|\\| !extra");
  EXPECT_EQ(kassert_dump_handler(nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
