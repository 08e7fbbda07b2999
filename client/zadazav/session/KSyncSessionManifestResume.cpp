// Manifest resume: what the set-up makes of the temporary output that an
// interrupted run left (drop it, merge it into the current manifest, seek
// past what it recorded).  Runs on the set-up thread before any worker
// exists; takes no lock.  Renames and removals happen in one order only, so
// that a crash at any point leaves files the next set-up handles.
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "zadazav/config/KSyncConfig.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"

typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncManifest M;

namespace {

const long long kMergeErrorBase = 10000;    // errno family: "errno", number, text, merge path
const long long kMigrateErrorBase = 18000;  // errno family: "errno", number, text, temporary output
// True when `path` reads cleanly from its header through its trailer and
// file digest, every record carrying its CRC.
bool ReadsCleanly(const KManifest::PathLess& less, const kstring& path) {
  KRecordStore::ReadSequential reader(less, KRecordStore::Record::CRC_INPUT_REQUIRED);
  KStatus status = reader.Open(path, nullptr);
  boost::shared_ptr<const KRecordStore::Record> record;
  while (status.GetSuccess()) {
    status = reader.Read(&record);
    if (!record) break;
  }
  reader.Close();
  return status.GetSuccess();
}

}  // namespace

void Info::InitializeManifestSetAside(const kstring& unusablePath) {
  KRecordStore::ReadSequential reader(mManifest.mLess, KRecordStore::Record::CRC_INPUT_OPTIONAL);
  const KStatus opened = reader.Open(mManifest.mNewPath, nullptr);
  reader.Close();
  // Missing or unreadable files are the resume's and the set-up's business;
  // only a file that could be read and holds no header is set aside.
  if (opened.GetSuccess() || opened.GetStatusValue() == KStatus::kIOError) return;
  ksyncsession::Debug(__LINE__, "Temporary manifest output file " + mManifest.mNewPath + " has no header (" +
                                    opened.GetDescription() + "), set aside as " + unusablePath);
  KSyncLocalFile::Rename(mManifest.mNewPath, unusablePath, " initialize manifest set aside temporary output");
}

int Info::InitializeManifestResume() {
  int rc = 0;
  boost::shared_ptr<const KRecordStore::Record> resume;
  const int32_t flags = M::ResumeFlags(mManifest.mResume);

  // A crash between "current -> previous" and "merge -> current" leaves a
  // complete merge and no current manifest: finish that rotation first, so
  // that the merge is not thrown away.
  if (KSyncLocalFile::Exists(mManifest.mCurrentPath, "initialize manifest input exists") == 0 &&
      KSyncLocalFile::Exists(mManifest.mMergePath, "initialize manifest merge exists") == 1 &&
      ReadsCleanly(mManifest.mLess, mManifest.mMergePath)) {
    ksyncsession::Debug(__LINE__, "Manifest merge " + mManifest.mMergePath + " completes the interrupted resume");
    KSyncLocalFile::Rename(mManifest.mMergePath, mManifest.mCurrentPath,
                           "initialize manifest merge rename  merge to current");
  }

  const int32_t currentExists = KSyncLocalFile::Exists(mManifest.mCurrentPath, "initialize manifest input exists");
  const int32_t newExists =
      KSyncLocalFile::Exists(mManifest.mNewPath, "initialize manifest temporary output file exists");
  if (currentExists == -1 || newExists == -1) rc = -1;
  const bool both = rc == 0 && currentExists == 1 && newExists == 1;
  const bool newAlone = rc == 0 && currentExists == 0 && newExists == 1;

  if (rc == 0 && newAlone && (flags & M::RESUME_FLAG_MERGE) && (flags & M::RESUME_FLAG_SEEK))
    rc = InitializeManifestResumeMigrate(&resume);
  if (rc == 0 && both && (flags & M::RESUME_FLAG_MERGE)) rc = InitializeManifestResumeMerge(&resume);
  if (rc == 0 && both && (flags & M::RESUME_FLAG_CURRENT_TO_PREVIOUS))
    rc = KSyncLocalFile::Rename(mManifest.mCurrentPath, mManifest.mPreviousPath,
                                "initialize manifest merge rename current to previous");
  if (rc == 0 && both && (flags & M::RESUME_FLAG_MERGE_TO_CURRENT))
    rc = KSyncLocalFile::Rename(mManifest.mMergePath, mManifest.mCurrentPath,
                                "initialize manifest merge rename  merge to current");
  if (rc == 0 && both && (flags & M::RESUME_FLAG_REMOVE_NEW))
    rc = KSyncLocalFile::Remove(mManifest.mNewPath, "initialize manifest merge remove  temporary output");
  if (rc == 0 && (both || newAlone) && (flags & M::RESUME_FLAG_SEEK) && resume) {
    mManifest.mResumeSkipPath = resume->GetPrimaryKey();
    mManifest.mResumeSkipActive = true;
  }
  return rc;
}

