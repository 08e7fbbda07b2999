// The engine configuration: defaults, the command-line and argument-file
// rules, every option step's checks and conversions, and the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCommandFramework/events/KEventPublisher.h"
#include "support/EngineSession.h"
#include "support/ScratchDir.h"
#include "zadazav/config/KSyncConfig.h"

namespace {

// Holding the configuration by pointer lets the helpers return a run by value without copying or
// moving the configuration object itself. It stays beside the result because many tests read its
// settings after a refusal as well as after success.
struct ConfigRun {
  std::unique_ptr<KSyncConfig> config{new KSyncConfig()};
  KConfigResult result;
};

// Initialises a fresh configuration from the words after the program name.
ConfigRun Init(std::vector<std::string> words) {
  // The words carry no program name. Nothing is asserted here, so a refused command line comes
  // back like an accepted one and the caller decides which outcome it expects.
  ConfigRun run;
  run.result = testsupport::ConfigureEngine(*run.config, words);
  return run;
}

// The same with master and slave given, so the final check passes.
ConfigRun InitRun(std::vector<std::string> words) {
  // The parameter is a copy, so the caller's list is untouched. The pair goes in front because a
  // test may end with an option that takes several values, and such a list would swallow words
  // appended after it.
  words.insert(words.begin(), {"-m", "/master", "-s", "/slave"});
  return Init(words);
}

// Looks a setting up by the name that Describe gives it; the first match wins. A misspelt name
// must not pass for an empty value, so it records a failure. ADD_FAILURE is used because the fatal
// FAIL would need a function that returns void.
std::string Setting(const KSyncConfig& config, const std::string& name) {
  for (const auto& s : config.Describe())
    if (s.first == name) return s.second;
  ADD_FAILURE() << "no setting " << name;
  return "";
}

// A scratch directory whose files are private unless a test says otherwise.
class TempDir : public testsupport::ScratchDir {
 public:
  // The base class is constructed before the member, so Path() can already be called when path is
  // initialised.
  TempDir() : testsupport::ScratchDir("syncconfigtest"), path(Path()) {}
  // The default of 0600 matters to the password-file test, where a file readable by its group or
  // by others is refused. A test that wants that refusal passes a wider mode.
  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    return ScratchDir::Write(name, content, static_cast<int>(mode));
  }
  const std::string path;
};

// A macro rather than a function, so that a failure is reported at the line of the calling test.
// The run argument is expanded three times: passing InitRun(...) directly configures three fresh
// engines, one per comparison, so such a call must give the same outcome each time. The checks are
// not fatal, so one call can report all three mismatches.
#define EXPECT_RESULT(run, value, argument, reason)                       \
  do {                                                                    \
    EXPECT_EQ((run).result.GetResultValue(), (value));                    \
    EXPECT_EQ((run).result.GetArgument(), (argument));                    \
    EXPECT_EQ((run).result.GetReason(), (reason));                        \
  } while (0)

// Reads the settings back after a refusal. That works because the missing master and slave are
// noticed only by the final check, when the option steps have already stored their values.
TEST(SyncConfigDefaults, EveryDefaultWithoutOptions) {
  ConfigRun run = Init({});
  // Without master and slave nothing fails until the final check.
  EXPECT_RESULT(run, KConfigResult::kError, "!master || !slave", "master and slave arguments are mandatory");
  KSyncConfig& c = *run.config;
  EXPECT_EQ(c.GetThreadCount(), 10);
  EXPECT_EQ(c.GetMaxRetries(), 14);
  EXPECT_EQ(c.GetMaxExtendedRetries(), 172);
  // The two sleep multiples are exponents of two, not times: 5 stands for 32 and 9 for 512. The
  // retry test below shows how an option value becomes one.
  EXPECT_EQ(c.GetMinRetrySleepMultiple(), 5);
  EXPECT_EQ(c.GetMaxRetrySleepMultiple(), 9);
  EXPECT_TRUE(c.GetRetryDelayEnabled());
  EXPECT_EQ(c.GetDirectoryReadAheadThreshold(), 50000);
  EXPECT_EQ(c.GetManifestReadAheadThreshold(), 50000);
  EXPECT_EQ(c.GetMaxParallelDirectoryReads(), 6);
  EXPECT_EQ(c.GetMaxListingEntries(), 1000000u);
  EXPECT_EQ(c.GetStalledHours(), 27);
  EXPECT_EQ(c.GetReadWriteBufferSize(), 10485760);
  EXPECT_EQ(c.GetSubfileMode(), 1);
  // The mode already reads 1 here while the sub-file feature is inactive, so a mode other than 0
  // does not mean that it is on.
  EXPECT_FALSE(c.GetSubfileActive());
  EXPECT_EQ(c.GetSubfileMinimumFileSize(), 10485760);
  // The largest signed 64-bit number, so by default no file size can exceed it.
  EXPECT_EQ(c.GetSubfileMaximumFileSize(), LLONG_MAX);
  EXPECT_EQ(c.GetSubfileBlockSize(), 4096);
  EXPECT_EQ(c.GetSubfileHashSize(), 8);
  EXPECT_EQ(c.GetSubfileChunkSize(), 10485760);
  EXPECT_EQ(c.GetPatchBytes(), 10485760);
  // With the default sizes, 10485760 patch bytes divided by blocks of 4096 give exactly 2560.
  EXPECT_EQ(c.GetPatchExtents(), 2560u);
  EXPECT_TRUE(c.GetCheckTime());
  EXPECT_TRUE(c.GetAllowResume());
  EXPECT_TRUE(c.GetHardLinksEnabled());
  EXPECT_TRUE(c.GetShouldTransportCompress());
  EXPECT_TRUE(c.GetShouldTransportCompressWithByteRanges());
  EXPECT_FALSE(c.GetShouldCompressGet());
  EXPECT_TRUE(c.GetEnableWebdavExtensions());
  EXPECT_FALSE(c.GetAcceptAnySSLCertificate());
  EXPECT_EQ(c.GetSendBuffer(), 1250000);
  EXPECT_EQ(c.GetReceiveBuffer(), 1250000);
  // The option is given in seconds but kept in microseconds, so this default is five seconds.
  EXPECT_EQ(c.GetSessionCacheMicroSecs(), 5000000);
  EXPECT_EQ(c.GetDepthZeroPropfindMin(), 10000);
  EXPECT_EQ(c.GetKeepaliveTime(), 0);
  EXPECT_EQ(c.GetStatsFlushInterval(), 10);
  EXPECT_EQ(c.GetDiffLogRolloff(), 7);
  EXPECT_EQ(c.GetSyncLogRolloff(), 7);
  EXPECT_TRUE(c.GetDiffLogEnabled());
  EXPECT_EQ(c.GetAssertItemLogDepth(), 2);
  EXPECT_EQ(c.GetSkippedReportLimit(), 100u);
  EXPECT_TRUE(c.GetShowTerminationStats());
  EXPECT_TRUE(c.GetTemporalAssertLogEnabled());
  // Minus one marks a size limit that was not given. Zero could not do so, because --max_size=0 is
  // stored as a real limit of 0.
  EXPECT_EQ(c.GetMaxFileSizeToInclude(), -1);
  EXPECT_EQ(c.GetMinFileSizeToInclude(), -1);
  EXPECT_EQ(c.GetMaxFileAgeToInclude(), 0);
  EXPECT_EQ(c.GetManifestMode(), KSyncManifest::MODE_NONE);
  EXPECT_EQ(c.GetManifestResume(), KSyncManifest::RESUME_NONE);
  EXPECT_FALSE(c.GetManifestCheckHashInterval().GetValid());
  // Fatal, because the following lines dereference the pointer.
  ASSERT_TRUE(c.GetThrottleNetworkConfig());
  EXPECT_EQ(c.GetThrottleNetworkConfig()->GetMaxInitialBurstBytes(), 8192u);
  EXPECT_EQ(c.GetThrottleDiskReadIOPsConfig()->GetMaxInitialBurstBytes(), 1u);
  // Equal to the default read/write buffer size, which this burst follows; with -b 64k it becomes
  // 65536.
  EXPECT_EQ(c.GetThrottleDiskWriteThroughputConfig()->GetMaxInitialBurstBytes(), 10485760u);
  EXPECT_EQ(c.GetThrottleNetworkConfig()->GetTimeMode(), TIME_MODE_LOCAL);
}

