// The engine set-up helpers: the words reach the configuration after the
// program name; a session is built with the stack builder's endpoints for
// both sides (a read-only layer over the master, local back ends for local
// paths); a refused word or a side without an endpoint is said, and then
// there is no session or it is not ready; configuring again replaces the
// configuration and session but keeps the statistics; a configuration
// handed in is the one configured.
#include <gtest/gtest.h>

#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/report/KSyncStats.h"

namespace {

TEST(ConfigureEngine, WordsFollowTheProgramName) {
  KSyncConfig config;
  EXPECT_EQ(testsupport::ConfigureEngine(config, {"-m", "/a", "-s", "/b", "--threads", "3"}).GetResultValue(),
            KConfigResult::kRun);
  EXPECT_EQ(config.GetThreadCount(), 3);
  EXPECT_EQ(config.GetRawSlaveURL(), "/b");
  KSyncConfig refused;
  const KConfigResult result = testsupport::ConfigureEngine(refused, {"--no_such_option"});
  EXPECT_EQ(result.GetResultValue(), KConfigResult::kError);
}

TEST(EngineSession, BothSidesGetTheBuildersStacks) {
  testsupport::ScratchDir dir;
  testsupport::EngineSession engine({"--master", dir.Path(), "--slave", dir.Path(), "--threads", "2"});
  ASSERT_TRUE(engine.Ready()) << engine.Problem();
  EXPECT_EQ(engine.Problem(), "");
  EXPECT_EQ(engine.Config().GetThreadCount(), 2);
  EXPECT_EQ(engine->mConfig, &engine.Config());
  EXPECT_TRUE(std::dynamic_pointer_cast<KReadOnlyOps>(engine->mMasterFO));
  EXPECT_TRUE(std::dynamic_pointer_cast<KLocalFileOps>(engine->mSlaveFO));
}

TEST(EngineSession, RefusalsAndMissingSidesAreSaid) {
  testsupport::EngineSession refused({"--threads", "many"});
  EXPECT_FALSE(refused.Ready());
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Problem().compare(0, 15, "configuration: "), 0) << refused.Problem();
  EXPECT_THROW(*refused, std::logic_error);

  testsupport::ScratchDir dir;
  testsupport::EngineSession noSlave({"--master", dir.Path(), "--slave", "vmdk://host/disk"});
  EXPECT_TRUE(noSlave);
  EXPECT_FALSE(noSlave.Ready());
  EXPECT_EQ(noSlave.Problem(), "no slave endpoint (give --slave)");
}

TEST(EngineSession, ConfiguringAgainKeepsTheStatistics) {
  testsupport::ScratchDir dir;
  testsupport::EngineSession engine;
  EXPECT_FALSE(engine);
  KSyncStats* stats = &engine.Stats();
  ASSERT_TRUE(engine.Configure({"--master", dir.Path(), "--slave", dir.Path(), "--threads", "4"}));
  EXPECT_EQ(engine.Config().GetThreadCount(), 4);
  ASSERT_TRUE(engine.Configure({"--master", dir.Path(), "--slave", dir.Path(), "--diff_only"}));
  EXPECT_EQ(engine.Config().GetThreadCount(), 10) << "a configuration of its own, from the defaults";
  EXPECT_EQ(&engine.Stats(), stats);
  EXPECT_EQ(engine->mSyncStats, stats);
  EXPECT_TRUE(std::dynamic_pointer_cast<KReadOnlyOps>(engine->mSlaveFO)) << "a diff-only slave is read only";
  engine.Reset();
  EXPECT_FALSE(engine);
}

TEST(EngineSession, AConfigurationHandedInIsTheOneConfigured) {
  testsupport::ScratchDir dir;
  KSyncConfig config;
  KSyncStats stats(false);
  testsupport::EngineSession engine(config, stats);
  ASSERT_TRUE(engine.Configure({"--master", dir.Path(), "--slave", dir.Path(), "--threads", "5"}));
  EXPECT_EQ(config.GetThreadCount(), 5);
  EXPECT_EQ(&engine.Config(), &config);
  EXPECT_EQ(engine->mSyncStats, &stats);
}

}  // namespace
