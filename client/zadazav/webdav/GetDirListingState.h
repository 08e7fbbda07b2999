// The state of one PROPFIND-based listing or attribute fetch: what was asked
// for, where results go, the HTTP status of the answer and the notice
// prepared for an entry that came without properties.
//
// The WebDAV session's listing builds it with the collection's request path
// and the caller's callback, its attribute fetch with an empty path and no
// callback; the PROPFIND passes it as the user data of neon's callbacks; the
// entry handling reads the flags, stores the requested resource's own
// information (its own entry) and keeps each child, compactly, until the
// listing hands them all to the callback once the answer was accepted.
// Threading: lives on the stack of the operation that runs the request; the
// callbacks run on that thread, so it has no lock.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "zadazav/fileops/KFileOps.h"
#include "zadazav/item/SyncObjectInfo.h"
#include "zadazav/webdav/KWebDavListingBuffer.h"

class KEvent;
class KWebDavOpSession;

class GetDirListingState {
 public:
  typedef std::function<void(const std::string& name, SyncObjectInfo::Ptr info)> Callback;

  // `session` must not be null (an assertion).
  GetDirListingState(const std::string& rootDirPath, Callback callback, KWebDavOpSession* session,
                     KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                     KFileOpSession::AttributesHashes includeHashes, KFileOpSession::IncludeProps includeProps);
  ~GetDirListingState();
  GetDirListingState(const GetDirListingState&) = delete;
  GetDirListingState& operator=(const GetDirListingState&) = delete;

  // The listed collection's request path; empty for an attribute fetch.
  const std::string& GetRootDirPath() const { return mRootDirPath; }
  bool IsGetAttributes() const { return mRootDirPath.empty(); }
  // The requested resource's own information; empty until its entry came.
  SyncObjectInfo::Ptr GetRootObjectInfo() const { return mRootObjectInfo; }
  void SetRootObjectInfo(SyncObjectInfo::Ptr info) { mRootObjectInfo = std::move(info); }
  KWebDavOpSession* GetOpSession() const { return mOpSession; }
  KFileOpSession::NotFoundOk GetNotFoundOk() const { return mNotFoundOk; }
  KFileOpSession::DoNotLog GetDoNotLog() const { return mDoNotLog; }
  int GetIncludeHashes() const { return mIncludeHashes; }
  int GetIncludeProps() const { return mIncludeProps; }
  // The HTTP status of the PROPFIND; 0 until set.
  void SetCode(int code) { mCode = code; }
  int GetCode() const { return mCode; }
  // True until the first entry of the answer has been handled.
  bool GetFirst() const { return mFirst; }
  void ResetFirst() { mFirst = false; }
  // The notice slot itself, so the entry handling can replace it in place.
  std::shared_ptr<KEvent>& GetNotice() { return mNotice; }
  // The path the PROPFIND in flight was sent to (escaped, UTF-8): the
  // listed collection, or a redirect's target, which the listing follows
  // only where it names that collection too.  Members must lie in it.
  void SetRequestPath(const std::string& path) { mRequestPath = path; }
  const std::string& GetRequestPath() const { return mRequestPath; }
  // Whether a listing's answer had the entry of the collection asked for
  // (its first entry naming it, in whatever place).
  void SetSelfSeen() { mSelfSeen = true; }
  bool GetSelfSeen() const { return mSelfSeen; }
  // The href of a listing answer's first entry that is neither the
  // collection asked for nor one of its members ("(no href)" for one
  // without a path): the answer is about another collection.  Empty while
  // there is none; later ones leave it.
  void SetForeignHref(const std::string& href) {
    if (mForeignHref.empty()) mForeignHref = href;
  }
  const std::string& GetForeignHref() const { return mForeignHref; }
  // The target a redirect answer named, resolved against the request
  // (KWebDavOpSession::_RedirectTarget); empty when it named none.
  void SetRedirectPath(const std::string& path) { mRedirectPath = path; }
  const std::string& GetRedirectPath() const { return mRedirectPath; }
  // Keeps a child for the callback; nothing without one.
  void GotChild(const std::string& name, const SyncObjectInfo::Ptr& info);
  uint64_t GetChildCount() const { return mChildren.GetCount(); }
  // Hands the children kept to the callback, in answer order, and forgets
  // them; DropChildren forgets them unseen (a refused or redirected answer).
  void HandChildren();
  void DropChildren() { mChildren.Clear(); }
  // The most children a listing takes (0: no bound); the PROPFIND refuses
  // an answer with more.
  void SetMaxChildren(uint64_t max) { mMaxChildren = max; }
  uint64_t GetMaxChildren() const { return mMaxChildren; }
  // Whether the PROPFIND's answer arrived and its body was refused, so that
  // asking again would get the same refusal.
  void SetRefused(bool refused) { mRefused = refused; }
  bool GetRefused() const { return mRefused; }
  // Whether the PROPFIND ended on its answer (the HTTP status is then the
  // answer's own), not on a transfer that broke off.
  void SetAnswered(bool answered) { mAnswered = answered; }
  bool GetAnswered() const { return mAnswered; }

 private:
  std::string mRootDirPath;
  SyncObjectInfo::Ptr mRootObjectInfo;
  Callback mCallback;
  KWebDavOpSession* mOpSession;
  KFileOpSession::NotFoundOk mNotFoundOk;
  KFileOpSession::DoNotLog mDoNotLog;
  KFileOpSession::AttributesHashes mIncludeHashes;
  KFileOpSession::IncludeProps mIncludeProps;
  int mCode;
  bool mFirst;
  std::shared_ptr<KEvent> mNotice;
  std::string mRequestPath;
  std::string mRedirectPath;
  std::string mForeignHref;
  bool mSelfSeen;
  KWebDavListingBuffer mChildren;
  uint64_t mMaxChildren;
  bool mRefused;
  bool mAnswered;
};
