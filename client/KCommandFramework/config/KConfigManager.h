// The configuration store of a process: string keys with one or more string
// values, and typed top-level configuration node trees. One instance per
// process, created by the first operation that needs it, reached only through
// the static front ends, never destroyed.
//
// Keys are grouped on disk: a group is the file GROUP.yaml in the private
// directory (see KYaml.h). _Recall merges a group into memory; _Record writes
// keys into the group's file first and changes memory only once the file was
// written; the _Set and _Remove families change memory only. No operation
// stores an empty value: an empty value (or a list of empty values) removes
// the key. The nodes of one type persist together in GROUP_TYPE.yaml, and the
// ids of a type's nodes are kept under the key named like the type.
//
// Every operation is serialised by one process-wide recursive mutex, held
// across the group-file reads and writes and across the KNodeHelper calls
// back into the store. Operations marked "(no lock)" only build arguments for
// locking ones. A caller whose several operations are one change (keys and
// node files of one configuration) holds the mutex across them (_Hold).
//
// Values pass to and from the group and node files exactly as the callers
// give them. For the sensitive keys ("system_key", "pass", "sync_pass",
// "restore_pass", "runasp", "dataapi_token") _Encode and _Decode give the
// reversible scramble to callers that keep such a value scrambled.
#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/config/KNode.h"

namespace KUtilities {
class KFileSet;
}

class KConfigManager {
 public:
  using Pairs = std::multimap<std::string, std::string>;
  using StringList = std::list<std::string>;
  using NodesByType = std::multimap<std::string, KNode*>;
  using NodePath = KNode::Path;

  // The value of "client_version" in a fresh store.
  static const char* const kClientVersion;

  // Holds the store's mutex for as long as the result lives: no other
  // thread's operation runs meanwhile, this thread's own do. Taken and
  // dropped at once, it waits for a change another thread holds it for.
  using Hold = std::unique_lock<std::recursive_mutex>;
  static Hold _Hold();

  // ---- reading keys ----
  static bool _Have(const std::string& key);
  static bool _Have(const std::string& prefix, const std::string& key);  // (no lock)
  // The key's first value; false (value untouched) when absent.
  static bool _Get(const std::string& key, std::string& value);
  // Appends every value of the key; true when at least one was appended.
  static bool _Get(const std::string& key, StringList& values);
  static bool _Get(const std::string& prefix, const std::string& key, std::string& value);  // (no lock)
  // For each key k of `map`, the values of PREFIX_k; when any was found the
  // map is replaced by them (under the unprefixed keys) and the result is
  // true, otherwise the map keeps its defaults.
  static bool _Get(const std::string& prefix, Pairs& map);
  // key = PREFIX_KEY.
  static void _GetMapOfMapKey(std::string& key, const std::string& prefix, const std::string& name);

  // ---- setting keys in memory only ----
  // Each key of the map gets exactly its non-empty values in the map.
  static void _Set(const Pairs& map);
  static void _Set(const std::string& key, const std::string& value);           // (no lock)
  static void _Set(const std::string& key, const StringList& values);           // (no lock)
  static void _Set(const std::string& prefix, const std::string& key, const std::string& value);  // (no lock)
  static void _Set(const std::string& prefix, const Pairs& map);                // (no lock)
  static void _Remove(const std::string& key);                                  // (no lock)
  static void _Remove(const std::string& prefix, const std::string& key);       // (no lock)
  static void _Remove(const std::string& prefix, const StringList& keys);       // (no lock)
  // Replaces the key's values by the list's non-empty values.
  void Set(const std::string& key, const StringList& values);

