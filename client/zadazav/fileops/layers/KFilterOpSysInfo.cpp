// The filter layer's state record: classification of a stored file (its
// header and footer read back and checked) and the layout of a new one.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/kassert.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KVHDUtils.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("fileops/filter");

const int kInvalidArgument = 22;  // EINVAL
// Where a stored VHDX image keeps its payload size and its header size.
const uint64_t kVhdxBlockSizeAt = 0x210000;
const uint64_t kVhdxVirtualDiskSizeAt = 0x210008;
const uint64_t kVhdxSectorSizeAt = 0x210010;
const uint64_t kVhdxHeaderSizeAt = 0x100030;

uint64_t LE64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

uint32_t LE32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint32_t BE32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         static_cast<uint32_t>(at[3]);
}

uint64_t BE64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
  return value;
}

int64_t SizeOf(const SyncObjectInfo::Ptr& info) {
  if (!info) return 0;
  SyncObjectProperties::ConstPtr props = static_cast<const SyncObjectInfo&>(*info).GetProperties();
  return props ? props->GetSize() : 0;
}

// The reason of a header or footer that the stored file does not hold whole.
std::string ShortRead(const char* what, int64_t got, int64_t wanted) {
  return std::string(what) + " read got " + std::to_string(got) + " not " + std::to_string(wanted) + " bytes";
}

std::string Quoted(const unsigned char* at, size_t length) {
  return "\"" + std::string(reinterpret_cast<const char*>(at), length) + "\"";
}

}  // namespace

// ---- Buffer ---------------------------------------------------------------------------

void KFilterOpSysInfo::Buffer::Invalidate() {
  mValid = false;
  mOffset = -1;
  mData.reset();
  mLength = -1;
}

int64_t KFilterOpSysInfo::Buffer::GetLength() const {
  kassert(mValid);
  return mLength;
}

const KFilterOpSysInfo::DataPtr& KFilterOpSysInfo::Buffer::GetData() const {
  kassert(mValid);
  return mData;
}

std::string KFilterOpSysInfo::Buffer::GetString() const {
  kassert(mData || mLength == 0);
  if (!mData) return std::string();
  return std::string(reinterpret_cast<const char*>(mData.get()), static_cast<size_t>(mLength));
}

KFilterOpSysInfo::DataPtr KFilterOpSysInfo::Buffer::_DataFromString(const std::string& text, uint64_t length) {
  DataPtr data(new unsigned char[length ? length : 1]);
  std::memcpy(data.get(), text.data(), static_cast<size_t>(std::min<uint64_t>(length, text.size())));
  return data;
}

KOpResult::Ptr KFilterOpSysInfo::Buffer::Read(const KFileOpSession::Ptr& session, const SyncObjectInfo::Ptr& info,
                                              int64_t offset, int64_t length) {
  int64_t wanted = length;
  const int64_t size = SizeOf(info);
  if (size < offset + length) wanted = size - offset;
  // A read may deliver less than asked (a WebDAV read gives at most one
  // transfer buffer): go on until the stretch is whole or nothing comes.
  KOpResultGetFile::Ptr got = session->GetFile(offset, wanted, KFileOpSession::COMPRESS_OFF);
  if (!got || got->GetStatus() != 0) {
    Invalidate();
    return got;
  }
  DataPtr data = got->GetResultData();
  int64_t delivered = got->GetResultLength() > 0 ? got->GetResultLength() : 0;
  if (delivered < wanted && delivered > 0 && data) {
    // The stretch grows with what arrives, not with the size the stored
    // file's information states: one that holds less costs what it holds.
    std::vector<unsigned char> whole(data.get(), data.get() + delivered);
    while (delivered < wanted) {
      KOpResultGetFile::Ptr more = session->GetFile(offset + delivered, wanted - delivered, KFileOpSession::COMPRESS_OFF);
      if (!more || more->GetStatus() != 0) {
        Invalidate();
        return more;
      }
      const int64_t piece = std::min(more->GetResultLength(), wanted - delivered);
      if (piece <= 0 || !more->GetResultData()) break;
      whole.insert(whole.end(), more->GetResultData().get(), more->GetResultData().get() + piece);
      delivered += piece;
    }
    data.reset(new unsigned char[whole.size()]);
    std::memcpy(data.get(), whole.data(), whole.size());
  }
  mValid = true;
  mOffset = offset;
  mData = data;
  mLength = delivered;
  const int64_t readLength = wanted;
  kdesire(mLength == readLength);
  return got;
}

