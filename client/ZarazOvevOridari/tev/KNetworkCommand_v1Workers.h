// What the web-service client's workers share with their module: how many
// run, whether the module is being taken down, and the connections whose
// transfers run now (for Destroy to interrupt). Internal to the sources of
// KNetworkCommand_v1.
//
// Threading: every field under `mutex`; `changed` is signalled whenever a
// worker ends or a transfer is released.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"

struct KNetworkCommand_v1::Workers {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool stopping = false;
  std::set<Zuravazid::RemoteConnection*> transfers;
};

// A borrowed connection for one call: returned when the lease ends, and
// listed among the running transfers while Track holds it.
class KNetworkCommand_v1::ConnectionLease {
 public:
  ConnectionLease(Zuravazid::RemoteConnection* connection, std::shared_ptr<Workers> workers)
      : mConnection(connection), mWorkers(std::move(workers)) {}
  ~ConnectionLease();
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  // Lists the connection for Destroy's interrupts; false (not listed) when
  // the module is being taken down and nothing may be sent any more.
  bool Track();

 private:
  Zuravazid::RemoteConnection* mConnection;
  std::shared_ptr<Workers> mWorkers;
};