// Defaults that surprise but that the daemon relies on: extra files on the
// slave are kept, yet items that an exclude rule skips ARE deleted from the
// slave unless keep_excluded_items is given; the sync log is never on.
TEST(SyncConfigDefaults, SurprisingDefaultsTheDaemonReliesOn) {
  ConfigRun plain = InitRun({});
  ASSERT_EQ(plain.result.GetResultValue(), KConfigResult::kRun);
  EXPECT_TRUE(plain.config->GetDontDeleteExtraFiles());
  EXPECT_TRUE(plain.config->GetDeleteExcludedItems());
  EXPECT_FALSE(plain.config->GetSyncLogEnabled());

  // Each flag is compared with the plain run above. The two deletion settings flip, while
  // --disable_synclog is accepted and leaves the sync log off as it was.
  ConfigRun keep = InitRun({"--keep_excluded_items", "--allow_delete", "--disable_synclog"});
  EXPECT_FALSE(keep.config->GetDeleteExcludedItems());
  EXPECT_FALSE(keep.config->GetDontDeleteExtraFiles());
  EXPECT_FALSE(keep.config->GetSyncLogEnabled());
}

// Master is given once as -m and once as --master=, which count as the same option, so /c replaces
// /a. The file list is collected over both of its occurrences in the order of the words, giving x,
// y, z.
TEST(SyncConfigCommandLine, RepetitionRulesWithinOneSource) {
  // A flag twice is present; a text twice keeps the last; lists collect.
  ConfigRun run = Init({"-m", "/a", "-s", "/b", "--diff_only", "--diff_only", "--master=/c", "--exclude_files", "x", "y",
                  "--exclude_files", "z", "-dv"});
  ASSERT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << run.result.GetReason();
  EXPECT_TRUE(run.config->GetDiffOnly());
  // Verbose comes from the bundled short form -dv.
  EXPECT_TRUE(run.config->GetVerbose());
  EXPECT_EQ(run.config->GetMasterURL(), "/c");
  EXPECT_EQ(run.config->GetGlobPatterns(run.config->GetExcludeFileList().GetName()), (std::vector<std::string>{"x", "y", "z"}));

  // A number twice is the library's error.
  ConfigRun twice = InitRun({"-t4", "--threads", "5"});
  // The short -t4 and the long --threads count as one option, and the message uses the long name.
  // The argument is "<unknown>" because the parser fails before any option step could name its own
  // option.
  EXPECT_RESULT(twice, KConfigResult::kError, "<unknown>", "option '--threads' cannot be specified more than once");
  // A value that is not a number of the declared kind.
  ConfigRun bad = InitRun({"--threads=4k"});
  EXPECT_EQ(bad.result.GetResultValue(), KConfigResult::kError);
  EXPECT_EQ(bad.result.GetArgument(), "<unknown>");
  // Abbreviations are not recognised; undeclared options are tolerated.
  ConfigRun abbreviated = InitRun({"--thread=4", "--frobnicate"});
  EXPECT_EQ(abbreviated.result.GetResultValue(), KConfigResult::kRun);
  // Had --thread been accepted as a prefix of --threads, the count would be 4. It stays at the
  // default, as the word is treated like any other undeclared option.
  EXPECT_EQ(abbreviated.config->GetThreadCount(), 10);
}

