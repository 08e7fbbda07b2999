// The notice helper: which code it fires (plain notices and family members
// picked by a translated foreign number), what the event carries (component,
// session, source, engineering flag, fields in order), that a code the
// dictionary does not declare fires nothing, and the built and carried forms
// that results hand on.
#include <gtest/gtest.h>

#include <cerrno>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "support/EventCapture.h"

namespace {

const short gComponent = KEventPublisher::_FindOrCreateComponent("test/notice");

// Declared by the shipped dictionary: a family and a plain notice.
const long long kFamily = 39000;
const long long kPlain = 258;
// Declared by no dictionary.
const long long kUnknownFamily = 999000;
const long long kUnknownPlain = 998;

class Notice : public ::testing::Test {
 protected:
  void SetUp() override { mEvents.Take(); }
  std::vector<testsupport::Fired> Notices() { return testsupport::EventCapture::Notices(mEvents.Take()); }
  testsupport::EventCapture mEvents;
};

TEST_F(Notice, VariantFiresTheTranslatedMemberWithEverythingItWasGiven) {
  struct Case {
    KTranslationType type;
    long long base, number;
    bool engineeringOnly;
  } cases[] = {
      {KTranslationNone, kFamily, 43, true},       // the number is its own offset
      {KTranslationLocal, 165000, ENOENT, false},  // the "local" dictionary picks the offset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const long long expected = c.base + KTranslationDictionary::_TranslateToKErrorCode(c.base, c.type, c.number);
    EXPECT_EQ(KNotice::_VariantCode(c.base, c.type, c.number), expected);
    ASSERT_TRUE(KNotice::_FireVariant(c.base, c.type, c.number,
                                      KNoticeOrigin(gComponent, "NoticeSource", 4242, c.engineeringOnly),
                                      {"first", std::string("second"), "third"}));
    const std::vector<testsupport::Fired> fired = Notices();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, expected);
    EXPECT_EQ(fired[0].fields, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(fired[0].Value(KEvent::kComponent), "test/notice");
    EXPECT_EQ(fired[0].Value(KEvent::kSourceFile), "NoticeSource");
    EXPECT_EQ(fired[0].Value(KEvent::kSourceLine), "4242");
    EXPECT_EQ(fired[0].Value(KEvent::kEngineeringOnly), c.engineeringOnly ? "true" : "false");
    EXPECT_EQ(fired[0].Value(KEvent::kSessionId), std::to_string(KSessionManager::_GetActiveSessionId()));
  }
}

TEST_F(Notice, PlainNoticeIsFiredUntranslated) {
  ASSERT_TRUE(KNotice::_Fire(kPlain, KNoticeOrigin(gComponent, "Plain", 7), {"what is missing"}));
  const std::vector<testsupport::Fired> fired = Notices();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].code, kPlain);
  EXPECT_EQ(fired[0].fields, std::vector<std::string>{"what is missing"});
  EXPECT_EQ(fired[0].Value(KEvent::kEngineeringOnly), "false");
}

// Each form asks the dictionary for its own kind of code: a family is no
// plain notice and a plain notice is no family.
TEST_F(Notice, CodesTheDictionaryDoesNotDeclareFireNothing) {
  const KNoticeOrigin origin(gComponent, "Unknown", 1);
  EXPECT_EQ(KNotice::_VariantCode(kUnknownFamily, KTranslationNone, 3), -1);
  EXPECT_FALSE(KNotice::_FireVariant(kUnknownFamily, KTranslationNone, 3, origin, {"x"}));
  EXPECT_FALSE(KNotice::_FireVariant(kPlain, KTranslationNone, 3, origin, {"x"}));
  EXPECT_FALSE(KNotice::_Fire(kUnknownPlain, origin, {"x"}));
  EXPECT_FALSE(KNotice::_Fire(kFamily, origin, {"x"}));
  for (const auto& event : {KNotice::_BuildVariant(kUnknownFamily, KTranslationNone, 3, origin, {"x"}),
                            KNotice::_CarryVariant(kUnknownFamily, KTranslationNone, 3, origin, {"x"})}) {
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->IsValid());
    EXPECT_TRUE(event->mFields.empty());
    EXPECT_FALSE(KNotice::_FireAsEngineering(*event));
  }
  EXPECT_TRUE(Notices().empty());
}

TEST_F(Notice, BuiltVariantIsNotFired) {
  std::shared_ptr<KEvent> event =
      KNotice::_BuildVariant(kFamily, KTranslationNone, 5, KNoticeOrigin(gComponent, "Built", 9, true), {"a", "b"});
  ASSERT_TRUE(event->IsValid());
  EXPECT_EQ(event->mEventCode, kFamily + 5);
  EXPECT_TRUE(event->mEngineeringOnly);
  ASSERT_EQ(event->mFields.size(), 2u);
  EXPECT_EQ(event->mFields[1].Text(), "b");
  EXPECT_TRUE(Notices().empty());
}

// A carried event is logged once as engineering-only and handed back with
// the flag its origin gave it, to be raised again when the failure is
// reported.
TEST_F(Notice, CarriedVariantIsLoggedOnceAsEngineeringAndKeepsItsOwnFlag) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    std::shared_ptr<KEvent> event =
        KNotice::_CarryVariant(kFamily, KTranslationNone, 6, KNoticeOrigin(gComponent, "Carried", 11, own), {"p"});
    const std::vector<testsupport::Fired> fired = Notices();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, kFamily + 6);
    EXPECT_EQ(fired[0].Value(KEvent::kEngineeringOnly), "true");
    ASSERT_TRUE(event->IsValid());
    EXPECT_EQ(event->mEngineeringOnly, own);
  }
}

}  // namespace
