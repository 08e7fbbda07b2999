// The bucket manager: ids carried over in "DataPub" (loaded only when erased
// from the file; bad ranges and unreadable files load nothing; the file is
// private), reservation answers (ten spare ids set aside once, refusals
// retried after 5 s, larger grants cut to 200), the
// one-shot reservation timer and its request, the unused tail saved at the
// end, the data token noted and erased from "Config", the limits and their
// refused values, and sessions by bucket type.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/command/KCommandTimer.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "ZarazOvevOridari/bucket/KBucketLog.h"
#include "ZarazOvevOridari/bucket/KBucketManager.h"
#include "ZarazOvevOridari/bucket/KBucketSession.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"
#include "support/EventCapture.h"
#include "support/ScratchDir.h"

namespace {

using Strings = std::vector<std::string>;

// Writes down the commands of one name.
class Recorder : public KCommandModule {
 public:
  explicit Recorder(std::string name) : mName(std::move(name)) {}
  // Keeps a copy of the command, so tests can look at its data after the processor has delivered
  // it.
  bool Process(const KCommandObject& command) override {
    mSeen.push_back(command);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {mName}; }
  void Init() override {}
  void Destroy() override {}
  std::string mName;
  std::vector<KCommandObject> mSeen;
};

// Both bounds belong to the range: 5000 to 5199 are 200 ids.
KCommandObject Answer(const std::string& status, const std::string& first, const std::string& last) {
  KCommandObject answer(KBucketManager::kReserveAnswer);
  answer.mData = {{"status", status}, {"min_bucket_id", first}, {"max_bucket_id", last}};
  return answer;
}

// Gives each test a scratch private folder, a fresh command processor and a manager made on first
// use. The manager reads "DataPub" when it is created and writes its unused ids back when it is
// deleted, so deleting it and asking for it again plays the part of a program restart. Tests steer
// it with commands passed straight to Process and look at the file, the queue, the timer list and
// the debug lines.
class BucketManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be in place before the manager exists, since the manager loads its ids from
    // there on creation.
    KUtilities::SetPrivateDirectory(std::string(), mHome.Path());
    KUtilities::SetPrivateDirectory("TovriHarbor", mHome.Path());
    KCommandProcessor::_Init(false);
    // Several tests check debug lines, which need the levels of this component switched on.
    testsupport::SetDebugLevels(kbucket::kComponentName, true, true, true);
  }
  void TearDown() override {
    // The manager goes before the processor, as its end still saves ids. Deleting a null pointer
    // does nothing, so tests that never made a manager or already ended it are covered.
    delete mManager;
    KCommandProcessor::_Destroy();
    testsupport::SetDebugLevels(kbucket::kComponentName, false);
    // The configuration values are shared by the whole process and would otherwise reach the next
    // test.
    for (const char* key : {"min_bucket_id", "max_bucket_id", "dataapi_token", "account_number", "bucket_age_limit",
                            "bucket_retry_delay", "bucket_retry_max"})
      KConfigManager::_Remove(key);
  }
  KBucketManager& Manager() {
    // Created late, so that a test can write "DataPub" or register modules first.
    if (!mManager) mManager = KBucketManager::_GetInstance();
    return *mManager;
  }
  // Ends the manager as the processor's shut-down does.
  void End() {
    delete mManager;
    // Cleared so that TearDown does not delete it again and the next Manager() call creates a new
    // one.
    mManager = nullptr;
  }
  static bool TimerArmed() {
    // The timer list belongs to the processor and is read under its lock.
    std::lock_guard<std::recursive_mutex> lock(KCommandProcessor::_mTimerLock);
    for (const auto& timer : KCommandProcessor::_mInstance->mTimers)
      if (timer->mCommand.mCommandName == KBucketManager::kReserveTimer) return true;
    return false;
  }
  // Lets a test remove a timer armed earlier, so that a later check shows only what the next step
  // did.
  static void DropTimer() { KCommandProcessor::_DeleteCommandTimer(KBucketManager::kReserveTimer); }
  std::string DataPub() const { return mHome.Read("DataPub.yaml"); }
  // The range saved in "DataPub" as "FIRST-LAST" (however the file quotes
  // it); empty when none.
  std::string SavedRange() const {
    std::string text = DataPub(), first, last;
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Both key prefixes are 15 characters long with the colon and the space, so the rest of the
      // line is the number.
      if (line.rfind("min_bucket_id: ", 0) == 0) first = line.substr(15);
      if (line.rfind("max_bucket_id: ", 0) == 0) last = line.substr(15);
    }
    // If just one bound is there the result is a half range such as "5000-", which cannot be
    // mistaken for no range at all.
    return first.empty() && last.empty() ? std::string() : first + "-" + last;
  }
  static bool Has(const Strings& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  testsupport::ScratchDir mHome{"bucket_manager"};
  KBucketManager* mManager = nullptr;
};

