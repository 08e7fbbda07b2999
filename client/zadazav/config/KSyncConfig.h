// KSyncConfig: the sync engine's configuration, one object per process.
//
// The engine's entry point calls GetInstance() and then Initialize(argc, argv)
// once, on the main thread, before any other engine thread exists.  Initialize
// declares the 185 options, parses the command line and then the optional
// argument file (`config_file`, one argument per line, read as a second
// command line), rewrites the parsed options (option_ignore, option_filter_*,
// condition, option_conditional*), takes every option in a fixed order into a
// member, derives the values that depend on several options, and returns a
// KConfigResult.  Initialize never throws: every failure is value 3 with the
// argument concerned and a reason.  Afterwards nothing writes the object and
// every engine thread reads it through the getters without locking.
//
// Defaults worth knowing (they are what the daemon relies on):
//   - extra files on the slave are kept unless `allow_delete` is given, but
//     items skipped by an exclude rule that exist on the slave ARE deleted
//     unless `keep_excluded_items` is given (GetDeleteExcludedItems: true);
//   - times are compared, hard links are supported, transport compression is
//     on, WebDAV extensions are on, resume is on, certificates are verified;
//   - the sync log is never enabled (GetSyncLogEnabled is always false);
//   - the cache directory is always the last rule of the exclude-path set.
//
// Secrets: the URLs handed to endpoints (GetMasterURL, GetSlaveURL,
// GetDumpURL, the multi-master and obsolete-slave URLs) carry the decrypted
// password.  Never log or show them; show the raw forms (GetRaw*URL) or pass
// them through RemoveCredentialsFromUri.  Describe() lists every setting with
// the credentials removed.
#pragma once
#include <cstdint>
#include <memory>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/logic/tribool.hpp>

#include "KThrottle/period/KThrottleBurstLimitConfig.h"
#include "zadazav/config/KConfigResult.h"
#include "zadazav/fileops/layers/KFilterOpsConfig.h"
#include "zadazav/config/KSyncConfigUri.h"
#include "zadazav/config/KSyncPeriodic.h"
#include "zadazav/fileops/meta/KMetaOpsConfig.h"
#include "zadazav/manifest/KSyncManifest.h"
#include "zadazav/manifest/KSyzygy.h"
#include "zadazav/glob/KSyncGlob.h"

namespace boost {
namespace program_options {
class options_description;
class variables_map;
}  // namespace program_options
}  // namespace boost

class KSyncConfig {
 public:
  struct MultiMasterSpec {
    MultiMasterSpec(const std::string& master, const std::string& rawMaster, const std::string& remoteMaster)
        : mMaster(master), mRawMaster(rawMaster), mRemoteMaster(remoteMaster) {}
    std::string mMaster;        // normalised, with the master password inserted
    std::string mRawMaster;     // as passed
    std::string mRemoteMaster;  // where it appears in the joined tree (relative)
  };
  struct SlaveObsoleteSpec {
    SlaveObsoleteSpec(const std::string& url, const std::string& rawUrl) : mURL(url), mRawURL(rawUrl) {}
    std::string mURL;     // normalised, with the slave password inserted
    std::string mRawURL;  // credentials removed
  };

  // The process's one instance, created with every default on first call.
  static KSyncConfig* GetInstance();

  // Every member at its default.  Production code uses GetInstance(); tests
  // construct their own objects to initialise them from different arguments.
  KSyncConfig();
  virtual ~KSyncConfig();
  KSyncConfig(const KSyncConfig&) = delete;
  KSyncConfig& operator=(const KSyncConfig&) = delete;

  // Fills the object from the command line (argv[0] is the program path and
  // is not parsed) and the argument file.  Call once.
  KConfigResult Initialize(int argc, const char* const* argv);
  // The options of the command line that no option of the table names (a
  // run goes on without them), as written, secrets masked.  Option
  // processing raises their notice before any module can show it; the
  // entry point names them again once its output exists.
  // They are known, masked, before any other check of the command line, so
  // that a failed start can name them before its own reason.
  const std::vector<std::string>& GetUnrecognizedOptions() const { return mUnrecognizedOptions; }
  // The long option of the table nearest to `given` as written ("--mastr",
  // "--mastr=/x", "-q"), by edit distance, with its dashes ("--master"); empty
  // when none is near enough to be a likely slip.
  static std::string _NearestOption(const std::string& given);

