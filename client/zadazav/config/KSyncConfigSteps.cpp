// The option steps of KSyncConfig::Initialize, in their processing order.
// Each present option is read as the type the option table declares for it;
// an absent option leaves its member at the constructor's default.  The first
// failing step ends the processing with value 3.
// `assert` calls the C library's assertion-failure routine itself, so its
// declaration is wanted whatever NDEBUG says.
#undef NDEBUG
#include <assert.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "KCommandFramework/events/KEventPublisher.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/dirs/KDirectories.h"
#include "platform/kassert.h"
#include "platform/uri/KUriEscaping.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/config/KSyncConfigEvents.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

// The network throttle's burst: the largest network transfer of one step, in bytes.
const uint64_t kMaxNetworkTransfer = 8192;

// Whether two URLs name one server: the same scheme and host (with port),
// compared without case; local paths have neither and never match.
bool SameServer(const std::string& a, const std::string& b) {
  std::string schemeA, userA, passwordA, hostA, pathA, schemeB, userB, passwordB, hostB, pathB;
  KUtilities::DecomposeURI(a, schemeA, userA, passwordA, hostA, pathA, false);
  KUtilities::DecomposeURI(b, schemeB, userB, passwordB, hostB, pathB, false);
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  return !hostA.empty() && lower(schemeA) == lower(schemeB) && lower(hostA) == lower(hostB);
}

using VariablesMap = boost::program_options::variables_map;
using Result = KConfigResult;

const char* const kApplicationName = "TovriHarbor";

bool Has(const VariablesMap& vm, const char* name) { return vm.count(name) != 0; }

template <typename T>
const T& Value(const VariablesMap& vm, const char* name) {
  return vm[name].as<T>();
}

std::string Text(const VariablesMap& vm, const char* name) {
  return KZadAzavUtils::_FromUTF8(Value<std::string>(vm, name));
}

const std::vector<std::string>& List(const VariablesMap& vm, const char* name) {
  return Value<std::vector<std::string>>(vm, name);
}

Result Error(const std::string& argument, const std::string& reason) {
  return Result(Result::kError, argument, reason);
}

bool Failed(const Result& r) { return r.GetResultValue() != Result::kRun; }

// An endpoint value whose scheme the engine does not serve, or an http or
// https URL it cannot read exactly, is refused here, before it can be taken
// for a relative local path or for another place on the server (see
// UnservedSchemeReason, UnreadableWebUrlReason).
bool EndpointRefused(const std::string& option, const std::string& value, Result* refusal) {
  std::string reason = UnservedSchemeReason(value);
  if (reason.empty()) reason = UnreadableWebUrlReason(value);
  if (reason.empty()) return false;
  *refusal = Error(option, reason);
  return true;
}

// The item of a tree given as a local path that a tree joined at RELATIVE
// below its top would hide: the tree's own item at RELATIVE, or one that is
// no folder where the join makes up a folder on the way there (a symbolic
// link included); "." when the top itself is no folder, in which no tree
// can stand.  The top is followed where it is a link, as the local back end
// follows it.  Empty when nothing is hidden, when the tree is no local path
// or is not there, and for a RELATIVE that the join refuses by itself (an
// empty, "." or ".." component).  A "file:///" tree is not looked at: that
// is how the daemon's virtual-machine jobs name a machine's folder, in which
// the disk of a snapshot, joined at its name, stands in for the live disk
// file.
std::string HiddenItem(const std::string& tree, const std::string& relative) {
  if (KFileOps::DetermineURLType(tree, nullptr) != URL_TYPE_LOCAL) return "";
  const std::string root = NormalizeLocalPathOrURI(tree);
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) return ".";
  std::string path;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string component = relative.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return "";
    path += (path.empty() ? "" : "/") + component;
    if (lstat((root + "/" + path).c_str(), &st) != 0) return "";
    if (end == relative.size() || !S_ISDIR(st.st_mode)) return path;
    start = end + 1;
  }
  return "";
}

// A tree's value as a line shows it: an http or https URL without its user
// information, any other URL ("vmdk://user:pw@host/...") with its password
// masked.
std::string ShownTree(const std::string& value) {
  std::vector<std::string> shown{RemoveCredentialsFromUri(value)};
  KUtilities::SuppressPasswordsInArguments(shown);
  return shown.front();
}

// A tree of the joined master tree: its value as passed and the path at
// which it stands (empty for the tree of "master").
struct JoinedTree {
  std::string mText;
  std::string mRemote;
};

// The refusal of a tree that another tree of the join would hide (or be
// hidden by), empty when each keeps its own place: a tree joined inside
// another's path, where that tree holds an item at the path or a file on
// the way to it, or is no folder itself.  The trees are named by their
// paths, never by their URLs.
std::string HiddenTreeReason(const std::vector<JoinedTree>& trees) {
  for (const JoinedTree& inner : trees) {
    if (inner.mRemote.empty()) continue;
    for (const JoinedTree& outer : trees) {
      const std::string& place = outer.mRemote;
      if (!place.empty() &&
          (inner.mRemote.size() <= place.size() || inner.mRemote.compare(0, place.size(), place) != 0 ||
           inner.mRemote[place.size()] != '/'))
        continue;
      const std::string hidden =
          HiddenItem(outer.mText, place.empty() ? inner.mRemote : inner.mRemote.substr(place.size() + 1));
      if (hidden.empty()) continue;
      const std::string outerName = place.empty() ? "the master tree" : "the tree joined at " + place;
      if (hidden == ".")
        return outerName + " is no folder, so the tree joined at " + inner.mRemote + " below it would be lost";
      return outerName + " holds " + hidden + " of its own, which the tree joined at " + inner.mRemote +
             " would hide";
    }
  }
  return "";
}

