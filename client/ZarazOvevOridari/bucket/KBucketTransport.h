// How a bucket worker reaches the data server: the three bucket requests
// (open, fill, close), each answered by the (text, number) outcome of the
// web-service client's bucket calls (KNetworkCommand_v1.h), which the worker
// classifies. KTevBucketTransport makes them through KNetworkCommand_v1, one
// client object per request, on the caller's thread; the worker's tests put
// a scripted transport in its place.
//
// Stop ends the request in flight at once and refuses every later one
// (outcome ("5000", 2002), as an interrupted call reports): the bucket
// manager uses it when the shut-down time is up. A request between its
// preparation and its start may miss one Stop, so a caller waiting for the
// worker repeats it.
//
// Threading: requests come from the worker's thread only; Stop from any
// thread. Secrets: `header` is the data token's authorization line; neither
// it nor the data is logged here.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

class KNetworkCommand_v1;

class KBucketTransport {
 public:
  using Result = std::pair<std::string, int>;

  virtual ~KBucketTransport() = default;
  // Opens a bucket; `data` (JSON) is the body, empty for an opening without
  // data. The server may name another `bucketId`.
  virtual Result Open(const std::string& type, std::string& bucketId, std::string& data, uint64_t createTs,
                      const std::string& header, const std::string& accountNumber) = 0;
  virtual Result Update(const std::string& bucketId, const std::string& mode, const std::string& data,
                        const std::string& header) = 0;
  virtual Result Close(const std::string& bucketId, const std::string& header) = 0;
  virtual void Stop() = 0;
};

class KTevBucketTransport : public KBucketTransport {
 public:
  Result Open(const std::string& type, std::string& bucketId, std::string& data, uint64_t createTs,
              const std::string& header, const std::string& accountNumber) override;
  Result Update(const std::string& bucketId, const std::string& mode, const std::string& data,
                const std::string& header) override;
  Result Close(const std::string& bucketId, const std::string& header) override;
  void Stop() override;

 private:
  // Runs `call` on a client object of its own, reachable by Stop meanwhile.
  template <class Call>
  Result Run(Call call);

  std::mutex mMutex;                       // guards the two below
  KNetworkCommand_v1* mInFlight = nullptr;  // the client of the request in flight
  bool mStopped = false;
};