  // The usage text: the option table as the help answer prints it.  Made
  // on first request (a run that is not asked for it never formats it).
  void GetUsage(std::string& usage) const { usage = _UsageText(); }
  static const std::string& _UsageText();

  // "  Version: 6.0.1610 Compile Date: <build date>" (no line end).
  static std::string _VersionLine();

  // Every setting as (name, value) in a stable order, for diagnostics.  URLs
  // are shown without credentials and passwords are never included.
  std::vector<std::pair<std::string, std::string>> Describe() const;

  // ---- size and mode texts
  int64_t ByteSize(const std::string& text);
  // As ByteSize; *overflow is set when the number or its unit does not fit in 64 bits.
  static int64_t _ByteSize(const std::string& text, bool* overflow);
  int ParseSubfileMode(const std::string& text);
  std::string SubfileModeUsage();
  static std::string _SubfileModeUsage();

  // ---- endpoints and credentials
  const std::string& GetMasterURL() const { return mMasterURL; }
  const std::string& GetRawMasterURL() const { return mRawMasterURL; }
  const std::string& GetRawMasterObsoleteURL() const { return mRawMasterObsoleteURL; }
  const std::string& GetSlaveURL() const { return mSlaveURL; }
  const std::string& GetRawSlaveURL() const { return mRawSlaveURL; }
  const std::string& GetDumpURL() const { return mDumpURL; }
  const std::string& GetRawDumpURL() const { return mRawDumpURL; }
  const std::vector<MultiMasterSpec>& GetMultiMasters() const { return mMultiMasters; }
  const std::vector<SlaveObsoleteSpec>& GetSlaveObsoletes() const { return mSlaveObsoletes; }
  // The raw slave URL and the raw URLs of the obsolete slaves, as the
  // manifest read state checks a header against them.
  KSyncManifest::ReadState::Slaves GetManifestSlaves() const;

  // ---- layers
  const KFilterOpsConfig& GetSlaveFilterConfig() const { return mSlaveFilterConfig; }
  const KFilterOpsConfig& GetMasterFilterConfig() const { return mMasterFilterConfig; }
  const KMetaOpsConfig& GetMasterMetaConfig() const { return mMasterMetaConfig; }

  // ---- periodic values
  const KSyncPeriodic& GetManifestResetInterval() const { return mManifestResetInterval; }
  const KSyncPeriodic& GetManifestSlaveMetaInterval() const { return mManifestSlaveMetaInterval; }
  const KSyncPeriodic& GetManifestCheckHashInterval() const { return mManifestCheckHashInterval; }

  // ---- manifest, cache and change list
  bool GetCreateInitPath() { return mCreateInitPath; }
  const std::string& GetCachePath() const { return mCachePath; }
  const std::string& GetCachePathObsolete() const { return mCachePathObsolete; }
  const std::string& GetCacheVolume() const { return mCacheVolume; }
  const std::string& GetChangeListPath() const { return mChangeListPath; }
  bool GetManifestPrefixExcludeMaster() const { return mManifestPrefixExcludeMaster; }
  KSyncManifest::Mode GetManifestMode() const { return mManifestMode; }
  KSyncManifest::Resume GetManifestResume() const { return mManifestResume; }
  bool GetManifestResumeCleanOnly() const { return mManifestResumeCleanOnly; }
  bool GetManifestDisableGeneration() const { return mManifestDisableGeneration; }
  void GetSyzygy(KSyzygy& syzygy) const { syzygy = mSyzygy; }

