// The child-output handler registry: prototypes, activations and their
// reader threads, quiescing.
#include "KCommandFramework/kpawn/KpawnIo.h"

#include <boost/thread/thread.hpp>
#include <utility>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace {

// The source name the registry's debug lines carry.
constexpr const char* kSourceName = "KpawnIo";
// debug line texts, followed by "in/out/err"
constexpr const char* kActivateText = "Activate handlers for i/o/e ";
constexpr const char* kQuiescingText = "Quiescing handlers for i/o/e ";
constexpr const char* kQuiescedText = "Quiesced handlers for i/o/e ";

const short gComponent = KEventPublisher::_FindOrCreateComponent("KpawnIo");

std::mutex gInstanceMutex;
std::shared_ptr<KpawnIo> gInstance;

void LogDescriptors(const char* text, int in, int out, int err, int line) {
  if (!KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gComponent)) return;
  KFireDebugLine(KDEBUG_VVV_Level, gComponent,
                 text + std::to_string(in) + "/" + std::to_string(out) + "/" + std::to_string(err), kSourceName,
                 line);
}

}  // namespace

KpawnIo::HandlerBucket::HandlerBucket() = default;
KpawnIo::HandlerBucket::HandlerBucket(HandlerBucket&&) noexcept = default;
KpawnIo::HandlerBucket::~HandlerBucket() = default;

void KpawnIo::RunHandler::operator()() const {
  KSessionManager::_ActivateSession(mSessionId);
  try {
    mHandler->HandlePipes();
  } catch (const boost::thread_interrupted&) {
    // interrupted before the pump ran
  }
  mHandler->Quiesce();
}

// ---- the singleton -------------------------------------------------------------

std::shared_ptr<KpawnIo> KpawnIo::Instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

void KpawnIo::_ActivateSingleton() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance.reset(new KpawnIo);
}

void KpawnIo::_DeactivateSingleton() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  gInstance.reset();
}

void KpawnIo::_RegisterHandler(const std::string& name, std::unique_ptr<KpawnHandlerBase> prototype) {
  if (std::shared_ptr<KpawnIo> registry = Instance()) registry->RegisterHandler(name, std::move(prototype));
}

void KpawnIo::_UnregisterHandler(const std::string& name) {
  if (std::shared_ptr<KpawnIo> registry = Instance()) registry->UnregisterHandler(name);
}

void KpawnIo::_ActivateHandler(const std::string& name, const std::string& key, uint64_t sessionId,
                               const std::string& jobHashId, const std::string& taskHashId, const std::string& label,
                               int& in, int& out, int& err, int* inWrite) {
  if (std::shared_ptr<KpawnIo> registry = Instance())
    registry->ActivateHandler(name, key, sessionId, jobHashId, taskHashId, label, in, out, err, inWrite);
}

void KpawnIo::_ChildStarted(const std::string& key) {
  if (std::shared_ptr<KpawnIo> registry = Instance()) registry->ChildStarted(key);
}

void KpawnIo::_QuiesceHandler(const std::string& key) {
  if (std::shared_ptr<KpawnIo> registry = Instance()) registry->QuiesceHandler(key);
}

bool KpawnIo::_StronglyQuiescent() {
  std::shared_ptr<KpawnIo> registry = Instance();
  return registry && registry->StronglyQuiescent();
}

void KpawnIo::_Thunderstrike() {
  if (std::shared_ptr<KpawnIo> registry = Instance()) registry->Thunderstrike();
}

// ---- the registry --------------------------------------------------------------

KpawnIo::KpawnIo() = default;

KpawnIo::~KpawnIo() {
  std::lock_guard<std::mutex> lock(mLock);
  QuiesceAllHandlers();
  mPrototypes.clear();
}

void KpawnIo::RegisterHandler(const std::string& name, std::unique_ptr<KpawnHandlerBase> prototype) {
  std::lock_guard<std::mutex> lock(mLock);
  mPrototypes[name] = std::move(prototype);
}

void KpawnIo::UnregisterHandler(const std::string& name) {
  std::lock_guard<std::mutex> lock(mLock);
  mPrototypes.erase(name);
}

void KpawnIo::ActivateHandler(const std::string& name, const std::string& key, uint64_t sessionId,
                              const std::string& jobHashId, const std::string& taskHashId, const std::string& label,
                              int& in, int& out, int& err, int* inWrite) {
  in = out = err = KpawnHandlerBase::InvalidPipe;
  if (inWrite) *inWrite = KpawnHandlerBase::InvalidPipe;
  std::lock_guard<std::mutex> lock(mLock);
  auto prototype = mPrototypes.find(name);
  if (prototype == mPrototypes.end() || !prototype->second) return;
  if (mActive.count(key)) return;  // the running activation stays as it is

  std::shared_ptr<KpawnHandlerBase> handler(prototype->second->clone());
  handler->Prepare();
  handler->HashIds(jobHashId, taskHashId);
  handler->Label(label);
  handler->DivulgePipes(in, out, err, inWrite);
  LogDescriptors(kActivateText, in, out, err, __LINE__);

  HandlerBucket& bucket = mActive[key];
  bucket.mHandler = handler;
  bucket.mChildIn = in;
  bucket.mChildOut = out;
  bucket.mChildErr = err;
  bucket.mThread.reset(new boost::thread(RunHandler{handler, sessionId}));
}

void KpawnIo::ChildStarted(const std::string& key) {
  std::lock_guard<std::mutex> lock(mLock);
  auto active = mActive.find(key);
  if (active != mActive.end()) active->second.mHandler->ReleaseChildEnds();
}

void KpawnIo::QuiesceHandler(const std::string& key) {
  std::lock_guard<std::mutex> lock(mLock);
  auto active = mActive.find(key);
  if (active == mActive.end()) return;
  QuiesceHandler(active->second);
  mActive.erase(active);
}

void KpawnIo::QuiesceHandler(HandlerBucket& bucket) {
  LogDescriptors(kQuiescingText, bucket.mChildIn, bucket.mChildOut, bucket.mChildErr, __LINE__);
  if (bucket.mThread) {
    bucket.mThread->interrupt();
    bucket.mThread->join();
    bucket.mThread.reset();
  }
  bucket.mHandler->Quiesce();
  LogDescriptors(kQuiescedText, bucket.mChildIn, bucket.mChildOut, bucket.mChildErr, __LINE__);
}

void KpawnIo::QuiesceAllHandlers() {
  for (auto& active : mActive) QuiesceHandler(active.second);
  mActive.clear();
}

void KpawnIo::Thunderstrike() {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& active : mActive) {
    if (!active.second.mThread) continue;
    active.second.mThread->detach();
    active.second.mThread.reset();
  }
}
