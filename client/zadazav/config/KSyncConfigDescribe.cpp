// Every setting of the configuration as (name, value), for diagnostics and the
// test tool.  Secrets never appear: URLs are shown without their credentials
// and the password options are not settings of their own.
#include <cstdio>
#include <sstream>

#include "zadazav/config/KSyncConfig.h"

namespace {

// Control bytes would break the one-line-per-setting form.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class Writer {
 public:
  explicit Writer(std::vector<std::pair<std::string, std::string>>& out) : mOut(out) {}
  void Text(const std::string& name, const std::string& value) { mOut.emplace_back(name, Printable(value)); }
  void Url(const std::string& name, const std::string& value) { Text(name, RemoveCredentialsFromUri(value)); }
  void Bool(const std::string& name, bool value) { Text(name, value ? "true" : "false"); }
  template <typename T>
  void Number(const std::string& name, T value) {
    Text(name, std::to_string(value));
  }
  void List(const std::string& name, const std::vector<std::string>& values) {
    Number(name + ".count", values.size());
    for (size_t i = 0; i < values.size(); ++i) Text(name + "[" + std::to_string(i) + "]", values[i]);
  }
  void Globs(const std::string& name, const KSyncConfig& config, const KSyncGlob& set) {
    Text(name + ".name", set.GetName());
    List(name, config.GetGlobPatterns(set.GetName()));
  }
  void Throttle(const std::string& name, const std::shared_ptr<const KThrottleBurstLimitConfig>& config) {
    if (!config) {
      Text(name, "none");
      return;
    }
    Number(name + ".max_initial_burst", config->GetMaxInitialBurstBytes());
    Number(name + ".max_initial_burst_ms", config->GetMaxInitialBurstMs());
    Text(name + ".time_mode", config->GetTimeMode() == TIME_MODE_LOCAL ? "local" : "gmt");
    std::vector<std::string> periods;
    for (const KThrottlePeriodSpec& period : config->GetPeriods()) {
      std::ostringstream printed;
      printed << period;
      periods.push_back(printed.str());
    }
    List(name + ".periods", periods);
  }

