// The engine's option table (185 options, one group, in usage order) and the
// value semantics that give the repetition rules of the engine's command line:
//   - a flag given twice is simply present (the library would refuse it);
//   - a text option given twice in one source keeps its last value;
//   - a numeric option given twice in one source is an error of the library;
//   - list options collect every value (multitoken: one occurrence takes
//     several values; composing: command line and argument file combine).
// An option that is not composing is final once stored from the command line,
// so the argument file's occurrences of it are skipped.
#include "zadazav/config/KSyncConfigOptionTable.h"

#include <boost/program_options.hpp>

#include "zadazav/config/KSyncConfig.h"

namespace po = boost::program_options;

namespace {

// A presence switch: no value; stored as an empty string; repeats accepted.
class FlagSemantic : public po::value_semantic {
 public:
  std::string name() const override { return ""; }
  unsigned min_tokens() const override { return 0; }
  unsigned max_tokens() const override { return 0; }
  bool is_composing() const override { return false; }
  bool is_required() const override { return false; }
  void parse(boost::any& store, const std::vector<std::string>&, bool) const override { store = std::string(); }
  bool apply_default(boost::any&) const override { return false; }
  void notify(const boost::any&) const override {}
};

// One text value; a later occurrence in the same source replaces it.
class TextSemantic : public po::value_semantic {
 public:
  std::string name() const override { return "arg"; }
  unsigned min_tokens() const override { return 1; }
  unsigned max_tokens() const override { return 1; }
  bool is_composing() const override { return false; }
  bool is_required() const override { return false; }
  void parse(boost::any& store, const std::vector<std::string>& tokens, bool) const override {
    store = tokens.empty() ? std::string() : tokens.back();
  }
  bool apply_default(boost::any&) const override { return false; }
  void notify(const boost::any&) const override {}
};

enum Kind { kFlag, kText, kInt, kUInt, kS64, kULong, kU64, kListMulti, kListComposing };
enum HelpKind {
  kHelpPlain,
  kHelpMetaOps,
  kHelpSubfileMode,
  kHelpManifestMode,
  kHelpManifestResume,
  kHelpPeriodic,
  kHelpTimeMode
};

struct Row {
  const char* name;
  const char* alias;
  Kind kind;
  const char* help;
  HelpKind helpKind;
};

const Row kRows[] = {
    {"master", "m", kText, "Master directory: path to directory to be synced FROM", kHelpPlain},
    {"slave", "s", kText, "Slave directory: path to directory to be synced TO", kHelpPlain},
    {"rawslave", nullptr, kText, "Unaltered URL (used to match manifests)", kHelpPlain},
    {"slave_obsolete", nullptr, kListMulti, "Obsolete slave URLs for migration", kHelpPlain},
    {"master_password", nullptr, kText, "Encoded master password", kHelpPlain},
    {"slave_password", nullptr, kText, "Encoded slave password", kHelpPlain},
    {"volumewise", nullptr, kText, "Sync source is a volume image", kHelpPlain},
    {"proxy", "p", kText, "Webdav proxy server, in the form of hostname:port", kHelpPlain},
    {"cache_path", nullptr, kText, "Cache storage path", kHelpPlain},
    {"cache_path_obsolete", nullptr, kText, "Obsolete cache storage path", kHelpPlain},
    {"cache_volume", nullptr, kText, "Cache volume subtree", kHelpPlain},
    {"change_list", nullptr, kText, "Change list path", kHelpPlain},
    {"change_list_dump", nullptr, kText, "URI for --change_list dump files", kHelpPlain},
    {"rawmaster", nullptr, kText, "Unaltered master directory (used to match manifests)", kHelpPlain},
    {"rawmaster_obsolete", nullptr, kText, "Unaltered obsolete master URL for one-off master migrations", kHelpPlain},
    {"multi_master", nullptr, kListMulti, "A list of paths to be synced from (absolute)", kHelpPlain},
    {"multi_rawmaster", nullptr, kListMulti, "A list of unaltered paths to be synced from (absolute)", kHelpPlain},
    {"multi_remotemaster", nullptr, kListMulti, "A list of remote equivalents to multi_rawmaster (relative)", kHelpPlain},
    {"slave_filter", nullptr, kText, "Slave filter configuration", kHelpPlain},
    {"master_filter", nullptr, kText, "Master filter configuration", kHelpPlain},
    {"webdav_prop", nullptr, kListMulti, "Change properties: ", kHelpMetaOps},
    {"vddkconfig", nullptr, kText, "VMware VDDK configuration local file path", kHelpPlain},
    {"vddklibdir", nullptr, kText, "VMware VDDK library directory", kHelpPlain},
    {"vddkcleanup", nullptr, kFlag, "call VixDiskLib_Cleanup after disconnect from a remote VM", kHelpPlain},
    {"vddk_disable_cache_connections", nullptr, kFlag, "do not share vSphere connections for multiple disks on a VM", kHelpPlain},
    {"appdir", nullptr, kText, "Set the base Application Directory (e.g. C:\\ProgramData or ~/.TovriHarbor)", kHelpPlain},
    {"buffer_size", "b", kText, "Size of read/write buffer (10 Meg default)", kHelpPlain},
    {"diff_only", "d", kFlag, "Report the differences between master and slave; don't sync", kHelpPlain},
    {"threads", "t", kInt, "Number of threads (default is 10)", kHelpPlain},
    {"allow_delete", nullptr, kFlag, "Will allow for delete of extra files on the slave. Will still overwrite files of the same name.", kHelpPlain},
    {"check_time", nullptr, kFlag, "Use timestamp as exactness comparison", kHelpPlain},
    {"no_check_time", nullptr, kFlag, "Do not consider timestamp as a comparator", kHelpPlain},
    {"check_hashes", nullptr, kFlag, "Use hashes as exactness comparison even when times match", kHelpPlain},
    {"no_transfer_hashes", nullptr, kFlag, "Do not calculate hashes on transfer and write to manifest", kHelpPlain},
    {"ignore_hashes", nullptr, kFlag, "Ignore hashes.  Main use case is in fast sync, where size matches and times differ, we compare the hash", kHelpPlain},
    {"restore", nullptr, kFlag, "This is a restore", kHelpPlain},
    {"version", nullptr, kFlag, "Print program version information and exit.", kHelpPlain},
    {"crash", nullptr, kFlag, "Crash on purpose to test core file generation", kHelpPlain},
    {"assert", nullptr, kFlag, "Assert on purpose to test core file generation", kHelpPlain},
    {"kassert", nullptr, kFlag, "KAssert on purpose to test core file generation", kHelpPlain},
    {"kdesire", nullptr, kFlag, "KAssert on purpose to test core file generation", kHelpPlain},
    {"kasserton", nullptr, kText, "assert on completion when path contains this string", kHelpPlain},
    {"kdesireon", nullptr, kText, "desire on completion when path contains this strring ", kHelpPlain},
    {"kdesireon_pre", nullptr, kText, "desire on start when path contains this strring ", kHelpPlain},
    {"abort_on_kdesire", nullptr, kFlag, "Treat failed KDesire assertions as hard assertions and abort", kHelpPlain},
    {"sleep", nullptr, kInt, "sleep on startup (to allow debugger attachment", kHelpPlain},
    {"max_retries", nullptr, kInt, "Maximum number of retries on a file that failed to sync. (default is 14, or ~1.5hrs)", kHelpPlain},
    {"max_extended_retries", nullptr, kInt, "Maximum number of retries when the server returns 503. (default is 172, or ~24hrs)", kHelpPlain},
    {"min_retry_time", nullptr, kInt, "Mininum number of seconds to wait before retrying. (default is 32)", kHelpPlain},
    {"max_retry_time", nullptr, kInt, "Maximum number of seconds to wait before retrying. (default is 512)", kHelpPlain},
    {"always_retry", nullptr, kFlag, "Retry web failures which would otherwise be considered permanent", kHelpPlain},
    {"always_retry_local_writes", nullptr, kFlag, "Retry all local writes failures", kHelpPlain},
    {"exclude_errors", nullptr, kListMulti, "GLOBs to exclude error alerts for files or directories and paths  (example: foo/bar/*.bad foo.* foo/*/*.bad )", kHelpPlain},
    {"exclude_directories", nullptr, kListMulti, "GLOBs to exclude directories (example: user_* *_foo)", kHelpPlain},
    {"exclude_files", nullptr, kListMulti, "GLOBs to exclude files (example: *.jpg *.mpg)", kHelpPlain},
    {"exclude_items", nullptr, kListMulti, "GLOBs to exclude items (example: *.jpg *.mpg) which matches alltypes", kHelpPlain},
    {"exclude_paths", nullptr, kListMulti, "GLOBs to exclude operates on the entire path. Files and Directories (example: /foo/bar/baz *foo*)", kHelpPlain},
    {"exclude_post_include_paths", nullptr, kListMulti, "GLOBs to exclude operates on the entire path.  Files and Directories (example: /foo/bar/baz *foo*). Applied after \"include\" options", kHelpPlain},
    {"include_directories", nullptr, kListMulti, "GLOBs to re-include directories that were excluded by  \"exclude\" options", kHelpPlain},
    {"include_files", nullptr, kListMulti, "GLOBs to re-include files that were excluded by  \"exclude\" options", kHelpPlain},
    {"include_paths", nullptr, kListMulti, "GLOBs to re-include that operates on the entire path. Files and Directories", kHelpPlain},
    {"check_hash_paths", nullptr, kListMulti, "GLOBs to always check hashes on as if --check_hashes were specified", kHelpPlain},
    {"exclude_acl_paths", nullptr, kListMulti, "GLOBs to exclude ACLs on specific paths", kHelpPlain},
    {"exclude_root_acls", nullptr, kFlag, "Don't sync nor compare ACLs of the topmost directory", kHelpPlain},
    {"skip_acls_on_local_slave", nullptr, kFlag, "Don't modify the ACLs on Windows files", kHelpPlain},
    {"keep_excluded_items", nullptr, kFlag, "Don't delete anything skipped via an exclude option", kHelpPlain},
    {"max_size", nullptr, kS64, "exclude files larger than this size in bytes", kHelpPlain},
    {"min_size", nullptr, kS64, "exclude files smaller than this size in bytes", kHelpPlain},
    {"max_age", nullptr, kInt, "exclude files older than n days/date", kHelpPlain},
    {"min_age", nullptr, kInt, "exclude files newer than n days/date\n(If n < 1900 then n = number of days, else n = YYYYMMDD date)", kHelpPlain},
    {"manifest_prefix_exclude_master", nullptr, kFlag, "Exclude ecsaped master URI from manifest prefix", kHelpPlain},
    {"exclude_initdir_path", nullptr, kText, "Initial directory path that does not require to be setup", kHelpPlain},
    {"subfile_mode", nullptr, kText, "subfile mode: ", kHelpSubfileMode},
    {"subfile_minsize", nullptr, kText, "Size of smallest file subject to subfile replication", kHelpPlain},
    {"subfile_maxsize", nullptr, kText, "Size of largest file subject to subfile replication", kHelpPlain},
    {"subfile_blocksize", nullptr, kText, "Block size used in rsync signatures for subfile replication", kHelpPlain},
    {"subfile_hashsize", nullptr, kText, "Size of strong hash used in rsync signatures for subfile replication", kHelpPlain},
    {"subfile_chunksize", nullptr, kText, "Size of replication unit used in subfile replication", kHelpPlain},
    {"patch", nullptr, kFlag, "use PATCH on files (not PATCH-APPLY)", kHelpPlain},
    {"patch_bytes", nullptr, kS64, "maximum total PATCH size", kHelpPlain},
    {"patch_extents", nullptr, kULong, "maximum number of discontiguous extents in PATCH", kHelpPlain},
    {"webdav_password_file", nullptr, kText, "Specifies a file that contains a Webdav password mapping", kHelpPlain},
    {"accept_bad_cert", nullptr, kFlag, "Will automatically accept any SSL certificate for https. (NOT RECOMMENDED)", kHelpPlain},
    {"allow_console_prompts", nullptr, kFlag, "Allow SSL callbacks to prompt the user.", kHelpPlain},
    {"disable_webdav++", nullptr, kFlag, "Use Webdav extensions to sync metadata and links.", kHelpPlain},
    {"certpath", nullptr, kText, "CERTPATH / Where are the CA certs.", kHelpPlain},
    {"transport_compression", nullptr, kFlag, "Compress files for HTTP transport (Default: ON)", kHelpPlain},
    {"no_transport_compression", nullptr, kFlag, "Don't compress files for HTTP transport", kHelpPlain},
    {"no_transport_compression_with_byteranges", nullptr, kFlag, "Don't compress files for HTTP transport that use byte range requests", kHelpPlain},
    {"transport_compression_with_byteranges", nullptr, kFlag, "Compress files for HTTP transport that use byte range requests (Default: ON)", kHelpPlain},
    {"get_compression", nullptr, kFlag, "Enable gzip Transport-Encoding for GET requests", kHelpPlain},
    {"propfind_compression", nullptr, kFlag, "Enable gzip Transport-Encoding for PROPFIND requests", kHelpPlain},
    {"depth_zero_propfind", nullptr, kFlag, "Use Depth: 0 PROPFIND to retrieve attributes instead of depth 1", kHelpPlain},
    {"depth_zero_propfind_min", nullptr, kS64, "Minimum directory size for Depth: 0 PROPFIND", kHelpPlain},
    {"max_listing_entries", nullptr, kU64, "Largest number of entries a WebDAV collection's listing may hold; a larger listing is refused (default 1000000)", kHelpPlain},
    {"seek_zero_length", nullptr, kULong, "Enable Tovri Seek-Zero-Length header for sparse file creation", kHelpPlain},
    {"client_used", nullptr, kFlag, "Calculate space used in client", kHelpPlain},
    {"user_agent", nullptr, kListMulti, "specify user agent strings, one per --user_agent", kHelpPlain},
    {"put_chunksha1", nullptr, kFlag, "Add ChunkSHA1 header to PUT requests", kHelpPlain},
    {"detect_zeros", nullptr, kFlag, "Detect zeros for hashing", kHelpPlain},
    {"timeout", nullptr, kInt, "specify network timeout in seconds (for libneon)", kHelpPlain},
    {"keepalive_disable", nullptr, kFlag, "disable TCP keepalive", kHelpPlain},
    {"keepalive_time", nullptr, kInt, "TCP keepalive failure time convenience option from which idle, count, and interval are derived", kHelpPlain},
    {"keepalive_idle", nullptr, kInt, "TCP keepalive idle time.  With no keepalive_* options this is derived from the --timeout value", kHelpPlain},
    {"keepalive_interval", nullptr, kInt, "TCP keepalive interval time.  With no keepalive_* options this is derived from the --timeout value", kHelpPlain},
    {"keepalive_count", nullptr, kInt, "TCP keepalive interval time.  With no keepalive_* options this is derived from the --timeout value", kHelpPlain},
    {"send_buffer", nullptr, kInt, "TCP send buffer size", kHelpPlain},
    {"receive_buffer", nullptr, kInt, "TCP receive buffer size", kHelpPlain},
    {"skip_acls", nullptr, kFlag, "Do not check, sync, nor restore Windows ACLs", kHelpPlain},
    {"enable_xattr", nullptr, kFlag, "Enable syncing of Linux xattrs", kHelpPlain},
    {"jobid", nullptr, kText, "Job ID for logging", kHelpPlain},
    {"sessionid", nullptr, kText, "Session ID for logging", kHelpPlain},
    {"stats", nullptr, kFlag, "Display sync stats on the console", kHelpPlain},
    {"stats_interval", nullptr, kInt, "Interval in Seconds to flush out sync session stats, needs verbose flag to be set, default 10 seconds", kHelpPlain},
    {"difflog_rolloff", nullptr, kInt, "Roll off time for diff only logs", kHelpPlain},
    {"synclog_rolloff", nullptr, kInt, "Roll off time for sync logs", kHelpPlain},
    {"disable_difflog", nullptr, kFlag, "Disable logs for diff-only", kHelpPlain},
    {"disable_synclog", nullptr, kFlag, "Disable logging of transferred files (not effective)", kHelpPlain},
    {"disable_temporal_assert_log", nullptr, kFlag, "Disable recording of events in temporal order replayed at assert time", kHelpPlain},
    {"assert_item_log_depth", nullptr, kInt, "tree depth to log on assert (0 to log entire tree)", kHelpPlain},
    {"log_stdout", nullptr, kText, "Route log messages to standard out", kHelpPlain},
    {"skipped_report_limit", nullptr, kU64, "limit for reporting skipped files", kHelpPlain},
    {"verbose", "v", kFlag, "Verbose output", kHelpPlain},
    {"detail_log_on_complete", nullptr, kFlag, "Log every sync item when it completes", kHelpPlain},
    {"trace", nullptr, kFlag, "Enable much more verbose and lower-level logging", kHelpPlain},
    {"no_termination_stats", nullptr, kFlag, "Don't print out stats on termination", kHelpPlain},
    {"cpu_nice", nullptr, kFlag, "Schedule sync operation at a lower CPU priority", kHelpPlain},
    {"io_nice", nullptr, kFlag, "Schedule sync operation at a lower IO priority", kHelpPlain},
    {"timer_period", nullptr, kUInt, "Windows timer period as a multiple of 100ns", kHelpPlain},
    {"stalled_hours", nullptr, kS64, "Exit after specified hours without progress.", kHelpPlain},
    {"disable_retry_delay", nullptr, kFlag, "Disable sleeping/waiting on retries; retry immediately", kHelpPlain},
    {"initdir", nullptr, kFlag, "Request the initial directory be created / verified on the slave.", kHelpPlain},
    {"disable_ipc", nullptr, kFlag, "Disable IPC support (useful when syncing interactively)", kHelpPlain},
    {"error_on_busy", nullptr, kFlag, "Overwrites detected during sync are flagged as errors", kHelpPlain},
    {"no_error_on_busy", nullptr, kFlag, "Overwrites detected during sync are not treated as errors", kHelpPlain},
    {"hardlink_support", nullptr, kFlag, "Enable UNIX hardlink support, files are fully transfered (Default: ON)", kHelpPlain},
    {"no_hardlink_support", nullptr, kFlag, "Disable UNIX hardlink support, files are fully transfered", kHelpPlain},
    {"check_binary", nullptr, kFlag, "Do a binary compare to check for exactness", kHelpPlain},
    {"disable_resume", nullptr, kFlag, "Disable the resuming of a file.  Resume is attempted if the slave is smaller than master and partial hashes match", kHelpPlain},
    {"directory_read_ahead_threshold", nullptr, kInt, "Directory reads are allowed when the number of leaf nodes with master meta-data drops below this threshol.  0 means only as needed to avoid deadlock.", kHelpPlain},
    {"manifest_read_ahead_threshold", nullptr, kInt, "Manifest reads are allowed when the number of nodes with slave meta-data drops below this threshold.  0 means only as needed to avoid deadlock.", kHelpPlain},
    {"max_parallel_directory_reads", nullptr, kInt, "The maximum number of threads allowed to read directories in parallel", kHelpPlain},
    {"max_sync_files", nullptr, kU64, "Maximum number of files to sync (change data/meta) in one execution", kHelpPlain},
    {"max_process_objects", nullptr, kU64, "Maximum number of objects to process in one execution", kHelpPlain},
    {"parallel_local_metadata", nullptr, kFlag, "Perform meta-data in parallel for local objects", kHelpPlain},
    {"parallel_intra_file_initial", nullptr, kFlag, "Allow parallel processing within a file for initial sync", kHelpPlain},
    {"parallel_intra_file_resync", nullptr, kFlag, "Allow parallel processing within a file for resync", kHelpPlain},
    {"parallel_intra_file_read", nullptr, kFlag, "Perform both parallel reads and writes ", kHelpPlain},
    {"disable_parallel_intra_file_read", nullptr, kFlag, "Disable parallel intra-file read even when implied by http master", kHelpPlain},
    {"parallel_disable_hash", nullptr, kFlag, "Disable back-end hashing on parallel transfers", kHelpPlain},
    {"slave_cache_fops", nullptr, kFlag, "Cache open slave sessions", kHelpPlain},
    {"master_cache_fops", nullptr, kFlag, "Cache open master sessions", kHelpPlain},
    {"serialize_writes", nullptr, kFlag, "Serialize writes even with parallel intra file sync", kHelpPlain},
    {"page_directory_entry_threshold", nullptr, kULong, "Page directory contents to disk past this child count", kHelpPlain},
    {"page_directory_entry_increment", nullptr, kULong, "Children limit for each incremental paged directory file", kHelpPlain},
    {"page_directory_size_increment", nullptr, kULong, "Size limit for each incremental paged directory file", kHelpPlain},
    {"config_file", nullptr, kText, "path and filename of a configuration file containing command line directives", kHelpPlain},
    {"condition", nullptr, kListComposing, "enable named boolean condition", kHelpPlain},
    {"option_ignore", nullptr, kListComposing, "Ignore line option", kHelpPlain},
    {"option_filter_option", nullptr, kListComposing, "Ignore vector option; tuple with option_filter_value", kHelpPlain},
    {"option_filter_value", nullptr, kListComposing, "Ignore vector option; tuple with option_filter_value", kHelpPlain},
    {"option_conditional", nullptr, kListComposing, "conditional options", kHelpPlain},
    {"option_conditional_value", nullptr, kListComposing, "conditional option payload", kHelpPlain},
    {"nocachesession", nullptr, kFlag, "Disable caching of webdav sessions", kHelpPlain},
    {"session_cache_seconds", nullptr, kUInt, "specify session cache timeout in seconds", kHelpPlain},
    {"throttle_network", nullptr, kListComposing, "specify network throttle parameters", kHelpPlain},
    {"throttle_network_open_loop_ms", nullptr, kU64, "specify open loop burst time", kHelpPlain},
    {"throttle_disk_read_iops", nullptr, kListComposing, "specify disk iop throttle parameters", kHelpPlain},
    {"throttle_disk_write_throughput", nullptr, kListComposing, "specify disk throughput throttle parameters", kHelpPlain},
    {"throttle_cpu_threads", nullptr, kListComposing, "specify cpu throttle parameters", kHelpPlain},
    {"manifest_mode", nullptr, kText, "manifest mode: ", kHelpManifestMode},
    {"manifest_resume", nullptr, kText, "manifest resume: ", kHelpManifestResume},
    {"manifest_resume_clean_only", nullptr, kFlag, "only resume if shutdown was clean", kHelpPlain},
    {"manifest_disable_generation", nullptr, kFlag, "disable generation fields in manifest for testing", kHelpPlain},
    {"manifest_reset_interval", nullptr, kText, "manifest reset interval : ", kHelpPeriodic},
    {"manifest_slave_meta_interval", nullptr, kText, "retrieve meta-data for end-to-end integrity validation every Nth successful run (staggered based on path hash): ", kHelpPeriodic},
    {"manifest_check_hash_interval", nullptr, kText, "check a given file's hash as if --check_hashes was  specified every Nth run with  --manifest_check_hash_interval : ", kHelpPeriodic},
    {"no_fsync", nullptr, kFlag, "do not fsync on local files", kHelpPlain},
    {"throttle_time_mode", nullptr, kText, "throttle time mode: ", kHelpTimeMode},
    {"move_cache", nullptr, kFlag, "Move local cache storage", kHelpPlain},
    {"old_cache_path", nullptr, kText, "Used by move_cache", kHelpPlain},
    {"remove_cache", nullptr, kFlag, "Remove local cache storage", kHelpPlain},
    {"manage_subfile", nullptr, kFlag, "Cache management restricted to subfile cache", kHelpPlain},
    {"manage_manifest", nullptr, kFlag, "Cache management restricted to manifest cache", kHelpPlain},
    {"help", "h", kFlag, "help", kHelpPlain},
};

static_assert(sizeof(kRows) / sizeof(kRows[0]) == 185, "the engine declares 185 options");

const po::value_semantic* MakeSemantic(Kind kind) {
  switch (kind) {
    case kFlag: return new FlagSemantic();
    case kText: return new TextSemantic();
    case kInt: return po::value<int>();
    case kUInt: return po::value<unsigned int>();
    case kS64: return po::value<long long>();
    case kULong: return po::value<unsigned long>();
    case kU64: return po::value<unsigned long long>();
    case kListMulti: return po::value<std::vector<std::string>>()->multitoken();
    case kListComposing: return po::value<std::vector<std::string>>()->composing();
  }
  return nullptr;
}

}  // namespace

