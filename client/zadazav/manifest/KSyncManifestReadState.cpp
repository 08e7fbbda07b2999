#include <cerrno>
#include <set>

#include <boost/make_shared.hpp>

#include "platform/kassert.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/manifest/KSyncManifest.h"

KSyncManifest::ReadState::ReadState(const Slaves& slaves, const KManifest::PathLess& less)
    : mSlaves(slaves), mLess(less), mExists(-1), mStatus(KStatus::_Success()) {}

void KSyncManifest::ReadState::DoesNotExist(const std::string& path) {
  mPath = path;
  mExists = 0;
  mStatus = KStatus::_Success();
  mHeader.reset();
  mReader.reset();
}

KStatus KSyncManifest::ReadState::OpenIfExists(const std::string& path) {
  mPath = path;
  mHeader.reset();
  mReader.reset();
  mExists = KSyncLocalFile::Exists(path, " manifest exists");
  const int err = errno;
  if (mExists == -1)
    mStatus = KStatus(KStatus::kFailure, path + " exists ", err);
  else if (mExists == 0)
    mStatus = KStatus::_Success();
  else
    mStatus = Open();
  return mStatus;
}

KStatus KSyncManifest::ReadState::Open() {
  mHeader.reset();
  mReader = boost::make_shared<KRecordStore::ReadSequential>(mLess, KRecordStore::Record::CRC_INPUT_OPTIONAL);
  // Each record names one path: a path met twice is damage, like one out of order.
  mReader->SetUniqueKeys(true);
  // The session reads its input with one worker at a time, handing the
  // reader on with its work lock.
  mReader->SetCallsSerialised(true);
  boost::shared_ptr<KRecordStore::KeyValueMap> values;
  mStatus = mReader->Open(mPath, &values);
  if (mStatus.GetSuccess()) {
    mExists = 1;
    mStatus = Unmarshal(mPath, values ? *values : KRecordStore::KeyValueMap());
  } else {
    mStatus = KStatus(mStatus, mPath);
  }
  if (!mStatus.GetSuccess()) mReader.reset();
  return mStatus;
}

KStatus KSyncManifest::ReadState::Unmarshal(const std::string& path, const KRecordStore::KeyValueMap& values) {
  mPath = path;
  mStatus = Header::_Unmarshal(values, &mHeader);
  if (mStatus.GetSuccess()) mStatus = mHeader->HandleCanonicalSlave(mSlaves.mRawSlaveURL, mSlaves.mObsoletes);
  mExists = 1;
  if (!mStatus.GetSuccess()) mStatus = KStatus(mStatus, path);
  return mStatus;
}

void KSyncManifest::ReadState::Close() {
  if (!mReader) return;
  mReader->Close();
  mReader.reset();
}

boost::shared_ptr<KSyncManifest::Header> KSyncManifest::ReadState::_Merge(const std::string& canonicalSlave,
                                                                          const ReadState& first,
                                                                          const ReadState& second,
                                                                          Merge kind) {
  boost::shared_ptr<Header> header;
  if (first.mExists == -1 || second.mExists == -1) return header;

  if (first.mExists == 1 && first.mHeader) {
    // A header that failed its check belongs to another slave: start afresh.
    if (!first.mStatus.GetSuccess())
      header = boost::make_shared<Header>(canonicalSlave);
    else
      header = boost::make_shared<Header>(*first.mHeader);
  } else if (second.mExists == 1 && second.mHeader) {
    // Only the unfinished manifest: its run did not succeed after all.
    header = boost::make_shared<Header>(*second.mHeader);
    if (header->GetTotalSuccessCount()) header->DecrementTotalSuccessCount();
    if (header->GetWasCheckHash() && header->GetTotalHashSuccessCount()) header->DecrementTotalHashSuccessCount();
  } else {
    header = boost::make_shared<Header>(canonicalSlave);
  }

  if (kind == MERGE_RESUME) {
    header->IncrementConsecutiveResumeCount();
    header->SetWasResume(true);
  } else {
    if (!header->GetWasResume()) {
      header->ResetFatalCount();
      header->ResetConsecutiveResumeCount();
    }
    header->ResetWasResume();
  }

  // An unfinished manifest counts as one more run that stopped early.
  if (second.mExists == 1) {
    if (second.mHeader) header->SetFatalCount(second.mHeader->GetFatalCount());
    header->IncrementFatalCount();
    header->ResetConsecutiveSuccessCount();
  }
  header->ResetWasCheckHash();
  return header;
}

boost::shared_ptr<KSyncManifest::Header> KSyncManifest::ReadState::_Merge(const std::string& canonicalSlave,
                                                                          const std::vector<ReadState>& states,
                                                                          Merge kind) {
  kassert(states.size() == 2);
  return _Merge(canonicalSlave, states[0], states[1], kind);
}
