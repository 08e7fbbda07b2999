// The engine's manifest files above the record-store format: the manifest
// mode and resume settings, the file-name suffixes of a sync pair's four
// manifest files, the header and trailer values a manifest carries, and the
// read state of one manifest file with the header merge that starts a run.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "platform/KStatus.h"

class KSyncManifest {
 public:
  // What a run does with manifests.
  enum Mode : int32_t {
    MODE_INVALID = 0,
    MODE_NONE = 1,          // reads none, writes none
    MODE_OUTPUT_ONLY = 2,   // writes a new manifest
    MODE_INPUT_OUTPUT = 3,  // reads the current manifest and writes a new one
    MODE_INPUT_ONLY = 4,    // reads the current manifest
  };

  // What a run does at start with the manifest an interrupted run left.
  enum Resume : int32_t {
    RESUME_INVALID = 0,
    RESUME_NONE = 1,
    RESUME_LAST_KNOWN = 2,  // drop the unfinished manifest
    RESUME_MERGE = 3,       // merge it into the current one
    RESUME_SEEK = 4,        // merge, and resume from its last record
  };

  // The resume actions, applied by the session in this order.
  enum ResumeFlag : int32_t {
    RESUME_FLAG_MERGE = 1,
    RESUME_FLAG_CURRENT_TO_PREVIOUS = 2,
    RESUME_FLAG_MERGE_TO_CURRENT = 4,
    RESUME_FLAG_REMOVE_NEW = 8,
    RESUME_FLAG_SEEK = 16,
  };

  // Appended to the session's manifest prefix.  Inline, so that they are set
  // before any static object of a file that includes this header.
  static inline const std::string _currentSuffix{"_current.txt"};
  static inline const std::string _newSuffix{"_new.txt"};
  static inline const std::string _previousSuffix{"_previous.txt"};
  static inline const std::string _mergeSuffix{"_merge.txt"};
  // The lock file that a run holds from set-up to its end, so that two runs
  // never work on one source's manifests at once.
  static inline const std::string _lockSuffix{"_lock"};
  // Where set-up puts a temporary output that holds no header (left by a
  // run that ended before it recorded anything).
  static inline const std::string _unusableSuffix{"_new_unusable.txt"};

  // Exact, case-sensitive names; anything else is the invalid value.
  static Mode ModeParse(const std::string& text);
  static Resume ResumeParse(const std::string& text);
  // The name of a value; one outside the table is a broken invariant.
  static std::string ToString(Mode mode);
  static std::string ToString(Resume resume);
  static std::string ModeUsage();
  static std::string ResumeUsage();
  // The RESUME_FLAG_ bits a resume setting asks for.
  static int32_t ResumeFlags(Resume resume);

  // The history of a sync pair across runs, kept in a manifest's header.
  class Header {
   public:
    Header() { Init(); }
    explicit Header(const std::string& canonicalSlave) {
      Init();
      mCanonicalSlave = canonicalSlave;
    }

    void Init();

    std::string GetCanonicalSlave() const { return mCanonicalSlave; }
    void SetCanonicalSlave(const std::string& slave) { mCanonicalSlave = slave; }
    bool GetCanonicalSlaveSet() const { return !mCanonicalSlave.empty(); }

    void SetSoftwareVersion(const std::string& version) { mSoftwareVersion = version; }

    uint32_t GetGeneration() const { return mGeneration; }
    void ResetGeneration() { mGeneration = 0; }
    void IncrementGeneration() { ++mGeneration; }

    uint32_t GetFatalCount() const { return mFatalCount; }
    void SetFatalCount(uint32_t count) { mFatalCount = count; }
    void ResetFatalCount() { mFatalCount = 0; }
    void IncrementFatalCount() { ++mFatalCount; }

    uint32_t GetTotalSuccessCount() const { return mTotalSuccessCount; }
    void ResetTotalSuccessCount() { mTotalSuccessCount = 0; }
    void IncrementTotalSuccessCount() { ++mTotalSuccessCount; }
    void DecrementTotalSuccessCount() { --mTotalSuccessCount; }

    uint32_t GetConsecutiveSuccessCount() const { return mConsecutiveSuccessCount; }
    void ResetConsecutiveSuccessCount() { mConsecutiveSuccessCount = 0; }
    void IncrementConsecutiveSuccessCount() { ++mConsecutiveSuccessCount; }

    uint32_t GetTotalHashSuccessCount() const { return mTotalHashSuccessCount; }
    void ResetTotalHashSuccessCount() { mTotalHashSuccessCount = 0; }
    void IncrementTotalHashSuccessCount() { ++mTotalHashSuccessCount; }
    void DecrementTotalHashSuccessCount() { --mTotalHashSuccessCount; }

    bool GetWasCheckHash() const { return mWasCheckHash; }
    void SetWasCheckHash(bool was) { mWasCheckHash = was; }
    void ResetWasCheckHash() { mWasCheckHash = false; }

