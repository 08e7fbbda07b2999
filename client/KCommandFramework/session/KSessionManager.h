// Session contexts: the tree of numbered contexts of a process. Every thread
// has an active session id, which every event carries. A session holds the
// context pairs it was opened with, its parent, and data pairs that stay
// readable for a while after it closed (the 1000 most recently used closed
// sessions are kept).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class KSessionManager {
 public:
  using SessionId = uint64_t;
  using Context = std::map<std::string, std::string>;
  static constexpr SessionId ROOT_SESSIONID = 1;
  static constexpr SessionId INVALID_SESSIONID = 0;
  static constexpr size_t kMaxClosedSessions = 1000;

  struct KSession {
    SessionId mId = ROOT_SESSIONID;
    Context mContext;
    std::map<std::string, std::string> mData;
    uint64_t mLastUse = 0;  // ms since the epoch; 0 while open
    SessionId mParentId = INVALID_SESSIONID;
  };
  using SessionPtr = std::shared_ptr<KSession>;

  // The calling thread's active id (the root id until the thread activates or
  // pushes another; a thread on 1 follows the installed root).
  static SessionId _GetActiveSessionId();
  // Makes an open session the thread's active one; returns the active id after.
  static SessionId _ActivateSession(SessionId id);
  // Opens a child of the active session and activates it; returns its id.
  static SessionId _PushContext(const Context& context);
  // Closes the active session (never the root); returns the new active id.
  static SessionId _PopContext();
  // Installs the root context under ROOT_SESSIONID and `rootId`.
  static SessionId _SetRootContext(const Context& context, SessionId rootId);
  // The context of a session merged over those of its ancestors (the
  // session's own pairs win). The output is not cleared first.
  static bool _GetContext(SessionId id, Context& out);
  static bool _GetContext(Context& out);
  static void _SetSessionDataForKey(SessionId id, std::string key, std::string value);
  static std::string _GetSessionDataForKey(SessionId id, std::string key);
  static bool _HasSessionDataForKey(SessionId id, std::string key);
  // Looks up an open, then a closed session (refreshing a closed one's last use).
  static bool _ReferenceSession(SessionId id, SessionPtr* result);
  static void _LogAncestors(SessionId id);
  static void _LogAncestors();
  static void _LogSessionTree();

  // "<empty>" or key=value pairs joined by tabs, with tabs, CR and LF removed.
  static std::string SerializeMap(const Context& context);

  // What the manager tells about itself: a notice (source line, three texts)
  // when a session is pushed, popped or installed as the root and for each
  // open session of the tree listing, and a debug line for each ancestor it
  // logs. The event publisher installs the reporter when it comes into being
  // (events/KSessionNotices.h: the events lie above the sessions they carry);
  // nothing is told before.
  struct Reporter {
    void (*mNotice)(int line, const std::string& first, const std::string& second, const std::string& third);
    void (*mAncestor)(SessionId id, SessionId parent);
  };
  static void _SetReporter(const Reporter& reporter);

 private:
  KSessionManager() = default;

  std::recursive_mutex mLock;
  std::map<SessionId, SessionPtr> mOpen;
  std::map<SessionId, SessionPtr> mClosed;
  std::atomic<SessionId> mRootId{ROOT_SESSIONID};

  // The process-wide instance, created on first use (also from static
  // initialisers of other files) and kept to the end of the process.
  static KSessionManager& _Instance();
};