// Bytes that must not reach an HTTP header: controls and DEL.
bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A literal path as a glob: every glob punctuation byte escaped with "^".
std::string LiteralGlob(const std::string& path) {
  std::string glob;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '{' || c == '}' || c == ',' || c == '^' || c == '[' || c == ']' || c == '\\')
      glob += '^';
    glob += c;
  }
  return glob;
}

// The cache directory as the exclusion rule must see it.  Items are matched
// through their full local paths, and a relative glob would match at any
// depth: a cache folder "C" given relative to the working directory would
// then exclude every item named "c" in the tree.  A local cache path is
// therefore made absolute against the working directory and lexically
// normalised, so that the rule names exactly the cache directory.  Other
// URLs are left as they are.
std::string CacheExclusionPath(const std::string& cachePath) {
  if (KFileOps::DetermineURLType(cachePath, nullptr) != URL_TYPE_LOCAL) return cachePath;
  std::filesystem::path path(cachePath);
  if (path.is_relative()) {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    // Without a working directory the rule is built from "/": never a
    // match-anywhere rule.
    path = (error ? std::filesystem::path("/") : cwd) / path;
  }
  std::string normal = path.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Retry wait exponent: the highest set bit of the seconds (floor(log2 s)), at least 1.
int RetryExponent(int seconds) {
  int exponent = 0;
  for (unsigned v = static_cast<unsigned>(seconds); v > 1; v >>= 1) ++exponent;
  return exponent == 0 ? 1 : exponent;
}

}  // namespace

// ---- sizes and sub-file mode names

int64_t KSyncConfig::_ByteSize(const std::string& text, bool* overflow) {
  if (overflow) *overflow = false;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(start, &end, 10);
  if (errno == ERANGE && overflow) *overflow = true;
  int shift = 0;
  switch (*end) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: break;
  }
  if (shift) ++end;
  if (*end == 'B' || *end == 'b') ++end;
  if (*end != '\0' && *end != ' ') return 0;
  if (shift) {
    if ((value > (LLONG_MAX >> shift) || value < (LLONG_MIN >> shift)) && overflow) *overflow = true;
    value = static_cast<long long>(static_cast<unsigned long long>(value) << shift);
  }
  return value;
}

int64_t KSyncConfig::ByteSize(const std::string& text) { return _ByteSize(text, nullptr); }

int KSyncConfig::ParseSubfileMode(const std::string& text) {
  static const char* const names[] = {"none", "clear", "input_output", "output_only"};
  for (int i = 0; i < 4; ++i)
    if (text == names[i]) return i + 1;
  return 0;
}

std::string KSyncConfig::_SubfileModeUsage() { return "one of none clear input_output output_only"; }

std::string KSyncConfig::SubfileModeUsage() { return _SubfileModeUsage(); }

// ---- the processing order