  // ---- comparison, transfer and sub-file
  int32_t GetReadWriteBufferSize() const { return mReadWriteBufferSize; }
  int32_t GetSubfileMode() { return mSubfileMode; }
  bool GetSubfileActive() { return mSubfileMode == 3 || mSubfileMode == 4; }
  int64_t GetSubfileMinimumFileSize() { return mSubfileMinimumFileSize; }
  int64_t GetSubfileMaximumFileSize() { return mSubfileMaximumFileSize; }
  int64_t GetSubfileBlockSize() { return mSubfileBlockSize; }
  int64_t GetSubfileHashSize() { return mSubfileHashSize; }
  int64_t GetSubfileChunkSize() { return mSubfileChunkSize; }
  bool GetPatch() const { return mPatch; }
  int64_t GetPatchBytes() const { return mPatchBytes; }
  uint64_t GetPatchExtents() const { return mPatchExtents; }
  bool GetDontDeleteExtraFiles() { return mDontDeleteExtraFiles; }
  bool GetDiffOnly() const { return mDiffOnly; }
  // option restore: the run writes back into the user's own tree
  bool GetRestore() const { return mRestore; }
  bool GetCheckTime() const { return mCheckTime; }
  bool GetCheckHashes() const { return mCheckHashes; }
  bool GetNoTransferHashes() const { return mNoTransferHashes; }
  bool GetDoBinaryCompare() const { return mDoBinaryCompare; }
  bool GetAllowResume() const { return mAllowResume; }
  bool GetEnableXAttrs() const { return mEnableXAttrs; }
  bool GetIgnoreHashes() { return mIgnoreHashes; }
  bool GetErrorOnBusy() { return mErrorOnBusy; }
  bool GetHardLinksEnabled() { return mHardLinksEnabled; }
  uint64_t GetSeekZeroLength() const { return mSeekZeroLength; }
  bool GetClientUsed() const { return mClientUsed; }
  bool GetPutChunkSHA1() const { return mPutChunkSHA1; }
  bool GetDetectZeros() const { return mDetectZeros; }
  bool GetNoFsync() const { return mNoFsync; }

  // ---- include, exclude, size and age rules
  const KSyncGlobFull& GetExcludeErrorList() const { return mExcludeErrors; }
  const KSyncGlobFinal& GetExcludeDirectoryList() const { return mExcludeDirectories; }
  const KSyncGlobFinal& GetExcludeFileList() const { return mExcludeFiles; }
  const KSyncGlobFinal& GetExcludeItemList() const { return mExcludeItems; }
  const KSyncGlobFull& GetExcludePathList() const { return mExcludePaths; }
  const KSyncGlobFull& GetExcludePostIncludePathList() const { return mExcludePostIncludePaths; }
  const KSyncGlobFinal& GetIncludeDirectoryList() const { return mIncludeDirectories; }
  const KSyncGlobFinal& GetIncludeFileList() const { return mIncludeFiles; }
  const KSyncGlobFull& GetIncludePathList() const { return mIncludePaths; }
  const KSyncGlobFull& GetCheckHashPathList() const { return mCheckHashPaths; }
  bool GetDeleteExcludedItems() const { return mDeleteExcludedItems; }
  int64_t& GetMaxFileSizeToInclude() { return mMaxFileSize; }
  int64_t& GetMinFileSizeToInclude() { return mMinFileSize; }
  int64_t& GetMaxFileAgeToInclude() { return mMaxAgeCutoff; }
  int64_t& GetMinFileAgeToInclude() { return mMinAgeCutoff; }
  // The globs added to the set of that name, in order (for diagnostics).
  const std::vector<std::string>& GetGlobPatterns(const std::string& setName) const;

  // ---- retry, parallelism and run limits
  int GetThreadCount() const { return mThreadCount; }
  int GetMaxRetries() { return mMaxRetries; }
  int GetMaxExtendedRetries() { return mMaxExtendedRetries; }
  int GetMinRetrySleepMultiple() { return mMinRetrySleepMultiple; }
  int GetMaxRetrySleepMultiple() { return mMaxRetrySleepMultiple; }
  bool GetRetryDelayEnabled() { return mRetryDelayEnabled; }
  bool GetAlwaysRetry() const { return mAlwaysRetry; }
  bool GetAlwaysRetryLocalWrites() const { return mAlwaysRetryLocalWrites; }
  int GetDirectoryReadAheadThreshold() const { return mDirectoryReadAheadThreshold; }
  int GetManifestReadAheadThreshold() const { return mManifestReadAheadThreshold; }
  int GetMaxParallelDirectoryReads() const { return mMaxParallelDirectoryReads; }
  uint64_t GetMaxSyncFiles() const { return mMaxSyncFiles; }
  uint64_t GetMaxProcessObjects() const { return mMaxProcessObjects; }
  bool GetParallelLocalMetaData() const { return mParallelLocalMetaData; }
  bool GetParallelIntraFileInitial() const { return mParallelIntraFileInitial; }
  bool GetParallelIntraFileResync() const { return mParallelIntraFileResync; }
  bool GetParallelIntraFileRead() const { return mParallelIntraFileRead; }
  bool GetDisableParallelIntraFileRead() const { return mDisableParallelIntraFileRead; }
  bool GetParallelDisableHash() const { return mParallelDisableHash; }
  bool GetMasterCacheFops() const { return mMasterCacheFops; }
  bool GetSlaveCacheFops() const { return mSlaveCacheFops; }
  bool GetSerializeWrites() const { return mSerializeWrites; }
  bool GetCPUIsNice() const { return mCPUIsNice; }
  bool GetIOIsNice() const { return mIOIsNice; }
  int64_t GetStalledHours() { return mStalledHours; }

