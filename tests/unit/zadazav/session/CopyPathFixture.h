// The fixture of the copy tests that run whole copies: a session (see
// PrimitiveFixture.h) whose slave folder sits behind the remote-store
// stand-in, which records every write it receives; items of "f" under a root
// with both sides as they are on disk; change lists with header markers; and
// reproducible file contents.
#pragma once
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "KManifest/KChangeList.h"
#include "KManifest/KRecordStore.h"
#include "support/Files.h"
#include "support/RemoteOps.h"
#include "unit/zadazav/session/PrimitiveFixture.h"
#include "zadazav/copy/KSyncCopyScope.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace copypath {

using namespace primitivetest;
typedef KSyncCopyScope::CopyFile CopyFile;
typedef boost::optional<std::string> Marker;

struct Range {
  int64_t offset, length;
};

inline const int64_t kSize = 1 << 20;
// Three changed ranges well apart, one of them a single byte.
inline const std::vector<Range> kChanges = {{4096, 10}, {300000, 5000}, {900000, 1}};

inline std::string MasterBytes(int64_t size = kSize) {
  std::string data(static_cast<size_t>(size), '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// The master with every byte of the changed ranges altered.
inline std::string OldSlaveBytes(const std::string& master, const std::vector<Range>& changes = kChanges) {
  std::string old = master;
  for (const Range& r : changes)
    for (int64_t i = r.offset; i < r.offset + r.length; ++i) old[static_cast<size_t>(i)] ^= 0x5a;
  return old;
}

class CopyPathTest : public PrimitiveTest {
 protected:
  void Setup(std::vector<std::string> options) {
    Configure(std::move(options));
    // a case starts without what an earlier case's copy left in the temporary
    unlink(Temporary().c_str());
    mRemote = std::make_shared<testsupport::RemoteOps>(mSession->mSlaveFO);
    mSession->mSlaveFO = mRemote;
  }

  // Where the replacement of the slave's "f" is written.
  std::string Temporary() const { return mDir.Path() + "/s/" + KZadAzavUtils::GetReplacementName("f"); }

  SyncObjectInfo::Ptr OnDisk(KFileOps& ops) {
    const SyncObjectInfo::Ptr probe =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, "f");
    SyncObjectInfo::Ptr out;
    EXPECT_EQ(mSession->GetAttributes(ops, probe, &out, F::NOT_FOUND_OK_ON, F::DO_NOT_LOG_OFF,
                                      F::ATTRIBUTES_HASHES_OFF, F::INCLUDE_PROPS_ON, nullptr),
              0);
    return out;
  }

  // The item of "f" with both sides as they are on disk (the slave absent
  // when there is no slave file), the slave carrying the given filter state
  // and change markers.
  S::SyncItemPtr Item(bool slave, SyncFilterState filter, const Marker& current, const Marker& next) {
    // under a root, as the tree builder leaves it
    mRoot = S::SyncItem::_Create("", S::ZADAZAV_NOTES_OFF);
    mRoot->SetType(SYNCITEM_TYPE_DIRECTORY, "");
    mSession->mWork.mRoot = mRoot;
    S::SyncItemPtr item = S::SyncItem::_Create("f", S::ZADAZAV_NOTES_OFF);
    mRoot->GetOrAddChildAdd(mRoot->GetOrAddChildRelative("f", nullptr), item);
    item->SetType(SYNCITEM_TYPE_FILE, "");
    item->SetAction(S::ZADAZAV_ACTION_SYNC, "");
    item->SetMasterInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, OnDisk(*mSession->mMasterFO), "");
    if (slave) {
      SyncObjectInfo::Ptr info = OnDisk(*mSession->mSlaveFO);
      EXPECT_TRUE(info && info->GetProperties());
      info->GetProperties()->SetFilterState(filter);
      info->GetProperties()->SetCurrentChange(current);
      info->GetProperties()->SetNextChange(next);
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_WITH_PROPERTIES, info, "");
    } else {
      item->SetSlaveInfo(S::ZADAZAV_COPY_STATE_DOES_NOT_EXIST, SyncObjectInfo::Ptr(), "");
    }
    return item;
  }

  // A change list of `changes` with the given header markers, opened.
  std::shared_ptr<KChangeList::Reader> ChangeList(const Marker& previous, const Marker& current,
                                                  const std::vector<Range>& changes = kChanges) {
    const std::string path = mDir.Path() + "/changes";
    KRecordStore::KeyValueMap header;
    if (previous) header.SetValue("previous_change", *previous);
    if (current) header.SetValue("current_change", *current);
    KRecordStore::WriteSequential writer(KChangeList::OffsetLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
    EXPECT_TRUE(writer.Open(path, &header).GetSuccess());
    for (const Range& r : changes)
      EXPECT_TRUE(
          writer.Write(KChangeList::Change(r.offset, r.length, boost::none, boost::none, KChangeList::FINAL_NO).Marshal())
              .GetSuccess());
    EXPECT_TRUE(writer.Close().GetSuccess());
    auto reader = std::make_shared<KChangeList::Reader>(path);
    EXPECT_TRUE(reader->Open().GetSuccess());
    return reader;
  }

  // Copies "f" of `master` to where the slave has no file, through the copy
  // start (no resume, no change list), and checks that the slave then holds
  // exactly those bytes; the item afterwards.
  S::SyncItemPtr CopyNewFile(const std::string& master) {
    EXPECT_TRUE(testsupport::WriteFile(mDir.Path() + "/m/f", master));
    unlink((mDir.Path() + "/s/f").c_str());
    S::SyncItemPtr item = Item(false, SYNCFILTER_STATE_COMPATIBLE, Marker(), Marker());
    EXPECT_EQ(mSession->CopyFileStart(item, -1, KClientUsed::_Initial, CopyFile::HARD_LINK_OFF, "differs", nullptr,
                                      nullptr, nullptr),
              S::ZADAZAV_SYNC_SUCCESS);
    std::string slave;
    EXPECT_TRUE(testsupport::ReadFile(mDir.Path() + "/s/f", slave));
    EXPECT_TRUE(slave == master);
    return item;
  }

  // The writes the slave received: "OFFSET+LENGTH KIND", " truncating" added
  // where the write truncated.
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const testsupport::RemoteWrite& w : mRemote->Writes())
      out.push_back(std::to_string(w.offset) + "+" + std::to_string(w.length) + " " + w.kind +
                    (w.truncate ? " truncating" : ""));
    return out;
  }

  // The debug lines fired since the last call that speak of the change list.
  static std::vector<std::string> ChangeListLines() {
    std::vector<std::string> out;
    for (const std::string& line : Fired())
      if (line.find("change list") != std::string::npos) out.push_back(line);
    return out;
  }

  std::shared_ptr<testsupport::RemoteOps> mRemote;
  S::SyncItemPtr mRoot;
};

}  // namespace copypath
