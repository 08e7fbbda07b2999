#include "ZarazOvevOridari/bucket/KBucketTransport.h"

#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

template <class Call>
KBucketTransport::Result KTevBucketTransport::Run(Call call) {
  const Result stopped("5000", Zuravazid::kEarlyTermination);
  KNetworkCommand_v1 client;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return stopped;
    mInFlight = &client;
  }
  const Result result = call(client);
  std::lock_guard<std::mutex> lock(mMutex);
  mInFlight = nullptr;
  return result;
}

KBucketTransport::Result KTevBucketTransport::Open(const std::string& type, std::string& bucketId,
                                                   std::string& data, uint64_t createTs, const std::string& header,
                                                   const std::string& accountNumber) {
  return Run([&](KNetworkCommand_v1& client) {
    if (data.empty() && createTs == 0) return client.SyncNetCallCreateBucket(type, bucketId, header, accountNumber);
    return client.SyncNetCallCreateBucket(type, bucketId, data, createTs, header, accountNumber);
  });
}

KBucketTransport::Result KTevBucketTransport::Update(const std::string& bucketId, const std::string& mode,
                                                     const std::string& data, const std::string& header) {
  return Run([&](KNetworkCommand_v1& client) { return client.SyncNetCallUpdateBucket(bucketId, mode, data, header); });
}

KBucketTransport::Result KTevBucketTransport::Close(const std::string& bucketId, const std::string& header) {
  return Run([&](KNetworkCommand_v1& client) { return client.SyncNetCallCloseBucket(bucketId, header); });
}

void KTevBucketTransport::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStopped = true;
  if (mInFlight) mInFlight->AbortCalls();
}