  // ---- WebDAV connection
  const std::string& GetProxyHost() const { return mProxyHost; }
  int32_t GetProxyPort() const { return mProxyPort; }
  const std::string& GetPasswordFile() const { return mPasswordFile; }
  const std::string& GetCertPath() const { return mCertPath; }
  bool GetAcceptAnySSLCertificate() const { return mAcceptAnySSLCertificate; }
  bool GetAllowWebdavConsolePrompts() const { return mAllowConsolePrompts; }
  bool GetEnableWebdavExtensions() const { return mEnableWebdavExtensions; }
  bool GetShouldTransportCompress() const { return mTransportCompression; }
  bool GetShouldTransportCompressWithByteRanges() const { return mTransportCompressionWithByteRanges; }
  bool GetShouldCompressGet() const { return mGetCompression; }
  bool GetShouldCompressPropfind() const { return mPropfindCompression; }
  bool GetDepthZeroPropfind() const { return mDepthZeroPropfind; }
  int64_t GetDepthZeroPropfindMin() const { return mDepthZeroPropfindMin; }
  // The most entries one WebDAV collection's listing may hold (at least 1):
  // a hostile or broken server cannot make a listing take more memory.
  uint64_t GetMaxListingEntries() const { return mMaxListingEntries; }
  std::vector<std::string> GetUserAgents() const { return mUserAgents; }
  int32_t GetTimeout() const { return mTimeout; }
  bool GetKeepaliveDisabled() const { return mKeepaliveDisabled; }
  bool GetKeepaliveOverrides() const;
  int32_t GetKeepaliveTime() const;
  int32_t GetKeepaliveIdle() const { return mKeepaliveDisabled ? 0 : mKeepaliveIdle; }
  int32_t GetKeepaliveInterval() const { return mKeepaliveDisabled ? 0 : mKeepaliveInterval; }
  int32_t GetKeepaliveCount() const { return mKeepaliveDisabled ? 0 : mKeepaliveCount; }
  int32_t GetSendBuffer() const { return mSendBuffer; }
  int32_t GetReceiveBuffer() const { return mReceiveBuffer; }
  bool GetDoNotCacheSessions() const { return mDoNotCacheSessions; }
  int64_t GetSessionCacheMicroSecs() const { return mSessionCacheMicroSecs; }
  uint64_t GetMaxChangedRangesLength() const { return mMaxChangedRangesLength; }

  // ---- throttles
  std::shared_ptr<const KThrottleBurstLimitConfig> GetThrottleNetworkConfig() const { return mThrottleNetwork; }
  std::shared_ptr<const KThrottleBurstLimitConfig> GetThrottleDiskReadIOPsConfig() const { return mThrottleDiskRead; }
  std::shared_ptr<const KThrottleBurstLimitConfig> GetThrottleDiskWriteThroughputConfig() const {
    return mThrottleDiskWrite;
  }
  uint64_t GetThrottleNetworkOpenLoopMs() const { return mThrottleNetworkOpenLoopMs; }

