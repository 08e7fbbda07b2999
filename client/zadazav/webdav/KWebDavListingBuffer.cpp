#include "zadazav/webdav/KWebDavListingBuffer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/kassert.h"

namespace {

// What a member's record holds beyond its name, type and path kind.
enum : uint64_t {
  kPathIsParentAndName = 1,
  kHasProperties = 2,
  kHasMetaData = 4,
  kHasCurrentChange = 8,
  kHasNextChange = 16,
};

// Numbers as base-128 digits, least significant first; signed ones
// zig-zagged, so that small negative values (the -1 of "not known") stay
// one byte.
void PutUnsigned(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void PutSigned(std::string& out, int64_t value) {
  PutUnsigned(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutText(std::string& out, const std::string& text) {
  PutUnsigned(out, text.size());
  out += text;
}

// Reads back what the Put functions wrote; the records are our own, so a
// record that does not read is a broken invariant.
class Reader {
 public:
  Reader(const std::string& block, size_t at) : mBlock(block), mAt(at) {}
  size_t GetPosition() const { return mAt; }
  uint64_t Unsigned() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      kassert(mAt < mBlock.size() && shift < 64);
      const unsigned char byte = static_cast<unsigned char>(mBlock[mAt++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
  }
  int64_t Signed() {
    const uint64_t raw = Unsigned();
    return static_cast<int64_t>(raw >> 1) ^ -static_cast<int64_t>(raw & 1);
  }
  std::string Text() {
    const uint64_t length = Unsigned();
    kassert(length <= mBlock.size() - mAt);
    std::string text = mBlock.substr(mAt, length);
    mAt += length;
    return text;
  }

 private:
  const std::string& mBlock;
  size_t mAt;
};

bool IsParentAndName(const std::string& path, const std::string& prefix, const std::string& name) {
  return path.size() == prefix.size() + name.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         path.compare(prefix.size(), name.size(), name) == 0;
}

void PutProperties(std::string& out, const SyncObjectProperties& props, uint64_t flags) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  props.GetStructStat(&st);
  PutUnsigned(out, st.st_dev);
  PutUnsigned(out, st.st_ino);
  PutUnsigned(out, st.st_nlink);
  PutUnsigned(out, st.st_rdev);
  PutSigned(out, st.st_size);
  PutSigned(out, st.st_blocks);
  PutSigned(out, st.st_atim.tv_sec);
  PutSigned(out, st.st_mtim.tv_sec);
  PutSigned(out, st.st_ctim.tv_sec);
  PutUnsigned(out, st.st_mode);
  PutUnsigned(out, st.st_uid);
  PutUnsigned(out, st.st_gid);
  PutSigned(out, st.st_blksize);
  PutSigned(out, st.st_atim.tv_nsec);
  PutSigned(out, st.st_mtim.tv_nsec);
  PutSigned(out, st.st_ctim.tv_nsec);
  PutText(out, props.GetHash());
  PutText(out, props.GetLinkTarget());
  PutSigned(out, props.GetDataState());
  PutSigned(out, props.GetMetaState());
  PutSigned(out, props.GetFilterState());
  PutSigned(out, props.GetWinEncryptedSize());
  PutSigned(out, props.GetChildren());
  PutSigned(out, props.GetUsed());
  PutSigned(out, props.GetBytesChanged());
  const KClientUsed& used = props.GetClientUsed();
  PutSigned(out, used.GetVersion());
  PutSigned(out, used.GetBlockSize());
  PutSigned(out, used.GetUsedRaw());
  PutUnsigned(out, static_cast<uint64_t>(props.GetUnstated()));
  if (flags & kHasCurrentChange) PutText(out, *props.GetCurrentChange());
  if (flags & kHasNextChange) PutText(out, *props.GetNextChange());
  if (flags & kHasMetaData) {
    const MetaDataMap& meta = *props.PeekMetaData();
    PutUnsigned(out, meta.size());
    for (const MetaDataMap::value_type& entry : meta) {
      PutText(out, entry.first.GetNamespace());
      PutText(out, entry.first.GetName());
      PutText(out, entry.second);
    }
  }
}

SyncObjectProperties::Ptr ReadProperties(Reader& in, uint64_t flags) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_dev = in.Unsigned();
  st.st_ino = in.Unsigned();
  st.st_nlink = in.Unsigned();
  st.st_rdev = in.Unsigned();
  st.st_size = in.Signed();
  st.st_blocks = in.Signed();
  st.st_atim.tv_sec = in.Signed();
  st.st_mtim.tv_sec = in.Signed();
  st.st_ctim.tv_sec = in.Signed();
  st.st_mode = static_cast<mode_t>(in.Unsigned());
  st.st_uid = static_cast<uid_t>(in.Unsigned());
  st.st_gid = static_cast<gid_t>(in.Unsigned());
  st.st_blksize = in.Signed();
  st.st_atim.tv_nsec = in.Signed();
  st.st_mtim.tv_nsec = in.Signed();
  st.st_ctim.tv_nsec = in.Signed();
  const std::string hash = in.Text();
  std::string linkTarget = in.Text();
  const int64_t dataState = in.Signed();
  const int64_t metaState = in.Signed();
  const int64_t filterState = in.Signed();
  const int64_t encrypted = in.Signed();
  const int64_t children = in.Signed();
  const int64_t used = in.Signed();
  const int64_t bytesChanged = in.Signed();
  const int64_t version = in.Signed();
  const int64_t blockSize = in.Signed();
  const int64_t clientUsed = in.Signed();
  const uint64_t unstated = in.Unsigned();
  SyncObjectProperties::Change current, next;
  if (flags & kHasCurrentChange) current = in.Text();
  if (flags & kHasNextChange) next = in.Text();
  MetaDataMapPtr meta;
  if (flags & kHasMetaData) {
    meta = std::make_shared<MetaDataMap>();
    for (uint64_t count = in.Unsigned(); count > 0; --count) {
      std::string nspace = in.Text();
      std::string name = in.Text();
      meta->emplace(MetaDataName(nspace, name), in.Text());
    }
  }
  auto props = std::make_shared<SyncObjectProperties>(st, meta, hash);
  props->SetLinkTarget(std::move(linkTarget));
  props->SetDataState(static_cast<SyncItemState>(dataState));
  props->SetMetaState(static_cast<SyncItemState>(metaState));
  props->SetFilterState(static_cast<SyncFilterState>(filterState));
  props->SetWinEncryptedSize(encrypted);
  props->SetChildren(children);
  props->SetUsed(used);
  props->SetBytesChanged(bytesChanged);
  props->SetClientUsed(KClientUsed(version, blockSize, clientUsed));
  props->SetUnstated(static_cast<SyncPropMask>(unstated));
  props->SetCurrentChange(current);
  props->SetNextChange(next);
  return props;
}

}  // namespace

KWebDavListingBuffer::KWebDavListingBuffer() : mParentKnown(false), mCount(0), mBytes(0) {}

void KWebDavListingBuffer::Add(const std::string& name, const SyncObjectInfo& info) {
  const std::string path = info.GetPath();
  if (!mParentKnown && path.size() >= name.size() &&
      path.compare(path.size() - name.size(), name.size(), name) == 0) {
    mParentPrefix = path.substr(0, path.size() - name.size());
    mParentKnown = true;
  }
  const SyncObjectProperties::ConstPtr props = info.GetProperties();
  uint64_t flags = 0;
  if (mParentKnown && IsParentAndName(path, mParentPrefix, name)) flags |= kPathIsParentAndName;
  if (props) {
    flags |= kHasProperties;
    const MetaDataMap* meta = props->PeekMetaData();
    if (meta && !meta->empty()) flags |= kHasMetaData;
    if (props->GetCurrentChange()) flags |= kHasCurrentChange;
    if (props->GetNextChange()) flags |= kHasNextChange;
  }
  std::string& out = mScratch;
  out.clear();
  PutText(out, name);
  PutSigned(out, info.GetType());
  PutUnsigned(out, static_cast<uint64_t>(info.GetPathType()));
  PutUnsigned(out, flags);
  if (!(flags & kPathIsParentAndName)) PutText(out, path);
  if (props) PutProperties(out, *props, flags);

  if (mBlocks.empty() || mBlocks.back().size() + out.size() > mBlocks.back().capacity()) {
    mBlocks.emplace_back();
    mBlocks.back().reserve(std::max(kBlockBytes, out.size()));
  }
  mBlocks.back() += out;
  mBytes += out.size();
  ++mCount;
}

void KWebDavListingBuffer::Drain(const Callback& callback) {
  for (std::string& block : mBlocks) {
    Reader in(block, 0);
    while (in.GetPosition() < block.size()) {
      const std::string name = in.Text();
      const SyncItemType type = static_cast<SyncItemType>(in.Signed());
      const SyncObjectInfo::PathType kind = static_cast<SyncObjectInfo::PathType>(in.Unsigned());
      const uint64_t flags = in.Unsigned();
      const std::string path = (flags & kPathIsParentAndName) ? mParentPrefix + name : in.Text();
      SyncObjectProperties::Ptr props;
      if (flags & kHasProperties) props = ReadProperties(in, flags);
      if (callback) callback(name, std::make_shared<SyncObjectInfo>(type, kind, path, std::move(props)));
    }
    std::string().swap(block);
  }
  Clear();
}

void KWebDavListingBuffer::Clear() {
  std::vector<std::string>().swap(mBlocks);
  mParentPrefix.clear();
  mParentKnown = false;
  mCount = 0;
  mBytes = 0;
}