// Pins how the two sources merge: a single value from the command line hides the file's,
// conditions from both are added together, and a list of values from the command line replaces the
// file's list as a whole.
TEST(SyncConfigCommandLine, ArgumentFileCombinesWithCommandLine) {
  TempDir dir;
  // CRLF line ends, blank lines, an option and its value on two lines, and a
  // line holding a blank (one undeclared argument, ignored).
  std::string file = dir.Write("args",
                               "--master=/from-file\r\n\r\n--slave\r\n/s\r\n--threads 7\r\n--condition=y\r\n"
                               "--exclude_files\r\n*.tmp\r\n*.bak\r\n--throttle_cpu_threads=q\r\n\r\n\r\n");
  // The file name is passed with literal double quotes around it, which have to be stripped before
  // the file is opened. The second run below passes the same name bare.
  ConfigRun run = Init({"-m", "/a", "--condition", "x", "--config_file", "\"" + file + "\"", "--throttle_cpu_threads=p"});
  ASSERT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << run.result.GetReason();
  EXPECT_EQ(run.config->GetMasterURL(), "/a");  // the command line wins
  EXPECT_EQ(run.config->GetSlaveURL(), "/s");
  // A line of the file is one argument, so "--threads 7" is a single word with a blank in it and
  // sets nothing. An option and its value need two lines or an equals sign.
  EXPECT_EQ(run.config->GetThreadCount(), 10);
  // One condition, x, is from the command line and the other, y, is from the file.
  EXPECT_EQ(Setting(*run.config, "Conditions.count"), "2");
  EXPECT_EQ(run.config->GetGlobPatterns(run.config->GetExcludeFileList().GetName()), (std::vector<std::string>{"*.tmp", "*.bak"}));

  // A multitoken list on the command line hides the file's.
  ConfigRun hidden = Init({"--config_file", file, "--exclude_files", "a"});
  // Unlike the conditions above, the patterns *.tmp and *.bak from the file are not appended to a.
  EXPECT_EQ(hidden.config->GetGlobPatterns(hidden.config->GetExcludeFileList().GetName()), (std::vector<std::string>{"a"}));

  // Master and slave are present, so the unreadable file alone causes the refusal.
  ConfigRun missing = InitRun({"--config_file", dir.path + "/none"});
  EXPECT_RESULT(missing, KConfigResult::kError, "config_file", "Failed to open configuration file");
}

// Help ends the processing with kAnswer, and the reason then carries the whole text to print: the
// usage followed by the version line. Master and slave are not needed for it, since the final
// check is never reached.
TEST(SyncConfigCommandLine, HelpAndFailuresBeforeIt) {
  ConfigRun help = Init({"-h"});
  EXPECT_EQ(help.result.GetResultValue(), KConfigResult::kAnswer);
  EXPECT_EQ(help.result.GetArgument(), "help");
  std::string usage;
  help.config->GetUsage(usage);
  EXPECT_EQ(help.result.GetReason(), usage + KSyncConfig::_VersionLine());
  // A failure of an earlier step wins over help.
  ConfigRun bad = Init({"--help", "--buffer_size=1"});
  EXPECT_RESULT(bad, KConfigResult::kError, "buffer_size", "value out of range");
  // The usage text exists whatever the outcome.
  std::string after;
  bad.config->GetUsage(after);
  EXPECT_EQ(after, usage);
  // option_ignore suppresses help.
  ConfigRun ignored = InitRun({"--help", "--option_ignore=help"});
  // Master and slave are given here because, with help ignored, processing goes on to the final
  // check.
  EXPECT_EQ(ignored.result.GetResultValue(), KConfigResult::kRun);
}

// The unit is a power of 1024 in either case, may be followed by b or B, and after a blank the
// rest is ignored. So "10 KiB" is plain 10, while "10KiB" has a stray letter right after the unit
// and yields 0. A leading blank is skipped, but a trailing tab makes the text unreadable.
TEST(SyncConfigSizes, ByteSizeTable) {
  struct Case {
    const char* text;
    int64_t value;
    // Tells a wrapped result from a genuine one. 18014398509481985 is 2^54 + 1, and times 1024
    // that is 2^64 + 1024, which leaves 1024 in 64 bits. 8388608T is 2^63 and wraps to LLONG_MIN,
    // while 8388607T still fits. Unreadable text gives 0 without setting the flag.
    bool overflow;
  } cases[] = {
      {"10M", 10485760, false},     {"10m", 10485760, false},    {" 10MB", 10485760, false},
      {"10Mb and more", 10485760, false}, {"4k", 4096, false},   {"10 KiB", 10, false},
      {"10KiB", 0, false},          {"1.5G", 0, false},          {"0x10", 0, false},
      {"10\t", 0, false},           {"", 0, false},              {"-1K", -1024, false},
      {"1T", 1099511627776LL, false}, {"8388607T", 9223370937343148032LL, false},
      {"8388608T", LLONG_MIN, true}, {"18014398509481985K", 1024, true},
      {"99999999999999999999", LLONG_MAX, true},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that an overflow reported for one text cannot carry over to the
    // next.
    bool overflow = false;
    EXPECT_EQ(KSyncConfig::_ByteSize(c.text, &overflow), c.value) << c.text;
    EXPECT_EQ(overflow, c.overflow) << c.text;
  }
}