  // ---- logging, statistics and diagnostics
  const std::string& GetSessionId() const { return mSessionId; }
  bool GetVerbose() const { return mVerbose; }
  bool GetDetailLogOnComplete() const { return mDetailLogOnComplete; }
  int32_t GetStatsFlushInterval() const { return mStatsInterval; }
  bool GetShowStats() const { return mShowStats; }
  bool GetShowTerminationStats() const { return mShowTerminationStats; }
  int32_t GetDiffLogRolloff() { return mDiffLogRolloff; }
  bool GetDiffLogEnabled() { return mDiffLogEnabled; }
  int32_t GetSyncLogRolloff() { return mSyncLogRolloff; }
  bool GetSyncLogEnabled() { return mSyncLogEnabled; }
  bool GetTemporalAssertLogEnabled() const { return mTemporalAssertLogEnabled; }
  int32_t GetAssertItemLogDepth() const { return mAssertItemLogDepth; }
  uint64_t GetSkippedReportLimit() { return mSkippedReportLimit; }
  std::string GetKAssertOnPath() const { return mKAssertOn; }
  std::string GetKDesireOnPath() const { return mKDesireOn; }
  std::string GetKDesireOnPrePath() const { return mKDesireOnPre; }
  bool GetDisableIpc() const { return mDisableIpc; }

 private:
  using VariablesMap = boost::program_options::variables_map;

  void DeclareOptions(boost::program_options::options_description& desc);
  KConfigResult ReadArgumentFile(const std::string& value, const boost::program_options::options_description& desc,
                                 VariablesMap& vm);
  KConfigResult RewriteOptions(VariablesMap& vm);
  KConfigResult ParseConditionalOptions(const std::string& name, const std::string& valueName, VariablesMap& vm);
  KConfigResult ProcessOptions(const VariablesMap& vm);

  // The option steps, in processing order; each returns value 3 on failure.
  KConfigResult StepLogging1(const VariablesMap& vm);
  KConfigResult StepMasters(const VariablesMap& vm);
  KConfigResult StepLayers(const VariablesMap& vm);
  KConfigResult StepSlaves(const VariablesMap& vm);
  KConfigResult StepSubfile(const VariablesMap& vm);
  KConfigResult StepDiagnostics(const VariablesMap& vm);
  KConfigResult StepProxyAndPasswordFile(const VariablesMap& vm);
  KConfigResult StepRetries(const VariablesMap& vm);
  KConfigResult StepUserAgents(const VariablesMap& vm);
  KConfigResult StepThrottles(const VariablesMap& vm);
  KConfigResult StepManifest(const VariablesMap& vm);
  KConfigResult StepRules(const VariablesMap& vm);
  void StepDerived();
  void StepCacheMaintenance(const VariablesMap& vm);
  void AddGlobs(KSyncGlob& set, const std::vector<std::string>& globs);

  static std::atomic<KSyncConfig*> mSingleton;
  static std::mutex mMutex;

