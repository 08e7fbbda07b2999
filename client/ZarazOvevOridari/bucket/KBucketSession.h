// KBucketSession: a producer's handle on one bucket, made by the bucket
// manager (KBucketManager::GetBucketSession) for a bucket type and bound to
// the worker that serves the type; making it allocates the bucket there.
// Producers (job statistics, the log listener, system information, the
// hypervisor modules) hand it data, ask for the bucket's id and backlog, and
// release it so that the worker closes the bucket once its data is sent.
//
// Contract: every operation forwards to the worker (KBucketWorker.h), which
// takes its own lock; the session adds no state. Destroying a session does
// not release the bucket. The worker belongs to the manager: no session may
// be used once the manager is gone. The creation time stamp is the time in
// milliseconds at which the bucket's subject began (0: none); the first one
// given while data waits goes with the opening.
//
// Threading: any thread; a check followed by an update (size, then data) is
// two operations. Secrets: none.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZarazOvevOridari/bucket/KBucketData.h"

class KBucketWorker;

class KBucketSession {
 public:
  KBucketSession(const std::string& type, KBucketWorker& worker);
  KBucketSession(const KBucketSession&) = delete;
  KBucketSession& operator=(const KBucketSession&) = delete;

  // False when the bucket takes no data (closed, refused by the server).
  bool UpdateData(const KBucketData& data, uint64_t createTs = 0);
  bool UpdateData(const std::string& key, const std::vector<std::string>& values, uint64_t createTs = 0);
  // Always true.
  bool Release();
  // The bucket's id on the data server (decimal); empty while none is known
  // and after the close.
  std::string GetBucketId();
  // Rows waiting to be sent (log lines for a log bucket).
  uint64_t GetBucketSize();
  uint64_t GetSizeLimit();
  const std::string& GetType() const { return mType; }

  // Tests and test-tool see every opening ("open", no data), data handed
  // over ("update") and release ("release") of any session, on the caller's
  // thread, before the worker gets it. Set while no session is in use;
  // nullptr (the default) for none.
  using Observer = std::function<void(const char* op, const KBucketSession& session, const KBucketData* data,
                                      uint64_t createTs)>;
  static void _SetObserverForTesting(Observer observer);

 private:
  uint64_t mLocalId;
  std::string mType;
  KBucketWorker& mWorker;
};