// Each limit is tried on or next to its edge, and the edges themselves are accepted: 1K and 100M
// for the buffer, 1M for the block size, 16 for the hash size, and 100MB, which is 104857600, for
// the chunk size. 1025K is 1049600 and just too large. The mode names must match exactly, in case
// and without a leading blank.
TEST(SyncConfigSizes, RangesAndRefusals) {
  struct Case {
    // Words added after master and slave. 16777217T is (2^24 + 1) times 2^40, which wraps to a
    // harmless-looking 2^40, so its refusal depends on the overflow flag and not on the range. The
    // last row breaks two rules at once to fix which step reports first.
    std::vector<std::string> args;
    const char* argument;  // empty: accepted
    const char* reason;
  } cases[] = {
      {{"--buffer_size=1K"}, "", ""},
      {{"--buffer_size=100M"}, "", ""},
      {{"--buffer_size=1023"}, "buffer_size", "value out of range"},
      {{"--buffer_size=101M"}, "buffer_size", "value out of range"},
      {{"--buffer_size=100M1"}, "buffer_size", "value out of range"},
      {{"--buffer_size=-1K"}, "buffer_size", "value out of range"},
      // Wraps to exactly 1024 in 64 bits: refused, not taken as 1K.
      {{"--buffer_size=18014398509481985K"}, "buffer_size", "value out of range"},
      {{"--subfile_minsize=abc"}, "", ""},
      {{"--subfile_minsize=-1"}, "subfile_minsize", "value must be positive"},
      {{"--subfile_maxsize=9223372036854775808"}, "subfile_maxsize", "value out of range"},
      {{"--subfile_minsize=16777217T"}, "subfile_minsize", "value out of range"},
      {{"--subfile_blocksize=99"}, "subfile_blocksize", "value must be between 100 and 1048576"},
      {{"--subfile_blocksize=1M"}, "", ""},
      {{"--subfile_blocksize=1025K"}, "subfile_blocksize", "value must be between 100 and 1048576"},
      {{"--subfile_hashsize=3"}, "subfile_hashsize", "value must be between 4 and 16"},
      {{"--subfile_hashsize=16"}, "", ""},
      {{"--subfile_hashsize=x"}, "subfile_hashsize", "value must be between 4 and 16"},
      {{"--subfile_chunksize=1G"}, "subfile_chunksize", "value must be between 1024 and 104857600"},
      {{"--subfile_chunksize=100MB"}, "", ""},
      {{"--subfile_mode=Output_only"}, "subfile_mode", "usage: one of none clear input_output output_only"},
      {{"--subfile_mode= none"}, "subfile_mode", "usage: one of none clear input_output output_only"},
      // buffer_size is taken before the sub-file sizes.
      {{"--subfile_hashsize=3", "--buffer_size=1"}, "buffer_size", "value out of range"},
  };
  for (const Case& c : cases) {
    ConfigRun run = InitRun(c.args);
    // The label only identifies a failing case, so the first word is enough.
    const std::string label = c.args.front();
    if (*c.argument == 0) {
      EXPECT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << label << ": " << run.result.GetReason();
    } else {
      EXPECT_RESULT(run, KConfigResult::kError, c.argument, c.reason);
    }
  }
  // The two sub-file limits are checked separately and not against each other. 64k becomes 65536,
  // and 2M becomes 2097152.
  ConfigRun sizes = InitRun({"-b", "64k", "--subfile_mode", "output_only", "--subfile_minsize=2M", "--subfile_maxsize=1K"});
  EXPECT_EQ(sizes.config->GetReadWriteBufferSize(), 65536);
  EXPECT_TRUE(sizes.config->GetSubfileActive());
  EXPECT_EQ(sizes.config->GetSubfileMinimumFileSize(), 2097152);
  EXPECT_EQ(sizes.config->GetSubfileMaximumFileSize(), 1024);  // min > max accepted
  // The disk-write throttle follows the final buffer size.
  EXPECT_EQ(sizes.config->GetThrottleDiskWriteThroughputConfig()->GetMaxInitialBurstBytes(), 65536u);
}

// Which flag of a pair wins is fixed by the pair and not by the order of the words.
// --no_check_time comes first and still beats the later --check_time, and --hardlink_support beats
// the later --no_hardlink_support. The words are deliberately ordered so that a rule of "last one
// wins" would fail here for those pairs.
TEST(SyncConfigSwitches, PairsAndLaterWinner) {
  ConfigRun run = InitRun({"--no_check_time", "--check_time", "--no_error_on_busy", "--error_on_busy",
                     "--hardlink_support", "--no_hardlink_support", "--no_transport_compression",
                     "--transport_compression", "--transport_compression_with_byteranges",
                     "--no_transport_compression_with_byteranges", "--diff_only", "--disable_difflog",
                     "--disable_webdav++", "--disable_resume"});
  KSyncConfig& c = *run.config;
  EXPECT_FALSE(c.GetCheckTime());
  EXPECT_FALSE(c.GetErrorOnBusy());
  EXPECT_TRUE(c.GetHardLinksEnabled());  // this pair runs the other way round
  EXPECT_FALSE(c.GetShouldTransportCompress());
  EXPECT_FALSE(c.GetShouldTransportCompressWithByteRanges());
  EXPECT_TRUE(c.GetDiffOnly());
  EXPECT_FALSE(c.GetDiffLogEnabled());
  EXPECT_FALSE(c.GetEnableWebdavExtensions());
  EXPECT_FALSE(c.GetAllowResume());

  // Unlike the pairs above, this contradiction is refused instead of settled in favour of one
  // side. The argument field holds the violated condition, not an option name.
  ConfigRun both = InitRun({"--ignore_hashes", "--check_hashes"});
  EXPECT_RESULT(both, KConfigResult::kError, "ignore_hashes && check_hashes",
                "ignore_hashes and check_hashes are mutually exclusive");
  // Naming paths whose hashes are checked does not conflict with ignoring hashes in general; only
  // the global --check_hashes does.
  ConfigRun withPaths = InitRun({"--ignore_hashes", "--check_hash_paths", "*.db"});
  EXPECT_EQ(withPaths.result.GetResultValue(), KConfigResult::kRun);
}

// A retry time is reduced to the exponent of the largest power of two that does not exceed it. 33
// lies between 32 and 64 and gives 5, 1000 lies between 512 and 1024 and gives 9, and 2147483647
// gives 30. The value 1 would give 0 but is raised to 1.
TEST(SyncConfigRetries, ExponentsThreadsAndRefusals) {
  struct Case {
    const char* option;
    const char* value;
    // Both exponents are checked in each case, to show that setting one leaves the other at its
    // default of 5 or 9.
    int minimum, maximum;
  } cases[] = {{"--min_retry_time", "1", 1, 9},    {"--min_retry_time", "33", 5, 9},
               {"--max_retry_time", "1000", 5, 9}, {"--max_retry_time", "2147483647", 5, 30},
               {"--min_retry_time", "3", 1, 9},    {"--max_retry_time", "512", 5, 9}};
  for (const Case& c : cases) {
    ConfigRun run = InitRun({std::string(c.option) + "=" + c.value});
    EXPECT_EQ(run.config->GetMinRetrySleepMultiple(), c.minimum) << c.option << c.value;
    EXPECT_EQ(run.config->GetMaxRetrySleepMultiple(), c.maximum) << c.option << c.value;
  }
  // Values that would hang or crash the engine are refused.
  EXPECT_RESULT(InitRun({"--threads=0"}), KConfigResult::kError, "threads", "value must be at least 1");
  // The word after -t is taken as its value although it starts with a dash; otherwise the refusal
  // would not come from the range check.
  EXPECT_RESULT(InitRun({"-t", "-3"}), KConfigResult::kError, "threads", "value must be at least 1");
  EXPECT_RESULT(InitRun({"--min_retry_time=0"}), KConfigResult::kError, "min_retry_time",
                "value must be greater than 0");
  EXPECT_RESULT(InitRun({"--max_retry_time=-5"}), KConfigResult::kError, "max_retry_time",
                "value must be greater than 0");
  EXPECT_RESULT(InitRun({"--max_listing_entries=0"}), KConfigResult::kError, "max_listing_entries",
                "value must be greater than 0");
  // The neighbouring limits are not held to the same rule: a negative number of stalled hours and
  // zero parallel reads are accepted and stored as given.
  ConfigRun limits = InitRun({"--max_sync_files=5", "--stalled_hours=-1", "--max_parallel_directory_reads=0",
                              "--max_listing_entries=7"});
  EXPECT_EQ(limits.config->GetMaxListingEntries(), 7u);
  EXPECT_EQ(limits.config->GetMaxSyncFiles(), 5u);
  EXPECT_EQ(limits.config->GetStalledHours(), -1);
  EXPECT_EQ(limits.config->GetMaxParallelDirectoryReads(), 0);
}

