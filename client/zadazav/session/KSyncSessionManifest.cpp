// Manifest set-up: the four manifest file names, the mode's input and
// output, trust in the current manifest (never in one whose slave was
// emptied behind it, or lacks a folder of its root), the new manifest with
// its header,
// and retiring the current manifest when no output is written.  Runs once,
// on the set-up thread, before any worker exists; takes no lock.
//
// Manifest folders are made 0700 and manifest files 0600: a manifest lists
// every path of the slave with its owner and hash.
#include <cerrno>
#include <cstring>
#include <deque>

#include <boost/make_shared.hpp>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncManifest M;

namespace {

const long long kReaderErrorBase = 148000;      // errno family: "errno", number, text, path
const long long kDirectoryErrorBase = 176000;   // local family: "local", number, text, prefix
const long long kOpenOutputNotice = 258;        // one text
// The slave's root is missing or holds nothing while the manifest records
// contents: the slave (raw URL), what its root is ("does not exist", "holds
// nothing"), the manifest's path.
const long long kSlaveEmptiedNotice = 510;
// The slave's root lacks a folder the manifest records there: the slave
// (raw URL), the folder's name, the manifest's path.
const long long kSlaveLacksNotice = 514;
const char kModule[] = "KSyncSession";
const char kSoftwareVersion[] = "6.0.1610";
// Manifest folders: no access for group and others.
const uint16_t kDirectoryMask = 077;

// The manifest folder cannot be used: the notice of the "local" family and
// the error "initialize manifest", reported.
void ReportDirectoryFailure(int error, const kstring& text, const kstring& prefix, int line) {
  KNotice::_FireVariant(kDirectoryErrorBase, KTranslationLocal, error, ksyncsession::Origin(line),
                        {"local", std::to_string(error), Tovri::ErrnoToKString(error), prefix});
  KSyncError::_PushError("initialize manifest", text, error, kModule, prefix, true);
  KSyncError::_ReportLastError();
}

// A manifest folder (or the cache folder above it) that another user owns or
// may change is not used at all: whoever can place entries there can have
// this run read a manifest of their making or write its manifest through a
// link onto any file. False, after the report, when refused.
bool ManifestFolderIsPrivate(const kstring& cacheRoot, const kstring& directory, const kstring& prefix,
                             int line) {
  std::string problem;
  const int error = KCachePaths::CheckPrivateFolders(cacheRoot, directory, problem);
  if (error == 0) return true;
  ReportDirectoryFailure(error, "Refused manifest directory " + prefix + ": " + problem, prefix, line);
  return false;
}

}  // namespace

void Info::ReportManifestFailure(long long base, const char* operation, const KStatus& status, const kstring& path,
                                 ManifestReportLevel level, int line) {
  KNotice::_FireVariant(base, KTranslationErrno, status.GetErrno(), ksyncsession::Origin(line),
                        {"errno", std::to_string(status.GetErrno()), status.GetDescription(), path});
  if (level == MANIFEST_REPORT_ERROR)
    KSyncError::_PushError(operation, status.GetDescription(), status.GetErrno(), kModule, path, true);
  else
    KSyncError::_PushWarning(operation, status.GetDescription(), status.GetErrno(), kModule, path, true);
  KSyncError::_ReportLastError();
}

int Info::InitializeManifestReader(KSyncManifest::ReadState& state, const kstring& path,
                                   InitializeManifestError policy) {
  if (KSyncLocalFile::Exists(mManifest.mDirectory, "manifest directory") == 0)
    state.DoesNotExist(path);
  else
    state.OpenIfExists(path);
  if (!state.GetStatus().GetSuccess()) {
    const KStatus status = state.GetStatus();
    ksyncsession::Debug(__LINE__, "Initialize manifest " + path + " failed " + status.GetDescription() + " " +
                                      std::to_string(status.GetErrno()));
    bool removed = false;
    if (policy == ZADAZAV_MANIFEST_ERROR_REMOVE && state.GetExists() == 1 &&
        KSyncLocalFile::Remove(path, "initialize manifest removing due to error") == 0) {
      state.DoesNotExist(path);
      removed = true;
    }
    if (!removed)
      KNotice::_FireVariant(kReaderErrorBase, KTranslationErrno, status.GetErrno(), ksyncsession::Origin(__LINE__),
                            {"errno", std::to_string(status.GetErrno()), status.GetDescription(), path});
  }
  return state.GetExists() == -1 ? -1 : 0;
}

