#include "KCommandFramework/session/KSessionManager.h"

#include <vector>

#include "platform/kassert.h"
#include "platform/text/KTextUtilities.h"


namespace {

// The calling thread's active session id; unset until first asked for.
thread_local std::unique_ptr<KSessionManager::SessionId> tThreadSessionId;

uint64_t NowMS() { return static_cast<uint64_t>(KUtilities::GetCurrentTimeInMS()); }

// The installed reporter's two halves (none until the event publisher exists).
std::atomic<decltype(KSessionManager::Reporter::mNotice)> gNotice{nullptr};
std::atomic<decltype(KSessionManager::Reporter::mAncestor)> gAncestor{nullptr};

void FireSessionNotice(int line, const std::string& first, const std::string& second,
                       const std::string& third) {
  if (const auto notice = gNotice.load()) notice(line, first, second, third);
}

void FireAncestorDebug(KSessionManager::SessionId id, KSessionManager::SessionId parent) {
  if (const auto ancestor = gAncestor.load()) ancestor(id, parent);
}

}  // namespace

void KSessionManager::_SetReporter(const Reporter& reporter) {
  gNotice.store(reporter.mNotice);
  gAncestor.store(reporter.mAncestor);
}

KSessionManager& KSessionManager::_Instance() {
  static KSessionManager* instance = new KSessionManager();
  return *instance;
}

KSessionManager::SessionId KSessionManager::_GetActiveSessionId() {
  if (!tThreadSessionId) tThreadSessionId.reset(new SessionId(_Instance().mRootId));
  if (*tThreadSessionId == ROOT_SESSIONID) {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    *tThreadSessionId = _Instance().mRootId;
  }
  return *tThreadSessionId;
}

KSessionManager::SessionId KSessionManager::_ActivateSession(SessionId id) {
  std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
  SessionId active = _GetActiveSessionId();
  if (_Instance().mOpen.count(id)) {
    *tThreadSessionId = id;
    active = id;
  }
  return active;
}

KSessionManager::SessionId KSessionManager::_PushContext(const Context& context) {
  const SessionId parent = _GetActiveSessionId();
  SessionId id = NowMS();
  auto session = std::make_shared<KSession>();
  session->mContext = context;
  session->mParentId = parent;
  session->mLastUse = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    while (_Instance().mOpen.count(id) || _Instance().mClosed.count(id)) ++id;
    session->mId = id;
    _Instance().mOpen[id] = session;
    *tThreadSessionId = id;
  }
  FireSessionNotice(163, std::to_string(parent), "push", SerializeMap(context));
  return id;
}

KSessionManager::SessionId KSessionManager::_PopContext() {
  const SessionId active = _GetActiveSessionId();
  if (active == ROOT_SESSIONID) return active;
  SessionId result = ROOT_SESSIONID;
  {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    if (active == _Instance().mRootId) return active;
    auto it = _Instance().mOpen.find(active);
    if (it != _Instance().mOpen.end()) {
      SessionPtr session = it->second;
      result = session->mParentId;
      _Instance().mOpen.erase(it);
      session->mLastUse = NowMS();
      _Instance().mClosed[active] = session;
      *tThreadSessionId = result;
      if (_Instance().mClosed.size() > kMaxClosedSessions) {
        // The least recently used goes; of equals, the smallest id (the first met).
        auto oldest = _Instance().mClosed.begin();
        for (auto c = _Instance().mClosed.begin(); c != _Instance().mClosed.end(); ++c)
          if (c->second->mLastUse < oldest->second->mLastUse) oldest = c;
        _Instance().mClosed.erase(oldest);
      }
    }
  }
  FireSessionNotice(220, std::to_string(active), "pop", std::string());
  return result;
}

KSessionManager::SessionId KSessionManager::_SetRootContext(const Context& context,
                                                            SessionId rootId) {
  auto session = std::make_shared<KSession>();
  session->mId = ROOT_SESSIONID;
  session->mContext = context;
  session->mParentId = INVALID_SESSIONID;
  {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    _Instance().mOpen[ROOT_SESSIONID] = session;
    _Instance().mOpen[rootId] = session;
    _Instance().mRootId = rootId;
  }
  FireSessionNotice(62, std::to_string(INVALID_SESSIONID), "setroot", SerializeMap(context));
  return rootId;
}