int Info::InitializeManifestResumeMerge(boost::shared_ptr<const KRecordStore::Record>* resume) {
  const std::vector<std::string> inputs{mManifest.mCurrentPath, mManifest.mNewPath};
  KManifest::PathLess less = mManifest.mLess;
  KRecordStore::Merge merge(less, KRecordStore::ReadMerge::DUPLICATE_LAST_WINS,
                            mManifest.mResumeCleanOnly ? KRecordStore::ReadMultiBase::ERROR_ANY_INPUT
                                                       : KRecordStore::ReadMultiBase::ERROR_FIRST_INPUT);
  KStatus status = merge.Open(mManifest.mMergePath, inputs,
                              [this](const std::vector<std::string>& files, const KRecordStore::KeyValueMapVector& in,
                                     KRecordStore::KeyValueMap* out) { return UnmarshalAndMergeHeaders(files, in, out); });
  if (!status.GetSuccess()) status = KStatus(status, "Resume merge manifest open");
  if (status.GetSuccess()) {
    status = merge.MergeRest();
    if (!status.GetSuccess()) status = KStatus(status, "Resume merge manifest merge");
  }
  if (status.GetSuccess()) {
    status = merge.Close();
    if (!status.GetSuccess()) status = KStatus(status, "Resume merge manifest close");
  }
  if (!status.GetSuccess()) {
    ReportManifestFailure(kMergeErrorBase, "Resume manifest merge", status, mManifest.mMergePath, MANIFEST_REPORT_WARNING,
                          __LINE__);
    return -1;
  }
  *resume = merge.GetResumeRecord();
  return 0;
}

int Info::InitializeManifestResumeMigrate(boost::shared_ptr<const KRecordStore::Record>* resume) {
  KRecordStore::ReadSequential reader(mManifest.mLess, KRecordStore::Record::CRC_INPUT_OPTIONAL);
  boost::shared_ptr<const KRecordStore::Record> last;
  KStatus status = reader.Open(mManifest.mNewPath, nullptr);
  if (!status.GetSuccess()) status = KStatus(status, "Resume migrate manifest open");
  while (status.GetSuccess()) {
    boost::shared_ptr<const KRecordStore::Record> record;
    status = reader.Read(&record);
    if (!status.GetSuccess()) {
      status = KStatus(status, "Resume migrate manifest read ");
    } else if (!record) {
      break;
    } else {
      last = record;
    }
  }
  if (status.GetSuccess()) {
    status = reader.Close();
    if (!status.GetSuccess()) status = KStatus(status, "Resume migrate manifest close");
  } else {
    reader.Close();
  }
  if (!status.GetSuccess() && !mManifest.mResumeCleanOnly) status = KStatus::_Success();
  if (!status.GetSuccess()) {
    ReportManifestFailure(kMigrateErrorBase, "Resume manifest migrate", status, mManifest.mNewPath, MANIFEST_REPORT_WARNING,
                          __LINE__);
    return -1;
  }
  *resume = last;
  return 0;
}

KStatus Info::UnmarshalAndMergeHeaders(const std::vector<std::string>& files, const KRecordStore::KeyValueMapVector& in,
                                       KRecordStore::KeyValueMap* out) {
  kassert(files.size() == in.size());
  KStatus status = KStatus::_Success();
  std::vector<M::ReadState> states;
  for (size_t i = 0; i < files.size() && status.GetSuccess(); ++i) {
    M::ReadState state(mConfig->GetManifestSlaves(), mManifest.mLess);
    status = state.Unmarshal(files[i], in[i] ? *in[i] : KRecordStore::KeyValueMap());
    states.push_back(state);
  }
  if (status.GetSuccess()) {
    const boost::shared_ptr<M::Header> header =
        M::ReadState::_Merge(mConfig->GetRawSlaveURL(), states, M::ReadState::MERGE_RESUME);
    kassert(header);
    *out = *header->Marshal();
  }
  return status;
}