KConfigResult KSyncConfig::ProcessOptions(const VariablesMap& vm) {
  Result r;
  // logging, verbosity and statistics
  r = StepLogging1(vm);
  if (Failed(r)) return r;
  // certificates and console prompts
  if (Has(vm, "accept_bad_cert")) {
    mAcceptAnySSLCertificate = true;
    // Always said: the log modules are not registered yet while the options
    // are read, so the notice alone could go unseen.
    const std::string warning = "certificates of https servers are accepted without verification";
    KNotice::_FireVariant(ksyncconfig::kOptionNotice, KTranslationNone, ksyncconfig::kOptionNoticeNumber,
                          ksyncconfig::NoticeOrigin(__LINE__), {"accept_bad_cert", warning});
    std::fprintf(stderr, "Warning: accept_bad_cert: %s\n", warning.c_str());
  }
  if (Has(vm, "allow_console_prompts")) mAllowConsolePrompts = true;
  // deletion of extra files
  if (Has(vm, "allow_delete")) mDontDeleteExtraFiles = false;
  // version: print and stop
  if (Has(vm, "version")) {
    std::printf("%s\n", _VersionLine().c_str());
    std::fflush(stdout);
    std::exit(0);
  }
  // WebDAV extensions
  if (Has(vm, "disable_webdav++")) mEnableWebdavExtensions = false;
  // stall detection
  if (Has(vm, "stalled_hours")) mStalledHours = Value<long long>(vm, "stalled_hours");
  // buffer size and diff-only runs
  if (Has(vm, "buffer_size")) {
    bool overflow = false;
    const uint64_t size = static_cast<uint64_t>(_ByteSize(Value<std::string>(vm, "buffer_size"), &overflow));
    if (overflow || size < 1024 || size > 104857600) return Error("buffer_size", "value out of range");
    mReadWriteBufferSize = static_cast<int32_t>(size);
  }
  if (Has(vm, "diff_only")) {
    mDiffOnly = true;
    mDiffLogEnabled = true;
  }
  // help: the usage text
  if (Has(vm, "help")) return Result(Result::kAnswer, "help", _UsageText() + _VersionLine());
  // masters, their layers, slaves
  r = StepMasters(vm);
  if (Failed(r)) return r;
  r = StepLayers(vm);
  if (Failed(r)) return r;
  r = StepSlaves(vm);
  if (Failed(r)) return r;
  // disk-image settings: accepted, kept, read by nothing
  if (Has(vm, "vddkconfig")) mVddkConfig = Value<std::string>(vm, "vddkconfig");
  if (Has(vm, "vddklibdir")) mVddkLibDir = Value<std::string>(vm, "vddklibdir");
  if (Has(vm, "vddkcleanup")) mVddkCleanup = true;
  if (Has(vm, "vddk_disable_cache_connections")) mVddkCacheConnections = false;
  // job id
  if (Has(vm, "jobid")) mJobId = Text(vm, "jobid");
  // worker threads (zero or fewer would leave the run hanging)
  if (Has(vm, "threads")) {
    mThreadCount = Value<int>(vm, "threads");
    if (mThreadCount < 1) return Error("threads", "value must be at least 1");
  }
  // initial directory and cache locations
  if (Has(vm, "initdir")) mCreateInitPath = true;
  if (Has(vm, "cache_path")) {
    mCachePath = Text(vm, "cache_path");
  } else {
    KUtilities::GetCacheDirectory(kApplicationName, "", mCachePath);
  }
  if (Has(vm, "cache_path_obsolete")) mCachePathObsolete = Text(vm, "cache_path_obsolete");
  if (Has(vm, "cache_volume")) mCacheVolume = Text(vm, "cache_volume");
  // sub-file copying
  r = StepSubfile(vm);
  if (Failed(r)) return r;
  // change list
  if (Has(vm, "change_list")) mChangeListPath = Text(vm, "change_list");
  // change-list dump
  if (Has(vm, "change_list_dump")) {
    const std::string value = Text(vm, "change_list_dump");
    if (EndpointRefused("change_list_dump", value, &r)) return r;
    mDumpURL = NormalizeHostOnlyUrl(NormalizeLocalPathOrURI(value));
    if (Has(vm, "master_password") &&
        !InsertEscapedObfuscatedPasswordIntoUri(mSlaveText, mDumpURL, Value<std::string>(vm, "master_password"),
                                                mDumpURL)) {
      return Error("master password", "decryption failed");
    }
    mRawDumpURL = RemoveCredentialsFromUri(value);
  }
  // initial-directory exclusion: accepted, no effect
  if (Has(vm, "exclude_initdir_path")) mExcludeInitdirPath = Text(vm, "exclude_initdir_path");
  // certificate path
  if (Has(vm, "certpath")) mCertPath = Text(vm, "certpath");
  // session id
  if (Has(vm, "sessionid")) mSessionId = Text(vm, "sessionid");
  // restore: accepted, no effect
  if (Has(vm, "restore")) mRestore = true;
  // diagnostics
  r = StepDiagnostics(vm);
  if (Failed(r)) return r;
  // application directory
  if (Has(vm, "appdir")) {
    const std::string dir = NormalizeLocalPathOrURI(Text(vm, "appdir"));
    KUtilities::SetPrivateDirectory(kApplicationName, dir);
    KUtilities::GetCacheDirectory("", dir, mCachePath);
  }
  // proxy and password file
  r = StepProxyAndPasswordFile(vm);
  if (Failed(r)) return r;
  // manifest prefix
  if (Has(vm, "manifest_prefix_exclude_master")) mManifestPrefixExcludeMaster = true;
  // retries
  r = StepRetries(vm);
  if (Failed(r)) return r;
  // depth-zero listings
  if (Has(vm, "depth_zero_propfind")) mDepthZeroPropfind = true;
  if (Has(vm, "depth_zero_propfind_min")) mDepthZeroPropfindMin = Value<long long>(vm, "depth_zero_propfind_min");
  if (Has(vm, "max_listing_entries")) {
    mMaxListingEntries = Value<unsigned long long>(vm, "max_listing_entries");
    if (mMaxListingEntries == 0) return Error("max_listing_entries", "value must be greater than 0");
  }
  // parallelism and operation caches
  if (Has(vm, "parallel_local_metadata")) mParallelLocalMetaData = true;
  if (Has(vm, "parallel_intra_file_initial")) mParallelIntraFileInitial = true;
  if (Has(vm, "parallel_intra_file_resync")) mParallelIntraFileResync = true;
  if (Has(vm, "parallel_intra_file_read")) mParallelIntraFileRead = true;
  if (Has(vm, "disable_parallel_intra_file_read")) mDisableParallelIntraFileRead = true;
  if (Has(vm, "parallel_disable_hash")) mParallelDisableHash = true;
  if (Has(vm, "master_cache_fops")) mMasterCacheFops = true;
  if (Has(vm, "slave_cache_fops")) mSlaveCacheFops = true;
  if (Has(vm, "serialize_writes")) mSerializeWrites = true;
  // zero blocks and client-used accounting
  if (Has(vm, "seek_zero_length")) mSeekZeroLength = Value<unsigned long>(vm, "seek_zero_length");
  if (Has(vm, "client_used")) mClientUsed = true;
  // user agents
  r = StepUserAgents(vm);
  if (Failed(r)) return r;
  // chunk hashes and zero detection
  if (Has(vm, "put_chunksha1")) mPutChunkSHA1 = true;
  if (Has(vm, "detect_zeros")) mDetectZeros = true;
  // directory paging: accepted, no effect
  if (Has(vm, "page_directory_entry_threshold"))
    mPageDirectoryEntryThreshold = Value<unsigned long>(vm, "page_directory_entry_threshold");
  if (Has(vm, "page_directory_entry_increment"))
    mPageDirectoryEntryIncrement = Value<unsigned long>(vm, "page_directory_entry_increment");
  if (Has(vm, "page_directory_size_increment"))
    mPageDirectorySizeIncrement = Value<unsigned long>(vm, "page_directory_size_increment");
  // comparison switches (where a switch and its no_ twin write one member, the later one wins)
  if (Has(vm, "check_time")) mCheckTime = true;
  if (Has(vm, "no_check_time")) mCheckTime = false;
  if (Has(vm, "check_hashes")) mCheckHashes = true;
  if (Has(vm, "no_transfer_hashes")) mNoTransferHashes = true;
  if (Has(vm, "ignore_hashes")) mIgnoreHashes = true;
  if (Has(vm, "error_on_busy")) mErrorOnBusy = true;
  if (Has(vm, "no_error_on_busy")) mErrorOnBusy = false;
  // tracing and termination statistics
  if (Has(vm, "trace")) mTrace = true;
  if (Has(vm, "no_termination_stats")) mShowTerminationStats = false;
  // transport compression
  if (Has(vm, "transport_compression")) mTransportCompression = true;
  if (Has(vm, "no_transport_compression")) mTransportCompression = false;
  if (Has(vm, "get_compression")) mGetCompression = true;
  if (Has(vm, "propfind_compression")) mPropfindCompression = true;
  if (Has(vm, "transport_compression_with_byteranges")) mTransportCompressionWithByteRanges = true;
  if (Has(vm, "no_transport_compression_with_byteranges")) mTransportCompressionWithByteRanges = false;
  // hard links (this pair runs the other way round: hardlink_support wins), binary compare, resume
  if (Has(vm, "no_hardlink_support")) mHardLinksEnabled = false;
  if (Has(vm, "hardlink_support")) mHardLinksEnabled = true;
  if (Has(vm, "check_binary")) mDoBinaryCompare = true;
  if (Has(vm, "disable_resume")) mAllowResume = false;
  // run logs and reports
  if (Has(vm, "disable_difflog")) mDiffLogEnabled = false;
  if (Has(vm, "disable_synclog")) mSyncLogEnabled = false;
  if (Has(vm, "difflog_rolloff")) mDiffLogRolloff = Value<int>(vm, "difflog_rolloff");
  if (Has(vm, "synclog_rolloff")) mSyncLogRolloff = Value<int>(vm, "synclog_rolloff");
  if (Has(vm, "stats")) mShowStats = true;
  if (Has(vm, "disable_temporal_assert_log")) mTemporalAssertLogEnabled = false;
  if (Has(vm, "assert_item_log_depth")) mAssertItemLogDepth = Value<int>(vm, "assert_item_log_depth");
  if (Has(vm, "skipped_report_limit")) mSkippedReportLimit = Value<unsigned long long>(vm, "skipped_report_limit");
  // connections: sessions, time-outs, keep-alive, socket buffers
  if (Has(vm, "nocachesession")) mDoNotCacheSessions = true;
  if (Has(vm, "timeout")) mTimeout = Value<int>(vm, "timeout");
  if (Has(vm, "keepalive_disable")) mKeepaliveDisabled = true;
  if (Has(vm, "keepalive_time")) mKeepaliveTime = Value<int>(vm, "keepalive_time");
  if (Has(vm, "keepalive_idle")) mKeepaliveIdle = Value<int>(vm, "keepalive_idle");
  if (Has(vm, "keepalive_interval")) mKeepaliveInterval = Value<int>(vm, "keepalive_interval");
  if (Has(vm, "keepalive_count")) mKeepaliveCount = Value<int>(vm, "keepalive_count");
  if (Has(vm, "send_buffer")) mSendBuffer = Value<int>(vm, "send_buffer");
  if (Has(vm, "receive_buffer")) mReceiveBuffer = Value<int>(vm, "receive_buffer");
  if (Has(vm, "session_cache_seconds"))
    mSessionCacheMicroSecs = static_cast<int64_t>(Value<unsigned int>(vm, "session_cache_seconds")) * 1000000;
  // throttles
  r = StepThrottles(vm);
  if (Failed(r)) return r;
  // manifest modes and intervals
  r = StepManifest(vm);
  if (Failed(r)) return r;
  // fsync
  if (Has(vm, "no_fsync")) mNoFsync = true;
  // include and exclude rules
  r = StepRules(vm);
  if (Failed(r)) return r;
  // ACLs and extended attributes
  if (Has(vm, "skip_acls")) mCheckAcls = false;  // accepted; nothing reads it
  if (Has(vm, "enable_xattr")) mEnableXAttrs = true;
  // process priority: accepted, no priority is changed
  if (Has(vm, "cpu_nice")) mCPUIsNice = true;
  if (Has(vm, "io_nice")) mIOIsNice = true;
  if (Has(vm, "timer_period")) mTimerPeriod = Value<unsigned int>(vm, "timer_period");
  // derived settings and cache maintenance
  StepDerived();
  StepCacheMaintenance(vm);
  return Result();
}