// ---- State --------------------------------------------------------------------------

void KFilterOpSysInfo::State::InvalidateLocked() {
  mState = SYNCFILTER_STATE_INVALID;
  mIncompatibleReason.clear();
  mHeader = HeaderFooter();
  mFooter = HeaderFooter();
  mPayloadLength = -1;
  mFileLength = -1;
}

// ---- KFilterOpSysInfo ---------------------------------------------------------------

KFilterOpSysInfo::KFilterOpSysInfo(KFileOps::Ptr inner, const KFilterOpsConfig& config, int32_t readWriteBufferSize)
    : KDelegateOpSysInfo(kdelegate_detail::Wrapped(inner).GetSysInfo()),
      mConfig(config),
      mReadWriteBufferSize(readWriteBufferSize),
      mInnerOps(std::move(inner)) {
  // Clamped to 1 .. 2^31-1: a size of 0 or below would never end the extent loop.
  mExtentSize = std::max<int64_t>(1, mReadWriteBufferSize);
}

KOpResult::Ptr KFilterOpSysInfo::_Success() { return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE); }

std::string KFilterOpSysInfo::KeyOf(const SyncObjectInfo::Ptr& info) const {
  return info ? KeyOf(info, info->GetPath()) : KeyOf(info, std::string());
}

std::string KFilterOpSysInfo::KeyOf(const SyncObjectInfo::Ptr& info, const std::string& path) const {
  // A session names paths in its object's form: below the root, or full.
  if (info && info->GetPathType() == SyncObjectInfo::PATH_LOCALIZED_FULL) {
    std::string full = path;
    while (full.size() > 1 && full.back() == GetSlashChar()) full.pop_back();
    return full;
  }
  std::string canonical;
  GetCanonicalPath(path, &canonical);
  return canonical;
}

std::shared_ptr<KFilterOpSysInfo::State> KFilterOpSysInfo::StateOf(const SyncObjectInfo::Ptr& info) {
  const std::string key = KeyOf(info);
  std::lock_guard<std::mutex> lock(mStatesMutex);
  std::shared_ptr<State>& state = mStates[key];
  if (!state) state = std::make_shared<State>();
  return state;
}

void KFilterOpSysInfo::Forget(const std::string& key) {
  std::shared_ptr<State> dropped;  // released after the map's mutex
  std::lock_guard<std::mutex> lock(mStatesMutex);
  const auto found = mStates.find(key);
  if (found == mStates.end()) return;
  dropped = std::move(found->second);
  mStates.erase(found);
}

namespace {

SyncObjectInfo::Ptr Named(const std::string& path) {
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path);
}

}  // namespace

SyncFilterState KFilterOpSysInfo::GetFilterState(const std::string& path) {
  const std::shared_ptr<State> state = StateOf(Named(path));
  std::lock_guard<std::mutex> lock(state->mMutex);
  return state->mState;
}

int64_t KFilterOpSysInfo::GetPayloadLength(const std::string& path) {
  const std::shared_ptr<State> state = StateOf(Named(path));
  std::lock_guard<std::mutex> lock(state->mMutex);
  return state->mPayloadLength;
}