TEST_F(BucketManager, IdsOfTheLastRunAreUsedOnlyWhenTheRangeIsSound) {
  const struct {
    // The difference of the bounds has to lie above 0 and not exceed 200: 1000 to 1201 gives 201
    // and is refused, as is a single id. A refused range is erased from the file all the same, so
    // it is not tried again. With one bound missing nothing is erased.
    const char* file;
    size_t queued;
    bool keysStay;
  } cases[] = {
      {"min_bucket_id: \"1000\"\nmax_bucket_id: \"1009\"\n", 10, false},
      {"min_bucket_id: \"1000\"\nmax_bucket_id: \"1201\"\n", 0, false},
      {"min_bucket_id: \"1000\"\nmax_bucket_id: \"1000\"\n", 0, false},
      {"min_bucket_id: \"1000\"\n", 0, true},
  };
  for (const auto& c : cases) {
    mHome.Write("DataPub.yaml", c.file);
    // The capture starts before the manager is made, because the load line is written during
    // creation.
    testsupport::EventCapture events;
    EXPECT_EQ(Manager().QueuedIdCount(), c.queued) << c.file;
    EXPECT_EQ(DataPub().find("min_bucket_id") != std::string::npos, c.keysStay) << c.file;
    if (c.queued) {
      EXPECT_EQ(Manager().CurrentRange(), (std::pair<uint64_t, uint64_t>(1000, 1009)));
      uint64_t id = 0;
      EXPECT_TRUE(Manager().GetNewBucketId(id));
      EXPECT_EQ(id, 1000u);
      // The 9 in the line is the difference of the bounds, although ten ids are loaded.
      EXPECT_TRUE(Has(testsupport::EventCapture::DebugLines(events.Take()),
                      "Load and clear bucket IDs 1000 to 1009 (9 of 200)"));
    }
    End();
    // Nine ids left: too few to carry over; the file stays empty.
    EXPECT_EQ(DataPub().find("max_bucket_id") != std::string::npos, false) << c.file;
    // Values loaded from the file also stay in the configuration in memory, where the next case
    // could pick them up.
    KConfigManager::_Remove("min_bucket_id");
    KConfigManager::_Remove("max_bucket_id");
    // Drawing an id from a short queue arms the timer, which must not be left for the next case.
    DropTimer();
  }
}

TEST_F(BucketManager, TheFirstGrantSetsTenIdsAsideAndTheTailIsSavedAtTheEnd) {
  KBucketManager& manager = Manager();
  // Of the 200 ids the first ten, 5000 to 5009, go straight into the file and not into the queue.
  // The file therefore holds a usable range while the manager is still running.
  EXPECT_TRUE(manager.Process(Answer("SUCCESS", "5000", "5199")));
  EXPECT_EQ(manager.QueuedIdCount(), 190u);
  EXPECT_EQ(manager.CurrentRange(), (std::pair<uint64_t, uint64_t>(5010, 5199)));
  EXPECT_EQ(SavedRange(), "5000-5009") << DataPub();
  uint64_t id = 0;
  for (int i = 0; i < 179; ++i) manager.GetNewBucketId(id);
  // The 179 draws start at 5010, so the last is 5010 + 178 = 5188 and eleven ids remain.
  EXPECT_EQ(id, 5188u);
  End();
  // The file holds one range: the saved tail replaces the spare ids.
  EXPECT_EQ(SavedRange(), "5189-5199") << DataPub();

  // The next run takes them, and leaves the spare ids of a new grant when
  // only ten are left.
  KBucketManager& next = Manager();
  EXPECT_EQ(next.QueuedIdCount(), 11u);
  next.GetNewBucketId(id);
  EXPECT_EQ(id, 5189u);
  EXPECT_TRUE(next.Process(Answer("SUCCESS", "7000", "7199")));
  EXPECT_TRUE(next.Process(Answer("SUCCESS", "8000", "8199"))) << "only the first grant sets ids aside";
  // The ten ids left from the earlier run, 190 of the first grant and all 200 of the second.
  EXPECT_EQ(next.QueuedIdCount(), 10u + 190u + 200u);
  while (next.QueuedIdCount() > 10) next.GetNewBucketId(id);
  End();
  // Saving a tail takes more than ten ids. With exactly ten left the spare range written by the
  // first grant stays in the file.
  EXPECT_EQ(SavedRange(), "7000-7009") << DataPub();
}