KConfigResult KSyncConfig::StepLogging1(const VariablesMap& vm) {
  if (Has(vm, "verbose")) mVerbose = true;
  if (Has(vm, "log_stdout")) {
    mLogStdout = Value<std::string>(vm, "log_stdout") != "no";
    KEventPublisher::_SetStdoutLog(static_cast<bool>(mLogStdout));
  }
  if (Has(vm, "detail_log_on_complete")) mDetailLogOnComplete = true;
  if (Has(vm, "stats_interval")) mStatsInterval = Value<int>(vm, "stats_interval");
  return Result();
}

KConfigResult KSyncConfig::StepMasters(const VariablesMap& vm) {
  Result refusal;
  if (Has(vm, "master")) {
    mMasterText = Text(vm, "master");
    if (EndpointRefused("master", mMasterText, &refusal)) return refusal;
    mMasterURL = NormalizeHostOnlyUrl(mMasterText);
    if (Has(vm, "master_password") &&
        !InsertEscapedObfuscatedPasswordIntoUri(mMasterText, mMasterURL, Value<std::string>(vm, "master_password"),
                                                mMasterURL)) {
      return Error("master password", "decryption failed");
    }
  }
  if (Has(vm, "rawmaster")) mRawMasterURL = Text(vm, "rawmaster");
  if (Has(vm, "rawmaster_obsolete")) mRawMasterObsoleteURL = Text(vm, "rawmaster_obsolete");

  const bool haveMulti = Has(vm, "multi_master"), haveRemote = Has(vm, "multi_remotemaster"),
             haveRaw = Has(vm, "multi_rawmaster");
  const Result uncoordinated =
      Error("multi_master", "must be coordinated with multi_rawmaster and multi_remotemaster");
  if (haveMulti != haveRemote || (haveRaw && !haveMulti)) return uncoordinated;
  if (!haveMulti) return Result();

  const std::vector<std::string>& masters = List(vm, "multi_master");
  const std::vector<std::string>& remotes = List(vm, "multi_remotemaster");
  const std::vector<std::string>& raws = haveRaw ? List(vm, "multi_rawmaster") : masters;
  const std::string password = Has(vm, "master_password") ? Value<std::string>(vm, "master_password") : "";
  std::string keySource;
  std::vector<JoinedTree> joined;
  if (Has(vm, "master")) joined.push_back(JoinedTree{mMasterText, ""});
  size_t i = 0;
  for (; i < masters.size() && i < remotes.size() && i < raws.size(); ++i) {
    const std::string passed = KZadAzavUtils::_FromUTF8(masters[i]);
    if (EndpointRefused("multi_master", passed, &refusal)) return refusal;
    if (keySource.empty()) keySource = passed;
    std::string master = NormalizeHostOnlyUrl(NormalizeLocalPathOrURI(passed));
    const std::string raw = KZadAzavUtils::_FromUTF8(raws[i]);
    const std::string remote = KZadAzavUtils::_FromUTF8(remotes[i]);
    bool duplicate = false;
    for (size_t j = 0; j < i; ++j) {
      if (masters[j] != masters[i]) continue;
      if (remotes[j] != remotes[i]) {
        return Error("multi_master", "multi_master " + ShownTree(passed) + " maps to both " + remote +
                                         " and " + KZadAzavUtils::_FromUTF8(remotes[j]));
      }
      duplicate = true;
      break;
    }
    if (duplicate) continue;
    // A tree at an empty path would stand where the master tree does, and
    // would not be backed up at all.
    if (!master.empty() && remote.empty()) {
      return Error("multi_remotemaster", "tree " + std::to_string(i + 1) +
                                             " of multi_master is joined at an empty path, where the master tree stands");
    }
    if (master.empty() || raw.empty()) continue;
    if (!password.empty() && !InsertEscapedObfuscatedPasswordIntoUri(keySource, master, password, master)) {
      return Error("master password", "decryption failed");
    }
    mMultiMasters.emplace_back(master, raw, remote);
    joined.push_back(JoinedTree{passed, remote});
    // The URL shown carries no credentials.
    ksyncconfig::DebugLine(2, "Multimaster triplet: " + ShownTree(master) + ", " + ShownTree(raw) + ", " + remote,
                           __LINE__);
  }
  if (i < masters.size() || i < remotes.size() || i < raws.size()) return uncoordinated;
  // A tree joined where another tree holds an item of its own would hide
  // that item from every run: refused before anything is written.
  const std::string hidden = HiddenTreeReason(joined);
  if (!hidden.empty()) return Error("multi_remotemaster", hidden);
  return Result();
}

