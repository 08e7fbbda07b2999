// A configuration node: the typed tree in which structured configuration is
// held (a job with its tasks, sources and schedule, the registration record, a
// task's status record). Each node has an id, a type name, three kinds of
// values and its own children, which it owns.
//
// A child is stored under a name; the writers of this system use the child's
// id as that name, and Find only walks through children whose name and id
// agree. A node has no lock: a tree reached by several threads is read and
// changed only under its owner's lock.
#pragma once
#include <list>
#include <map>
#include <string>

class KNode {
 public:
  using ScalarValues = std::multimap<std::string, std::string>;
  using SequenceValues = std::map<std::string, std::list<std::string>>;
  using MapValues = std::map<std::string, std::multimap<std::string, std::string>>;
  using Children = std::map<std::string, KNode*>;
  // A path of ids: the starting node's own id first, then child names.
  using Path = std::list<std::string>;

  // The id (and initial type) of a node that has none: the empty text.
  static const std::string _mInvalidId;

  KNode();
  explicit KNode(const std::string& id);
  // Deep copy: values, id and type, and a copy of every child under its name.
  KNode(const KNode& other);
  KNode& operator=(const KNode& other);
  // Move: takes the values, id, type and children (a container of nodes
  // grows without copying whole trees); `other` is left without children.
  KNode(KNode&& other) noexcept;
  KNode& operator=(KNode&& other) noexcept;
  ~KNode();

  // True when the node has an id.
  bool IsValid() const;

  // How many nodes exist now (every constructor counts one, the destructor
  // takes it back): tests see with it that a tree handed around is freed.
  static long _LiveCount();

  // Follows the path from `cur` (which must name this node) down the children;
  // on success stores the node reached in *found. `cur` is left on the first
  // element that did not match.
  bool Find(const Path::const_iterator& end, Path::const_iterator& cur, KNode** found);

  // Destroys every child and empties mChildren.
  void DeleteChildren();
  // Drops all values and children; id and type stay.
  bool Reset();
  // Takes ownership of `child` under `name`, destroying a child already there.
  void AddChild(const std::string& name, KNode* child);
  // Adopts every node of `nodes` under its key (replacing a child of the same
  // name); `nodes` is empty afterwards.
  bool TakeChildren(std::map<std::string, KNode*>& nodes);

  // Each replaces the values of its kind with a copy of the argument.
  bool Add(const ScalarValues& values);
  bool Add(const SequenceValues& sequences);
  bool Add(const MapValues& maps);

  ScalarValues mScalarValues;
  SequenceValues mSequenceValues;
  MapValues mMapValues;
  Children mChildren;
  std::string mId;
  std::string mType;

 private:
  void CopyChildrenFrom(const KNode& other);
};

// An object stored as a configuration node (a job's task definition, a
// schedule, a task's status). It holds no data of its own.
class KNodeHelper {
 public:
  KNodeHelper() {}
  virtual ~KNodeHelper() {}
  // Sets the object from the node; true on success. The configuration store
  // calls it with its lock held, so it may call back into the store.
  virtual bool Deserialize(const KNode& node) = 0;
  // Fills the node (whose id and type the caller has set) with the object's
  // values.
  virtual bool Serialize(KNode& node) = 0;
  // The id of the node that represents the object; the same for an unchanged
  // object on every call.
  virtual std::string GetId() = 0;
};
