// The engine configuration object: construction with every default, the
// initialisation frame (parse the command line and the argument file, rewrite,
// process, final checks), and the description of every setting.
#include "platform/cmdline/KCommandLine.h"
#include "zadazav/config/KSyncConfig.h"

#include <boost/program_options.hpp>
#include <boost/tokenizer.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/kassert.h"
#include "zadazav/config/KOptionConditional.h"
#include "zadazav/config/KSyncConfigEvents.h"
#include "zadazav/config/KSyncConfigOptionTable.h"

namespace po = boost::program_options;

namespace {
// The library's default style without guessing (abbreviated long names are
// not recognised): long and short options, "-" for short ones, values joined
// or following, sticky short flags.
constexpr int kCommandLineStyle = po::command_line_style::allow_long | po::command_line_style::allow_short |
                                  po::command_line_style::allow_dash_for_short |
                                  po::command_line_style::long_allow_adjacent |
                                  po::command_line_style::long_allow_next |
                                  po::command_line_style::short_allow_adjacent |
                                  po::command_line_style::short_allow_next | po::command_line_style::allow_sticky;
static_assert(kCommandLineStyle == 503, "command-line style");

const char* const kVersion = "6.0.1610";

// Edits (insert, delete, change one character) from one word to the other.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

std::string KSyncConfig::_NearestOption(const std::string& given) {
  std::string word = given.substr(0, given.find('='));
  word.erase(0, word.find_first_not_of('-'));
  if (word.empty()) return std::string();
  std::string best;
  size_t bestDistance = std::numeric_limits<size_t>::max();
  for (const std::string& name : KSyncConfigOptionTable::_Names()) {
    const size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = name;
    }
  }
  // A slip changes a few characters; beyond that the nearest name is a guess.
  const size_t nearEnough = std::max<size_t>(2, word.size() / 3);
  return bestDistance <= nearEnough ? "--" + best : std::string();
}

std::atomic<KSyncConfig*> KSyncConfig::mSingleton{nullptr};
std::mutex KSyncConfig::mMutex;

KSyncConfig* KSyncConfig::GetInstance() {
  KSyncConfig* instance = mSingleton.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(mMutex);
  instance = mSingleton.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new KSyncConfig();
    mSingleton.store(instance, std::memory_order_release);
  }
  return instance;
}