TEST_F(BucketManager, AnUnreadableFileLoadsNothingAndTheNextSaveIsPrivate) {
  // The brackets are never closed, so the file is not valid YAML.
  mHome.Write("DataPub.yaml", "min_bucket_id: [1000\nmax_bucket_id: {\n");
  KBucketManager& manager = Manager();
  EXPECT_EQ(manager.QueuedIdCount(), 0u);
  EXPECT_TRUE(manager.Process(Answer("SUCCESS", "5000", "5199")));
  End();
  // All 190 queued ids are still unused, and saving them works although the old content could not
  // be read.
  EXPECT_EQ(SavedRange(), "5010-5199") << DataPub();
  struct stat info = {};
  ASSERT_EQ(stat((mHome / "DataPub.yaml").c_str(), &info), 0);
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BucketManager, GrantsOfOtherSizesAndRefusals) {
  KBucketManager& manager = Manager();
  EXPECT_TRUE(manager.Process(Answer("SUCCESS", "5000", "5010")));
  EXPECT_EQ(manager.QueuedIdCount(), 11u) << "exactly ten more: nothing set aside";
  EXPECT_EQ(DataPub().find("min_bucket_id"), std::string::npos);
  // A last id below the first is an empty range: the answer counts as handled and becomes the
  // current range, but adds no ids.
  EXPECT_TRUE(manager.Process(Answer("SUCCESS", "7000", "6999")));
  EXPECT_EQ(manager.QueuedIdCount(), 11u);
  EXPECT_EQ(manager.CurrentRange(), (std::pair<uint64_t, uint64_t>(7000, 6999)));
  // The small grant before set nothing aside, so this one still does: 100000 to 100009 are put
  // away and the next 200 ids, 100010 to 100209, are queued.
  EXPECT_TRUE(manager.Process(Answer("SUCCESS", "100000", "109999")));
  EXPECT_EQ(manager.QueuedIdCount(), 11u + 200u) << "a grant larger than asked for is used up to 200 ids";
  EXPECT_EQ(manager.CurrentRange(), (std::pair<uint64_t, uint64_t>(100010, 100209)));

  testsupport::EventCapture events;
  // The status is compared exactly, so lower-case "success" is a refusal. Its ids are ignored, its
  // code goes into the debug line, and the timer is armed for another try.
  KCommandObject refused = Answer("success", "1", "2");
  refused.mData.emplace("code", "42");
  EXPECT_TRUE(manager.Process(refused));
  EXPECT_EQ(manager.QueuedIdCount(), 211u);
  EXPECT_TRUE(TimerArmed());
  EXPECT_TRUE(Has(testsupport::EventCapture::DebugLines(events.Take()), "BUCKET -  Reserved Bucket Ids failed. Error code:42"));
}