std::string KSyncConfigOptionTable::_ComposedHelp(int helpKind, const char* prefix) {
  std::string help = prefix;
  switch (static_cast<HelpKind>(helpKind)) {
    case kHelpPlain: break;
    case kHelpMetaOps: help += KMetaOpsConfig::_Usage(); break;
    case kHelpSubfileMode: help += KSyncConfig::_SubfileModeUsage(); break;
    case kHelpManifestMode: help += KSyncManifest::ModeUsage(); break;
    case kHelpManifestResume: help += KSyncManifest::ResumeUsage(); break;
    case kHelpPeriodic: help += KSyncPeriodic::_Usage(); break;
    case kHelpTimeMode: help += KThrottleBurstLimitConfig::_TimeModeUsage(); break;
  }
  return help;
}

void KSyncConfigOptionTable::_Declare(po::options_description& desc) {
  auto add = desc.add_options();
  for (const Row& row : kRows) {
    std::string name = row.name;
    if (row.alias) name = name + "," + row.alias;
    add(name.c_str(), MakeSemantic(row.kind), _ComposedHelp(row.helpKind, row.help).c_str());
  }
}

std::vector<std::string> KSyncConfigOptionTable::_Names() {
  std::vector<std::string> names;
  for (const Row& row : kRows) names.push_back(row.name);
  return names;
}
