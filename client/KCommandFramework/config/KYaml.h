// YAML forms of the configuration store: the group files and node files in
// the private directory, the type-keyed node form, and the messages exchanged
// with the management server. A class of static operations; reading goes
// through the project's YAML layer (KYamlReader), writing through yaml-cpp's
// emitter.
//
// Files (in the private directory of the running program):
//   GROUP.yaml        a group's keys: one mapping, keys in byte order, a key
//                     with one value as a scalar, with several as a sequence;
//   GROUP_TYPE.yaml   the nodes of one type: a sequence of node maps, each
//                     "node_id", "node_type", the node's scalar values, then
//                     "child" with the child node maps (only when it has any).
// Both are written whole, mode 0600, through a temporary file that is flushed
// to disk and renamed over the old one, so a crash leaves either the old or
// the new file. Files of one group that must change together (the keys and
// the nodes of one configuration answer) are written into a file set
// (_FileSet, KFileSet.h): a crash then leaves all of the old files or all of
// the new ones. Before a process first touches a group's files, a change of
// them that a crash cut short is finished or discarded, and the temporaries
// and staged files such a crash left are removed (in _GetPath, under the
// folder's lock, which every write of these files holds, so a write in
// another process is never taken for a leftover); a change discarded for not
// matching its journal is said by notice 591, one that cannot be settled by
// 592 (_StartReportingSettled). A node file is rewritten at every change of one of its nodes;
// the text of each unchanged node is reused from the previous write, and the
// file's bytes are those of one whole emission. Values are written and read
// back exactly as the callers give them; callers that keep a sensitive value
// (KConfigManager::_ShouldEncode) scrambled scramble it themselves.
//
// Type-keyed node form (server message payloads): a node is a mapping of its
// scalar values and, under the child's type, its children (a mapping, or a
// sequence of mappings). A child's id is its "id" value, else a per-parent
// counter "1", "2", ... over the children without one.
//
// Messages: a mapping {status: "0", payload: {...}}; answers may hold several
// documents.
//
// Every operation that touches a group's files is called with the
// configuration manager's lock held (KConfigManager); the group cache is only
// touched under that lock. Debug lines go to the component "YAML" and never
// carry the value of a sensitive key or a password.
//
// The trailing bool of several operations has no effect.
#pragma once
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <yaml-cpp/emitter.h>

class KCommandObject;
class KNode;
class KYamlNode;
namespace KUtilities {
class KFileSet;
}

class KYaml {
 public:
  using Pairs = std::multimap<std::string, std::string>;
  using NodesByType = std::multimap<std::string, KNode*>;

  // ---- files ----
  // The file of the group (GROUP[_SUFFIX].yaml in the private directory);
  // creates the directory (mode 0700) when it is missing.
  static void _GetPath(std::string& path, const std::string& group, const std::string& suffix);
  // Merges the pairs into the cached group (a key given only with empty
  // values is removed) and rewrites the group file; true when it was written.
  static bool _Record(const Pairs& pairs, const std::string& group);
  // The same, asking `giveUp` as the group is emitted: when it answers true
  // the record is given up (false): the file stays as it was and the cached
  // group is dropped, to be read from the file again by the next record.
  static bool _Record(const Pairs& pairs, const std::string& group, const std::function<bool()>& giveUp);
  // The same, the group file staged into `set` (null: written in place);
  // the cached group then holds the pairs whether or not the set is
  // committed (_DropGroup when it is not).
  static bool _Record(const Pairs& pairs, const std::string& group, const std::function<bool()>& giveUp,
                      KUtilities::KFileSet* set);
  // A set of the group's files that change together: its group file and its
  // node files, staged by the _Record forms that take a set and made visible
  // by its Commit.
  static std::unique_ptr<KUtilities::KFileSet> _FileSet(const std::string& group);
  // Forgets the cached group: the next record reads its file again.
  static void _DropGroup(const std::string& group);
  // Settling a group's files (at its first use in the process, above) says
  // a change it discarded or left in notices 591 and 592; those of settling
  // done before this call are kept and fired by it, later ones at once. A
  // program calls it once its log modules are registered.
  static void _StartReportingSettled();
  // Appends the pairs of the group file. A missing file gives nothing and
  // true; false when the file exists but cannot be read or is not YAML.
  static bool _Recall(Pairs& pairs, const std::string& group);
  // Loads the group into the cache from `path` the first time; true.
  static bool _IsGroupLoaded(const std::string& group, const std::string& path);
  // Emits the pairs into the mapping the caller has opened.
  static bool _Record(const Pairs& pairs, YAML::Emitter& out, bool flag);
  // Appends the key/value entries of one mapping ("child" skipped; an entry
  // that is not text is reported and skipped).
  static bool _Recall(Pairs& pairs, const KYamlNode& map, bool flag);
  // Writes the nodes filed under `type` to GROUP_TYPE.yaml.
  static bool _Record(const NodesByType& nodes, const std::string& type, const std::string& group);
  // The same, staged into `set` (null: written in place).
  static bool _Record(const NodesByType& nodes, const std::string& type, const std::string& group,
                      KUtilities::KFileSet* set);
  // Reads GROUP_TYPE.yaml and adds each node under `type` (after those
  // already there); the nodes belong to the map's owner. Missing file: true.
  static bool _Recall(NodesByType& nodes, const std::string& type, const std::string& group);
  // Emits one node map, recursively.
  static bool _Record(const KNode& node, YAML::Emitter& out, bool flag);
  // Fills a node from one node map (its id stays as the caller set it).
  static bool _Recall(KNode& node, const KYamlNode& map, bool flag);
  // Prepares the YAML libraries for use from several threads; call once on
  // the main thread before other threads start.
  static void _YamlNeedsHelpInitializingInThreadedEnvironments();

  // ---- type-keyed node form ----
  // Adds the mapping's values and children to the node. False when a value of
  // an unknown kind is met; throws KYamlException for a sequence given as the
  // mapping, a key or "id" that is not text, or a sequence inside a sequence.
  static bool _Parse(const KYamlNode& map, KNode& node, bool flag);
  // Emits `name` and the sequence of the nodes' mappings into the mapping the
  // caller has opened.
  static bool _Stream(const std::list<KNode*>& nodes, const std::string& name, YAML::Emitter& out,
                      bool flag);

  // ---- server messages ----
  // Adds every document's "status" (and with status "0" its "ping" and its
  // payload's pairs) to values and the payload's nodes, which then belong to
  // the caller, to nodes. False when a document lacks "status", a payload
  // can't be read, or the text is not YAML.
  static bool _NetworkParse(const std::string& text, Pairs& values, NodesByType& nodes);
  static bool _NetworkStream(const Pairs& values, std::string& out);
  static bool _NetworkStream(const NodesByType& nodes, std::string& out);
  // The command's pairs, then its nodes; the command's name is not written.
  static bool _NetworkStream(const KCommandObject& command, std::string& out);
  static bool _NetworkStream(const std::list<KNode*>& nodes, const std::string& type, std::string& out);
  // With envelope, opens {status: "0", payload: {...}} around the entries and
  // closes it; without, writes only the entries into the caller's mapping.
  static bool _NetworkStream(const Pairs& values, YAML::Emitter& out, bool envelope);
  static bool _NetworkStream(const NodesByType& nodes, YAML::Emitter& out, bool envelope);

 private:
  // Group name -> node whose scalar values are the group's keys (owned; they
  // live until the process ends).
  static std::map<std::string, std::unique_ptr<KNode>> _mGroupNodes;
};