    void ResetConsecutiveResumeCount() { mConsecutiveResumeCount = 0; }
    void IncrementConsecutiveResumeCount() { ++mConsecutiveResumeCount; }

    bool GetWasResume() const { return mWasResume; }
    void SetWasResume(bool was) { mWasResume = was; }
    void ResetWasResume() { mWasResume = false; }

    // The header values: one entry for each field not at its default.
    boost::shared_ptr<KRecordStore::KeyValueMap> Marshal() const;
    // Reads header values; unknown keys are skipped.  On failure `out` (when
    // given) is emptied and the status carries the prefix "unmarshal header".
    static KStatus _Unmarshal(const KRecordStore::KeyValueMap& values, boost::shared_ptr<Header>* out);
    // Ties the manifest to the slave: an empty or obsolete canonical slave
    // becomes `rawSlaveURL`; any other different one fails (value 2).
    KStatus HandleCanonicalSlave(const std::string& rawSlaveURL, const std::set<std::string>& obsoletes);

    // Every field, for tests and diagnostics.
    bool operator==(const Header& other) const;
    bool operator!=(const Header& other) const { return !(*this == other); }
    const std::string& GetSoftwareVersion() const { return mSoftwareVersion; }
    uint32_t GetConsecutiveResumeCount() const { return mConsecutiveResumeCount; }

   private:
    std::string mCanonicalSlave;
    std::string mSoftwareVersion;
    uint32_t mGeneration;
    uint32_t mFatalCount;
    uint32_t mTotalSuccessCount;
    uint32_t mConsecutiveSuccessCount;
    uint32_t mTotalHashSuccessCount;
    bool mWasCheckHash;
    uint32_t mConsecutiveResumeCount;
    bool mWasResume;
  };

  // The error and warning counts of the run that wrote a manifest.
  class Trailer {
   public:
    Trailer() : mErrorCount(0), mWarningCount(0) {}
    void SetErrorCount(uint64_t count) { mErrorCount = count; }
    void SetWarningCount(uint64_t count) { mWarningCount = count; }
    uint64_t GetErrorCount() const { return mErrorCount; }
    uint64_t GetWarningCount() const { return mWarningCount; }

    boost::shared_ptr<KRecordStore::KeyValueMap> Marshal() const;
    // As Header::_Unmarshal, with the prefix "unmarshal trailer".
    static KStatus _Unmarshal(const KRecordStore::KeyValueMap& values, boost::shared_ptr<Trailer>* out);

   private:
    uint64_t mErrorCount;
    uint64_t mWarningCount;
  };

  // One manifest file as a run finds it at start: whether it exists, the
  // outcome of opening it and reading its header, the header, and the open
  // reader positioned on the first object record.  Copies share the header
  // and the reader.
  class ReadState {
   public:
    enum Merge : int32_t {
      MERGE_NEXT_RUN = 0,  // the header of the manifest the starting run writes
      MERGE_RESUME = 1,    // the header of a resume-merged manifest
    };

    // The slave of the run and the slaves named obsolete, both by their
    // credential-free URLs (the engine configuration's GetManifestSlaves):
    // a header naming another slave fails its check.
    struct Slaves {
      std::string mRawSlaveURL;
      std::set<std::string> mObsoletes;
    };

    ReadState(const Slaves& slaves, const KManifest::PathLess& less);

    // Marks the file absent: exists 0, success, no header, no reader.
    void DoesNotExist(const std::string& path);
    // Tests the file; opens it when it is there.
    KStatus OpenIfExists(const std::string& path);
    // Opens the recorded path and reads and checks its header.
    KStatus Open();
    // Reads and checks header values that belong to `path`.
    KStatus Unmarshal(const std::string& path, const KRecordStore::KeyValueMap& values);
    // Closes and drops the reader; everything else stays.
    void Close();

    int32_t GetExists() const { return mExists; }
    KStatus GetStatus() const { return mStatus; }
    boost::shared_ptr<Header> GetHeader() const { return mHeader; }
    boost::shared_ptr<KRecordStore::ReadSequential> GetReader() const { return mReader; }
    const std::string& GetPath() const { return mPath; }

    // The header to write, from the current manifest's state (`first`) and
    // the unfinished manifest's (`second`); empty when either existence is
    // unknown.
    static boost::shared_ptr<Header> _Merge(const std::string& canonicalSlave, const ReadState& first,
                                            const ReadState& second, Merge kind);
    // The same for a list of exactly two states.
    static boost::shared_ptr<Header> _Merge(const std::string& canonicalSlave,
                                            const std::vector<ReadState>& states, Merge kind);

   private:
    Slaves mSlaves;
    KManifest::PathLess mLess;
    std::string mPath;
    int32_t mExists;
    KStatus mStatus;
    boost::shared_ptr<Header> mHeader;
    boost::shared_ptr<KRecordStore::ReadSequential> mReader;
  };
};
