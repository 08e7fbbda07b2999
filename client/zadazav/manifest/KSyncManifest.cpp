#include "zadazav/manifest/KSyncManifest.h"

#include <cerrno>

#include <boost/make_shared.hpp>

#include "platform/kassert.h"

namespace {

const char* const kModeNames[] = {"invalid", "none", "output_only", "input_output", "input_only"};
const char* const kResumeNames[] = {"invalid", "none", "last_known", "merge", "seek"};
const int32_t kNameCount = 5;

const std::string kCanonicalSlaveKey("header_canonical_slave");
const std::string kSoftwareVersionKey("header_software_version");
const std::string kGenerationKey("header_generation");
const std::string kFatalCountKey("header_fatal_count");
const std::string kSuccessCountKey("header_success_count");
const std::string kConsecutiveSuccessCountKey("header_consecutive_success_count");
const std::string kHashCountKey("header_hash_count");
const std::string kCheckHashKey("header_check_hash");
const std::string kResumeCountKey("header_resume_count");
const std::string kResumeKey("header_resume");

const std::string kErrorCountKey("trailer_error_count");
const std::string kWarningCountKey("trailer_warning_count");

int32_t ParseName(const char* const* names, const std::string& text) {
  for (int32_t i = 0; i < kNameCount; ++i)
    if (text == names[i]) return i;
  return 0;
}

std::string Usage(const char* const* names) {
  std::string usage = "one of";
  for (int32_t i = 0; i < kNameCount; ++i) usage += std::string(" ") + names[i];
  return usage;
}

// The end of an unmarshal: the object built goes to `out` (when given) only on
// success, and a failure carries the prefix.
template <class T>
KStatus Unmarshalled(const KStatus& status, const boost::shared_ptr<T>& built, boost::shared_ptr<T>* out,
                     const char* prefix) {
  if (out) {
    if (status.GetSuccess())
      *out = built;
    else
      out->reset();
  }
  return status.GetSuccess() ? status : KStatus(status, prefix);
}

}  // namespace

// ---------------------------------------------------------------- modes, resume

KSyncManifest::Mode KSyncManifest::ModeParse(const std::string& text) {
  return static_cast<Mode>(ParseName(kModeNames, text));
}

KSyncManifest::Resume KSyncManifest::ResumeParse(const std::string& text) {
  return static_cast<Resume>(ParseName(kResumeNames, text));
}

std::string KSyncManifest::ToString(Mode mode) {
  kassert(mode >= MODE_INVALID && mode <= MODE_INPUT_ONLY);
  return kModeNames[mode];
}

std::string KSyncManifest::ToString(Resume resume) {
  kassert(resume >= RESUME_INVALID && resume <= RESUME_SEEK);
  return kResumeNames[resume];
}

std::string KSyncManifest::ModeUsage() { return Usage(kModeNames); }

std::string KSyncManifest::ResumeUsage() { return Usage(kResumeNames); }

int32_t KSyncManifest::ResumeFlags(Resume resume) {
  switch (resume) {
    case RESUME_INVALID:
    case RESUME_NONE:
      return 0;
    case RESUME_LAST_KNOWN:
      return RESUME_FLAG_REMOVE_NEW;
    case RESUME_MERGE:
      return RESUME_FLAG_MERGE | RESUME_FLAG_CURRENT_TO_PREVIOUS | RESUME_FLAG_MERGE_TO_CURRENT |
             RESUME_FLAG_REMOVE_NEW;
    case RESUME_SEEK:
      return RESUME_FLAG_MERGE | RESUME_FLAG_CURRENT_TO_PREVIOUS | RESUME_FLAG_MERGE_TO_CURRENT |
             RESUME_FLAG_REMOVE_NEW | RESUME_FLAG_SEEK;
  }
  kassert(resume >= RESUME_INVALID && resume <= RESUME_SEEK);
  return 0;
}

// ---------------------------------------------------------------- header

void KSyncManifest::Header::Init() {
  mCanonicalSlave.clear();
  mSoftwareVersion.clear();
  mGeneration = 0;
  mFatalCount = 0;
  mTotalSuccessCount = 0;
  mConsecutiveSuccessCount = 0;
  mTotalHashSuccessCount = 0;
  mWasCheckHash = false;
  mConsecutiveResumeCount = 0;
  mWasResume = false;
}

bool KSyncManifest::Header::operator==(const Header& other) const {
  return mCanonicalSlave == other.mCanonicalSlave && mSoftwareVersion == other.mSoftwareVersion &&
         mGeneration == other.mGeneration && mFatalCount == other.mFatalCount &&
         mTotalSuccessCount == other.mTotalSuccessCount &&
         mConsecutiveSuccessCount == other.mConsecutiveSuccessCount &&
         mTotalHashSuccessCount == other.mTotalHashSuccessCount && mWasCheckHash == other.mWasCheckHash &&
         mConsecutiveResumeCount == other.mConsecutiveResumeCount && mWasResume == other.mWasResume;
}