  // conditions
  std::set<std::string> mConditions;
  // run and process
  int mThreadCount;
  bool mAcceptAnySSLCertificate;
  bool mEnableWebdavExtensions;
  bool mAllowConsolePrompts;
  bool mRestore;
  std::string mSessionId;
  std::vector<std::string> mUnrecognizedOptions;
  bool mVerbose;
  bool mDetailLogOnComplete;
  int32_t mStatsInterval;
  bool mCPUIsNice;
  bool mIOIsNice;
  boost::optional<uint32_t> mTimerPeriod;
  // locations
  std::string mMasterURL, mRawMasterURL, mDumpURL, mRawDumpURL, mSlaveURL, mRawSlaveURL, mRawMasterObsoleteURL;
  std::string mMasterText, mSlaveText;  // the values as passed (password key sources)
  bool mRawSlaveGiven;
  std::vector<MultiMasterSpec> mMultiMasters;
  std::vector<SlaveObsoleteSpec> mSlaveObsoletes;
  // layers, disk images, job and proxy
  KFilterOpsConfig mSlaveFilterConfig;
  KFilterOpsConfig mMasterFilterConfig;
  KMetaOpsConfig mMasterMetaConfig;
  std::string mVddkConfig, mVddkLibDir;
  bool mVddkCleanup, mVddkCacheConnections;
  std::string mJobId;
  std::string mProxyHost;
  int32_t mProxyPort;
  // transfer, retries and connections
  int32_t mReadWriteBufferSize;
  int32_t mSubfileMode;
  int64_t mSubfileMinimumFileSize, mSubfileMaximumFileSize, mSubfileBlockSize, mSubfileHashSize, mSubfileChunkSize;
  bool mPatch;
  int64_t mPatchBytes;
  uint64_t mPatchExtents;
  bool mDontDeleteExtraFiles;
  int mMaxRetries, mMaxExtendedRetries, mMinRetrySleepMultiple, mMaxRetrySleepMultiple;
  bool mRetryDelayEnabled, mAlwaysRetry, mAlwaysRetryLocalWrites;
  int32_t mTimeout;
  bool mKeepaliveDisabled;
  int32_t mKeepaliveTime, mKeepaliveIdle, mKeepaliveInterval, mKeepaliveCount;
  int32_t mSendBuffer, mReceiveBuffer;
  int64_t mSessionCacheMicroSecs;
  // comparison and transfer switches
  bool mDiffOnly, mCheckTime, mCheckHashes, mNoTransferHashes, mDoBinaryCompare, mAllowResume,
      mDoNotCacheSessions, mCheckAcls, mEnableXAttrs, mIgnoreHashes, mErrorOnBusy, mTransportCompression,
      mTransportCompressionWithByteRanges, mGetCompression, mPropfindCompression, mHardLinksEnabled;
  // include and exclude rules, size and age limits
  KSyncGlobFull mExcludeErrors;
  KSyncGlobFinal mExcludeDirectories, mExcludeFiles, mExcludeItems;
  KSyncGlobFull mExcludePaths, mExcludePostIncludePaths;
  KSyncGlobFinal mIncludeDirectories, mIncludeFiles;
  KSyncGlobFull mIncludePaths, mCheckHashPaths, mExcludeAclPaths;
  std::map<std::string, std::vector<std::string>> mGlobPatterns;  // by set name
  bool mExcludeRootAcls, mSkipAclsOnLocalSlave, mDeleteExcludedItems;
  int64_t mMaxFileSize, mMinFileSize, mMaxAgeCutoff, mMinAgeCutoff;
  // paths, performance and storage details
  bool mCreateInitPath;
  std::string mExcludeInitdirPath, mCertPath, mPasswordFile, mCachePath, mCachePathObsolete, mCacheVolume,
      mChangeListPath;
  bool mManifestPrefixExcludeMaster;
  int64_t mStalledHours;
  int mDirectoryReadAheadThreshold, mManifestReadAheadThreshold, mMaxParallelDirectoryReads;
  uint64_t mMaxSyncFiles, mMaxProcessObjects;
  bool mDepthZeroPropfind;
  int64_t mDepthZeroPropfindMin;
  uint64_t mMaxListingEntries;
  bool mParallelLocalMetaData, mParallelIntraFileInitial, mParallelIntraFileResync, mParallelIntraFileRead,
      mDisableParallelIntraFileRead, mParallelDisableHash, mMasterCacheFops, mSlaveCacheFops, mSerializeWrites;
  uint64_t mSeekZeroLength;
  std::vector<std::string> mUserAgents;
  bool mClientUsed, mPutChunkSHA1, mDetectZeros;
  uint64_t mMaxChangedRangesLength;
  uint64_t mPageDirectoryEntryThreshold, mPageDirectoryEntryIncrement, mPageDirectorySizeIncrement;
  // logs and reports
  int32_t mDiffLogRolloff, mSyncLogRolloff;
  bool mDiffLogEnabled, mSyncLogEnabled, mShowStats, mTemporalAssertLogEnabled;
  int32_t mAssertItemLogDepth;
  boost::logic::tribool mLogStdout;
  uint64_t mSkippedReportLimit;
  bool mTrace, mShowTerminationStats;
  // throttles and manifest
  std::shared_ptr<KThrottleBurstLimitConfig> mThrottleNetwork, mThrottleDiskRead, mThrottleDiskWrite;
  uint64_t mThrottleNetworkOpenLoopMs;
  KSyncManifest::Mode mManifestMode;
  KSyncManifest::Resume mManifestResume;
  bool mManifestResumeCleanOnly, mManifestDisableGeneration;
  KSyncPeriodic mManifestResetInterval, mManifestSlaveMetaInterval, mManifestCheckHashInterval;
  bool mNoFsync;
  KSyzygy mSyzygy;
  // assertion and messaging controls
  std::string mKAssertOn, mKDesireOn, mKDesireOnPre;
  bool mDisableIpc;
};