KSyncConfig::KSyncConfig()
    : mThreadCount(10),
      mAcceptAnySSLCertificate(false),
      mEnableWebdavExtensions(true),
      mAllowConsolePrompts(false),
      mRestore(false),
      mVerbose(false),
      mDetailLogOnComplete(false),
      mStatsInterval(10),
      mCPUIsNice(false),
      mIOIsNice(false),
      mRawSlaveGiven(false),
      mVddkCleanup(false),
      mVddkCacheConnections(true),
      mProxyPort(0),
      mReadWriteBufferSize(10485760),
      mSubfileMode(1),
      mSubfileMinimumFileSize(10485760),
      mSubfileMaximumFileSize(std::numeric_limits<int64_t>::max()),
      mSubfileBlockSize(4096),
      mSubfileHashSize(8),
      mSubfileChunkSize(10485760),
      mPatch(false),
      mPatchBytes(10485760),
      mPatchExtents(2560),
      mDontDeleteExtraFiles(true),
      mMaxRetries(14),
      mMaxExtendedRetries(172),
      mMinRetrySleepMultiple(5),
      mMaxRetrySleepMultiple(9),
      mRetryDelayEnabled(true),
      mAlwaysRetry(false),
      mAlwaysRetryLocalWrites(false),
      mTimeout(0),
      mKeepaliveDisabled(false),
      mKeepaliveTime(0),
      mKeepaliveIdle(0),
      mKeepaliveInterval(0),
      mKeepaliveCount(0),
      mSendBuffer(1250000),
      mReceiveBuffer(1250000),
      mSessionCacheMicroSecs(5000000),
      mDiffOnly(false),
      mCheckTime(true),
      mCheckHashes(false),
      mNoTransferHashes(false),
      mDoBinaryCompare(false),
      mAllowResume(true),
      mDoNotCacheSessions(false),
      mCheckAcls(true),
      mEnableXAttrs(false),
      mIgnoreHashes(false),
      mErrorOnBusy(false),
      mTransportCompression(true),
      mTransportCompressionWithByteRanges(true),
      mGetCompression(false),
      mPropfindCompression(false),
      mHardLinksEnabled(true),
      mExcludeErrors("exclude error"),
      mExcludeDirectories("exclude directory"),
      mExcludeFiles("exclude file"),
      mExcludeItems("exclude item"),
      mExcludePaths("exclude path"),
      mExcludePostIncludePaths("exclude post include path"),
      mIncludeDirectories("include directory"),
      mIncludeFiles("include file"),
      mIncludePaths("include path"),
      mCheckHashPaths("check hash path"),
      mExcludeAclPaths("exclude acl paths"),
      mExcludeRootAcls(false),
      mSkipAclsOnLocalSlave(false),
      mDeleteExcludedItems(true),
      mMaxFileSize(-1),
      mMinFileSize(-1),
      mMaxAgeCutoff(0),
      mMinAgeCutoff(0),
      mCreateInitPath(false),
      mManifestPrefixExcludeMaster(false),
      mStalledHours(27),
      mDirectoryReadAheadThreshold(50000),
      mManifestReadAheadThreshold(50000),
      mMaxParallelDirectoryReads(6),
      mMaxSyncFiles(0),
      mMaxProcessObjects(0),
      mDepthZeroPropfind(false),
      mDepthZeroPropfindMin(10000),
      mMaxListingEntries(1000000),
      mParallelLocalMetaData(false),
      mParallelIntraFileInitial(false),
      mParallelIntraFileResync(false),
      mParallelIntraFileRead(false),
      mDisableParallelIntraFileRead(false),
      mParallelDisableHash(false),
      mMasterCacheFops(false),
      mSlaveCacheFops(false),
      mSerializeWrites(false),
      mSeekZeroLength(0),
      mClientUsed(false),
      mPutChunkSHA1(false),
      mDetectZeros(false),
      mMaxChangedRangesLength(0),
      mPageDirectoryEntryThreshold(0),
      mPageDirectoryEntryIncrement(0),
      mPageDirectorySizeIncrement(0),
      mDiffLogRolloff(7),
      mSyncLogRolloff(7),
      mDiffLogEnabled(true),
      mSyncLogEnabled(false),
      mShowStats(false),
      mTemporalAssertLogEnabled(true),
      mAssertItemLogDepth(2),
      mLogStdout(boost::logic::indeterminate),
      mSkippedReportLimit(100),
      mTrace(false),
      mShowTerminationStats(true),
      mThrottleNetworkOpenLoopMs(0),
      mManifestMode(KSyncManifest::MODE_NONE),
      mManifestResume(KSyncManifest::RESUME_NONE),
      mManifestResumeCleanOnly(false),
      mManifestDisableGeneration(false),
      mNoFsync(false),
      mDisableIpc(false) {}

KSyncConfig::~KSyncConfig() {}

std::string KSyncConfig::_VersionLine() { return std::string("  Version: ") + kVersion + " Compile Date: " + __DATE__; }

void KSyncConfig::DeclareOptions(po::options_description& desc) { KSyncConfigOptionTable::_Declare(desc); }

const std::string& KSyncConfig::_UsageText() {
  static const std::string text = [] {
    po::options_description desc("Usage", 80, 40);
    KSyncConfigOptionTable::_Declare(desc);
    std::ostringstream usage;
    usage << desc;
    return usage.str();
  }();
  return text;
}

