// The transfer loop: one prepared request driven through a multi handle of
// its own on the calling thread, until it ends, its deadline passes or it is
// interrupted.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/network/CurlOperations.h"
#include "platform/TovriException.h"

namespace {

short gComponent = KEventPublisher::_FindOrCreateComponent("Zuravazid");

using Clock = std::chrono::steady_clock;

// The longest wait of one pass, which also bounds how late a deadline is
// noticed should libcurl's own wake-ups come late.
constexpr int kPassMs = 500;

CURLM* AsMulti(void* multi) { return static_cast<CURLM*>(multi); }

}  // namespace

CurlMultiOperation::CurlMultiOperation(std::shared_ptr<CurlEasyOperation> operation, int timeout) {
  MakeReady(std::move(operation), timeout);
}

void CurlMultiOperation::MakeReady(std::shared_ptr<CurlEasyOperation> operation, int timeout) {
  Clean();
  mOperation = std::move(operation);
  mTimeout = timeout;
}

void CurlMultiOperation::Clean() {
  mOperation.reset();
  mInterrupted = false;
  mTimedOut = false;
  mCurlResult = kNoCurlResult;
  mHttpResult = -1;
  mConnectResult = -1;
}

void CurlMultiOperation::Interrupt() {
  mInterrupted = true;
  std::lock_guard<std::mutex> lock(mMultiMutex);
  if (mMulti) curl_multi_wakeup(AsMulti(mMulti));
}

void CurlMultiOperation::operator()() {
  if (!mOperation) return;
  CURLM* multi = curl_multi_init();
  if (!multi) return;
  CURL* easy = static_cast<CURL*>(mOperation->CurlHandle().get());
  curl_multi_add_handle(multi, easy);
  {
    std::lock_guard<std::mutex> lock(mMultiMutex);
    mMulti = multi;
  }
  try {
    Drive(multi);
  } catch (...) {
    // The transfer ends, and whatever it got so far is not taken for a
    // success.
    KDEBUG_LOG(KDEBUG_V_Level, gComponent, "HTTP transfer ended by a failure: " + Tovri::CurrentExceptionText());
    mCurlResult = kNoCurlResult;
    mHttpResult = -1;
    mConnectResult = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mMultiMutex);
    mMulti = nullptr;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
}

void CurlMultiOperation::Drive(void* handle) {
  CURLM* multi = AsMulti(handle);
  const bool hasDeadline = mTimeout > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(hasDeadline ? mTimeout : 0);
  int running = 1;
  while (!mInterrupted && !mTimedOut) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    int waitMs = kPassMs;
    if (hasDeadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left + 1, 0, kPassMs));
    }
    if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) break;
    mTimedOut = hasDeadline && Clock::now() > deadline;
  }
  if (running > 0) curl_multi_perform(multi, &running);

  mCurlResult = mOperation->CurlResult();
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      mCurlResult = message->data.result;
      break;
    }
  }
  mHttpResult = mOperation->HttpResult();
  mConnectResult = mOperation->ConnectResult();
}
