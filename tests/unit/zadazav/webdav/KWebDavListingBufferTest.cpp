// The compact store of a listing's members: every member comes back, in
// order, equal to what was added in each member the listing sets (also
// values far from their defaults, metadata, members without properties and
// paths outside the shared parent), a member costs tens of bytes, and a
// drained or cleared buffer holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zadazav/webdav/KWebDavListingBuffer.h"

namespace {

struct Member {
  std::string name;
  SyncObjectInfo::Ptr info;
};

// Every member of the properties away from its default.
SyncObjectInfo::Ptr Full(const std::string& path) {
  struct stat st = {};
  st.st_dev = 7;
  st.st_ino = UINT64_MAX;
  st.st_nlink = 3;
  st.st_rdev = 9;
  st.st_size = INT64_MAX;
  st.st_blocks = 12;
  st.st_atim.tv_sec = -5;
  st.st_mtim.tv_sec = INT64_MIN;
  st.st_ctim.tv_sec = 1500000000;
  st.st_mode = S_IFLNK | 0751;
  st.st_uid = 0xFFFFFFFF;
  st.st_gid = 1000;
  st.st_blksize = 4096;
  st.st_atim.tv_nsec = 1;
  st.st_mtim.tv_nsec = 999999999;
  st.st_ctim.tv_nsec = 500;
  auto meta = std::make_shared<MetaDataMap>();
  (*meta)[MetaDataName("", "plain")] = "v";
  (*meta)[MetaDataName("user", std::string("a\0b", 3))] = std::string("bin\0ary", 7);
  auto props = std::make_shared<SyncObjectProperties>(st, meta, std::string(40, 'f'));
  props->SetLinkTarget("../t\xc3\xa9");
  props->SetDataState(SYNCITEM_STATE_INCONSISTENT);
  props->SetMetaState(SYNCITEM_STATE_INVALID);
  props->SetFilterState(static_cast<SyncFilterState>(2));
  props->SetWinEncryptedSize(1 << 20);
  props->SetChildren(12);
  props->SetUsed(-7);
  props->SetBytesChanged(0);
  props->SetClientUsed(KClientUsed(0, 4096, 123456789));
  props->SetUnstated(SYNCPROP_OWNER | SYNCPROP_TIMES);
  props->SetCurrentChange(std::string("c1"));
  props->SetNextChange(std::string());
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_SYMLINK, SyncObjectInfo::PATH_RELATIVE, path, props);
}

// What the listing makes of a plain file entry.
SyncObjectInfo::Ptr Plain(const std::string& path) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0666;
  st.st_size = 1;
  st.st_uid = st.st_gid = 0xFFFFFFFF;
  auto props = std::make_shared<SyncObjectProperties>(st, std::make_shared<MetaDataMap>(), "");
  props->SetUnstated(SYNCPROP_OWNER | SYNCPROP_MODE | SYNCPROP_TIMES);
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path, props);
}

// Everything the comparison of two informations can see.
std::string Describe(const SyncObjectInfo& info) {
  std::string out = info.ToKString() + " kind=" + std::to_string(info.GetPathType());
  const SyncObjectProperties::ConstPtr props = info.GetProperties();
  if (!props) return out + " no properties";
  struct stat st = {};
  props->GetStructStat(&st);
  out += " dev=" + std::to_string(st.st_dev) + " rdev=" + std::to_string(st.st_rdev) +
         " blocks=" + std::to_string(st.st_blocks) + " blksize=" + std::to_string(st.st_blksize) +
         " ctime=" + std::to_string(st.st_ctim.tv_sec) + " ns=" + std::to_string(st.st_atim.tv_nsec) + "," +
         std::to_string(st.st_mtim.tv_nsec) + "," + std::to_string(st.st_ctim.tv_nsec) +
         " unstated=" + std::to_string(props->GetUnstated()) + " client_used=" + std::to_string(props->GetClientUsed().GetVersion()) + "," +
         std::to_string(props->GetClientUsed().GetBlockSize()) + "," +
         std::to_string(props->GetClientUsed().GetUsedRaw()) +
         " next=" + (props->GetNextChange() ? "[" + *props->GetNextChange() + "]" : "none");
  return out;
}

TEST(WebDavListingBuffer, MembersComeBackAsTheyWereAdded) {
  const std::vector<Member> added = {
      {"full", Full("dir/full")},
      {"plain", Plain("dir/plain")},
      {"later", std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE,
                                                 "dir/later")},
      // a path that is not the shared parent and the name
      {"odd", Plain("elsewhere/odd")},
      {"full2", Full("dir/full2")},
      {"", std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_LOCALIZED_FULL,
                                            "/dav/dir/x/")},
  };
  KWebDavListingBuffer buffer;
  for (const Member& m : added) buffer.Add(m.name, *m.info);
  EXPECT_EQ(buffer.GetCount(), added.size());

  std::vector<Member> back;
  buffer.Drain([&](const std::string& name, SyncObjectInfo::Ptr info) { back.push_back({name, info}); });
  ASSERT_EQ(back.size(), added.size());
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(back[i].name, added[i].name);
    EXPECT_EQ(Describe(*back[i].info), Describe(*added[i].info)) << i;
    const SyncObjectProperties::ConstPtr props = back[i].info->GetProperties();
    if (props && added[i].info->GetProperties()) {
      EXPECT_EQ(0, added[i].info->GetProperties()->GetDifferenceMap(props)) << i;
    }
  }
  EXPECT_EQ(buffer.GetCount(), 0u);
  EXPECT_EQ(buffer.GetBytes(), 0u);
  int more = 0;
  buffer.Drain([&](const std::string&, SyncObjectInfo::Ptr) { ++more; });
  EXPECT_EQ(more, 0);
}

// The bound on a listing's members bounds its memory only if a member is
// small: a plain file's entry takes its name and some tens of bytes, over
// many blocks, and comes back whole.
TEST(WebDavListingBuffer, PlainMembersAreSmall) {
  KWebDavListingBuffer buffer;
  const size_t count = 100000;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "m" + std::to_string(1000000 + i);
    buffer.Add(name, *Plain("a/deeper/dir/" + name));
  }
  EXPECT_LT(buffer.GetBytes(), count * 64);
  EXPECT_GT(buffer.GetBytes(), KWebDavListingBuffer::kBlockBytes);
  size_t seen = 0;
  bool same = true;
  const std::string expected = Describe(*Plain("a/deeper/dir/m1000000"));
  buffer.Drain([&](const std::string& name, SyncObjectInfo::Ptr info) {
    if (seen == 0) same = Describe(*info) == expected;
    same = same && name == "m" + std::to_string(1000000 + seen) && info->GetPath() == "a/deeper/dir/" + name;
    ++seen;
  });
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(same);

  buffer.Add("x", *Plain("x"));
  buffer.Clear();
  buffer.Drain([&](const std::string&, SyncObjectInfo::Ptr) { ++seen; });
  EXPECT_EQ(seen, count);
}

}  // namespace
