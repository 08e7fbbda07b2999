// The sync-engine task of a data-source task node, and the log uploads built
// from task nodes of their own.
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/schedule/KchedulerModule.h"
#include "ZarazOvevOridari/tasks/KCacheRequests.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskDefinitionMount.h"
#include "ZarazOvevOridari/tasks/KTaskDefinitionOptions.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "ZarazOvevOridari/tasks/KTaskPlanHistory.h"
#include "platform/crypto/KHashes.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUrlDataPath.h"

namespace {

using ktaskdef::Get;
using ktaskdef::Has;
using ktaskdef::Text;

const char* const kRetainedName = "Retaining task's predefined name ";
const char* const kShareMark = "\\\\";
const char* const kDiskThrottleOption = "throttle_disk_read_iops";

// The engine options whose values are URLs that may carry a password, with
// the option that receives the password (empty: it is only removed).
const char* const kEncryptUri[] = {"master,,master_password", "rawmaster,,", "slave,,slave_password",
                                   "slave_obsolete,,"};

// A path or URL on its way into a parameter.
std::string ForCommandLine(const std::string& text) {
  std::string local, escaped;
  GenerateLocalPath(text, local);
  KchedulerModule::_EscapeForCmdline(local, escaped);
  return escaped;
}

std::string PrefixJoin(std::string prefix, const std::string& path) {
  AppendConvertedLocalPathToPrefix(prefix, path);
  return prefix;
}

std::string RemotePath(const std::string& user, const std::string& password, const std::string& host,
                       const std::string& path) {
  std::string url;
  GenerateRemotePath(user, password, host, path, url);
  return url;
}

// The engine setting found for the task, with an empty separator.
bool Setting(const char* name, const KNode* job, const KNode* task, std::string& value) {
  return ktaskdef::GetZadazavArgValue(name, job, task, "", value);
}

// The text of a throttle setting: each literal part followed by its value,
// or by nothing when the setting is not found.
std::string ThrottleText(const KNode* job, const KNode* task, const char* const (&settings)[5]) {
  static const char* const kParts[5] = {" rate=", " ,burst_rate=", " ,burst_time=", " ,start=", " ,end="};
  std::string text;
  for (int i = 0; i < 5; ++i) {
    std::string value;
    Setting(settings[i], job, task, value);
    text += kParts[i] + value;
  }
  return text;
}

// The endpoints of one sync-engine task.
struct Endpoints {
  std::string source;       // S
  std::string destination;  // M
  std::string formerSource;
  std::string formerDestination;
  std::string sourceMount;
  std::string destinationMount;
  std::string dataLocation;
  bool hasDataLocation = false;
  std::string volumeText;  // the data-volume parameter text
};

// Data-volume images: the destination and former destination become files
// named after the source below "VOLUME" and "VOLUME" / "TOVRI_VOLUME".
void ImageNames(const std::string& source, const std::string& format, std::string& destination,
                std::string& formerDestination) {
  destination = "VOLUME";
  formerDestination = format == "img" ? "VOLUME" : "TOVRI_VOLUME";
  std::string file = source;
  bool cut = false;
  const size_t colon = source.rfind(':');
  if (colon != std::string::npos && colon != 0) {
    file = source.substr(0, colon) + "." + (format.empty() ? std::string("vhd") : format);
    cut = true;
  }
  KUtilities::AppendDirectory(destination, file, '/');
  if (format == "img" && cut) {
    const size_t dot = file.rfind('.');
    file.replace(dot + 1, 3, "vhd");
  }
  KUtilities::AppendDirectory(formerDestination, file, '/');
}

void StandardEndpoints(const KNode* job, const KNode* taskNode, KTaskDefinition& task, bool restoreRun,
                       Endpoints& ends) {
  const std::string path = Text(taskNode, "path");
  std::string destination = Text(taskNode, "dst_path");
  if (!Has(taskNode, "dst_path")) destination = path;
  std::string formerDestination = Text(taskNode, "dst_path_obsolete");
  const std::string taskType = Text(taskNode, "task_type");
  std::string format;
  if (taskType == "datavolume" && KTaskDefinition::GetDataVolumeParams(*taskNode, ends.volumeText, format))
    ImageNames(path, format, destination, formerDestination);

  const std::string prefix = Text(taskNode, "prefix");
  if (!prefix.empty()) {
    ends.source =
        RemotePath(Text(taskNode, "user"), Text(taskNode, "pass"), Text(taskNode, "host"), PrefixJoin(prefix, path));
  } else {
    ends.source = path;
    ends.formerSource = Text(taskNode, "path_obsolete");
  }

  if (Text(taskNode, "copy_type") == "localcopy") {
    ends.destination = Text(taskNode, "dst_path");
    ends.formerDestination = Text(taskNode, "dst_path_obsolete");
    ends.destinationMount = Text(taskNode, "dst_mount");
    task.mHashId = "local_copy_" + task.mHashId;
    return;
  }
  const std::string user = Text(job, "user");
  const std::string password =
      Has(taskNode, "pass") && taskType != "netapp" ? Text(taskNode, "pass") : Text(job, "pass");
  std::string host = Text(taskNode, "host");
  if (host.empty()) host = Text(job, "host");
  const std::string dstPrefix = Text(job, "dst_prefix");
  if (!dstPrefix.empty()) {
    ends.destination = RemotePath(user, password, host, PrefixJoin(dstPrefix, destination));
    if (!formerDestination.empty())
      ends.formerDestination = RemotePath(user, password, host, PrefixJoin(dstPrefix, formerDestination));
  } else {
    ends.destination = destination;
  }
  ends.sourceMount = Text(taskNode, "src_mount");
  if (!restoreRun) {
    // A destination given as a whole URL keeps its data at the URL's path,
    // never at the URL itself (which may hold the password).
    if (dstPrefix.empty() && KUtilities::IsEndpointUrl(destination)) {
      ends.hasDataLocation = KUtilities::UrlDataPath(destination, ends.dataLocation);
    } else {
      ends.dataLocation = PrefixJoin(dstPrefix, destination);
      ends.hasDataLocation = true;
    }
  }
}

void RunOptions(const KNode* job, const KNode* taskNode, KTaskDefinition& task, bool restoreRun) {
  auto& parameters = task.mParameters;
  if (Text(taskNode, "task_type") == "sqlserver" && Text(taskNode, "copy_type") != "localcopy")
    task.mCommand.Append("--exclude_files", "*.trn", true);

  std::string comparison = Text(job, "sync_type") == "full" ? "--check_hashes " : "--check_time ";
  std::string freeArguments;
  if (ktaskdef::GetZadazavArgValue("zadazav_args", job, taskNode, " ", freeArguments) && !freeArguments.empty())
    comparison += " " + freeArguments;
  parameters["zadazav_args"] = comparison;

  if (restoreRun) parameters["manifest_mode"] = "none";
  if (Text(taskNode, "deletion_policy") == "delete") parameters["allow_delete"] = "";
  std::string value;
  if (!Setting("diable_disable_temporal_assert_log", job, taskNode, value))
    parameters["disable_temporal_assert_log"] = "";
  if (Setting("threads", job, taskNode, value)) parameters["threads"] = value;
  if (Setting("maximum_retries", job, taskNode, value)) parameters["max_retries"] = value;
  if (Setting("upload_chunksize", job, taskNode, value)) parameters["b"] = value;
}

void Throttles(const KNode* job, const KNode* taskNode, KTaskDefinition& task) {
  static const char* const kDisk[5] = {"disk_throttle_rate", "disk_throttle_burst_rate", "disk_throttle_burst_time",
                                       "disk_throttle_start", "disk_throttle_end"};
  static const char* const kNetwork[5] = {"rate", "nw_throttle_burst_rate", "nw_throttle_burst_time", "start", "end"};
  std::string value;
  // The engine's disk throttle option is the read-operations throttle.
  if (Setting("disk_throttle_rate", job, taskNode, value))
    task.mParameters[kDiskThrottleOption] = ThrottleText(job, taskNode, kDisk);
  if (!KTaskDefinition::AddNetworkThrottleSettings(*job, *taskNode, task) && Setting("rate", job, taskNode, value))
    task.mParameters["throttle_network"] = ThrottleText(job, taskNode, kNetwork);
  KTaskDefinition::AddManifestIntervalSettings(*job, *taskNode, task);
  if (Setting("cpu_throttle_thread_count", job, taskNode, value)) {
    std::string start, end;
    Setting("start", job, taskNode, start);
    Setting("end", job, taskNode, end);
    task.mParameters["throttle_cpu_threads"] = " ,count=" + value + " ,start=" + start + " ,end=" + end;
  }
}

// A destination that names its place whatever the working directory: an
// absolute path or a URL.
bool AbsoluteDestination(const std::string& destination) {
  return (!destination.empty() && destination[0] == '/') || destination.find("://") != std::string::npos;
}

// The engine's slave filter of a data-volume image: a ".vhd" or ".vhdx"
// destination is written as that container around the volume's bytes; any
// other (".img", a device) as the raw bytes.
std::string ImageFilter(const std::string& destination) {
  auto endsWith = [&destination](const std::string& suffix) {
    return destination.size() > suffix.size() &&
           destination.compare(destination.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (endsWith(".vhd")) return "mode=vhd";
  if (endsWith(".vhdx")) return "mode=vhdx";
  return std::string();
}

void Place(const KNode* job, const KNode* taskNode, KTaskDefinition& task, KTaskDefinition::TaskDefinitions& list,
           const Endpoints& ends, bool localCopy, bool pre) {
  const std::string type = Text(taskNode, "type");
  const bool sourceShare = ends.source.compare(0, 2, kShareMark) == 0 || type == "network";
  const bool destinationShare = ends.destination.compare(0, 2, kShareMark) == 0 || type == "dest_network";
  if (!sourceShare && !destinationShare && type != "knetwork") {
    if (pre)
      list.InsertTaskPre(&task);
    else
      list.InsertTaskAtEnd(&task);
  } else if (!localCopy && sourceShare) {
    KTaskDefinition::MountNetworkPath(ends.source, ends.sourceMount, {"master"}, job, taskNode, task, list);
  } else if (!destinationShare) {
    list.InsertTaskAtEnd(&task);
  } else {
    KTaskDefinition::MountNetworkPath(ends.destination, ends.destinationMount,
                                      {"slave", "slave_obsolete", "cache_path", "cache_path_obsolete"}, job, taskNode,
                                      task, list);
  }
  task.mAttributes.emplace("stdio", "zadazav");
  task.mAttributes.emplace("recyc", "suicide");
}

void Descriptions(const KNode* taskNode, KTaskDefinition& task) {
  auto& info = task.mCacheInfo;
  const auto& parameters = task.mParameters;
  const std::string taskType = Text(taskNode, "task_type");
  const std::string path = Text(taskNode, "path");
  info["type"] = taskNode->mType;
  info["sync_type"] = Text(taskNode, "type");
  info["task_type"] = taskType;
  info["path"] = path;
  std::string value;
  if (Get(taskNode, "host", value)) info["host"] = value;
  auto cachePath = parameters.find("cache_path");
  if (cachePath != parameters.end()) info["cache_path"] = cachePath->second;
  auto volume = parameters.find("cache_volume");
  if (volume != parameters.end()) info["cache_volume"] = volume->second;

  auto add = info.find("cache_id_add");
  const std::string cacheId = kcache::CacheId(taskType, path, add == info.end() ? std::string() : add->second,
                                              volume == parameters.end() ? std::string() : volume->second);
  if (!cacheId.empty()) info["cache_id"] = cacheId;
  if (taskType == "sqlserver" && Get(taskNode, "sql_instance", value)) info["sql_instance"] = value;

  // A cache that the last run kept elsewhere stays there until the cache
  // maintenance moves it; the description keeps the configured path.
  if (!cacheId.empty()) {
    KTaskDefinition::CacheInfoMap table;
    KTaskPlanHistory::_GetCacheTable(table);
    auto entry = table.find(cacheId);
    auto configured = info.find("cache_path");
    const std::string configuredPath = configured == info.end() ? std::string() : configured->second;
    if (entry != table.end() && entry->second.first != configuredPath)
      task.mParameters["cache_path"] = entry->second.first;
  }
  info["task_desc"] = "sync tovri";
}

}  // namespace

void KTaskDefinition::TmpPopulateTaskDefinition(const KNode* job, const std::string& stamp, const KNode* taskNode,
                                                KTaskDefinition& task, TaskDefinitions& list, bool pre) {
  if (!job || !taskNode) return;
  if (taskNode->mType != "tasks" && taskNode->mType != "src") return;
  if (TmpPopulateCacheRemoval(job, taskNode, task, list)) return;

  const bool recovery = Text(job, "type") == "restore" && taskNode->mType == "src";
  const bool restoreRun = recovery || Has(job, "restore_type");
  // What the task syncs must be configured; a guess would sync something else.
  if (!Has(taskNode, "path")) {
    ktaskdef::NoticeTaskNotPlanned(job->mId, taskNode->mId, "the task has no \"path\"", __LINE__);
    return;
  }
  if (recovery && !Has(job, "dst_path")) {
    ktaskdef::NoticeTaskNotPlanned(job->mId, taskNode->mId, "the restore job has no \"dst_path\"", __LINE__);
    return;
  }

  // name and ids
  const bool namedByPath = task.mName.empty();
  if (namedByPath) {
    task.mName = Text(taskNode, "path");
  } else {
    KDEBUG_LOG(KDEBUG_VVV_Level, ktaskdef::ComponentId(), kRetainedName + task.mName);
  }
  task.mId = taskNode->mId;
  std::string dataId;
  if (Get(taskNode, "data_id", dataId) && !dataId.empty() && dataId != "~") task.mDataId = dataId;
  std::string digest;
  KUtilities::ToMD5(task.mName + KUtilities::KIntToString(list.CurrentIndex()) + stamp, digest);
  std::string taskType;
  if (Get(taskNode, "task_type", taskType)) {
    if (task.mDataId.empty()) task.mDataId = GenerateDataId(taskType, task.mName);
    task.mHashId = GetTaskTypeId(taskType) + "_" + digest;
  } else {
    task.mHashId += "_" + digest;
  }
  // A name taken from a share's source is shown (notices, records, the
  // server) with its password masked; the ids above keep their values.
  if (namedByPath) task.mName = ktaskdef::ShownName(task.mName);

  // endpoints
  Endpoints ends;
  if (recovery) {
    task.mHashId = "recover_" + digest;
    ends.destination = Text(job, "dst_path");
    std::string host = Text(taskNode, "host");
    if (host.empty()) host = Text(job, "host");
    ends.source = RemotePath(Text(job, "user"), Text(job, "pass"), host,
                             PrefixJoin(Text(taskNode, "prefix"), Text(taskNode, "path")));
  } else {
    StandardEndpoints(job, taskNode, task, restoreRun, ends);
  }
  // Without a storage prefix the destination is a local path: one that is
  // not absolute would land in the daemon's working directory. A share's
  // path is mapped onto its mount point when the task runs.
  const bool sharedDestination =
      ends.destination.compare(0, 2, kShareMark) == 0 || Text(taskNode, "type") == "dest_network";
  if (Text(job, "dst_prefix").empty() && !sharedDestination && !AbsoluteDestination(ends.destination)) {
    ktaskdef::NoticeTaskNotPlanned(job->mId, taskNode->mId, "destination is not an absolute path", __LINE__);
    return;
  }
  if (ends.hasDataLocation) task.mCacheInfo["data_location"] = ends.dataLocation;

  // base parameters
  std::string program;
  KchedulerModule::GenerateZadazavExecutablePath(program);
  task.mParameters[""] = program;
  task.mParameters["master"] = ForCommandLine(ends.source);
  task.mParameters["slave"] = ForCommandLine(ends.destination);
  task.mParameters["initdir"] = "";
  task.mParameters["rawmaster"] = ForCommandLine(ends.source);
  if (!ends.formerSource.empty()) task.mParameters["rawmaster_obsolete"] = ForCommandLine(ends.formerSource);
  if (!ends.formerDestination.empty()) task.mParameters["slave_obsolete"] = ForCommandLine(ends.formerDestination);
  for (const char* entry : kEncryptUri) task.mAttributes.emplace("encrypt_uri", entry);
  if (!ends.volumeText.empty()) task.mParameters["volumewise"] = ends.volumeText;
  if (Text(taskNode, "task_type") == "datavolume") {
    const std::string filter = ImageFilter(ends.destination);
    if (!filter.empty()) task.mParameters["slave_filter"] = filter;
  }
  std::string proxy;
  if (KConfigManager::_Get("proxy_server", proxy)) task.mParameters["proxy"] = proxy;

  // filters, run options, throttles, cache
  TmpProcessExcludeArgs(*taskNode, task);
  TmpProcessIncludeArgs(*taskNode, task);
  RunOptions(job, taskNode, task, restoreRun);
  Throttles(job, taskNode, task);
  if (!restoreRun) {
    const std::string refusal = AddSubfileManifestAndCacheLocation(*taskNode, task);
    if (!refusal.empty()) {
      ktaskdef::NoticeTaskNotPlanned(job->mId, taskNode->mId, refusal, __LINE__);
      return;
    }
  }

  const bool localCopy = !recovery && Text(taskNode, "copy_type") == "localcopy";
  Place(job, taskNode, task, list, ends, localCopy, pre);

  if (localCopy) {
    task.mCacheInfo["copy_type"] = "localcopy";
    task.mCacheInfo["task_desc"] = "sync local";
    task.mParameters.emplace("condition", "local");
    return;
  }
  TmpPopulateLocalCopy(job, taskNode, task, list);
  Descriptions(taskNode, task);
}

bool KTaskDefinition::_HasUploadPlace(const KNode* job) { return !Text(job, "dst_prefix").empty(); }

void KTaskDefinition::AddSyncLogTask(const KNode* job, TaskDefinitions& list, bool pre, int order) {
  const std::string id = pre ? "Pre Sync" : "Post Sync";
  if (!_HasUploadPlace(job)) {
    KDEBUG_LOG(KDEBUG_VV_Level, ktaskdef::ComponentId(), "No " + id + " log upload: the job has no storage prefix");
    return;
  }
  std::string logDirectory;
  KLoggerModule::_GetLocalLogDir(logDirectory);

  KNode node(id);
  node.mType = "tasks";
  node.mScalarValues.emplace("path", logDirectory);
  if (!pre) node.mScalarValues.emplace("order", KUtilities::KIntToString(order));
  node.mScalarValues.emplace("dst_path", "LOGS");
  node.mScalarValues.emplace("type", "klocal");
  node.mScalarValues.emplace("deletion_policy", "delete");
  node.mScalarValues.emplace("manifest", "none");
  node.mScalarValues.emplace("subfile_enable", "0");
  std::string host;
  if (Get(job, "host", host)) node.mScalarValues.emplace("host", host);

  auto* task = new KTaskDefinition;
  task->mId = id;
  task->mHashId = id;
  task->mName = "Logs";
  task->mType = "exe";
  TmpPopulateTaskDefinition(job, "", &node, *task, list, pre);
  if (!list.Contains(task)) {
    delete task;
    return;
  }
  TmpAddPrettyDefinitions(job, task, false);
  task->mCacheInfo["task_desc"] = "sync log";
}