 private:
  std::vector<std::pair<std::string, std::string>>& mOut;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> KSyncConfig::Describe() const {
  std::vector<std::pair<std::string, std::string>> out;
  Writer w(out);
  KSyncConfig& self = const_cast<KSyncConfig&>(*this);  // a few getters are not const; none writes

  std::vector<std::string> conditions(mConditions.begin(), mConditions.end());
  w.List("Conditions", conditions);

  w.Url("MasterURL", GetMasterURL());
  w.Url("RawMasterURL", GetRawMasterURL());
  w.Url("RawMasterObsoleteURL", GetRawMasterObsoleteURL());
  w.Url("SlaveURL", GetSlaveURL());
  w.Url("RawSlaveURL", GetRawSlaveURL());
  w.Url("DumpURL", GetDumpURL());
  w.Url("RawDumpURL", GetRawDumpURL());
  w.Number("MultiMasters.count", mMultiMasters.size());
  for (size_t i = 0; i < mMultiMasters.size(); ++i) {
    const std::string p = "MultiMasters[" + std::to_string(i) + "].";
    w.Url(p + "master", mMultiMasters[i].mMaster);
    w.Url(p + "raw_master", mMultiMasters[i].mRawMaster);
    w.Text(p + "remote_master", mMultiMasters[i].mRemoteMaster);
  }
  w.Number("SlaveObsoletes.count", mSlaveObsoletes.size());
  for (size_t i = 0; i < mSlaveObsoletes.size(); ++i) {
    const std::string p = "SlaveObsoletes[" + std::to_string(i) + "].";
    w.Url(p + "url", mSlaveObsoletes[i].mURL);
    w.Url(p + "raw_url", mSlaveObsoletes[i].mRawURL);
  }

  w.Text("SlaveFilterConfig", mSlaveFilterConfig.ToString());
  w.Text("MasterFilterConfig", mMasterFilterConfig.ToString());
  w.Bool("MasterMetaConfig.enabled", mMasterMetaConfig.GetEnabled());
  for (const auto& entry : mMasterMetaConfig.GetTable())
    for (const auto& op : entry.second)
      w.Text("MasterMetaConfig[" + entry.first + "]",
             "ns=" + op.GetName().GetNamespace() + ",prop=" + op.GetName().GetName() + ",value=" + op.GetValue());
  w.Text("VddkConfig", mVddkConfig);
  w.Text("VddkLibDir", mVddkLibDir);
  w.Bool("VddkCleanup", mVddkCleanup);
  w.Bool("VddkCacheConnections", mVddkCacheConnections);
  w.Text("JobId", mJobId);

  w.Text("ManifestResetInterval", GetManifestResetInterval().ToString());
  w.Text("ManifestSlaveMetaInterval", GetManifestSlaveMetaInterval().ToString());
  w.Text("ManifestCheckHashInterval", GetManifestCheckHashInterval().ToString());

  w.Bool("CreateInitPath", mCreateInitPath);
  w.Text("ExcludeInitdirPath", mExcludeInitdirPath);
  w.Text("CachePath", GetCachePath());
  w.Text("CachePathObsolete", GetCachePathObsolete());
  w.Text("CacheVolume", GetCacheVolume());
  w.Text("ChangeListPath", GetChangeListPath());
  w.Bool("ManifestPrefixExcludeMaster", GetManifestPrefixExcludeMaster());
  w.Text("ManifestMode", KSyncManifest::ToString(GetManifestMode()));
  w.Text("ManifestResume", KSyncManifest::ToString(GetManifestResume()));
  w.Bool("ManifestResumeCleanOnly", GetManifestResumeCleanOnly());
  w.Bool("ManifestDisableGeneration", GetManifestDisableGeneration());
  w.Number("PageDirectoryEntryThreshold", mPageDirectoryEntryThreshold);
  w.Number("PageDirectoryEntryIncrement", mPageDirectoryEntryIncrement);
  w.Number("PageDirectorySizeIncrement", mPageDirectorySizeIncrement);
  w.Text("Syzygy.path", mSyzygy.GetPath());
  w.Text("Syzygy.obsolete_path", mSyzygy.GetObsoletePath());
  w.Text("Syzygy.volume", mSyzygy.GetVolume());
  w.Url("Syzygy.sub_path", mSyzygy.GetSubPath());
  w.Url("Syzygy.obsolete_sub_path", mSyzygy.GetObsoleteSubPath());
  w.Text("Syzygy.old_path", mSyzygy.GetOldPath());
  w.Bool("Syzygy.move", mSyzygy.GetMove());
  w.Bool("Syzygy.delete", mSyzygy.GetDelete());
  w.Bool("Syzygy.subfile_explicitly", mSyzygy.GetSubfileExplicitly());
  w.Bool("Syzygy.manifest_explicitly", mSyzygy.GetManifestExplicitly());
  w.Bool("Syzygy.valid", mSyzygy.ValidSyzygy());

  w.Number("ReadWriteBufferSize", GetReadWriteBufferSize());
  w.Number("SubfileMode", self.GetSubfileMode());
  w.Bool("SubfileActive", self.GetSubfileActive());
  w.Number("SubfileMinimumFileSize", self.GetSubfileMinimumFileSize());
  w.Number("SubfileMaximumFileSize", self.GetSubfileMaximumFileSize());
  w.Number("SubfileBlockSize", self.GetSubfileBlockSize());
  w.Number("SubfileHashSize", self.GetSubfileHashSize());
  w.Number("SubfileChunkSize", self.GetSubfileChunkSize());
  w.Bool("Patch", GetPatch());
  w.Number("PatchBytes", GetPatchBytes());
  w.Number("PatchExtents", GetPatchExtents());
  w.Bool("DontDeleteExtraFiles", self.GetDontDeleteExtraFiles());
  w.Bool("DiffOnly", GetDiffOnly());
  w.Bool("CheckTime", GetCheckTime());
  w.Bool("CheckHashes", GetCheckHashes());
  w.Bool("NoTransferHashes", GetNoTransferHashes());
  w.Bool("DoBinaryCompare", GetDoBinaryCompare());
  w.Bool("AllowResume", GetAllowResume());
  w.Bool("EnableXAttrs", GetEnableXAttrs());
  w.Bool("IgnoreHashes", self.GetIgnoreHashes());
  w.Bool("ErrorOnBusy", self.GetErrorOnBusy());
  w.Bool("HardLinksEnabled", self.GetHardLinksEnabled());
  w.Number("SeekZeroLength", GetSeekZeroLength());
  w.Bool("ClientUsed", GetClientUsed());
  w.Bool("PutChunkSHA1", GetPutChunkSHA1());
  w.Bool("DetectZeros", GetDetectZeros());
  w.Bool("NoFsync", GetNoFsync());
  w.Bool("Restore", mRestore);
  w.Bool("CheckAcls", mCheckAcls);

  w.Globs("ExcludeErrorList", *this, mExcludeErrors);
  w.Globs("ExcludeDirectoryList", *this, mExcludeDirectories);
  w.Globs("ExcludeFileList", *this, mExcludeFiles);
  w.Globs("ExcludeItemList", *this, mExcludeItems);
  w.Globs("ExcludePathList", *this, mExcludePaths);
  w.Globs("ExcludePostIncludePathList", *this, mExcludePostIncludePaths);
  w.Globs("IncludeDirectoryList", *this, mIncludeDirectories);
  w.Globs("IncludeFileList", *this, mIncludeFiles);
  w.Globs("IncludePathList", *this, mIncludePaths);
  w.Globs("CheckHashPathList", *this, mCheckHashPaths);
  w.Globs("ExcludeAclPathList", *this, mExcludeAclPaths);
  w.Bool("ExcludeRootAcls", mExcludeRootAcls);
  w.Bool("SkipAclsOnLocalSlave", mSkipAclsOnLocalSlave);
  w.Bool("DeleteExcludedItems", GetDeleteExcludedItems());
  w.Number("MaxFileSizeToInclude", mMaxFileSize);
  w.Number("MinFileSizeToInclude", mMinFileSize);
  w.Number("MaxFileAgeToInclude", mMaxAgeCutoff);
  w.Number("MinFileAgeToInclude", mMinAgeCutoff);

  w.Number("ThreadCount", GetThreadCount());
  w.Number("MaxRetries", self.GetMaxRetries());
  w.Number("MaxExtendedRetries", self.GetMaxExtendedRetries());
  w.Number("MinRetrySleepMultiple", self.GetMinRetrySleepMultiple());
  w.Number("MaxRetrySleepMultiple", self.GetMaxRetrySleepMultiple());
  w.Bool("RetryDelayEnabled", self.GetRetryDelayEnabled());
  w.Bool("AlwaysRetry", GetAlwaysRetry());
  w.Bool("AlwaysRetryLocalWrites", GetAlwaysRetryLocalWrites());
  w.Number("DirectoryReadAheadThreshold", GetDirectoryReadAheadThreshold());
  w.Number("ManifestReadAheadThreshold", GetManifestReadAheadThreshold());
  w.Number("MaxParallelDirectoryReads", GetMaxParallelDirectoryReads());
  w.Number("MaxSyncFiles", GetMaxSyncFiles());
  w.Number("MaxProcessObjects", GetMaxProcessObjects());
  w.Bool("ParallelLocalMetaData", GetParallelLocalMetaData());
  w.Bool("ParallelIntraFileInitial", GetParallelIntraFileInitial());
  w.Bool("ParallelIntraFileResync", GetParallelIntraFileResync());
  w.Bool("ParallelIntraFileRead", GetParallelIntraFileRead());
  w.Bool("DisableParallelIntraFileRead", GetDisableParallelIntraFileRead());
  w.Bool("ParallelDisableHash", GetParallelDisableHash());
  w.Bool("MasterCacheFops", GetMasterCacheFops());
  w.Bool("SlaveCacheFops", GetSlaveCacheFops());
  w.Bool("SerializeWrites", GetSerializeWrites());
  w.Bool("CPUIsNice", GetCPUIsNice());
  w.Bool("IOIsNice", GetIOIsNice());
  w.Text("TimerPeriod", mTimerPeriod ? std::to_string(*mTimerPeriod) : "none");
  w.Number("StalledHours", self.GetStalledHours());

  w.Text("ProxyHost", GetProxyHost());
  w.Number("ProxyPort", GetProxyPort());
  w.Text("PasswordFile", GetPasswordFile());
  w.Text("CertPath", GetCertPath());
  w.Bool("AcceptAnySSLCertificate", GetAcceptAnySSLCertificate());
  w.Bool("AllowWebdavConsolePrompts", GetAllowWebdavConsolePrompts());
  w.Bool("EnableWebdavExtensions", GetEnableWebdavExtensions());
  w.Bool("ShouldTransportCompress", self.GetShouldTransportCompress());
  w.Bool("ShouldTransportCompressWithByteRanges", self.GetShouldTransportCompressWithByteRanges());
  w.Bool("ShouldCompressGet", GetShouldCompressGet());
  w.Bool("ShouldCompressPropfind", GetShouldCompressPropfind());
  w.Bool("DepthZeroPropfind", GetDepthZeroPropfind());
  w.Number("DepthZeroPropfindMin", GetDepthZeroPropfindMin());
  w.Number("MaxListingEntries", GetMaxListingEntries());
  w.List("UserAgents", GetUserAgents());
  w.Number("Timeout", GetTimeout());
  w.Bool("KeepaliveDisabled", GetKeepaliveDisabled());
  w.Bool("KeepaliveOverrides", GetKeepaliveOverrides());
  w.Number("KeepaliveTime", GetKeepaliveTime());
  w.Number("KeepaliveIdle", GetKeepaliveIdle());
  w.Number("KeepaliveInterval", GetKeepaliveInterval());
  w.Number("KeepaliveCount", GetKeepaliveCount());
  w.Number("SendBuffer", GetSendBuffer());
  w.Number("ReceiveBuffer", GetReceiveBuffer());
  w.Bool("DoNotCacheSessions", GetDoNotCacheSessions());
  w.Number("SessionCacheMicroSecs", GetSessionCacheMicroSecs());
  w.Number("MaxChangedRangesLength", GetMaxChangedRangesLength());

  w.Number("ThrottleNetworkOpenLoopMs", GetThrottleNetworkOpenLoopMs());
  w.Throttle("ThrottleNetworkConfig", GetThrottleNetworkConfig());
  w.Throttle("ThrottleDiskReadIOPsConfig", GetThrottleDiskReadIOPsConfig());
  w.Throttle("ThrottleDiskWriteThroughputConfig", GetThrottleDiskWriteThroughputConfig());

  w.Text("SessionId", GetSessionId());
  w.Bool("Verbose", GetVerbose());
  w.Bool("DetailLogOnComplete", GetDetailLogOnComplete());
  w.Number("StatsFlushInterval", GetStatsFlushInterval());
  w.Bool("ShowStats", GetShowStats());
  w.Bool("ShowTerminationStats", GetShowTerminationStats());
  w.Number("DiffLogRolloff", self.GetDiffLogRolloff());
  w.Bool("DiffLogEnabled", self.GetDiffLogEnabled());
  w.Number("SyncLogRolloff", self.GetSyncLogRolloff());
  w.Bool("SyncLogEnabled", self.GetSyncLogEnabled());
  w.Bool("TemporalAssertLogEnabled", GetTemporalAssertLogEnabled());
  w.Number("AssertItemLogDepth", GetAssertItemLogDepth());
  w.Number("SkippedReportLimit", self.GetSkippedReportLimit());
  w.Text("LogStdout", mLogStdout ? "true" : (!mLogStdout ? "false" : "unset"));
  w.Bool("Trace", mTrace);
  w.Text("KAssertOnPath", GetKAssertOnPath());
  w.Text("KDesireOnPath", GetKDesireOnPath());
  w.Text("KDesireOnPrePath", GetKDesireOnPrePath());
  w.Bool("DisableIpc", GetDisableIpc());
  return out;
}