KConfigResult KSyncConfig::StepLayers(const VariablesMap& vm) {
  if (Has(vm, "slave_filter") && !mSlaveFilterConfig.Parse(Value<std::string>(vm, "slave_filter")))
    return Error("slave_filter", "parse error");
  if (Has(vm, "master_filter") && !mMasterFilterConfig.Parse(Value<std::string>(vm, "master_filter")))
    return Error("master_filter", "parse error");
  if (Has(vm, "webdav_prop")) {
    KStatus status = mMasterMetaConfig.Add(List(vm, "webdav_prop"));
    if (!status.GetSuccess()) return Error("webdav_prop", status.GetDescription());
  }
  return Result();
}

KConfigResult KSyncConfig::StepSlaves(const VariablesMap& vm) {
  Result refusal;
  if (Has(vm, "slave")) {
    mSlaveText = Text(vm, "slave");
    if (EndpointRefused("slave", mSlaveText, &refusal)) return refusal;
    mSlaveURL = NormalizeHostOnlyUrl(NormalizeLocalPathOrURI(mSlaveText));
    if (Has(vm, "slave_password") &&
        !InsertEscapedObfuscatedPasswordIntoUri(mSlaveText, mSlaveURL, Value<std::string>(vm, "slave_password"),
                                                mSlaveURL)) {
      return Error("slave password", "decryption failed");
    }
    if (Has(vm, "slave_obsolete")) {
      const std::string password = Has(vm, "slave_password") ? Value<std::string>(vm, "slave_password") : "";
      for (const std::string& value : List(vm, "slave_obsolete")) {
        if (EndpointRefused("slave_obsolete", KZadAzavUtils::_FromUTF8(value), &refusal)) return refusal;
        std::string url = NormalizeHostOnlyUrl(NormalizeLocalPathOrURI(KZadAzavUtils::_FromUTF8(value)));
        // The slave's password goes only to the slave's own server (same
        // scheme, host and port), never to another one.
        if (!password.empty() && SameServer(url, mSlaveURL) &&
            !InsertEscapedObfuscatedPasswordIntoUri(mSlaveText, url, password, url)) {
          return Error("slave password", "decryption failed");
        }
        mSlaveObsoletes.emplace_back(url, RemoveCredentialsFromUri(url));
      }
    }
    mSlaveText = NormalizeLocalPathOrURI(mSlaveText);
  }
  if (Has(vm, "rawslave")) {
    mRawSlaveURL = Text(vm, "rawslave");
    mRawSlaveGiven = true;
  }
  return Result();
}