Info::SlaveRootContent Info::GetSlaveRootContentUnlocked(const RootNames& names, kstring* lacking) {
  // 1 the root holds the object `name`, 0 it does not, -1 not told
  const auto holds = [this](const kstring& name) {
    const KFileOpSession::Ptr session = mSlaveFO->CreateSession(
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_NOT_YET_KNOWN, SyncObjectInfo::PATH_RELATIVE, name));
    if (!session) return -1;
    const KOpResultGetAttribute::Ptr answer =
        session->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON,
                               KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_OFF,
                               KFileOpSession::COMPRESS_OFF);
    if (!answer || answer->GetStatus() != 0) return -1;
    return !answer->GetNotFound() && answer->GetSyncObjectInfo() ? 1 : 0;
  };
  const int first = holds(names.mFirst);
  if (first < 0) return SLAVE_ROOT_UNKNOWN;
  Listing listing;
  bool listed = false;
  if (first == 0) {
    const SyncObjectInfo::Ptr root =
        std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, "");
    const KFileOpSession::Ptr session = mSlaveFO->CreateSession(root);
    if (!session) return SLAVE_ROOT_UNKNOWN;
    const KOpResultGetDirectoryListing::Ptr answer = session->GetDirectoryListing(
        [this, &listing](const kstring& name, const SyncObjectInfo::Ptr& info) {
          GetDirListingEntry(listing, name, info);
        },
        KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_ON, KFileOpSession::ATTRIBUTES_HASHES_OFF,
        KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
    if (!answer || answer->GetStatus() != 0) return SLAVE_ROOT_UNKNOWN;
    if (answer->GetNotFound()) return SLAVE_ROOT_MISSING;
    // The temporaries of replacements are no content, also those whose files
    // are gone with the rest (the root of an emptied backup holds only them).
    SetTemporariesAside(listing, nullptr);
    if (listing.empty()) return SLAVE_ROOT_EMPTY;
    listed = true;
  }
  // A root that keeps only some of what it held (a wipe that left its
  // hidden names, which come first) lacks the last folder; a folder
  // deleted there is the first or the last one now and then.  A file is
  // not looked for: one deleted in the backup goes unseen, as anywhere.
  for (const kstring* folder : {&names.mFirstFolder, &names.mLastFolder}) {
    if (folder->empty() || (folder == &names.mLastFolder && *folder == names.mFirstFolder)) continue;
    const int held = listed ? static_cast<int>(listing.count(*folder)) : *folder == names.mFirst ? first : holds(*folder);
    if (held < 0) return SLAVE_ROOT_UNKNOWN;
    if (held == 0) {
      *lacking = *folder;
      return SLAVE_ROOT_LACKS;
    }
  }
  return SLAVE_ROOT_HOLDS;
}

kstring Info::ManifestPrefix(const kstring& location, const kstring& basename) const {
  kstring prefix = location;
  if (!mConfig->GetManifestPrefixExcludeMaster()) KUtilities::AppendDirectory(prefix, basename, '/');
  return prefix;
}