TEST_F(BucketManager, ALowQueueArmsTheReservationWhichNeedsAToken) {
  auto* requests = new Recorder(KBucketManager::kReserveRequest);
  KCommandProcessor::_RegisterCommandModule(requests, false);
  KBucketManager& manager = Manager();
  // A marker value: with an empty queue the call returns false, leaves the id alone and still arms
  // the reservation.
  uint64_t id = 7;
  EXPECT_FALSE(manager.GetNewBucketId(id));
  EXPECT_EQ(id, 7u);
  EXPECT_TRUE(TimerArmed());

  testsupport::EventCapture events;
  // Without a token the firing is reported as not handled and no request leaves the manager.
  EXPECT_FALSE(manager.Process(KCommandObject(KBucketManager::kReserveTimer)));
  EXPECT_TRUE(Has(testsupport::EventCapture::DebugLines(events.Take()), "Request reserve bucket IDs but no dataapi token"));
  EXPECT_TRUE(requests->mSeen.empty());

  manager.SetToken("tok:en");
  // The token is encoded as it stands, colon included, as the credentials of HTTP Basic
  // authentication.
  EXPECT_EQ(manager.GetAuthHeader(), "Authorization: Basic dG9rOmVu");
  EXPECT_TRUE(manager.Process(KCommandObject(KBucketManager::kReserveTimer)));
  ASSERT_EQ(requests->mSeen.size(), 1u);
  EXPECT_EQ(requests->mSeen[0].mData, (KCommandObject::DataMap{{"auth_header", "Authorization: Basic dG9rOmVu"},
                                                               {"reserve_size", "200"}}));

  // Enough ids: the timer is not armed and its firing sends nothing.
  manager.Process(Answer("SUCCESS", "1", "110"));  // 100 ids after the ten spare ones
  DropTimer();
  // The count is compared before the id is taken: a draw from 100 queued ids leaves the timer
  // alone, and one from 99 arms it.
  EXPECT_TRUE(manager.GetNewBucketId(id));
  EXPECT_EQ(id, 11u);
  EXPECT_FALSE(TimerArmed()) << "100 were queued";
  EXPECT_TRUE(manager.GetNewBucketId(id));
  EXPECT_TRUE(TimerArmed()) << "99 were queued";
  manager.Process(Answer("SUCCESS", "200", "399"));
  // With 98 + 200 = 298 ids queued the firing counts as handled but sends nothing. The manager
  // checks the need again when the timer fires, as a grant may have come in since it was armed.
  EXPECT_TRUE(manager.Process(KCommandObject(KBucketManager::kReserveTimer)));
  EXPECT_EQ(requests->mSeen.size(), 1u);
}

TEST_F(BucketManager, TheTokenIsNotedAndErasedFromTheConfiguration) {
  std::string scrambled;
  // The token is stored scrambled in the configuration, and the manager has to decode it. The
  // account number is stored as plain text.
  KConfigManager::_Encode("dataapi_token", "Tok-123", scrambled);
  ASSERT_TRUE(KConfigManager::_Record("dataapi_token", scrambled, "Config"));
  ASSERT_TRUE(KConfigManager::_Record("account_number", "A&1", "Config"));
  ASSERT_NE(mHome.Read("Config.yaml").find("dataapi_token"), std::string::npos);
  KBucketManager& manager = Manager();
  // Creating the manager does not read the token; that happens on the configuration-changed
  // command.
  EXPECT_FALSE(manager.IsTokenAvailable());
  testsupport::EventCapture events;
  EXPECT_TRUE(manager.Process(KCommandObject(KBucketManager::kConfigChanged)));
  EXPECT_TRUE(manager.IsTokenAvailable());
  std::string encoded;
  KUtilities::Base64_Encode("Tok-123", encoded);
  EXPECT_EQ(manager.GetAuthHeader(), "Authorization: Basic " + encoded);
  EXPECT_EQ(manager.GetAccountNumber(), "A&1");
  // The token has to vanish from memory and from the file, so that afterwards only the manager
  // holds it.
  EXPECT_FALSE(KConfigManager::_Have("dataapi_token"));
  EXPECT_EQ(mHome.Read("Config.yaml").find("dataapi_token"), std::string::npos) << mHome.Read("Config.yaml");
  EXPECT_TRUE(Has(testsupport::EventCapture::DebugLines(events.Take()), "Config changed, dataapi token noted and erased"));

  // The manager erased the token itself, so a later change finds none. That must not clear the one
  // it holds.
  EXPECT_TRUE(manager.Process(KCommandObject(KBucketManager::kConfigChanged)));
  EXPECT_TRUE(manager.IsTokenAvailable()) << "kept without a new one";
  EXPECT_TRUE(Has(testsupport::EventCapture::DebugLines(events.Take()), "Config changed, no dataapi token available"));
}