KConfigResult KSyncConfig::StepSubfile(const VariablesMap& vm) {
  if (Has(vm, "subfile_mode")) {
    mSubfileMode = ParseSubfileMode(Value<std::string>(vm, "subfile_mode"));
    if (mSubfileMode == 0) return Error("subfile_mode", "usage: " + KZadAzavUtils::_FromUTF8(SubfileModeUsage()));
  }
  struct SizeOption {
    const char* name;
    int64_t* member;
    int64_t minimum;
    uint64_t maximum;  // compared as unsigned when `unsignedRange`
    bool unsignedRange;
    const char* reason;
  };
  const SizeOption sizes[] = {
      {"subfile_minsize", &mSubfileMinimumFileSize, 0, uint64_t(LLONG_MAX), false, "value must be positive"},
      {"subfile_maxsize", &mSubfileMaximumFileSize, 0, uint64_t(LLONG_MAX), false, "value must be positive"},
      {"subfile_blocksize", &mSubfileBlockSize, 100, 1048576, false, "value must be between 100 and 1048576"},
      {"subfile_hashsize", &mSubfileHashSize, 4, 16, false, "value must be between 4 and 16"},
      {"subfile_chunksize", &mSubfileChunkSize, 1024, 104857600, true, "value must be between 1024 and 104857600"},
  };
  for (const SizeOption& option : sizes) {
    if (!Has(vm, option.name)) continue;
    bool overflow = false;
    const int64_t size = _ByteSize(Value<std::string>(vm, option.name), &overflow);
    // A size that does not fit in 64 bits would wrap into a wrong value.
    if (overflow) return Error(option.name, "value out of range");
    const bool inRange = option.unsignedRange
                             ? (uint64_t(size) >= uint64_t(option.minimum) && uint64_t(size) <= option.maximum)
                             : (size >= option.minimum && uint64_t(size) <= option.maximum);
    if (!inRange) return Error(option.name, option.reason);
    *option.member = size;
  }
  if (Has(vm, "patch")) mPatch = true;
  if (Has(vm, "patch_bytes")) mPatchBytes = Value<long long>(vm, "patch_bytes");
  if (Has(vm, "patch_extents")) mPatchExtents = Value<unsigned long>(vm, "patch_extents");
  return Result();
}

KConfigResult KSyncConfig::StepDiagnostics(const VariablesMap& vm) {
  if (Has(vm, "crash")) {
    // Ends the process at once by the invalid-memory-access signal.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (Has(vm, "assert")) __assert_fail("0", "KSyncConfig", __LINE__, "Initialize");
  if (Has(vm, "kassert")) kassert_fail("0", "KSyncConfig", __LINE__, "Initialize", nullptr);
  if (Has(vm, "kdesire")) kdesire_fail("0", "KSyncConfig", __LINE__, "Initialize", nullptr);
  if (Has(vm, "kasserton")) mKAssertOn = Text(vm, "kasserton");
  if (Has(vm, "kdesireon")) mKDesireOn = Text(vm, "kdesireon");
  if (Has(vm, "kdesireon_pre")) mKDesireOnPre = Text(vm, "kdesireon_pre");
  if (Has(vm, "abort_on_kdesire")) kassert_abort_on_desire(1);
  if (Has(vm, "sleep")) {
    struct timeval wait = {Value<int>(vm, "sleep"), 0};
    select(0, nullptr, nullptr, nullptr, &wait);
  }
  if (Has(vm, "disable_ipc")) mDisableIpc = true;
  return Result();
}

KConfigResult KSyncConfig::StepProxyAndPasswordFile(const VariablesMap& vm) {
  if (Has(vm, "proxy")) {
    const std::string value = Text(vm, "proxy");
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return Error("proxy", "value must contain a colon");
    mProxyHost = value.substr(0, colon);
    // The host goes into the proxy request's header lines.
    if (HasControlCharacters(mProxyHost)) return Error("proxy", "value must not contain control characters");
    try {
      mProxyPort = boost::lexical_cast<int32_t>(value.substr(colon + 1));
    } catch (const boost::bad_lexical_cast&) {
      return Error("proxy", "value must contain a port number");
    }
  }
  if (Has(vm, "webdav_password_file")) {
    mPasswordFile = Text(vm, "webdav_password_file");
    // The file holds passwords: refuse one that others can read.
    struct stat st;
    if (!mPasswordFile.empty() && stat(mPasswordFile.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH))) {
      return Error("webdav_password_file",
                   "file is readable by group or others; make it readable by its owner only (chmod 600)");
    }
  }
  return Result();
}