KConfigResult KSyncConfig::Initialize(int argc, const char* const* argv) {
  po::options_description desc("Usage", 80, 40);
  DeclareOptions(desc);

  std::vector<std::string> unrecognized;
  try {
    po::variables_map vm;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    po::parsed_options parsed =
        po::command_line_parser(args).options(desc).style(kCommandLineStyle).allow_unregistered().run();
    po::store(parsed, vm);
    unrecognized = po::collect_unrecognized(parsed.options, po::exclude_positional);
    // A mistyped option may carry a URL with its password: mask it first,
    // each one argument (a blank does not end its value).
    std::vector<std::string> shown = unrecognized;
    KUtilities::SuppressPasswordsInArguments(shown);
    mUnrecognizedOptions.insert(mUnrecognizedOptions.end(), shown.begin(), shown.end());

    if (vm.count("config_file")) {
      KConfigResult result = ReadArgumentFile(vm["config_file"].as<std::string>(), desc, vm);
      if (result.GetResultValue() != KConfigResult::kRun) return result;
    }
    KConfigResult result = RewriteOptions(vm);
    if (result.GetResultValue() != KConfigResult::kRun) return result;
    po::notify(vm);
    result = ProcessOptions(vm);
    if (result.GetResultValue() != KConfigResult::kRun) return result;
  } catch (const std::exception& e) {
    std::printf("Error: Exception parsing command line arguments: %s\n", e.what());
    std::fflush(stdout);
    return KConfigResult(KConfigResult::kError, KConfigResult::kParserArgument, e.what());
  } catch (...) {
    std::printf("Error: Exception parsing command line arguments\n");
    std::fflush(stdout);
    return KConfigResult(KConfigResult::kError, KConfigResult::kParserArgument,
                         "Unknown exception parsing command line arguments");
  }

  if (mIgnoreHashes && mCheckHashes) {
    return KConfigResult(KConfigResult::kError, KConfigResult::kHashesArgument,
                         "ignore_hashes and check_hashes are mutually exclusive");
  }
  if (!mSyzygy.ValidSyzygy() && (mSlaveURL.empty() || (mMasterURL.empty() && mMultiMasters.empty()))) {
    return KConfigResult(KConfigResult::kError, KConfigResult::kEndpointsArgument,
                         "master and slave arguments are mandatory");
  }

  for (const std::string& option : mUnrecognizedOptions) {
    KNotice::_FireVariant(ksyncconfig::kOptionNotice, KTranslationNone, ksyncconfig::kOptionNoticeNumber,
                          ksyncconfig::NoticeOrigin(__LINE__), {option, "Unrecognized Command Line Option"});
    ksyncconfig::DebugLine(0, "Unrecognized Command Line Option: " + option, __LINE__);
  }
  if (!unrecognized.empty()) {
    kdesire_fail("unrecognized_options.empty()", "KSyncConfig", __LINE__, "Initialize", nullptr);
  }
  return KConfigResult();
}

KConfigResult KSyncConfig::ReadArgumentFile(const std::string& value, const po::options_description& desc,
                                            VariablesMap& vm) {
  std::string path = value;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) {
    KNotice::_FireVariant(ksyncconfig::kConfigFileNotice, KTranslationNone, ksyncconfig::kConfigFileUnreadable,
                          ksyncconfig::NoticeOrigin(__LINE__), {value});
    std::printf("Error: Could not open configuration file %s\n", value.c_str());
    std::fflush(stdout);
    return KConfigResult(KConfigResult::kError, "config_file", "Failed to open configuration file");
  }
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();

  // One argument per line, exactly as written; blank lines vanish.
  boost::char_separator<char> lineEnds("\r\n");
  boost::tokenizer<boost::char_separator<char>> lines(content, lineEnds);
  std::vector<std::string> args(lines.begin(), lines.end());

  po::parsed_options parsed =
      po::command_line_parser(args).options(desc).style(kCommandLineStyle).allow_unregistered().run();
  po::store(parsed, vm);
  return KConfigResult();
}