TEST_F(BucketManager, LimitsOutsideTheirRangeKeepTheValuesInForce) {
  KBucketManager& manager = Manager();
  const auto limits = [&] { return manager.LimitsInForce(); };
  using Limits = KBucketManager::Limits;
  // The order is age, retry delay, retry maximum, in milliseconds, while the configuration gives
  // seconds.
  EXPECT_EQ(limits(), (Limits{30000, 10000, 320000}));
  // The cases build on each other, since one manager runs through them all and a refused value
  // leaves the one from the case before. An age of 0 is allowed, a delay of 0 is not. 86400 is
  // still accepted and 86401 is not, and text that is not a plain whole number, such as "1e3", is
  // refused.
  const struct {
    const char* age;
    const char* delay;
    const char* max;
    // Delay and maximum are judged as a pair: with 20 and 10 both are refused, while the age of 60
    // in the same change is taken. A delay of 20 alone is then fine against the 600 in force, but
    // a maximum of 15 falls below it and is refused.
    Limits expected;
  } cases[] = {
      {"0", "1", "600", {0, 1000, 600000}},
      {"-5", "0", "abc", {0, 1000, 600000}},
      {"86400", "86401", "1e3", {86400000, 1000, 600000}},
      {"60", "20", "10", {60000, 1000, 600000}},  // the maximum below the delay
      {nullptr, "20", nullptr, {60000, 20000, 600000}},
      {nullptr, nullptr, "15", {60000, 20000, 600000}},
  };
  for (const auto& c : cases) {
    // A null value removes the key, which also leaves the limit in force unchanged.
    for (auto key : {std::make_pair("bucket_age_limit", c.age), std::make_pair("bucket_retry_delay", c.delay),
                     std::make_pair("bucket_retry_max", c.max)}) {
      if (key.second)
        KConfigManager::_Set(key.first, key.second);
      else
        KConfigManager::_Remove(key.first);
    }
    // New values take effect with this command, not when they are set.
    manager.Process(KCommandObject(KBucketManager::kConfigChanged));
    EXPECT_EQ(limits(), c.expected) << (c.age ? c.age : "-") << " " << (c.delay ? c.delay : "-") << " "
                                    << (c.max ? c.max : "-");
  }
}

TEST_F(BucketManager, SessionsByBucketType) {
  KBucketManager& manager = Manager();
  manager.Process(Answer("SUCCESS", "1", "300"));
  std::shared_ptr<KBucketSession> first, second;
  ASSERT_TRUE(manager.GetBucketSession("job_log_v1", first));
  ASSERT_TRUE(manager.GetBucketSession("job_log_v1", second));
  // Ids 1 to 10 of the grant were set aside, so sessions start at 11, and each one takes an id of
  // its own.
  EXPECT_EQ(first->GetBucketId(), "11");
  EXPECT_EQ(second->GetBucketId(), "12");
  EXPECT_EQ(first->GetSizeLimit(), 200u);
  // Filled beforehand to show that an unknown type leaves the caller's pointer as it was.
  std::shared_ptr<KBucketSession> none = first;
  EXPECT_FALSE(manager.GetBucketSession("no_such_v1", none));
  EXPECT_EQ(none, first);
  for (const char* type : {"next_job_v1", "client_env_v1", "hyperv_detail_v1", "vmware_detail_v1", "task_log_v1",
                           "client_log_v1", "job_summary_v1", "job_stats_v1", "task_stats_v1"}) {
    std::shared_ptr<KBucketSession> session;
    EXPECT_TRUE(manager.GetBucketSession(type, session)) << type;
  }
  // Sizes by kind: a merge bucket counts one row, a log bucket its lines.
  std::shared_ptr<KBucketSession> stats;
  manager.GetBucketSession("job_stats_v1", stats);
  stats->UpdateData({{"k", {"v"}}});
  first->UpdateData({{"logs", {"a", "b"}}});
  EXPECT_EQ(stats->GetBucketSize(), 1u);
  EXPECT_EQ(first->GetBucketSize(), 2u);
}

}  // namespace
