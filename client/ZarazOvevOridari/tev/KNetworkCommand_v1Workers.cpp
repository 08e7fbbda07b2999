#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"

KNetworkCommand_v1::ConnectionLease::~ConnectionLease() {
  {
    std::lock_guard<std::mutex> lock(mWorkers->mutex);
    mWorkers->transfers.erase(mConnection);
  }
  Zuravazid::_ReturnConnection(mConnection);
}

bool KNetworkCommand_v1::ConnectionLease::Track() {
  std::lock_guard<std::mutex> lock(mWorkers->mutex);
  if (mWorkers->stopping) return false;
  mWorkers->transfers.insert(mConnection);
  return true;
}