// The text is split at the first colon, and everything after it must be a number: "h:80:90" leaves
// "80:90" and fails. The host may be empty, and 0 and -1 pass as ports. In the last row the rest
// after the first colon is no number either, yet the control characters are reported, so they are
// checked before the port.
TEST(SyncConfigWebdav, ProxyTable) {
  struct Case {
    const char* value;
    const char* reason;  // empty: accepted
    const char* host;
    int port;
  } cases[] = {
      {"proxy.example:3128", "", "proxy.example", 3128},
      {":8080", "", "", 8080},
      {"h:0", "", "h", 0},
      {"h:-1", "", "h", -1},
      {"proxy", "value must contain a colon", "", 0},
      {"h:", "value must contain a port number", "", 0},
      {"h:80:90", "value must contain a port number", "", 0},
      {"h: 80", "value must contain a port number", "", 0},
      {"h:99999999999", "value must contain a port number", "", 0},
      {"h\r\nX: y:80", "value must not contain control characters", "", 0},
  };
  for (const Case& c : cases) {
    ConfigRun run = InitRun({"-p", c.value});
    // An empty reason marks an accepted value. The host and port are compared only in that case.
    if (*c.reason) {
      EXPECT_RESULT(run, KConfigResult::kError, "proxy", c.reason);
    } else {
      ASSERT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << c.value;
      EXPECT_EQ(run.config->GetProxyHost(), c.host);
      EXPECT_EQ(run.config->GetProxyPort(), c.port);
    }
  }
}

TEST(SyncConfigWebdav, KeepaliveSessionCacheAndUserAgents) {
  // With both options given, the keepalive time ends up as the timeout's 30 and not as 600, and
  // the overrides stay off.
  ConfigRun t = InitRun({"--timeout=30", "--keepalive_time=600"});
  EXPECT_FALSE(t.config->GetKeepaliveOverrides());
  EXPECT_EQ(t.config->GetKeepaliveTime(), 30);
  // An idle value alone is enough to turn the overrides on. The keepalive time is a separate
  // setting and stays 0.
  ConfigRun idle = InitRun({"--keepalive_idle=10"});
  EXPECT_TRUE(idle.config->GetKeepaliveOverrides());
  EXPECT_EQ(idle.config->GetKeepaliveTime(), 0);
  EXPECT_EQ(idle.config->GetKeepaliveIdle(), 10);
  // Disabling wins over the other keepalive options whatever their values: interval and count read
  // 0, and the timeout of 9 does not become the keepalive time as it did in the first run.
  ConfigRun off = InitRun({"--keepalive_disable", "--keepalive_interval=5", "--keepalive_count=3", "--timeout=9"});
  EXPECT_FALSE(off.config->GetKeepaliveOverrides());
  EXPECT_EQ(off.config->GetKeepaliveTime(), 0);
  EXPECT_EQ(off.config->GetKeepaliveInterval(), 0);
  EXPECT_EQ(off.config->GetKeepaliveCount(), 0);
  ConfigRun cache = InitRun({"--session_cache_seconds=4294967295"});
  // The largest unsigned 32-bit number of seconds. The product needs 64-bit arithmetic, hence the
  // LL suffix here, and a narrower multiplication in the conversion would make this fail.
  EXPECT_EQ(cache.config->GetSessionCacheMicroSecs(), 4294967295LL * 1000000);

  ConfigRun agents = InitRun({"--user_agent", "a/1", "--user_agent", "b/2"});
  EXPECT_EQ(agents.config->GetUserAgents(), (std::vector<std::string>{"a/1", "b/2"}));
  // A header value with a line break would inject a header.
  EXPECT_RESULT(InitRun({"--user_agent", "a\r\nX-Evil: 1"}), KConfigResult::kError, "user_agent",
                "value must not contain control characters");
}

TEST(SyncConfigWebdav, PasswordFileMustBePrivateAndBadCertIsOffByDefault) {
  TempDir dir;
  // The three files have the same content and differ in their mode, so the mode alone decides the
  // outcome.
  const std::string open = dir.Write("open", "host user pw\n", 0644);
  const std::string group = dir.Write("group", "host user pw\n", 0640);
  const std::string owner = dir.Write("owner", "host user pw\n", 0600);
  EXPECT_RESULT(InitRun({"--webdav_password_file", open}), KConfigResult::kError, "webdav_password_file",
                "file is readable by group or others; make it readable by its owner only (chmod 600)");
  // Group read access by itself is enough for a refusal, even when others have no access.
  EXPECT_EQ(InitRun({"--webdav_password_file", group}).result.GetResultValue(), KConfigResult::kError);
  ConfigRun ok = InitRun({"--webdav_password_file", owner});
  EXPECT_EQ(ok.result.GetResultValue(), KConfigResult::kRun);
  EXPECT_EQ(ok.config->GetPasswordFile(), owner);
  // A path that names nothing is stored like any other.
  EXPECT_EQ(InitRun({"--webdav_password_file", dir.path + "/none"}).result.GetResultValue(), KConfigResult::kRun);

  EXPECT_FALSE(InitRun({}).config->GetAcceptAnySSLCertificate());
  // The capture surrounds this one run and is ended before the assertions, so the text searched
  // below belongs to it alone.
  testing::internal::CaptureStderr();
  ConfigRun bad = InitRun({"--accept_bad_cert"});
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bad.config->GetAcceptAnySSLCertificate());
  EXPECT_NE(warned.find("accept_bad_cert"), std::string::npos);
}