void KFilterOpSysInfo::UpdateIncompatibleLocked(State& state, const std::string& reason) {
  state.mState = SYNCFILTER_STATE_INCOMPATIBLE;
  state.mIncompatibleReason = reason;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateLocked(State& state, const SyncObjectInfo::Ptr& info, UpdateAction action,
                                              const UpdatePut* put, const ErrorBuilder& error,
                                              KFileOpSession::Ptr* slot) {
  const bool hasProps = info && static_cast<const SyncObjectInfo&>(*info).GetProperties();
  KOpResult::Ptr result =
      state.mState == SYNCFILTER_STATE_INVALID ? UpdateInvalidLocked(state, info, slot) : _Success();
  if (result->GetStatus() == 0) {
    if (action == UPDATE_PUT) {
      kassert(put);
      result = UpdatePutLocked(state, info, *put, error, slot);
    } else if (action == UPDATE_GET) {
      if (state.mState == SYNCFILTER_STATE_INCOMPATIBLE)
        result = std::make_shared<KOpResult>(error(state.mIncompatibleReason, kInvalidArgument));
    } else if (state.mState == SYNCFILTER_STATE_INCOMPATIBLE) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId, KeyOf(info) + " incompatable due to " + state.mIncompatibleReason);
    }
  }
  if (result->GetStatus() == 0 && !*slot) {
    if (!hasProps || state.mFileLength == -1) {
      *slot = mInnerOps->CreateSession(info);
    } else {
      SyncObjectInfo::Ptr sized = std::make_shared<SyncObjectInfo>(*info);
      struct stat st;
      sized->GetProperties()->GetStructStat(&st);
      st.st_size = state.mFileLength;
      sized->GetProperties()->SetStructStat(st);
      *slot = mInnerOps->CreateSession(sized);
    }
    result = _Success();
  }
  kassert(result->GetStatus() != 0 || state.mState != SYNCFILTER_STATE_INVALID);
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidLocked(State& state, const SyncObjectInfo::Ptr& info,
                                                     KFileOpSession::Ptr* slot) {
  state.mHeader = HeaderFooter();
  state.mFooter = HeaderFooter();
  KFileOpSession::Ptr session = mInnerOps->CreateSession(info);
  if (!session) {
    *slot = nullptr;
    return std::make_shared<KOpResult>(true, -1, OP_RETRY_NEVER);
  }
  KOpResultGetAttribute::Ptr got =
      session->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                             KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                             KFileOpSession::COMPRESS_OFF);
  KOpResult::Ptr result = got;
  if (got->GetStatus() != 0) {
    session.reset();
  } else if (got->GetNotFound()) {
    state.mState = SYNCFILTER_STATE_NONEXISTENT;
    session.reset();
  } else {
    const SyncObjectInfo::Ptr stored = got->GetSyncObjectInfo();
    state.mFileLength = SizeOf(stored);
    session = mInnerOps->CreateSession(stored);
    result = UpdateInvalidHeaderLocked(state, session, stored);
    if (result->GetStatus() == 0 && state.mState == SYNCFILTER_STATE_INVALID)
      result = UpdateInvalidFooterLocked(state, session, stored);
    if (result->GetStatus() == 0 && state.mState == SYNCFILTER_STATE_INVALID) {
      kassert(state.mPayloadLength >= 0);
      state.mState = SYNCFILTER_STATE_COMPATIBLE;
    }
  }
  // The session that read the header and footer is not kept: a back end
  // may not write through a handle it opened for reading.  The update makes
  // a fresh one for the operation.
  session.reset();
  *slot = session;
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidHeaderLocked(State& state, const KFileOpSession::Ptr& session,
                                                          const SyncObjectInfo::Ptr& stored) {
  const KFilterOpsConfig::FilterOpMode mode = mConfig.GetFilterOpMode();
  kassert(mode != KFilterOpsConfig::MODE_INVALID);
  int64_t headerLength;
  if (mode == KFilterOpsConfig::MODE_VHDX) {
    headerLength = static_cast<int64_t>(KVhdUtils::_VhdxFixedHeader);
  } else {
    headerLength = static_cast<int64_t>(mConfig.GetHeaderLength());
    state.mPayloadLength = SizeOf(stored) - headerLength - static_cast<int64_t>(mConfig.GetFooterLength());
  }
  if (headerLength == 0) return _Success();
  KOpResult::Ptr result = state.mHeader.Read(session, stored, 0, headerLength);
  if (result->GetStatus() != 0) return result;
  const Buffer& header = state.mHeader.GetCommitted();
  if (header.GetLength() != headerLength) {
    UpdateIncompatibleLocked(state, ShortRead("header", header.GetLength(), headerLength));
    return _Success();
  }
  if (mode == KFilterOpsConfig::MODE_VHDX) return UpdateInvalidVhdxLocked(state, session, stored);
  if (mode == KFilterOpsConfig::MODE_PAD_HEADER || mode == KFilterOpsConfig::MODE_HNF) {
    const std::string read = header.GetString();
    if (read != mConfig.GetHeaderPadding())
      UpdateIncompatibleLocked(state, "header " + read + " not " + mConfig.GetHeaderPadding());
  }
  return _Success();
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidFooterLocked(State& state, const KFileOpSession::Ptr& session,
                                                          const SyncObjectInfo::Ptr& stored) {
  const KFilterOpsConfig::FilterOpMode mode = mConfig.GetFilterOpMode();
  const int64_t footerLength =
      mode == KFilterOpsConfig::MODE_VHDX ? 0 : static_cast<int64_t>(mConfig.GetFooterLength());
  if (footerLength == 0) return _Success();
  const int64_t offset = state.mPayloadLength + state.mHeader.GetCommittedLength();
  // A stored file shorter than header and footer cannot be this filter's.
  if (state.mPayloadLength < 0 || offset < 0) {
    const int64_t available = std::max<int64_t>(0, state.mFileLength - state.mHeader.GetCommittedLength());
    UpdateIncompatibleLocked(state, ShortRead("footer", std::min(available, footerLength), footerLength));
    return _Success();
  }
  KOpResult::Ptr result = state.mFooter.Read(session, stored, offset, footerLength);
  if (result->GetStatus() != 0) return result;
  const Buffer& footer = state.mFooter.GetCommitted();
  if (footer.GetLength() != footerLength) {
    UpdateIncompatibleLocked(state, ShortRead("footer", footer.GetLength(), footerLength));
    return _Success();
  }
  switch (mode) {
    case KFilterOpsConfig::MODE_PAD_FOOTER:
    case KFilterOpsConfig::MODE_HNF: {
      const std::string read = footer.GetString();
      if (read != mConfig.GetFooterPadding())
        UpdateIncompatibleLocked(state, "footer " + read + " not " + mConfig.GetFooterPadding());
    }
      // fall through
    case KFilterOpsConfig::MODE_NOP:
    case KFilterOpsConfig::MODE_PAD_HEADER:
      state.mPayloadLength =
          state.mFileLength - state.mHeader.GetCommittedLength() - state.mFooter.GetCommittedLength();
      break;
    case KFilterOpsConfig::MODE_VHD: {
      kassert(footer.GetLength() >= static_cast<int64_t>(KFilterOpsConfig::_VHDFooterLength));
      const unsigned char* f = footer.GetData().get();
      if (std::memcmp(f, KVhdUtils::_VhdMagic, 8) != 0) {
        UpdateIncompatibleLocked(state, "VHD magic " + Quoted(f, 8) + " not \"" + KVhdUtils::_VhdMagic + "\"");
      } else if (std::memcmp(f + 28, KVhdUtils::_VhdCreatorApp, 4) != 0) {
        UpdateIncompatibleLocked(state,
                                 "VHD creator " + Quoted(f + 28, 4) + " not \"" + KVhdUtils::_VhdCreatorApp + "\"");
      } else if (BE32(f + 64) != VhdFooterChecksum(f)) {
        // Any damaged footer byte (size, disk type, geometry) shows here.
        UpdateIncompatibleLocked(state, "VHD checksum " + std::to_string(BE32(f + 64)) + " not " +
                                 std::to_string(VhdFooterChecksum(f)));
      } else {
        // The payload is everything in front of the footer: a current size
        // that says otherwise would read other bytes than the disk's.
        const uint64_t current = BE64(f + 48);
        const int64_t stored = state.mFileLength - static_cast<int64_t>(KFilterOpsConfig::_VHDFooterLength);
        if (stored < 0 || current != static_cast<uint64_t>(stored))
          UpdateIncompatibleLocked(state, "VHD current size " + std::to_string(current) + " not stored length " +
                                   std::to_string(state.mFileLength) + " less the footer");
        else
          state.mPayloadLength = static_cast<int64_t>(current);
      }
      break;
    }
    default:
      break;
  }
  return _Success();
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidVhdxLocked(State& state, const KFileOpSession::Ptr& session,
                                                        const SyncObjectInfo::Ptr& stored) {
  const Buffer& header = state.mHeader.GetCommitted();
  kassert(header.GetLength() >= static_cast<int64_t>(KVhdUtils::_VhdxFixedHeader));
  const unsigned char* h = header.GetData().get();
  if (std::memcmp(h, "vhdxfile", 8) != 0) {
    UpdateIncompatibleLocked(state, "vhdx magic does not match");
    return _Success();
  }
  for (size_t i = 0; i < KVhdUtils::_VhdxCreatorChars; ++i) {
    const uint32_t unit = static_cast<uint32_t>(KVhdUtils::_VhdxCreator[i]);
    const unsigned char* at = h + 8 + 4 * i;
    if (at[0] != (unit & 0xFF) || at[1] != ((unit >> 8) & 0xFF) || at[2] != ((unit >> 16) & 0xFF) ||
        at[3] != (unit >> 24)) {
      UpdateIncompatibleLocked(state, "creator does not match");
      return _Success();
    }
  }
  const uint64_t payload = LE64(h + kVhdxVirtualDiskSizeAt);
  const uint64_t headerLength = LE64(h + kVhdxHeaderSizeAt);
  const uint64_t fileLength = static_cast<uint64_t>(state.mFileLength);
  // The header size decides where every payload byte lies, and the disk size
  // how many there are: the header size must be the one this layer writes
  // for that disk size (with the block and sector sizes the image states),
  // and the stored file must not hold more than that layout (header, disk,
  // the zeros up to the end of its last block).  Less is an image still
  // being written, which reports what it holds.  Anything else makes the
  // image unusable, never a shifted or cut disk, and nothing is read (or
  // allocated) for a header region the file cannot hold.
  uint64_t wantedHeader = 0, rounded = 0;
  if (!VhdxLayoutFor(payload, LE32(h + kVhdxSectorSizeAt), LE32(h + kVhdxBlockSizeAt), &wantedHeader, &rounded) ||
      headerLength != wantedHeader || headerLength > fileLength) {
    UpdateIncompatibleLocked(state, "vhdx header size " + std::to_string(headerLength) + " not usable");
    return _Success();
  }
  if (fileLength - headerLength > rounded) {
    UpdateIncompatibleLocked(state, "vhdx disk size " + std::to_string(payload) + " does not fit the stored length " +
                             std::to_string(fileLength));
    return _Success();
  }
  state.mPayloadLength = static_cast<int64_t>(payload);
  KOpResult::Ptr result = state.mHeader.Read(session, stored, 0, static_cast<int64_t>(headerLength));
  if (result->GetStatus() == 0 && state.mHeader.GetCommittedLength() != static_cast<int64_t>(headerLength))
    UpdateIncompatibleLocked(state, ShortRead("header", state.mHeader.GetCommittedLength(), headerLength));
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdatePutLocked(State& state, const SyncObjectInfo::Ptr& info, const UpdatePut& put,
                                                 const ErrorBuilder& error, KFileOpSession::Ptr* slot) {
  kassert(state.mState != SYNCFILTER_STATE_INVALID);
  const int64_t finalLength = put.mFinalLength;
  if (state.mState == SYNCFILTER_STATE_NONEXISTENT ||
      (put.mTruncate == KFileOpSession::TRUNCATE_ON && put.mOffset == 0)) {
    uint64_t headerLength = 0, footerLength = 0;
    DataPtr header, footer;
    switch (mConfig.GetFilterOpMode()) {
      case KFilterOpsConfig::MODE_VHD: {
        uint32_t length = 0;
        FillOutVhdTail(static_cast<uint64_t>(finalLength), footer, length);
        footerLength = length;
        break;
      }
      case KFilterOpsConfig::MODE_VHDX: {
        VhdxHeaderData vhdx(static_cast<uint64_t>(finalLength), static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes),
                            static_cast<uint32_t>(KFilterOpsConfig::_DiskSectorBytes),
                            static_cast<uint32_t>(mConfig.GetVhdxBlockSize()));
        const unsigned char* bytes = vhdx.Failed() ? nullptr : vhdx.HeaderData();
        // Never write the bytes of a failed generation as a header.
        if (!bytes) return std::make_shared<KOpResult>(error(vhdx.GetErrorText(), kInvalidArgument));
        headerLength = vhdx.GetHeaderSize();
        header.reset(new unsigned char[headerLength]);
        std::memcpy(header.get(), bytes, static_cast<size_t>(headerLength));
        vhdx.FreeBuffer();
        footerLength = vhdx.GetAdditionalSizeAdjustment();
        footer.reset(new unsigned char[footerLength ? footerLength : 1]());
        break;
      }
      case KFilterOpsConfig::MODE_INVALID:
        kassert(false);
        break;
      default:
        headerLength = mConfig.GetHeaderLength();
        footerLength = mConfig.GetFooterLength();
        header = Buffer::_DataFromString(mConfig.GetHeaderPadding(), headerLength);
        footer = Buffer::_DataFromString(mConfig.GetFooterPadding(), footerLength);
        break;
    }
    const int64_t h = static_cast<int64_t>(headerLength), f = static_cast<int64_t>(footerLength);
    state.mHeader.SetDirty(h ? Buffer(0, header, h) : Buffer());
    state.mPayloadLength = finalLength;
    state.mFooter.SetDirty(f ? Buffer(h + finalLength, footer, f) : Buffer());
    state.mFileLength = h + finalLength + f;
    return _Success();
  }
  if (state.mState == SYNCFILTER_STATE_COMPATIBLE && finalLength != state.mPayloadLength)
    return std::make_shared<KOpResult>(error("new length " + std::to_string(finalLength) + " not existing " +
                                                 std::to_string(state.mFileLength),
                                             kInvalidArgument));
  if (state.mState == SYNCFILTER_STATE_INCOMPATIBLE)
    return std::make_shared<KOpResult>(error(state.mIncompatibleReason, kInvalidArgument));
  return _Success();
}

void KFilterOpSysInfo::AppendExtent(std::vector<KOpPutExtent>& extents, int64_t offset, const unsigned char* data,
                                    int64_t length) const {
  for (int64_t start = 0; start < length; start += mExtentSize) {
    const int64_t step = std::min(mExtentSize, length - start);
    extents.emplace_back(offset + start, data ? data + start : nullptr, step);
  }
}

void KFilterOpSysInfo::AppendExtent(std::vector<KOpPutExtent>& extents, const Buffer& buffer) const {
  if (buffer.GetValid() && buffer.GetLength() > 0)
    AppendExtent(extents, buffer.GetOffset(), buffer.GetData().get(), buffer.GetLength());
}