int Info::InitializeManifest(const kstring& location, const kstring& basename) {
  int rc = 0;
  KSyncConfig& config = *mConfig;
  M::ReadState current(config.GetManifestSlaves(), mManifest.mLess);
  M::ReadState next(config.GetManifestSlaves(), mManifest.mLess);

  // settings and names
  mManifest.mMode = config.GetManifestMode();
  mManifest.mResume = config.GetManifestResume();
  mManifest.mResumeCleanOnly = config.GetManifestResumeCleanOnly();
  mManifest.mResetInterval = config.GetManifestResetInterval();
  mManifest.mSlaveMetaInterval = config.GetManifestSlaveMetaInterval();
  mManifest.mCheckHashInterval = config.GetManifestCheckHashInterval();
  mManifest.mDirectory = location;
  const kstring prefix = ManifestPrefix(location, basename);
  mManifest.mCurrentPath = prefix + M::_currentSuffix;
  mManifest.mNewPath = prefix + M::_newSuffix;
  mManifest.mPreviousPath = prefix + M::_previousSuffix;
  mManifest.mMergePath = prefix + M::_mergeSuffix;

  // Nothing in a folder another user controls is read, moved or written.
  if (!ManifestFolderIsPrivate(config.GetCachePath(), location, prefix, __LINE__)) {
    mManifest.mResumeSkipActive = false;
    mManifest.mResumeSkipPath.clear();
    return -1;
  }

  bool input = mManifest.mMode == M::MODE_INPUT_OUTPUT || mManifest.mMode == M::MODE_INPUT_ONLY;
  bool output = mManifest.mMode == M::MODE_OUTPUT_ONLY || mManifest.mMode == M::MODE_INPUT_OUTPUT;
  const InitializeManifestError policy =
      mManifest.mMode == M::MODE_OUTPUT_ONLY ? ZADAZAV_MANIFEST_ERROR_REMOVE : ZADAZAV_MANIFEST_ERROR_REPORT;

  // The resume step decides what an interrupted run's output becomes; what it
  // leaves behind is judged below.
  if (input) {
    InitializeManifestSetAside(prefix + M::_unusableSuffix);
    InitializeManifestResume();
  }

  rc = InitializeManifestReader(current, mManifest.mCurrentPath, policy);
  if (!input) current.Close();
  if (rc == 0) rc = InitializeManifestReader(next, mManifest.mNewPath, policy);
  next.Close();

  // A temporary output still there marks an interrupted run that was not
  // resumed: neither file can be trusted.
  if (rc == 0 && input && next.GetExists() == 1) {
    ksyncsession::Debug(__LINE__, "Temporary manifest output file " + mManifest.mNewPath +
                                      " exists, reverting to non-manifest input");
    input = false;
    current.Close();
    if (KSyncLocalFile::RemoveIfExists(mManifest.mCurrentPath,
                                       "initialize manifest temporary output file exists, remove current") == -1)
      rc = -1;
    else
      rc = KSyncLocalFile::Remove(mManifest.mNewPath, "initialize manifest temporary output fileexists, remove new");
    if (rc == -1) {
      ksyncsession::Debug(__LINE__, " initialize manifest failed : reverting to non-manifest");
      rc = 0;
      output = false;
      mManifest.mMode = M::MODE_NONE;
    }
  }

  // trust in the current manifest
  if (rc == 0 && input) {
    kstring why;
    if (current.GetExists() == 1 && current.GetStatus().GetSuccess() && current.GetHeader()) {
      const boost::shared_ptr<M::Header> header = current.GetHeader();
      if (mManifest.mResetInterval.GetMatches(header->GetConsecutiveSuccessCount(), config.GetRawSlaveURL()))
        why = mManifest.mCurrentPath + " generation " + std::to_string(header->GetGeneration()) + " matches limit " +
              mManifest.mResetInterval.ToString();
    } else if (current.GetExists() == 1) {
      why = "Error opening manifest input file " + mManifest.mCurrentPath;
    } else {
      why = "Current manifest input file " + mManifest.mCurrentPath + " does not exist";
    }
    // A damaged file is caught here, before the walk relies on any of it:
    // a failure found half way would leave folders neither read nor listed.
    // The records of a file within the read-ahead are kept from this pass,
    // so that the walk does not read and unmarshal them again.
    // Their items' nodes are made there too, outside the work lock.
    std::deque<SyncObjectInfo::Ptr> kept;
    std::deque<SyncItemPtr> keptNodes;
    RootNames names;
    bool untrusted = false;
    if (why.empty()) {
      const int readAhead = config.GetManifestReadAheadThreshold();
      const KStatus verified = VerifyManifestFile(
          mManifest.mCurrentPath, readAhead > 0 ? static_cast<size_t>(readAhead) : 0, &kept, &keptNodes, &names);
      if (!verified.GetSuccess()) {
        ReportManifestFailure(kReaderErrorBase, "read manifest", verified, mManifest.mCurrentPath,
                              MANIFEST_REPORT_WARNING, __LINE__);
        IncrementOtherWarnings();
        why = "Error reading manifest input file " + mManifest.mCurrentPath;
      }
    }
    // A slave emptied behind the manifest's back (a backup disk not mounted,
    // a wiped folder) would otherwise be trusted to hold what the manifest
    // says, and never be filled again: the run says so and lists the slave,
    // which copies everything it lacks.  So is one that lacks a folder the
    // manifest records in its root (a wipe that left hidden names).  A
    // warning, so that the run that finds it does not pass as an ordinary
    // one.
    if (why.empty() && !names.mFirst.empty() && mSlaveFO) {
      kstring lacking;
      const SlaveRootContent content = GetSlaveRootContentUnlocked(names, &lacking);
      if (content == SLAVE_ROOT_MISSING || content == SLAVE_ROOT_EMPTY) {
        const char* const what = content == SLAVE_ROOT_MISSING ? "does not exist" : "holds nothing";
        KNotice::_Fire(kSlaveEmptiedNotice, ksyncsession::Origin(__LINE__),
                       {config.GetRawSlaveURL(), what, mManifest.mCurrentPath});
      } else if (content == SLAVE_ROOT_LACKS) {
        KNotice::_Fire(kSlaveLacksNotice, ksyncsession::Origin(__LINE__),
                       {config.GetRawSlaveURL(), lacking, mManifest.mCurrentPath});
      }
      untrusted = content == SLAVE_ROOT_MISSING || content == SLAVE_ROOT_EMPTY || content == SLAVE_ROOT_LACKS;
      if (untrusted) IncrementOtherWarnings();
    }
    if (why.empty() && !untrusted) {
      mWork.mManifest.mSlaveRead = current.GetReader();
      mWork.mManifest.mPreRead.swap(kept);
      mWork.mManifest.mPreReadNodes.swap(keptNodes);
    } else {
      if (!untrusted) ksyncsession::Debug(__LINE__, why + " reverting to non-manifest input");
      input = false;
    }
  }
  if (!input) {
    current.Close();
    if (mManifest.mMode == M::MODE_INPUT_OUTPUT) mManifest.mMode = M::MODE_OUTPUT_ONLY;
    if (mManifest.mMode == M::MODE_INPUT_ONLY) mManifest.mMode = M::MODE_NONE;
  }

  if (rc == 0 && output) {
    if (!KUtilities::MakeDirectory(mManifest.mDirectory, kDirectoryMask, false)) {
      const int err = errno;
      ReportDirectoryFailure(err, "Failed to create manifest directory " + prefix, prefix, __LINE__);
      rc = -1;
    } else if (!ManifestFolderIsPrivate(config.GetCachePath(), location, prefix, __LINE__)) {
      // made by someone else between the first check and now
      rc = -1;
    }
  }

  // the header and the new manifest
  if (rc == 0 && output) {
    boost::shared_ptr<KRecordStore::WriteSequential> writer =
        boost::make_shared<KRecordStore::WriteSequential>(mManifest.mLess, KRecordStore::Record::CRC_OUTPUT_ENABLED);
    boost::shared_ptr<M::Header> header =
        M::ReadState::_Merge(config.GetRawSlaveURL(), current, next, M::ReadState::MERGE_NEXT_RUN);
    kassert(header);
    if (!input) header->ResetGeneration();
    if (!config.GetManifestDisableGeneration()) {
      header->IncrementGeneration();
      header->IncrementConsecutiveSuccessCount();
      header->IncrementTotalSuccessCount();
      if (config.GetCheckHashes() || mManifest.mCheckHashInterval.GetValid()) {
        header->IncrementTotalHashSuccessCount();
        header->SetWasCheckHash(true);
      }
    } else {
      header->ResetGeneration();
      header->ResetFatalCount();
      header->ResetTotalSuccessCount();
      header->ResetConsecutiveSuccessCount();
      header->ResetTotalHashSuccessCount();
      header->ResetWasCheckHash();
      header->ResetConsecutiveResumeCount();
      header->ResetWasResume();
    }
    header->SetSoftwareVersion(kSoftwareVersion);
    const KStatus status = writer->Open(mManifest.mNewPath, header->Marshal().get());
    if (!status.GetSuccess()) {
      KNotice::_Fire(kOpenOutputNotice, ksyncsession::Origin(__LINE__),
                     {mManifest.mNewPath + " open manifest output failed with " + status.GetDescription() + " " +
                      std::to_string(status.GetErrno())});
      rc = -1;
    } else {
      mWork.mManifest.mSlaveWrite = writer;
      mManifest.mHeader = header;
    }
  }

  // retire the current manifest when none is written
  if (rc == 0 && !output && !config.GetDiffOnly()) {
    const int32_t exists =
        KSyncLocalFile::Exists(mManifest.mCurrentPath, " initialize manifest, non-manifest mode: manifest exists");
    if (exists == -1)
      rc = -1;
    else if (exists == 1)
      rc = KSyncLocalFile::Rename(mManifest.mCurrentPath, mManifest.mPreviousPath,
                                  " initialize manifest, non-manifest mode: rename existing manifest");
  }

  if (rc != 0 || !input) {
    mManifest.mResumeSkipActive = false;
    mManifest.mResumeSkipPath.clear();
  }
  if (rc == 0) InstallManifestSteps();
  return rc;
}
