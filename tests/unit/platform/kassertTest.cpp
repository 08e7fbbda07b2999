#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/KStatus.h"
#include "platform/TovriException.h"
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

TEST(Exceptions, Texts) {
  EXPECT_STREQ(Tovri::LoggableStringException("Cannot open", nullptr).what(), "Cannot open");
  EXPECT_STREQ(Tovri::LoggableStringException("Cannot open", "/tmp/x").what(), "Cannot open '/tmp/x'");
  Tovri::LoggableValueException v(2, "Cannot open", "/tmp/x");
  EXPECT_EQ(std::string(v.what()), "Cannot open '/tmp/x' error 2 (No such file or directory)");
  EXPECT_EQ(std::string(Tovri::LoggableValueException(2, "Cannot open", nullptr).what()),
            "Cannot open error 2 (No such file or directory)");
  errno = EACCES;
  Tovri::LoggableSystemErrorException s("m", nullptr);
  EXPECT_EQ(s.GetError(), EACCES);
  EXPECT_EQ(Tovri::ErrorToKString(99999), "<Unknown>");
  Tovri::ValueException ve(7);
  EXPECT_STREQ(ve.what(), "");
  EXPECT_EQ(ve.GetError(), 7);
}

TEST(Status, ValuesAndChains) {
  struct Case { int err; int value; } cases[] = {{0, 0}, {EIO, 5}, {EINVAL, 2}, {ENOENT, 1}, {EACCES, 1}};
  for (auto& c : cases) EXPECT_EQ(KStatus("d", c.err).GetStatusValue(), c.value) << c.err;
  KStatus crc(KStatus::kMalformed, "Record CRC mismatch", EINVAL);
  auto chained = KStatus::_Chain(nullptr, crc);
  EXPECT_EQ(chained->GetDescription(), "Record CRC mismatch");
  auto prev = std::make_shared<KStatus>(KStatus::kIOError, "open manifest", EIO);
  auto c2 = KStatus::_Chain(prev, crc);
  EXPECT_EQ(c2->GetStatusValue(), 3);
  EXPECT_EQ(c2->GetErrno(), EINVAL);
  EXPECT_EQ(c2->GetDescription(), "open manifest: Record CRC mismatch");
  EXPECT_EQ(prev->GetDescription(), "open manifest");
  KStatus p(crc, "prefix");
  EXPECT_EQ(p.GetStatusValue(), 3);
  EXPECT_EQ(p.GetDescription(), "prefix: Record CRC mismatch");
  EXPECT_FALSE(KStatus(KStatus::kDuplicate, "d", 0).GetSuccess());
  EXPECT_TRUE(KStatus::_Success().GetSuccess());
}

}  // namespace
