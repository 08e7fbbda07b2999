// The session's set-up products: the zero-buffer hash context, prepared on
// first use by whichever worker meets a buffer of zeros first, gives the
// SHA-1 of a whole buffer of zeros; other buffers are hashed as themselves.
#include <openssl/evp.h>

#include <thread>

#include "platform/text/KTextUtilities.h"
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

}  // namespace
