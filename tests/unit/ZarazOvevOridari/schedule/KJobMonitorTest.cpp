// The job monitor: payloads addressed by job hash id, delivered from other
// threads and applied by the runner in delivery order at its next pass; the
// stop, curtail and completion flags; a stop ends the runner's pause at once,
// a curtail does not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZarazOvevOridari/schedule/KJobMonitor.h"

namespace {

using namespace std::chrono_literals;

// A runner end that writes down what each payload did.
class RecordingTarget : public JobPayloadTarget {
 public:
  void HandleJobLogin(const std::string& taskId, bool cancelled, const std::string& user,
                      const std::string& password) override {
    log.push_back("login " + taskId + " " + (cancelled ? "cancel " : "") + user + "/" + password);
  }
  void HandleParameterOverride(const std::string& taskHashId, const std::string& key,
                               const KParameterOverride& change) override {
    log.push_back("override " + taskHashId + " " + key + " " + change.mName + "=" + change.mValue);
  }
  void HandleTevSnapshotResult(const std::string& taskHashId, KErrorState state, const std::string& code,
                               const std::string& message) override {
    log.push_back("snapshot " + taskHashId + " " + std::to_string(state) + " " + code + " " + message);
  }
  // What the runner does at each pass.
  void Drain(JobMonitor& monitor) {
    while (auto payload = monitor.RetrievePayload()) (*payload)(*this);
  }
  std::vector<std::string> log;
};

TEST(JobMonitor, PayloadsFromAnotherThreadAreAppliedInDeliveryOrder) {
  JobMonitor monitor("job", "jobhash", false);
  RecordingTarget runner;
  std::thread deliverer([&] {
    EXPECT_TRUE(monitor.DeliverPayload("jobhash", std::make_shared<JobMonitor::LoginCredentialsPayload>(
                                                      "t1", false, "user", "pw")));
    EXPECT_TRUE(monitor.DeliverPayload(
        "jobhash", std::make_shared<JobMonitor::ParameterOverridePayload>(
                       "t2", "taskmod_id", KParameterOverride("snap", "/s", kFlagReplace, kValueAsIs, true))));
    EXPECT_FALSE(monitor.DeliverPayload(
        "job", std::make_shared<JobMonitor::LoginCredentialsPayload>("t9", true, "", "")));  // the id is no hash id
    EXPECT_TRUE(monitor.DeliverPayload("jobhash", std::make_shared<JobMonitor::TevSnapshotResultPayload>(
                                                      "t3", KErrorState(2), "2003", "busy")));
  });
  deliverer.join();
  EXPECT_TRUE(runner.log.empty());  // nothing happens before the runner's pass
  runner.Drain(monitor);
  EXPECT_EQ(runner.log, (std::vector<std::string>{"login t1 user/pw", "override t2 taskmod_id snap=/s",
                                                   "snapshot t3 2 2003 busy"}));
  EXPECT_EQ(monitor.RetrievePayload(), nullptr);
}

TEST(JobMonitor, OnePayloadReachesOnlyTheMatchingMonitors) {
  JobMonitor first("a", "ha", true);
  JobMonitor second("b", "hb", false);
  auto payload = std::make_shared<JobMonitor::LoginCredentialsPayload>("t", true, "", "");
  EXPECT_FALSE(first.DeliverPayload("hb", payload));
  EXPECT_TRUE(second.DeliverPayload("hb", payload));
  EXPECT_EQ(first.RetrievePayload(), nullptr);
  EXPECT_EQ(second.RetrievePayload(), payload);

  EXPECT_TRUE(first.Stackable());
  EXPECT_FALSE(second.Stackable());
  EXPECT_TRUE(first.MatchesJobId("a"));
  EXPECT_FALSE(first.MatchesJobId("ha"));
}

TEST(JobMonitor, StopEndsThePauseCurtailDoesNot) {
  JobMonitor monitor("job", "jobhash", false);
  EXPECT_FALSE(monitor.Completed());
  EXPECT_FALSE(monitor.Curtailed());
  EXPECT_FALSE(monitor.Stopped());

  // Curtailing during a pause leaves the pause running to its end.
  const auto curtailStart = std::chrono::steady_clock::now();
  std::thread curtailer([&] {
    std::this_thread::sleep_for(20ms);
    monitor.Curtail();
  });
  EXPECT_FALSE(monitor.WaitForStop(200ms));
  curtailer.join();
  EXPECT_GE(std::chrono::steady_clock::now() - curtailStart, 200ms);
  EXPECT_TRUE(monitor.Curtailed());

  // Stopping ends it at once; both flags stay set.
  const auto stopStart = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    monitor.Stop();
  });
  EXPECT_TRUE(monitor.WaitForStop(10s));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 5s);
  EXPECT_TRUE(monitor.Stopped());
  EXPECT_TRUE(monitor.Curtailed());
  EXPECT_TRUE(monitor.WaitForStop(10s));  // a stop before the wait counts too

  monitor.Complete();
  EXPECT_TRUE(monitor.Completed());
}

}  // namespace