// Covers the include and exclude rules, the rule made from the cache path, and the size and age
// limits. In the cache rule each glob character gets a ^ in front, so /var/c*{a,b}? becomes
// /var/c^*^{a^,b^}^? and stands for itself.
TEST(SyncConfigRules, GlobSetsSizesAndAges) {
  ConfigRun run = InitRun({"--exclude_items", "*.o", "--exclude_paths", "/a", "/b", "--include_files", "keep.o",
                     "--cache_path", "/var/c*{a,b}?", "--max_size=0", "--min_size=-5"});
  KSyncConfig& c = *run.config;
  // The name is also the key under which GetGlobPatterns finds the patterns of that list.
  EXPECT_EQ(c.GetExcludeItemList().GetName(), "exclude item");
  EXPECT_EQ(c.GetGlobPatterns(c.GetExcludeItemList().GetName()), (std::vector<std::string>{"*.o"}));
  // The cache path is the last rule, taken literally.
  EXPECT_EQ(c.GetGlobPatterns(c.GetExcludePathList().GetName()), (std::vector<std::string>{"/a", "/b", "/var/c^*^{a^,b^}^?"}));
  EXPECT_EQ(c.GetGlobPatterns(c.GetIncludeFileList().GetName()), (std::vector<std::string>{"keep.o"}));
  // Taken literally, the cache rule matches the cache directory and nothing
  // that its glob characters would otherwise stand for.
  EXPECT_TRUE(c.GetExcludePathList().MatchToList(std::string("/var/c*{a,b}?"), nullptr, nullptr));
  EXPECT_FALSE(c.GetExcludePathList().MatchToList(std::string("/var/cache"), nullptr, nullptr));
  // This path is the telling one. Read as a glob, c*{a,b}? would match it, with X for the star, a
  // from the braces and Z for the question mark.
  EXPECT_FALSE(c.GetExcludePathList().MatchToList(std::string("/var/cXaZ"), nullptr, nullptr));
  EXPECT_EQ(c.GetMaxFileSizeToInclude(), 0);
  // Negative sizes are kept as given, not clamped to zero or to the -1 that marks an unset limit.
  EXPECT_EQ(c.GetMinFileSizeToInclude(), -5);
  // An empty cache path adds no rule at all.
  ConfigRun noCache = InitRun({"--cache_path", ""});
  ASSERT_EQ(noCache.result.GetResultValue(), KConfigResult::kRun);
  EXPECT_TRUE(noCache.config->GetGlobPatterns("exclude path").empty());

  // The cache rule names the cache directory itself, by its absolute path:
  // an item elsewhere in a tree that merely shares the folder's name is not
  // excluded.  A relative cache path is taken from the working directory,
  // the test's own and the root folder (whose paths need no second "/").
  char cwdBuffer[PATH_MAX];
  ASSERT_NE(getcwd(cwdBuffer, sizeof cwdBuffer), nullptr);
  const std::string started = cwdBuffer;
  // Declared after the string it refers to, and so destroyed before it. The destructor also runs
  // when a fatal assertion in the loop returns early; without it the tests that follow in this
  // process would run from the root folder.
  struct BackTo {  // the test's own working directory again, however the loop ends
    const std::string& dir;
    ~BackTo() {
      if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << dir;
    }
  } backTo{started};
  struct CacheCase {
    std::string cachePath;
    // Paths the rule must match, and paths it must leave alone.
    std::vector<std::string> excluded, kept;
  };
  for (const std::string& cwd : {started, std::string("/")}) {
    ASSERT_EQ(chdir(cwd.c_str()), 0) << cwd;
    // Empty for the root folder, so that joining gives "/C" and not "//C".
    const std::string in = cwd == "/" ? std::string() : cwd;  // what precedes "/NAME"
    // Built inside the loop because the expected paths depend on the working directory. From /w,
    // "./sub/../C/" becomes /w/C: the dot parts and the trailing slash are resolved away. Matching
    // ignores case, so /w/c is excluded too. /w/C/x is kept because the rule names the folder
    // itself and not what lies in it.
    const std::vector<CacheCase> cacheCases = {
        {"C", {in + "/C", in + "/c"}, {"C", "a/C", "/m/C", in + "/a/C", in + "/C/x"}},
        {"./sub/../C/", {in + "/C"}, {"C", in + "/sub/C", "/m/C"}},
        {"/var/Cache", {"/var/Cache", "/VAR/cache"}, {"Cache", "x/var/Cache", "/m/var/Cache", "/var/Cache/x"}},
    };
    for (const CacheCase& cc : cacheCases) {
      ConfigRun cacheRun = InitRun({"--cache_path", cc.cachePath});
      ASSERT_EQ(cacheRun.result.GetResultValue(), KConfigResult::kRun) << cc.cachePath;
      // The getter returns the path exactly as typed. The absolute form exists only in the exclude
      // rule.
      EXPECT_EQ(cacheRun.config->GetCachePath(), cc.cachePath);
      const KSyncGlob& rules = cacheRun.config->GetExcludePathList();
      for (const std::string& path : cc.excluded)
        EXPECT_TRUE(rules.MatchToList(path, nullptr, nullptr))
            << cc.cachePath << " from " << cwd << " should exclude " << path;
      for (const std::string& path : cc.kept)
        EXPECT_FALSE(rules.MatchToList(path, nullptr, nullptr))
            << cc.cachePath << " from " << cwd << " should keep " << path;
    }
  }

  // An age in days becomes a moment in time, counted back from the clock during Init. The clock
  // may tick meanwhile, so the result is held between the times read before and after.
  const time_t before = time(nullptr);
  ConfigRun days = InitRun({"--max_age=3", "--min_age=-5"});
  const time_t after = time(nullptr);
  EXPECT_GE(days.config->GetMaxFileAgeToInclude(), before - 3 * 86400);
  EXPECT_LE(days.config->GetMaxFileAgeToInclude(), after - 3 * 86400);
  // A negative age gives 0 and not a moment in the future.
  EXPECT_EQ(days.config->GetMinFileAgeToInclude(), 0);

  // Eight digits are read as a local date at midnight. February 2017 had 28 days, so the 30th is
  // the 2nd of March, written here as month 2 because tm_mon counts from 0. Setting tm_isdst to -1
  // lets mktime work out daylight saving time.
  struct tm midnight = {};
  midnight.tm_year = 2017 - 1900;
  midnight.tm_mon = 2;
  midnight.tm_mday = 2;  // 20170230 rolls over into March
  midnight.tm_isdst = -1;
  EXPECT_EQ(InitRun({"--max_age=20170230"}).config->GetMaxFileAgeToInclude(), mktime(&midnight));
  EXPECT_RESULT(InitRun({"--max_age=1900"}), KConfigResult::kError, "max_age", "value is out of range");
  EXPECT_RESULT(InitRun({"--min_age=9999999"}), KConfigResult::kError, "min_age", "value is out of range");
  EXPECT_RESULT(InitRun({"--max_age=99999999"}), KConfigResult::kError, "max_age", "value is out of range");
  // The smallest eight-digit number, just above the refused 9999999, is already taken as a date.
  EXPECT_EQ(InitRun({"--min_age=10000000"}).result.GetResultValue(), KConfigResult::kRun);
}