bool KSessionManager::_GetContext(SessionId id, Context& out) {
  Context own;
  SessionId parent = INVALID_SESSIONID;
  bool isRoot;
  {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    isRoot = id == ROOT_SESSIONID || id == _Instance().mRootId;
    SessionPtr session;
    if (!_ReferenceSession(id, &session)) return false;
    own = session->mContext;
    parent = session->mParentId;
  }
  if (!isRoot && parent != INVALID_SESSIONID) _GetContext(parent, out);
  for (const auto& pair : own) out[pair.first] = pair.second;
  return true;
}

bool KSessionManager::_GetContext(Context& out) { return _GetContext(_GetActiveSessionId(), out); }

void KSessionManager::_SetSessionDataForKey(SessionId id, std::string key, std::string value) {
  std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
  SessionPtr session;
  if (_ReferenceSession(id, &session)) session->mData[key] = std::move(value);
}

std::string KSessionManager::_GetSessionDataForKey(SessionId id, std::string key) {
  std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
  SessionPtr session;
  if (!_ReferenceSession(id, &session)) return std::string();
  auto it = session->mData.find(key);
  return it == session->mData.end() ? std::string() : it->second;
}

bool KSessionManager::_HasSessionDataForKey(SessionId id, std::string key) {
  std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
  SessionPtr session;
  return _ReferenceSession(id, &session) && session->mData.count(key) != 0;
}

bool KSessionManager::_ReferenceSession(SessionId id, SessionPtr* result) {
  if (!result) kassert_fail("result", "KSessionManager", 324, "_ReferenceSession", nullptr);
  std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
  auto open = _Instance().mOpen.find(id);
  if (open != _Instance().mOpen.end()) {
    *result = open->second;
    return true;
  }
  auto closed = _Instance().mClosed.find(id);
  if (closed == _Instance().mClosed.end()) return false;
  closed->second->mLastUse = NowMS();
  *result = closed->second;
  return true;
}

void KSessionManager::_LogAncestors(SessionId id) {
  for (;;) {
    bool isRoot;
    SessionId parent = INVALID_SESSIONID;
    {
      std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
      isRoot = id == ROOT_SESSIONID || id == _Instance().mRootId;
      auto it = _Instance().mOpen.find(id);
      if (it != _Instance().mOpen.end()) parent = it->second->mParentId;
    }
    FireAncestorDebug(id, parent);
    if (isRoot || parent == INVALID_SESSIONID) return;
    id = parent;
  }
}

void KSessionManager::_LogAncestors() { _LogAncestors(_GetActiveSessionId()); }

void KSessionManager::_LogSessionTree() {
  // The notices are fired after the lock is released: firing counts the event
  // in its session's data, which takes the event's count lock and then this
  // lock, so firing with this lock held could deadlock against another thread.
  std::vector<std::pair<SessionId, std::string>> sessions;
  {
    std::lock_guard<std::recursive_mutex> lock(_Instance().mLock);
    for (const auto& entry : _Instance().mOpen)
      sessions.emplace_back(entry.first, SerializeMap(entry.second->mContext));
  }
  for (const auto& session : sessions)
    FireSessionNotice(274, std::to_string(session.first), "notice", session.second);
}

std::string KSessionManager::SerializeMap(const Context& context) {
  if (context.empty()) return "<empty>";
  static const std::map<std::string, std::string> kDropped = {
      {"\t", std::string()}, {"\r", std::string()}, {"\n", std::string()}};
  auto clean = [](const std::string& text) { return KUtilities::Replace(text, kDropped); };
  std::string out;
  for (const auto& pair : context) {
    if (!out.empty()) out += '\t';
    out += clean(pair.first) + "=" + clean(pair.second);
  }
  return out;
}
