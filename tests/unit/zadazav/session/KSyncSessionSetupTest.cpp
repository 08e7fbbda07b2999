// The session's set-up products: the zero-buffer hash context, prepared on
// first use by whichever worker meets a buffer of zeros first, gives the
// SHA-1 of a whole buffer of zeros; other buffers are hashed as themselves.
// And the paths set-up compares before it refuses a master and a slave that
// lie one in the other: symbolic links resolved, parts not made yet kept.
// And the progress reporter, which reads the session's statistics from a
// thread of its own from before set-up begins.
#include <openssl/evp.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/text/KTextUtilities.h"
#include "support/ScratchDir.h"
#include "unit/zadazav/session/PrimitiveFixture.h"

namespace {

using namespace primitivetest;

std::string Sha1Hex(const std::vector<unsigned char>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
  std::string out;
  KUtilities::BufferToHexString(digest, size, out);
  return out;
}

class SetupTest : public PrimitiveTest {};

TEST_F(SetupTest, ZeroBufferHashIsTheHashOfZeros) {
  // More than one 64 KiB block of zeros goes into the context.
  const size_t kBuffer = 70000;
  Configure({"--detect_zeros", "--buffer_size", std::to_string(kBuffer)});
  const std::vector<unsigned char> zeros(kBuffer, 0);
  std::vector<std::string> got(4);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < got.size(); ++i)
    workers.emplace_back([&, i] { got[i] = mSession->ChunkSha1(zeros.data(), static_cast<int64_t>(zeros.size())); });
  for (std::thread& worker : workers) worker.join();
  for (const std::string& hash : got) EXPECT_EQ(hash, Sha1Hex(zeros));
  EXPECT_EQ(mSession->mWork.mStats.mZeroPatchBuffers, static_cast<int64_t>(got.size()));  // the prepared context was used

  std::vector<unsigned char> data(kBuffer, 0);
  data.back() = 1;
  EXPECT_EQ(mSession->ChunkSha1(data.data(), static_cast<int64_t>(data.size())), Sha1Hex(data));
  const std::vector<unsigned char> shorter(1000, 0);
  EXPECT_EQ(mSession->ChunkSha1(shorter.data(), static_cast<int64_t>(shorter.size())), Sha1Hex(shorter));
  EXPECT_EQ(mSession->mWork.mStats.mZeroPatchBuffers, static_cast<int64_t>(got.size()));
}

TEST_F(SetupTest, StatisticsMayBeReadWhileTheSessionIsSetUp) {
  // The throttle and the endpoint caches that the statistics read are made
  // by set-up; a reader meanwhile sees each either not made yet or whole
  // (a race here shows under ThreadSanitizer).
  Configure({"--cache_path", mDir.Path() + "/c", "--master_cache_fops", "--slave_cache_fops"});
  std::atomic<bool> done(false);
  std::atomic<long> reads(0);
  std::thread reporter([&] {
    KSyncSession::KSyncSessionStats stats;
    while (!done.load()) {
      mSession->GetStats(&stats);
      ++reads;
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  const std::shared_ptr<KEvent> failure = mSession->Initialize();
  done = true;
  reporter.join();
  EXPECT_FALSE(failure);
}

TEST(SetupPairPaths, NestingOfResolvedPaths) {
  // inner | outer | 0 apart, 1 the same, 2 inner inside outer
  const struct {
    const char* inner;
    const char* outer;
    int nesting;
  } cases[] = {
      {"/a/b", "/a/b", 1},   {"/a/b/c", "/a/b", 2}, {"/a/bc", "/a/b", 0}, {"/a", "/a/b", 0},
      {"/a/b", "/", 2},      {"/", "/", 1},         {"/ab/c", "/a", 0},   {"/a/b/c/d", "/a", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Info::_PathNesting(c.inner, c.outer), c.nesting) << c.inner << " " << c.outer;
}

TEST(SetupPairPaths, ResolvedPathFollowsLinksAndKeepsWhatDoesNotExistYet) {
  testsupport::ScratchDir scratch("resolvedpath");
  char real[PATH_MAX];
  ASSERT_NE(realpath(scratch.Path().c_str(), real), nullptr);
  const std::string root = real;
  scratch.MakeDir("m");
  scratch.MakeDir("m/d");
  ASSERT_EQ(symlink((root + "/m").c_str(), scratch.File("link").c_str()), 0);
  ASSERT_EQ(symlink("m/d", scratch.File("rel").c_str()), 0);
  const struct {
    std::string given;
    std::string resolved;
  } cases[] = {
      {root + "/m", root + "/m"},
      {root + "/m/", root + "/m"},
      {root + "/link", root + "/m"},
      {root + "/link/d/", root + "/m/d"},
      {root + "/rel", root + "/m/d"},
      {root + "/m/d/..", root + "/m"},
      {root + "/link/new/deeper", root + "/m/new/deeper"},  // below a link, not made yet
      {root + "/new/../m", root + "/m"},
      {root + "/new/x/..", root + "/new"},
  };
  for (const auto& c : cases) EXPECT_EQ(Info::_ResolvedLocalPath(c.given), c.resolved) << c.given;
  // A relative path is taken from the working directory.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(Info::_ResolvedLocalPath("link/x"), root + "/m/x");
  ASSERT_EQ(chdir(here), 0);
}

}  // namespace