KConfigResult KSyncConfig::StepRetries(const VariablesMap& vm) {
  if (Has(vm, "max_retries")) mMaxRetries = Value<int>(vm, "max_retries");
  if (Has(vm, "max_extended_retries")) mMaxExtendedRetries = Value<int>(vm, "max_extended_retries");
  // The logarithm of 0 or less has no meaning: refuse it.
  if (Has(vm, "min_retry_time")) {
    const int seconds = Value<int>(vm, "min_retry_time");
    if (seconds <= 0) return Error("min_retry_time", "value must be greater than 0");
    mMinRetrySleepMultiple = RetryExponent(seconds);
  }
  if (Has(vm, "max_retry_time")) {
    const int seconds = Value<int>(vm, "max_retry_time");
    if (seconds <= 0) return Error("max_retry_time", "value must be greater than 0");
    mMaxRetrySleepMultiple = RetryExponent(seconds);
  }
  if (Has(vm, "disable_retry_delay")) mRetryDelayEnabled = false;
  if (Has(vm, "always_retry")) mAlwaysRetry = true;
  if (Has(vm, "always_retry_local_writes")) mAlwaysRetryLocalWrites = true;
  if (Has(vm, "directory_read_ahead_threshold"))
    mDirectoryReadAheadThreshold = Value<int>(vm, "directory_read_ahead_threshold");
  if (Has(vm, "manifest_read_ahead_threshold"))
    mManifestReadAheadThreshold = Value<int>(vm, "manifest_read_ahead_threshold");
  if (Has(vm, "max_parallel_directory_reads"))
    mMaxParallelDirectoryReads = Value<int>(vm, "max_parallel_directory_reads");
  if (Has(vm, "max_sync_files")) mMaxSyncFiles = Value<unsigned long long>(vm, "max_sync_files");
  if (Has(vm, "max_process_objects")) mMaxProcessObjects = Value<unsigned long long>(vm, "max_process_objects");
  return Result();
}

KConfigResult KSyncConfig::StepUserAgents(const VariablesMap& vm) {
  // No option of the table sets the changed-ranges length; the name is looked
  // up all the same so a declared option would be honoured.
  if (Has(vm, "max_changed_ranges_length"))
    mMaxChangedRangesLength = Value<unsigned long long>(vm, "max_changed_ranges_length");
  if (Has(vm, "user_agent")) {
    const std::vector<std::string>& agents = List(vm, "user_agent");
    for (const std::string& agent : agents) {
      // Each string goes into the User-Agent header.
      if (HasControlCharacters(agent)) return Error("user_agent", "value must not contain control characters");
    }
    mUserAgents = agents;
  }
  return Result();
}

KConfigResult KSyncConfig::StepThrottles(const VariablesMap& vm) {
  if (Has(vm, "throttle_network_open_loop_ms"))
    mThrottleNetworkOpenLoopMs = Value<unsigned long long>(vm, "throttle_network_open_loop_ms");
  mThrottleNetwork =
      KThrottleBurstLimitConfig::_Create(kMaxNetworkTransfer, GetThrottleNetworkOpenLoopMs());
  mThrottleDiskRead = KThrottleBurstLimitConfig::_Create(1, 0);
  mThrottleDiskWrite = KThrottleBurstLimitConfig::_Create(
      static_cast<uint64_t>(static_cast<int64_t>(GetReadWriteBufferSize())), 0);
  for (auto* config : {&mThrottleNetwork, &mThrottleDiskRead, &mThrottleDiskWrite})
    (*config)->SetTimeMode(TIME_MODE_LOCAL);

  std::string error;
  if (Has(vm, "throttle_time_mode")) {
    KThrottleTimeMode mode = TIME_MODE_NONE;
    if (!KThrottleBurstLimitConfig::_ParseTimeMode(Value<std::string>(vm, "throttle_time_mode"), mode, error)) {
      return Error("throttle_time_mode", "usage: " + KThrottleBurstLimitConfig::_TimeModeUsage());
    }
    for (auto* config : {&mThrottleNetwork, &mThrottleDiskRead, &mThrottleDiskWrite}) (*config)->SetTimeMode(mode);
  }
  struct ThrottleOption {
    const char* name;
    std::shared_ptr<KThrottleBurstLimitConfig>* config;
    const char* label;
    const char* argument;
  };
  const ThrottleOption options[] = {
      {"throttle_network", &mThrottleNetwork, "throttle_network", "throttle_network"},
      {"throttle_disk_read_iops", &mThrottleDiskRead, "throttle_disk_iops", "throttle_disk_ops"},
      {"throttle_disk_write_throughput", &mThrottleDiskWrite, "throttle_disk_iops", "throttle_disk_ops"},
  };
  for (const ThrottleOption& option : options) {
    if (!Has(vm, option.name)) continue;
    const int level = (*option.config)->ParsePeriods(List(vm, option.name), &error);
    if (level == 1) {
      KNotice::_FireVariant(ksyncconfig::kOptionNotice, KTranslationNone, ksyncconfig::kOptionNoticeNumber,
                            ksyncconfig::NoticeOrigin(__LINE__), {option.label, error});
    } else if (level >= 2) {
      return Error(option.argument, KZadAzavUtils::_FromUTF8(error));
    }
  }
  return Result();
}

KConfigResult KSyncConfig::StepManifest(const VariablesMap& vm) {
  if (Has(vm, "manifest_mode")) {
    mManifestMode = KSyncManifest::ModeParse(Value<std::string>(vm, "manifest_mode"));
    if (mManifestMode == KSyncManifest::MODE_INVALID)
      return Error("manifest_mode", "usage: " + KSyncManifest::ModeUsage());
  }
  if (Has(vm, "manifest_resume")) {
    mManifestResume = KSyncManifest::ResumeParse(Value<std::string>(vm, "manifest_resume"));
    if (mManifestResume == KSyncManifest::RESUME_INVALID)
      return Error("manifest_resume", "usage: " + KSyncManifest::ResumeUsage());
  }
  if (Has(vm, "manifest_resume_clean_only")) mManifestResumeCleanOnly = true;
  if (Has(vm, "manifest_disable_generation")) mManifestDisableGeneration = true;

  struct PeriodicOption {
    const char* name;
    KSyncPeriodic* member;
  };
  const PeriodicOption periodic[] = {{"manifest_reset_interval", &mManifestResetInterval},
                                     {"manifest_slave_meta_interval", &mManifestSlaveMetaInterval},
                                     {"manifest_check_hash_interval", &mManifestCheckHashInterval}};
  for (const PeriodicOption& option : periodic) {
    if (Has(vm, option.name) && !option.member->Parse(Value<std::string>(vm, option.name)))
      return Error(option.name, "parse error");
  }
  return Result();
}

