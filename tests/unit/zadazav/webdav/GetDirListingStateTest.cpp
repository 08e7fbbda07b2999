// The state of one listing or attribute fetch: attribute fetch by an empty
// root path, the first-entry flag, the root information, the HTTP status,
// the notice slot and the hand-off of children to the callback (only once
// the listing hands them on, never after they were dropped).
#include <gtest/gtest.h>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/webdav/GetDirListingState.h"

namespace {

// The state only keeps the session pointer; any non-null one will do.
KWebDavOpSession* Session() {
  static int placeholder;
  return reinterpret_cast<KWebDavOpSession*>(&placeholder);
}

TEST(GetDirListingState, AttributeFetchAndListing) {
  GetDirListingState fetch("", nullptr, Session(), KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                           KFileOpSession::ATTRIBUTES_HASHES_ON, KFileOpSession::INCLUDE_PROPS_OFF);
  EXPECT_TRUE(fetch.IsGetAttributes());
  EXPECT_EQ(fetch.GetOpSession(), Session());
  EXPECT_EQ(fetch.GetIncludeHashes(), 1);
  EXPECT_EQ(fetch.GetIncludeProps(), 0);
  EXPECT_EQ(fetch.GetCode(), 0);
  EXPECT_TRUE(fetch.GetFirst());
  EXPECT_FALSE(fetch.GetRootObjectInfo());
  EXPECT_FALSE(fetch.GetNotice());
  // Without a callback a child goes nowhere.
  fetch.GotChild("child", SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "c"));

  fetch.ResetFirst();
  fetch.ResetFirst();
  EXPECT_FALSE(fetch.GetFirst());
  fetch.SetCode(207);
  EXPECT_EQ(fetch.GetCode(), 207);
  auto root = SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "");
  fetch.SetRootObjectInfo(root);
  EXPECT_EQ(fetch.GetRootObjectInfo(), root);
  fetch.GetNotice() = std::make_shared<KEvent>();
  EXPECT_TRUE(fetch.GetNotice());

  std::vector<std::string> names;
  GetDirListingState listing(
      "/dav/dir/", [&](const std::string& name, SyncObjectInfo::Ptr info) { names.push_back(name + "=" + info->GetPath()); },
      Session(), KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_ON,
      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON);
  EXPECT_FALSE(listing.IsGetAttributes());
  EXPECT_EQ(listing.GetRootDirPath(), "/dav/dir/");
  listing.GotChild("a", SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "dir/a"));
  listing.GotChild("b", SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "dir/b"));
  // Children wait for the answer to be accepted; dropped ones never arrive.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(listing.GetChildCount(), 2u);
  listing.HandChildren();
  EXPECT_EQ(names, (std::vector<std::string>{"a=dir/a", "b=dir/b"}));
  listing.GotChild("c", SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "dir/c"));
  listing.DropChildren();
  listing.HandChildren();
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
