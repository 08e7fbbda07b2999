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

std::string KFilterOpSysInfo::GetPath() const {
  std::string path;
  GetCanonicalPath("", &path);
  return path;
}

SyncFilterState KFilterOpSysInfo::GetFilterState() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  return mState.mState;
}

int64_t KFilterOpSysInfo::GetPayloadLength() {
  std::lock_guard<std::mutex> lock(mState.mMutex);
  return mState.mPayloadLength;
}

void KFilterOpSysInfo::UpdateIncompatibleLocked(const std::string& reason) {
  mState.mState = SYNCFILTER_STATE_INCOMPATIBLE;
  mState.mIncompatibleReason = reason;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateLocked(const SyncObjectInfo::Ptr& info, UpdateAction action,
                                              const UpdatePut* put, const ErrorBuilder& error,
                                              KFileOpSession::Ptr* slot) {
  const bool hasProps = info && static_cast<const SyncObjectInfo&>(*info).GetProperties();
  KOpResult::Ptr result =
      mState.mState == SYNCFILTER_STATE_INVALID ? UpdateInvalidLocked(info, slot) : _Success();
  if (result->GetStatus() == 0) {
    if (action == UPDATE_PUT) {
      kassert(put);
      result = UpdatePutLocked(info, *put, error, slot);
    } else if (action == UPDATE_GET) {
      if (mState.mState == SYNCFILTER_STATE_INCOMPATIBLE)
        result = std::make_shared<KOpResult>(error(mState.mIncompatibleReason, kInvalidArgument));
    } else if (mState.mState == SYNCFILTER_STATE_INCOMPATIBLE) {
      KDEBUG_LOG(KDEBUG_V_Level, gEventId, GetPath() + " incompatable due to " + mState.mIncompatibleReason);
    }
  }
  if (result->GetStatus() == 0 && !*slot) {
    if (!hasProps || mState.mFileLength == -1) {
      *slot = mInnerOps->CreateSession(info);
    } else {
      SyncObjectInfo::Ptr sized = std::make_shared<SyncObjectInfo>(*info);
      struct stat st;
      sized->GetProperties()->GetStructStat(&st);
      st.st_size = mState.mFileLength;
      sized->GetProperties()->SetStructStat(st);
      *slot = mInnerOps->CreateSession(sized);
    }
    result = _Success();
  }
  kassert(result->GetStatus() != 0 || mState.mState != SYNCFILTER_STATE_INVALID);
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidLocked(const SyncObjectInfo::Ptr& info, KFileOpSession::Ptr* slot) {
  mState.mHeader = HeaderFooter();
  mState.mFooter = HeaderFooter();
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
    mState.mState = SYNCFILTER_STATE_NONEXISTENT;
    session.reset();
  } else {
    const SyncObjectInfo::Ptr stored = got->GetSyncObjectInfo();
    mState.mFileLength = SizeOf(stored);
    session = mInnerOps->CreateSession(stored);
    result = UpdateInvalidHeaderLocked(session, stored);
    if (result->GetStatus() == 0 && mState.mState == SYNCFILTER_STATE_INVALID)
      result = UpdateInvalidFooterLocked(session, stored);
    if (result->GetStatus() == 0 && mState.mState == SYNCFILTER_STATE_INVALID) {
      kassert(mState.mPayloadLength >= 0);
      mState.mState = SYNCFILTER_STATE_COMPATIBLE;
    }
  }
  // The session that read the header and footer is not kept: a back end
  // may not write through a handle it opened for reading.  The update makes
  // a fresh one for the operation.
  session.reset();
  *slot = session;
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidHeaderLocked(const KFileOpSession::Ptr& session,
                                                          const SyncObjectInfo::Ptr& stored) {
  const KFilterOpsConfig::FilterOpMode mode = mConfig.GetFilterOpMode();
  kassert(mode != KFilterOpsConfig::MODE_INVALID);
  int64_t headerLength;
  if (mode == KFilterOpsConfig::MODE_VHDX) {
    headerLength = static_cast<int64_t>(KVhdUtils::_VhdxFixedHeader);
  } else {
    headerLength = static_cast<int64_t>(mConfig.GetHeaderLength());
    mState.mPayloadLength = SizeOf(stored) - headerLength - static_cast<int64_t>(mConfig.GetFooterLength());
  }
  if (headerLength == 0) return _Success();
  KOpResult::Ptr result = mState.mHeader.Read(session, stored, 0, headerLength);
  if (result->GetStatus() != 0) return result;
  const Buffer& header = mState.mHeader.GetCommitted();
  if (header.GetLength() != headerLength) {
    UpdateIncompatibleLocked(ShortRead("header", header.GetLength(), headerLength));
    return _Success();
  }
  if (mode == KFilterOpsConfig::MODE_VHDX) return UpdateInvalidVhdxLocked(session, stored);
  if (mode == KFilterOpsConfig::MODE_PAD_HEADER || mode == KFilterOpsConfig::MODE_HNF) {
    const std::string read = header.GetString();
    if (read != mConfig.GetHeaderPadding())
      UpdateIncompatibleLocked("header " + read + " not " + mConfig.GetHeaderPadding());
  }
  return _Success();
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidFooterLocked(const KFileOpSession::Ptr& session,
                                                          const SyncObjectInfo::Ptr& stored) {
  const KFilterOpsConfig::FilterOpMode mode = mConfig.GetFilterOpMode();
  const int64_t footerLength =
      mode == KFilterOpsConfig::MODE_VHDX ? 0 : static_cast<int64_t>(mConfig.GetFooterLength());
  if (footerLength == 0) return _Success();
  const int64_t offset = mState.mPayloadLength + mState.mHeader.GetCommittedLength();
  // A stored file shorter than header and footer cannot be this filter's.
  if (mState.mPayloadLength < 0 || offset < 0) {
    const int64_t available = std::max<int64_t>(0, mState.mFileLength - mState.mHeader.GetCommittedLength());
    UpdateIncompatibleLocked(ShortRead("footer", std::min(available, footerLength), footerLength));
    return _Success();
  }
  KOpResult::Ptr result = mState.mFooter.Read(session, stored, offset, footerLength);
  if (result->GetStatus() != 0) return result;
  const Buffer& footer = mState.mFooter.GetCommitted();
  if (footer.GetLength() != footerLength) {
    UpdateIncompatibleLocked(ShortRead("footer", footer.GetLength(), footerLength));
    return _Success();
  }
  switch (mode) {
    case KFilterOpsConfig::MODE_PAD_FOOTER:
    case KFilterOpsConfig::MODE_HNF: {
      const std::string read = footer.GetString();
      if (read != mConfig.GetFooterPadding())
        UpdateIncompatibleLocked("footer " + read + " not " + mConfig.GetFooterPadding());
    }
      // fall through
    case KFilterOpsConfig::MODE_NOP:
    case KFilterOpsConfig::MODE_PAD_HEADER:
      mState.mPayloadLength =
          mState.mFileLength - mState.mHeader.GetCommittedLength() - mState.mFooter.GetCommittedLength();
      break;
    case KFilterOpsConfig::MODE_VHD: {
      kassert(footer.GetLength() >= static_cast<int64_t>(KFilterOpsConfig::_VHDFooterLength));
      const unsigned char* f = footer.GetData().get();
      if (std::memcmp(f, KVhdUtils::_VhdMagic, 8) != 0) {
        UpdateIncompatibleLocked("VHD magic " + Quoted(f, 8) + " not \"" + KVhdUtils::_VhdMagic + "\"");
      } else if (std::memcmp(f + 28, KVhdUtils::_VhdCreatorApp, 4) != 0) {
        UpdateIncompatibleLocked("VHD creator " + Quoted(f + 28, 4) + " not \"" + KVhdUtils::_VhdCreatorApp + "\"");
      } else if (BE32(f + 64) != VhdFooterChecksum(f)) {
        // Any damaged footer byte (size, disk type, geometry) shows here.
        UpdateIncompatibleLocked("VHD checksum " + std::to_string(BE32(f + 64)) + " not " +
                                 std::to_string(VhdFooterChecksum(f)));
      } else {
        // The payload is everything in front of the footer: a current size
        // that says otherwise would read other bytes than the disk's.
        const uint64_t current = BE64(f + 48);
        const int64_t stored = mState.mFileLength - static_cast<int64_t>(KFilterOpsConfig::_VHDFooterLength);
        if (stored < 0 || current != static_cast<uint64_t>(stored))
          UpdateIncompatibleLocked("VHD current size " + std::to_string(current) + " not stored length " +
                                   std::to_string(mState.mFileLength) + " less the footer");
        else
          mState.mPayloadLength = static_cast<int64_t>(current);
      }
      break;
    }
    default:
      break;
  }
  return _Success();
}

KOpResult::Ptr KFilterOpSysInfo::UpdateInvalidVhdxLocked(const KFileOpSession::Ptr& session,
                                                        const SyncObjectInfo::Ptr& stored) {
  const Buffer& header = mState.mHeader.GetCommitted();
  kassert(header.GetLength() >= static_cast<int64_t>(KVhdUtils::_VhdxFixedHeader));
  const unsigned char* h = header.GetData().get();
  if (std::memcmp(h, "vhdxfile", 8) != 0) {
    UpdateIncompatibleLocked("vhdx magic does not match");
    return _Success();
  }
  for (size_t i = 0; i < KVhdUtils::_VhdxCreatorChars; ++i) {
    const uint32_t unit = static_cast<uint32_t>(KVhdUtils::_VhdxCreator[i]);
    const unsigned char* at = h + 8 + 4 * i;
    if (at[0] != (unit & 0xFF) || at[1] != ((unit >> 8) & 0xFF) || at[2] != ((unit >> 16) & 0xFF) ||
        at[3] != (unit >> 24)) {
      UpdateIncompatibleLocked("creator does not match");
      return _Success();
    }
  }
  const uint64_t payload = LE64(h + kVhdxVirtualDiskSizeAt);
  const uint64_t headerLength = LE64(h + kVhdxHeaderSizeAt);
  const uint64_t fileLength = static_cast<uint64_t>(mState.mFileLength);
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
    UpdateIncompatibleLocked("vhdx header size " + std::to_string(headerLength) + " not usable");
    return _Success();
  }
  if (fileLength - headerLength > rounded) {
    UpdateIncompatibleLocked("vhdx disk size " + std::to_string(payload) + " does not fit the stored length " +
                             std::to_string(fileLength));
    return _Success();
  }
  mState.mPayloadLength = static_cast<int64_t>(payload);
  KOpResult::Ptr result = mState.mHeader.Read(session, stored, 0, static_cast<int64_t>(headerLength));
  if (result->GetStatus() == 0 && mState.mHeader.GetCommittedLength() != static_cast<int64_t>(headerLength))
    UpdateIncompatibleLocked(ShortRead("header", mState.mHeader.GetCommittedLength(), headerLength));
  return result;
}

KOpResult::Ptr KFilterOpSysInfo::UpdatePutLocked(const SyncObjectInfo::Ptr& info, const UpdatePut& put,
                                                 const ErrorBuilder& error, KFileOpSession::Ptr* slot) {
  kassert(mState.mState != SYNCFILTER_STATE_INVALID);
  const int64_t finalLength = put.mFinalLength;
  if (mState.mState == SYNCFILTER_STATE_NONEXISTENT ||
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
    mState.mHeader.SetDirty(h ? Buffer(0, header, h) : Buffer());
    mState.mPayloadLength = finalLength;
    mState.mFooter.SetDirty(f ? Buffer(h + finalLength, footer, f) : Buffer());
    mState.mFileLength = h + finalLength + f;
    return _Success();
  }
  if (mState.mState == SYNCFILTER_STATE_COMPATIBLE && finalLength != mState.mPayloadLength)
    return std::make_shared<KOpResult>(error("new length " + std::to_string(finalLength) + " not existing " +
                                                 std::to_string(mState.mFileLength),
                                             kInvalidArgument));
  if (mState.mState == SYNCFILTER_STATE_INCOMPATIBLE)
    return std::make_shared<KOpResult>(error(mState.mIncompatibleReason, kInvalidArgument));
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