TEST(SyncConfigManifest, ModesResumeIntervalsAndCacheMaintenance) {
  // The interval text is deliberately untidy. Blanks around keys, values and commas are dropped,
  // and ToString gives back one regular form.
  ConfigRun run = InitRun({"--manifest_mode=input_only", "--manifest_resume", "merge",
                     "--manifest_check_hash_interval", " interval = 7 , blackout=2,no_randomize "});
  EXPECT_EQ(run.config->GetManifestMode(), KSyncManifest::MODE_INPUT_ONLY);
  EXPECT_EQ(run.config->GetManifestResume(), KSyncManifest::RESUME_MERGE);
  EXPECT_EQ(run.config->GetManifestCheckHashInterval().ToString(), "interval = 7, blackout = 2, no_randomize");
  // The word "invalid" is listed in the usage text but is refused as a value, like an unknown
  // word. Matching is also case-sensitive, as the next check shows.
  EXPECT_RESULT(InitRun({"--manifest_mode=invalid"}), KConfigResult::kError, "manifest_mode",
                "usage: one of invalid none output_only input_output input_only");
  EXPECT_RESULT(InitRun({"--manifest_mode=INPUT_ONLY"}), KConfigResult::kError, "manifest_mode",
                "usage: one of invalid none output_only input_output input_only");
  EXPECT_RESULT(InitRun({"--manifest_resume=x"}), KConfigResult::kError, "manifest_resume",
                "usage: one of invalid none last_known merge seek");
  EXPECT_RESULT(InitRun({"--manifest_slave_meta_interval=7;"}), KConfigResult::kError,
                "manifest_slave_meta_interval", "parse error");

  // A complete maintenance request needs neither master nor slave.
  ConfigRun remove = Init({"--remove_cache", "--cache_path", "/c", "-m", "https://u@h.example/p"});
  ASSERT_EQ(remove.result.GetResultValue(), KConfigResult::kRun);
  KSyzygy syzygy;
  // Carries the cache path and the master's address to whoever performs the maintenance.
  remove.config->GetSyzygy(syzygy);
  EXPECT_TRUE(syzygy.ValidSyzygy());
  EXPECT_EQ(syzygy.GetPath(), "/c");
  EXPECT_EQ(syzygy.GetSubPath(), "https://h.example/p");  // raw, without credentials
  // Without its two cache paths the request is incomplete, so it does not lift the requirement for
  // master and slave. The next check adds the old and the new path, and then neither is needed.
  EXPECT_EQ(Init({"--move_cache"}).result.GetArgument(), "!master || !slave");
  EXPECT_EQ(Init({"--move_cache", "--old_cache_path=/o", "--cache_path=/c"}).result.GetResultValue(),
            KConfigResult::kRun);
  EXPECT_EQ(Init({"--manage_subfile", "--cache_path=/c"}).result.GetArgument(), "!master || !slave");

  // appdir replaces the cache path, even one given.
  TempDir dir;
  // The cache path becomes the folder "cache" below the given directory, and /given is dropped
  // although it was asked for explicitly.
  ConfigRun appdir = InitRun({"--cache_path=/given", "--appdir", dir.path});
  EXPECT_EQ(appdir.config->GetCachePath(), dir.path + "/cache");
}

TEST(SyncConfigThrottles, TimeModeOpenLoopAndPeriods) {
  // The time mode is one setting shared by the throttles checked here, while the open-loop time
  // belongs to the network alone: the disk-read throttle still reports 0 milliseconds.
  ConfigRun gmt = InitRun({"--throttle_time_mode=GMT", "--throttle_network_open_loop_ms=250"});
  EXPECT_EQ(gmt.config->GetThrottleNetworkConfig()->GetTimeMode(), TIME_MODE_GMT);
  EXPECT_EQ(gmt.config->GetThrottleDiskWriteThroughputConfig()->GetTimeMode(),
            TIME_MODE_GMT);
  EXPECT_EQ(gmt.config->GetThrottleNetworkConfig()->GetMaxInitialBurstMs(), 250u);
  EXPECT_EQ(gmt.config->GetThrottleDiskReadIOPsConfig()->GetMaxInitialBurstMs(), 0u);
  // A refused time mode names its usage.
  EXPECT_RESULT(InitRun({"--throttle_time_mode=utc"}), KConfigResult::kError, "throttle_time_mode",
                "usage: gmt or local");

  // The whole period is a single word whose parts are separated by commas, which yields one entry
  // in the list.
  ConfigRun periods = InitRun({"--throttle_network", "rate=1k,burst_rate=2k,burst_time=10s,start=08:00,end=17:00",
                         "--throttle_cpu_threads", "garbage"});
  ASSERT_EQ(periods.result.GetResultValue(), KConfigResult::kRun) << periods.result.GetReason();
  EXPECT_EQ(periods.config->GetThrottleNetworkConfig()->GetPeriods().size(), 1u);
  ConfigRun refused = InitRun({"--throttle_disk_read_iops", "rate=1,bogus=2"});
  EXPECT_EQ(refused.result.GetResultValue(), KConfigResult::kError);
  EXPECT_EQ(refused.result.GetArgument(), "throttle_disk_ops");
}