  // ---- groups ----
  // Merges the group's file into memory: 0 keys read, 1 no file or no keys,
  // 2 the file could not be read (memory unchanged on 1 and 2).
  static int _Recall(const std::string& group);
  // Writes each key of the map (its non-empty values) into the group file and
  // then into memory, with the outcome of recording the keys one by one in
  // key order, but in one pass: the group is emitted and written once. A key
  // that is not UTF-8 text is refused alone; when the file cannot be written
  // no key changes in memory. True when every key was written.
  static bool _Record(const Pairs& map, const std::string& group);
  // The same, asking `giveUp` as the group is emitted (every few hundred
  // keys): when it answers true the record is given up, nothing is written,
  // memory keeps every key's values and the result is false. For long
  // records that the process may drop when it stops (a configuration answer:
  // KCommandProcessor::_StopRequested).
  using GiveUp = std::function<bool()>;
  static bool _Record(const Pairs& map, const std::string& group, const GiveUp& giveUp);
  static bool _Record(const std::string& key, const std::string& value, const std::string& group);  // (no lock)
  static bool _Record(const std::string& key, const StringList& values, const std::string& group);  // (no lock)
  static bool _Record(const std::string& prefix, const std::string& key, const std::string& value,
                      const std::string& group);                                // (no lock)
  static bool _Record(const std::string& prefix, const Pairs& map, const std::string& group);  // (no lock)
  // Removes the key from the group file and, once written, from memory.
  static void _Erase(const std::string& key, const std::string& group);        // (no lock)
  static void _Erase(const std::string& prefix, const std::string& key, const std::string& group);  // (no lock)
  static void _Erase(const std::string& prefix, const StringList& keys, const std::string& group);  // (no lock)
  // Writes one key into the group file, then into memory; the write's result.
  bool Record(const std::string& key, const StringList& values, const std::string& group);
  // Accepts a group name and changes nothing (nothing in the system removes
  // whole groups).
  static void _EraseGroup(const std::string& group);

  // ---- sensitive values (no store access) ----
  static bool _ShouldEncode(const std::string& key);
  // out = value, scrambled for a sensitive key (true); other keys: false.
  static bool _Encode(const std::string& key, const std::string& value, std::string& out);
  // The reverse of _Encode.
  static bool _Decode(const std::string& key, const std::string& value, std::string& out);

  // ---- nodes: addressing and reading ----
  // A path's first element is the id of a top-level node of any type (the
  // first in store order), each further one the name of a child.
  // Used inside the store only, with the lock held; `node` must be null.
  static bool _Find(const NodePath& path, KNode** node);
  // Appends the ids of the type's top-level nodes in store order; true.
  static bool _GetAllNodes(const std::string& type, StringList& ids);
  static bool _GetNodeType(const NodePath& path, std::string& type);
  // Appends the names of the node's children of the type (all for an empty
  // type), in name order; true when the node exists.
  static bool _GetNodeChildren(const NodePath& path, StringList& names, const std::string& type);
  static bool _GetNodeChildren(const NodePath& path, StringList& names);  // (no lock)
  static size_t _GetNodeChildrenCount(const NodePath& path, const std::string& type);
  static size_t _GetNodeChildrenCount(const NodePath& path);  // (no lock)
  // Appends the node's scalar values; true when the node exists.
  static bool _GetNodeScalarValues(const NodePath& path, Pairs& values);
  // The key's first scalar value; false when the node or the key is absent.
  static bool _GetNodeScalarValue(const NodePath& path, const std::string& key, std::string& value);  // (no lock)
  // Copies the node's sequence or map values into the output (replacing
  // entries of the same key); true when the node exists.
  static bool _GetNodeSequenceValues(const NodePath& path, KNode::SequenceValues& values);
  static bool _GetNodeMapValues(const NodePath& path, KNode::MapValues& values);
  // A deep copy that the caller owns; null when the path addresses nothing.
  static KNode* _GetNodeCopy(const NodePath& path);
  // Fills the object from the top-level node with its id when that node has
  // the type: the result of its Deserialize; false otherwise.
  static bool _GetNode(const std::string& type, KNodeHelper& object);