KConfigResult KSyncConfig::RewriteOptions(VariablesMap& vm) {
  // Whole options ignored (from a copy: option_ignore may name itself).
  if (vm.count("option_ignore")) {
    const std::vector<std::string> names = vm["option_ignore"].as<std::vector<std::string>>();
    for (const std::string& name : names) vm.erase(name);
  }

  // Single values removed from list options.
  const bool haveFilterOption = vm.count("option_filter_option") != 0;
  const bool haveFilterValue = vm.count("option_filter_value") != 0;
  if (haveFilterOption != haveFilterValue) {
    return KConfigResult(KConfigResult::kError, "option_filter_option", "must be coordinated with option_filter_value");
  }
  if (haveFilterOption) {
    const std::vector<std::string> names = vm["option_filter_option"].as<std::vector<std::string>>();
    const std::vector<std::string> values = vm["option_filter_value"].as<std::vector<std::string>>();
    // Each name needs its value: a shorter value list is refused, never read past.
    if (values.size() < names.size()) {
      return KConfigResult(KConfigResult::kError, "option_filter_option",
                           "must be coordinated with option_filter_value");
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (!vm.count(names[i])) continue;
      std::vector<std::string> list = boost::any_cast<std::vector<std::string>>(vm[names[i]].value());
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == values[i]) {
          list.erase(it);
          break;
        }
      }
      auto j = vm.find(names[i]);
      kassert(j != vm.end());
      j->second.value() = list;
    }
  }

  // Conditions.
  if (vm.count("condition")) {
    for (const std::string& name : vm["condition"].as<std::vector<std::string>>()) mConditions.insert(name);
  }

  // Conditional rewrites.
  return ParseConditionalOptions("option_conditional", "option_conditional_value", vm);
}

KConfigResult KSyncConfig::ParseConditionalOptions(const std::string& name, const std::string& valueName,
                                                   VariablesMap& vm) {
  KConfigResult result;
  const bool haveName = vm.count(name) != 0, haveValue = vm.count(valueName) != 0;
  if (haveName != haveValue) {
    result.SetResultValue(KConfigResult::kError, name, name + " must be coordinated with " + valueName);
    return result;
  }
  if (!haveName) return result;
  const std::vector<std::string> specs = vm[name].as<std::vector<std::string>>();
  const std::vector<std::string> substitutions = vm[valueName].as<std::vector<std::string>>();
  if (substitutions.size() < specs.size()) {
    result.SetResultValue(KConfigResult::kError, name, name + " must be coordinated with " + valueName);
    return result;
  }
  for (size_t i = 0; result.GetResultValue() == KConfigResult::kRun && i < specs.size(); ++i) {
    KOptionConditional conditional;
    KConfigResult parsed = conditional.Parse(name, valueName, specs[i], substitutions[i]);
    result.SetResultValue(parsed.GetResultValue(), parsed.GetArgument(), parsed.GetReason());
    if (parsed.GetResultValue() == KConfigResult::kRun && mConditions.count(conditional.GetCondition())) {
      conditional.ProcessOptions(vm);
    }
  }
  return result;
}

KSyncManifest::ReadState::Slaves KSyncConfig::GetManifestSlaves() const {
  KSyncManifest::ReadState::Slaves slaves;
  slaves.mRawSlaveURL = mRawSlaveURL;
  for (const SlaveObsoleteSpec& spec : mSlaveObsoletes) slaves.mObsoletes.insert(spec.mRawURL);
  return slaves;
}

bool KSyncConfig::GetKeepaliveOverrides() const {
  return !mKeepaliveDisabled && (mKeepaliveIdle != 0 || mKeepaliveInterval != 0 || mKeepaliveCount != 0);
}

int32_t KSyncConfig::GetKeepaliveTime() const {
  if (mKeepaliveDisabled) return 0;
  return GetKeepaliveOverrides() ? mKeepaliveTime : GetTimeout();
}