// Covers the filter specifications for both sides and the WebDAV property rules. Keys, modes and
// contents of a filter are lower-cased: "AB" with a footer length of 4 becomes "ab", then filled
// with F to "abFF". The fill uses the length as given, before the mode sets its own: vhd with
// footer_length=9 shows nine F beside a length of 512, and nop shows ten H beside a length of 0.
TEST(SyncConfigLayers, FilterAndMetadataOptions) {
  struct Case {
    const char* spec;
    bool valid;
    // The form that ToString gives for an accepted specification. For a refused one it is not
    // compared.
    const char* text;
  } cases[] = {
      {"mode=vhd,footer_length=9", true,
       "mode=vhd,header_length=0,footer_length=512,header_contents=,footer_contents=FFFFFFFFF,vhdx_block_size=33554432"},
      {"MODE=PAD_FOOTER,FOOTER_LENGTH=4,FOOTER_CONTENTS=AB", true,
       "mode=pad_footer,header_length=0,footer_length=4,header_contents=,footer_contents=abFF,"
       "vhdx_block_size=33554432"},
      {"mode=pad_footer", false, "invalid"},
      {"mode=nop,header_length=10", true,
       "mode=nop,header_length=0,footer_length=0,header_contents=HHHHHHHHHH,footer_contents=,"
       "vhdx_block_size=33554432"},
      {"", false, "invalid"},
      {"mode=zip", false, "invalid"},
  };
  for (const Case& c : cases) {
    ConfigRun run = InitRun({"--slave_filter", c.spec});
    if (c.valid) {
      ASSERT_EQ(run.result.GetResultValue(), KConfigResult::kRun) << c.spec;
      EXPECT_EQ(run.config->GetSlaveFilterConfig().ToString(), c.text) << c.spec;
    } else {
      EXPECT_RESULT(run, KConfigResult::kError, "slave_filter", "parse error");
    }
  }
  // A length that is not a number counts as 0 (so the mode is unusable), never an exception.
  EXPECT_RESULT(InitRun({"--master_filter=mode=hnf,header_length=x"}), KConfigResult::kError, "master_filter",
                "parse error");
  // A negative length is refused in the same way and never used to size the contents.
  EXPECT_RESULT(InitRun({"--slave_filter=mode=pad_footer,footer_length=-5"}), KConfigResult::kError, "slave_filter",
                "parse error");
  // The first rule is well formed, so the refusal shows that the second is examined as well. The
  // message quotes the whole faulty rule and then the part where reading stopped, here the
  // trailing comma.
  EXPECT_RESULT(InitRun({"--webdav_prop", "path=a,ns=DAV:,prop=p", "path=x,ns=y,prop=z,"}), KConfigResult::kError,
                "webdav_prop", "Error parsing \"path=x,ns=y,prop=z,\" at \",\"");
  // The keys may come in any order. Blanks are dropped around keys and inside the property name,
  // so "display name" becomes "displayname", but they are kept in the path and the value, where
  // they can be part of the data.
  ConfigRun meta = InitRun({"--webdav_prop", "ns = DAV: , prop = display name , path = a b ,value= x"});
  ASSERT_TRUE(meta.config->GetMasterMetaConfig().GetEnabled());
  // The lookup key includes the leading and trailing blank, since the path was stored with them.
  const auto& ops = meta.config->GetMasterMetaConfig().Get(" a b ");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops.begin()->GetName().GetName(), "displayname");
  EXPECT_EQ(ops.begin()->GetValue(), " x");
}

TEST(SyncConfigLogging, StdoutChoiceActsEvenBeforeHelp) {
  // The choice lives in process-wide state, not in the configuration, so it is saved here and put
  // back below for the tests that follow.
  const bool saved = KEventPublisher::_GetStdoutLog();
  // Starting from true makes the switch to false visible.
  KEventPublisher::_SetStdoutLog(true);
  ConfigRun help = Init({"--log_stdout", "no", "--help"});
  EXPECT_EQ(help.result.GetResultValue(), KConfigResult::kAnswer);
  EXPECT_FALSE(KEventPublisher::_GetStdoutLog());  // taken before help ends the processing
  EXPECT_EQ(Setting(*help.config, "LogStdout"), "false");
  // The match is case-sensitive: "NO" is not the word that turns the log off. The previous run
  // left the state at false, so reading true here proves that this run set it.
  ConfigRun other = InitRun({"--log_stdout", "NO"});
  EXPECT_TRUE(KEventPublisher::_GetStdoutLog());
  EXPECT_EQ(Setting(*other.config, "LogStdout"), "true");
  // A run without the option is told apart from both answers, so the setting has three states.
  EXPECT_EQ(Setting(*InitRun({}).config, "LogStdout"), "unset");
  KEventPublisher::_SetStdoutLog(saved);

  ConfigRun diag = InitRun({"--sessionid", "42abc", "--stats_interval=-1", "--skipped_report_limit=0",
                            "--kasserton", "a\nb", "--jobid", "7", "--trace", "--no_termination_stats"});
  // The session id is kept as text, so letters after the digits are neither cut off nor refused.
  EXPECT_EQ(diag.config->GetSessionId(), "42abc");
  EXPECT_EQ(diag.config->GetStatsFlushInterval(), -1);
  EXPECT_EQ(diag.config->GetSkippedReportLimit(), 0u);
  EXPECT_FALSE(diag.config->GetShowTerminationStats());
  // The getter returns the line break untouched; the escaping belongs to the description below.
  EXPECT_EQ(diag.config->GetKAssertOnPath(), "a\nb");
  // The one-line form escapes what would break a line.
  ConfigRun control = InitRun({"--kdesireon", "x\ny"});
  // The line feed, character code 10, is written as a backslash, an x and two hex digits, which
  // keeps the setting on one line.
  EXPECT_EQ(Setting(*control.config, "KDesireOnPath"), "x\\x0ay");
}

}  // namespace