  // ---- nodes: changing them in memory ----
  // Builds a node of the type from the object (GetId and Serialize run before
  // the lock is taken) and puts it in place of the type's node with the same
  // id, or after the type's other nodes; true.
  static bool _AddNode(const std::string& type, KNodeHelper& object);
  // Takes ownership of every node and files each under its type, replacing
  // the type's node with the same id; true.
  static bool _AddNodes(const NodesByType& nodes);
  static bool _AddNodeScalarValues(const NodePath& path, const Pairs& values);
  static bool _AddNodeSequenceValues(const NodePath& path, const KNode::SequenceValues& values);
  static bool _AddNodeMapValues(const NodePath& path, const KNode::MapValues& values);
  // The addressed node adopts the map's nodes as children (deleting them
  // when the path addresses nothing); the map is emptied; true.
  static bool _TakeNodeChildren(const NodePath& path, std::map<std::string, KNode*>& nodes);
  static bool _ResetNode(const NodePath& path);
  static bool _ResetAllNodes();
  // Deletes every top-level node of the type; how many were deleted.
  static size_t _ResetNodes(const std::string& type);
  // Deletes the first top-level node of the type with the id; true when one was.
  static bool _DeleteNode(const std::string& id, const std::string& type);

  // ---- nodes: persisting a type ----
  static bool _RecallAllNodesOfType(const std::string& type, const std::string& group);
  static bool _RecordAllNodesOfType(const std::string& type, const std::string& group);
  // Deletes the type's nodes with the id, rewrites the type's node file with
  // the remaining ones and records their ids under the key named like the
  // type (the key is erased when none remain).
  static void _EraseNodeOfType(const std::string& id, const std::string& type, const std::string& group);
  // Deletes every node of the type, in memory and in the node file, and
  // erases the key named like the type from the group.
  static void _EraseAllNodesOfType(const std::string& type, const std::string& group);

  // ---- one change of keys and nodes ----
  // One configuration stored whole: the keys of `map` recorded in the group
  // as _Record records them (asking `giveUp` as it does), and the nodes of
  // each type of `types` replaced by the nodes of that type in `nodes`, with
  // their node files GROUP_TYPE.yaml rewritten; nodes of other types in
  // `nodes` are added in memory only, as _AddNodes adds them. The group file
  // and those node files are replaced together (KYaml::_FileSet): after a
  // crash at any moment, the next process that reads the group finds the
  // earlier files whole or these whole. Memory changes only once the files
  // are stored, and under the lock held from the first step to the last, so
  // no other thread sees a part of the change. The store takes the nodes
  // over. True when the change was stored (a key that is not UTF-8 text
  // refused alone, as _Record refuses it); false when it was given up or a
  // file could not be written: then the nodes are deleted, and memory and
  // the files keep the earlier configuration. `writeError`, when given,
  // receives the error number of the file write that failed (0 otherwise).
  static bool _RecordChange(const Pairs& map, const std::string& group, const NodesByType& nodes,
                            const StringList& types, const GiveUp& giveUp, int* writeError = nullptr);

 private:
  KConfigManager();
  KConfigManager(const KConfigManager&) = delete;
  KConfigManager& operator=(const KConfigManager&) = delete;

  // The store; the caller holds the mutex. Created on first use.
  static KConfigManager& Instance();
  static std::recursive_mutex& InstanceMutex();
  void ReplaceOrAdd(const std::string& type, KNode* node);
  template <typename Apply>
  static void ForEachKey(const Pairs& map, Apply apply);
  bool RecordKeys(const Pairs& map, const std::string& group, const GiveUp& giveUp);
  // The keys of a record, checked and grouped, and the group file written
  // (staged into `set` when one is given); memory unchanged. False when
  // given up or the file could not be written.
  struct KeyRecord {
    std::vector<std::pair<std::string, StringList>> keys;
    bool allText = true;  // no key was refused for not being UTF-8 text
  };
  bool StageKeys(const Pairs& map, const std::string& group, const GiveUp& giveUp, KUtilities::KFileSet* set,
                 KeyRecord& record);
  void ApplyKeys(const KeyRecord& record);

  Pairs mKeys;
  NodesByType mNodes;

  static KConfigManager* _mInstance;
};