KConfigResult KSyncConfig::StepRules(const VariablesMap& vm) {
  struct GlobOption {
    const char* name;
    KSyncGlob* set;
  };
  const GlobOption globs[] = {
      {"exclude_errors", &mExcludeErrors},
      {"exclude_directories", &mExcludeDirectories},
      {"exclude_files", &mExcludeFiles},
      {"exclude_items", &mExcludeItems},
      {"exclude_paths", &mExcludePaths},
      {"exclude_post_include_paths", &mExcludePostIncludePaths},
      {"include_directories", &mIncludeDirectories},
      {"include_files", &mIncludeFiles},
      {"include_paths", &mIncludePaths},
      {"check_hash_paths", &mCheckHashPaths},
      {"exclude_acl_paths", &mExcludeAclPaths},
  };
  for (const GlobOption& option : globs)
    if (Has(vm, option.name)) AddGlobs(*option.set, List(vm, option.name));
  if (Has(vm, "exclude_root_acls")) mExcludeRootAcls = true;
  if (Has(vm, "skip_acls_on_local_slave")) mSkipAclsOnLocalSlave = true;
  if (Has(vm, "keep_excluded_items")) mDeleteExcludedItems = false;
  if (Has(vm, "max_size")) mMaxFileSize = Value<long long>(vm, "max_size");
  if (Has(vm, "min_size")) mMinFileSize = Value<long long>(vm, "min_size");

  struct AgeOption {
    const char* name;
    int64_t* cutoff;
  };
  const AgeOption ages[] = {{"max_age", &mMaxAgeCutoff}, {"min_age", &mMinAgeCutoff}};
  for (const AgeOption& option : ages) {
    if (!Has(vm, option.name)) continue;
    const int n = Value<int>(vm, option.name);
    if (n <= 0) {
      // No cut-off.
    } else if (n < 1900) {
      *option.cutoff = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(n) * 86400;
    } else if (n < 10000000 || n >= 99999999) {
      return Error(option.name, "value is out of range");
    } else {
      unsigned year = 0, month = 0, day = 0;
      std::sscanf(std::to_string(n).c_str(), "%4u%2u%2u", &year, &month, &day);
      struct tm date = {};
      date.tm_year = static_cast<int>(year) - 1900;
      date.tm_mon = static_cast<int>(month) - 1;
      date.tm_mday = static_cast<int>(day);
      date.tm_isdst = -1;
      *option.cutoff = static_cast<int64_t>(std::mktime(&date));
    }
    if (ksyncconfig::ShouldLog(2)) {
      const time_t cutoff = static_cast<time_t>(*option.cutoff);
      struct tm local;
      char text[64] = "";
      if (localtime_r(&cutoff, &local)) asctime_r(&local, text);
      ksyncconfig::DebugLine(2, std::string(option.name) + " set to: " + text, __LINE__);
    }
  }
  return Result();
}

void KSyncConfig::StepDerived() {
  if (mRawMasterURL.empty()) mRawMasterURL = RemoveCredentialsFromUri(mMasterText);
  if (!mRawSlaveGiven) mRawSlaveURL = RemoveCredentialsFromUri(mSlaveText);
  mSyzygy.ConfigureSubPath(mRawMasterURL);
  mMasterURL = NormalizeLocalPathOrURI(mMasterURL);
  mSyzygy.ConfigureObsoleteSubPath(mRawMasterObsoleteURL);
  mRawMasterObsoleteURL = NormalizeLocalPathOrURI(mRawMasterObsoleteURL);
  mCachePath = NormalizeLocalPathOrURI(mCachePath);
  mCachePathObsolete = NormalizeLocalPathOrURI(mCachePathObsolete);
  mSyzygy.ConfigurePath(mCachePath);
  mSyzygy.ConfigureObsoletePath(mCachePathObsolete);
  mSyzygy.ConfigureVolume(mCacheVolume);
  // The cache directory is never synced: its absolute path, taken literally,
  // is the last rule of the exclude-path set.  An empty path excludes nothing.
  if (!mCachePath.empty()) AddGlobs(mExcludePaths, {LiteralGlob(CacheExclusionPath(mCachePath))});
}

void KSyncConfig::StepCacheMaintenance(const VariablesMap& vm) {
  if (Has(vm, "move_cache")) mSyzygy.ConfigureMove(true);
  if (Has(vm, "remove_cache")) mSyzygy.ConfigureDelete(true);
  if (Has(vm, "manage_subfile")) mSyzygy.ConfigureSubfileExplicitly(true);
  if (Has(vm, "manage_manifest")) mSyzygy.ConfigureManifestExplicitly(true);
  if (Has(vm, "old_cache_path"))
    mSyzygy.ConfigureOldPath(NormalizeLocalPathOrURI(Text(vm, "old_cache_path")));
}

void KSyncConfig::AddGlobs(KSyncGlob& set, const std::vector<std::string>& globs) {
  // A glob that does not compile is left out by the set, which raises its
  // notice; the run goes on with the others.
  set.AddGlobs(globs);
  auto& patterns = mGlobPatterns[set.GetName()];
  for (const std::string& glob : globs) patterns.push_back(KZadAzavUtils::_FromUTF8(glob));
}

const std::vector<std::string>& KSyncConfig::GetGlobPatterns(const std::string& setName) const {
  static const std::vector<std::string> none;
  auto found = mGlobPatterns.find(setName);
  return found == mGlobPatterns.end() ? none : found->second;
}
