#include "zadazav/webdav/GetDirListingState.h"

#include "KCommandFramework/events/KEvent.h"
#include "platform/kassert.h"

GetDirListingState::GetDirListingState(const std::string& rootDirPath, Callback callback,
                                       KWebDavOpSession* session, KFileOpSession::NotFoundOk notFoundOk,
                                       KFileOpSession::DoNotLog doNotLog,
                                       KFileOpSession::AttributesHashes includeHashes,
                                       KFileOpSession::IncludeProps includeProps)
    : mRootDirPath(rootDirPath),
      mCallback(std::move(callback)),
      mOpSession(session),
      mNotFoundOk(notFoundOk),
      mDoNotLog(doNotLog),
      mIncludeHashes(includeHashes),
      mIncludeProps(includeProps),
      mCode(0),
      mFirst(true),
      mSelfSeen(false),
      mMaxChildren(0),
      mRefused(false),
      mAnswered(false) {
  kassert(mOpSession);
}

GetDirListingState::~GetDirListingState() {}

void GetDirListingState::GotChild(const std::string& name, const SyncObjectInfo::Ptr& info) {
  if (mCallback && info) mChildren.Add(name, *info);
}

void GetDirListingState::HandChildren() { mChildren.Drain(mCallback); }
