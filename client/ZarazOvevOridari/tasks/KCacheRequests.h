// What the cache work keeps between runs and matches against the configured
// jobs: the keys of the group "NextJob", the form of a cache-removal request
// and of a cache id, and the task nodes of every job in the configuration
// store.
//
// A cache-removal request (one value of "cache_removal") is
// "TASK-ID[:LOCATION]...[:TYPE]...", e.g. "17:cloud:manifest:subfile". It
// belongs to exactly the task whose id is its first field: a request for 12
// never touches task 1 or 112. A cache id is "TYPE#PATH[/ADD]#VOLUME".
//
// Callers: the task planning (cache options, cache maintenance) and the job
// manager (the requests and the cache table it keeps).
//
// Threading: any thread; the configured-job readers take the configuration
// store's lock for each call, and may be called with it held.
#pragma once
#include <map>
#include <set>
#include <string>
#include <utility>

namespace kcache {

// The group of the kept records, and its keys.
extern const char* const kNextJobGroup;       // "NextJob"
extern const char* const kRemovalKey;         // "cache_removal"
extern const char* const kTableKey;           // "cache_maintenance_2", written and read
extern const char* const kOldTableKey;        // "cache_maintenance", only read

// The request's task id: the text before its first ":", the whole text
// without one.
std::string RequestTaskId(const std::string& request);
// Whether the request belongs to the task (its task id is exactly `taskId`).
bool RequestForTask(const std::string& request, const std::string& taskId);

// "TYPE#PATH#VOLUME", with "/" and `add` behind the path when `add` is not
// empty; empty when the type, the path or the volume is empty.
std::string CacheId(const std::string& taskType, const std::string& path, const std::string& add,
                    const std::string& volume);

// Why a move of the caches of the source `path` from the cache location
// `from` to `to` is refused, or empty when it is not: each must be given
// (null: missing) and the path not empty; both locations absolute, with no
// "." or ".." component, so that the move lands where it reads.
std::string CacheMoveRefusal(const std::string* path, const std::string* from, const std::string* to);

// What a cache move of a cache request job ("MoveCache") moves, read from the
// cache table (id -> (cache path, source path), as the job manager keeps
// it). The engine is given the move's locations with no cache volume, so
// it moves the caches of `path` lying directly below `from`: the table's
// cache of that source whose path joined with its volume is `from`. Its id
// and, in `tablePath`, the path the table names it at after the move (`to`
// without that volume behind it, else `to`); empty when the table has none.
std::string MovedCacheId(const std::map<std::string, std::pair<std::string, std::string>>& table,
                         const std::string& path, const std::string& from, const std::string& to,
                         std::string& tablePath);

// The ids of the task nodes ("tasks" or "src") of every job node in the
// configuration store.
std::set<std::string> ConfiguredTaskIds();
// The cache ids of the cloud-side data tasks of every configured job but the
// one named: what those jobs' next runs keep their caches under. Each task
// node is planned with the builders of the jobs' own plans (a NetApp job's
// sources from its configuration file, a VMware machine's disk sync), with
// no notice raised.
std::set<std::string> ConfiguredCacheIds(const std::string& exceptJobId);

}  // namespace kcache