boost::shared_ptr<KRecordStore::KeyValueMap> KSyncManifest::Header::Marshal() const {
  boost::shared_ptr<KRecordStore::KeyValueMap> values = boost::make_shared<KRecordStore::KeyValueMap>();
  if (!mCanonicalSlave.empty()) values->SetValue(kCanonicalSlaveKey, mCanonicalSlave);
  if (!mSoftwareVersion.empty()) values->SetValue(kSoftwareVersionKey, mSoftwareVersion);
  if (mGeneration) values->SetValue(kGenerationKey, mGeneration);
  if (mFatalCount) values->SetValue(kFatalCountKey, mFatalCount);
  if (mTotalSuccessCount) values->SetValue(kSuccessCountKey, mTotalSuccessCount);
  if (mConsecutiveSuccessCount) values->SetValue(kConsecutiveSuccessCountKey, mConsecutiveSuccessCount);
  if (mTotalHashSuccessCount) values->SetValue(kHashCountKey, mTotalHashSuccessCount);
  if (mWasCheckHash) values->SetValue(kCheckHashKey, mWasCheckHash);
  if (mConsecutiveResumeCount) values->SetValue(kResumeCountKey, mConsecutiveResumeCount);
  if (mWasResume) values->SetValue(kResumeKey, mWasResume);
  return values;
}

KStatus KSyncManifest::Header::_Unmarshal(const KRecordStore::KeyValueMap& values,
                                          boost::shared_ptr<Header>* out) {
  KStatus status = KStatus::_Success();
  boost::shared_ptr<Header> header = boost::make_shared<Header>();
  for (auto it = values.begin(); it != values.end() && status.GetSuccess(); ++it) {
    const std::string& key = it->first;
    const KRecordStore::Value& value = *it->second;
    if (key == kCanonicalSlaveKey) {
      status = value.Get(&header->mCanonicalSlave);
    } else if (key == kSoftwareVersionKey) {
      status = value.Get(&header->mSoftwareVersion);
    } else if (key == kGenerationKey) {
      status = value.Get(&header->mGeneration);
    } else if (key == kFatalCountKey) {
      status = value.Get(&header->mFatalCount);
    } else if (key == kSuccessCountKey) {
      status = value.Get(&header->mTotalSuccessCount);
    } else if (key == kConsecutiveSuccessCountKey) {
      status = value.Get(&header->mConsecutiveSuccessCount);
    } else if (key == kHashCountKey) {
      status = value.Get(&header->mTotalHashSuccessCount);
    } else if (key == kCheckHashKey) {
      status = value.Get(&header->mWasCheckHash);
    } else if (key == kResumeCountKey) {
      status = value.Get(&header->mConsecutiveResumeCount);
    } else if (key == kResumeKey) {
      status = value.Get(&header->mWasResume);
    }
  }
  return Unmarshalled(status, header, out, "unmarshal header");
}

KStatus KSyncManifest::Header::HandleCanonicalSlave(const std::string& rawSlaveURL,
                                                    const std::set<std::string>& obsoletes) {
  if (mCanonicalSlave.empty() || obsoletes.count(mCanonicalSlave)) {
    mCanonicalSlave = rawSlaveURL;
    return KStatus::_Success();
  }
  if (mCanonicalSlave != rawSlaveURL)
    return KStatus(KStatus::kInvalid, "slave " + rawSlaveURL + " not " + mCanonicalSlave + " from manifest",
                   ENOENT);
  return KStatus::_Success();
}

// ---------------------------------------------------------------- trailer

boost::shared_ptr<KRecordStore::KeyValueMap> KSyncManifest::Trailer::Marshal() const {
  boost::shared_ptr<KRecordStore::KeyValueMap> values = boost::make_shared<KRecordStore::KeyValueMap>();
  if (mErrorCount) values->SetValue(kErrorCountKey, mErrorCount);
  if (mWarningCount) values->SetValue(kWarningCountKey, mWarningCount);
  return values;
}

KStatus KSyncManifest::Trailer::_Unmarshal(const KRecordStore::KeyValueMap& values,
                                           boost::shared_ptr<Trailer>* out) {
  KStatus status = KStatus::_Success();
  boost::shared_ptr<Trailer> trailer = boost::make_shared<Trailer>();
  for (auto it = values.begin(); it != values.end() && status.GetSuccess(); ++it) {
    if (it->first == kErrorCountKey)
      status = it->second->Get(&trailer->mErrorCount);
    else if (it->first == kWarningCountKey)
      status = it->second->Get(&trailer->mWarningCount);
  }
  return Unmarshalled(status, trailer, out, "unmarshal trailer");
}
