// The node of the engine's in-memory sync tree, its per-side copy
// information, and the enumerations of both.  They live in the scope of the
// sync session: KSyncSession derives from KSyncSessionTree, so the names read
// KSyncSession::SyncItem, KSyncSession::ZADAZAV_STATE_COMPLETE, ...
//
// The node is a passive record: it checks its own invariants (an assertion
// ends the process on misuse) and formats itself for logs; the engine takes
// every decision.  Nodes are used only under the session's work lock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KManifest/KManifest.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/item/KSyncReportItem.h"
#include "zadazav/item/SyncObjectInfo.h"

class KSyncSessionTree {
 public:
  // Processing state of a node; it only stays or grows.
  enum ItemState : int32_t {
    ZADAZAV_STATE_INITIAL = 0,
    ZADAZAV_STATE_WAIT_READ_MANIFEST = 1,
    ZADAZAV_STATE_WAIT_GET_ATTRIBUTES = 2,
    ZADAZAV_STATE_GET_ATTRIBUTES_THREAD = 3,
    ZADAZAV_STATE_WITH_META = 4,
    ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD = 5,
    ZADAZAV_STATE_WAIT_CHILDREN_AND_SELF_DISCOVERY = 6,
    ZADAZAV_STATE_CHILDREN_AND_SELF_DISCOVERED = 7,
    ZADAZAV_STATE_CHILDREN_COMPLETE = 8,
    ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_THREAD = 9,
    ZADAZAV_STATE_PROCESS_AFTER_CHILDREN_PARALLEL = 10,
    ZADAZAV_STATE_WAIT_WRITE_MANIFEST = 11,
    ZADAZAV_STATE_WRITE_MANIFEST_THREAD = 12,
    ZADAZAV_STATE_COMPLETE = 13,
    ZADAZAV_STATE_INVALID = 14,
  };

  // What the engine decided to do with a node; 4 to 7 are the skip actions.
  enum ItemAction : int32_t {
    ZADAZAV_ACTION_INVALID = 0,
    ZADAZAV_ACTION_SYNC = 1,
    ZADAZAV_ACTION_DELETE = 2,
    ZADAZAV_ACTION_DELETE_EXCLUDE = 3,
    ZADAZAV_ACTION_SKIP = 4,
    ZADAZAV_ACTION_SKIP_ERROR = 5,
    ZADAZAV_ACTION_SKIP_MOVE_FROM = 6,
    ZADAZAV_ACTION_SKIP_MOVE_TO = 7,
  };

  // What is known of one side of a node.
  enum ItemCopyState : int32_t {
    ZADAZAV_COPY_STATE_INITIAL = 0,
    ZADAZAV_COPY_STATE_NOT_YET_KNOWN = 1,
    ZADAZAV_COPY_STATE_DOES_NOT_EXIST = 2,
    ZADAZAV_COPY_STATE_EXISTS = 3,
    ZADAZAV_COPY_STATE_NOT_KNOWN = 4,
    ZADAZAV_COPY_STATE_NOT_KNOWN_ERROR = 5,
    ZADAZAV_COPY_STATE_WITH_PROPERTIES = 6,
    ZADAZAV_COPY_STATE_DELETED = 7,
  };

  // What is known of the children of one side of a directory.
  enum ItemCopyChildrenState : int32_t {
    ZADAZAV_COPY_CHILDREN_INITIAL = 0,
    ZADAZAV_COPY_CHILDREN_MANIFEST_READ = 1,
    ZADAZAV_COPY_CHILDREN_NOT_KNOWN = 2,
    ZADAZAV_COPY_CHILDREN_DETERMINING = 3,
    ZADAZAV_COPY_CHILDREN_KNOWN = 4,
  };

  enum ItemNoteMode : int32_t {
    ZADAZAV_NOTES_ON = 0,
    ZADAZAV_NOTES_OFF = 1,
  };

  enum : int {
    ZADAZAV_BRANCH_LEFTMOST = 1,
    ZADAZAV_BRANCH_RIGHTMOST = 2,
  };

  // Text names; a value outside its enumeration is a broken invariant.
  static std::string ToString(ItemState state);
  static std::string ToString(ItemAction action);
  static std::string ToString(ItemCopyState state);
  static std::string ToString(ItemCopyChildrenState state);

  class SyncItem;
  typedef std::shared_ptr<SyncItem> SyncItemPtr;
  typedef std::shared_ptr<const SyncItem> SyncItemConstPtr;

  // Order of the work queues: the top of a priority queue is the node whose
  // path comes first in manifest path order.
  // The order object carries no state: it compares the items' paths by
  // their order keys (see SyncItem::_PathOrderLess), which sort as the
  // manifest order does.
  class KSyncItemPriorityQueueLess {
   public:
    bool operator()(const SyncItemPtr& a, const SyncItemPtr& b) const;
  };

  // A work queue: a priority queue whose top is the node that comes first in
  // manifest path order (as std::priority_queue with the order above).
  // Nodes mostly arrive in runs in that order, since each listing merge makes
  // its children in path order, so a node not before the last one that
  // arrived joins that arrival's run in constant time.  A node out of order
  // goes into a small heap of loose nodes, unless it follows, in order, a
  // node that just went there: then it starts a run.  A heap of the runs, by
  // their first nodes, and the loose heap give the top.  The run heap holds
  // about as many runs as there are merges with nodes waiting, far fewer
  // than nodes.  A node that comes before the top when it arrives (mostly
  // one coming back right after its step) waits in a slot of its own, as
  // the top, and leaves the heaps and the run bookkeeping as they were: the
  // listing merge's next children still join their run, instead of one of
  // each merge going into the loose heap and staying there while the
  // directory steps read ahead.  Not thread-safe: the work lock guards it.
  class KSyncItemQueue {
   public:
    KSyncItemQueue();
    ~KSyncItemQueue();
    KSyncItemQueue(const KSyncItemQueue&) = delete;
    KSyncItemQueue& operator=(const KSyncItemQueue&) = delete;

    bool empty() const { return mSize == 0; }
    size_t size() const { return mSize; }
    // Not empty.
    const SyncItemPtr& top() const { return mFirst ? mFirst : mTopLoose ? mLoose.front() : RunTop(); }
    void push(SyncItemPtr item);
    // Not empty.  Hands back the node that left: the caller's reference
    // then needs no count of its own.
    SyncItemPtr pop();

   private:
    struct Run;
    const SyncItemPtr& RunTop() const;
    void ChooseTop();
    void PushHeaps(SyncItemPtr item);
    SyncItemPtr PopHeaps();
    SyncItemPtr PopRun();

    SyncItemPtr mFirst;                      // an arrival that came before every other waiting node: the top
    std::vector<SyncItemPtr> mLoose;         // a heap under KSyncItemPriorityQueueLess
    const SyncItem* mLastLoose = nullptr;    // the last arrival, when it went into mLoose and is still there
    bool mTopLoose = false;                  // the top is mLoose's
    std::vector<Run*> mRuns;   // a heap: the run whose first node comes first on top
    Run* mLast = nullptr;      // the run the last arrival joined, while it waits in mRuns
    std::vector<Run*> mSpare;  // emptied runs, kept for reuse
    size_t mSize = 0;
  };

  // What is known of one side of a node; every value moves forward only.
  class ItemCopyInfo {
   public:
    ItemCopyInfo();
    ~ItemCopyInfo();

    ItemCopyState GetState() const { return static_cast<ItemCopyState>(mSelfState); }
    const SyncObjectInfo::Ptr& GetInfo() { return mSelfInfo; }
    SyncObjectInfo::ConstPtr GetInfo() const { return mSelfInfo; }
    bool GetHasInfo() const { return static_cast<bool>(mSelfInfo); }
    ItemCopyChildrenState GetChildrenState() const { return static_cast<ItemCopyChildrenState>(mChildrenState); }
    uint64_t GetChildrenCount() const { return mChildrenCount; }
    bool GetChildrenDetermined() const;
    // The properties' states; SYNCITEM_STATE_INVALID without information or properties.
    SyncItemState GetDataState() const;
    SyncItemState GetMetaState() const;

    // A null `info` becomes an empty information (type invalid) for `path`.
    void SetState(ItemCopyState state, const kstring& path, const SyncObjectInfo::Ptr& info);
    // Stores a deep copy of `info`.
    void SetState(ItemCopyState state, const SyncObjectInfo& info);
    void SetChildrenState(ItemCopyChildrenState state);
    // The one step back: children taken as none (a side that did not
    // exist) are to be found after all, the side found standing under a
    // name of its own; only while the node has no children.
    void ReopenChildren() { mChildrenState = ZADAZAV_COPY_CHILDREN_INITIAL; }
    uint64_t IncrementChildrenCount();
    uint64_t DecrementChildrenCount();
    void InsureProperties();
    void SetDataConsistent();
    void SetDataInconsistent();
    void SetMetaInconsistent();
    void SetHash(kstring hash);
    // True while the information is the one a manifest record gave, not
    // what the endpoint shows: a record's inode and link count are those of
    // the master file the record was written from (or of the slave file a
    // listing showed then).  Set by the manifest reader after it places the
    // record; every SetState clears it.
    bool GetFromRecord() const { return mFromRecord != 0; }
    void SetFromRecord() { mFromRecord = 1; }

    std::string ToKString(const std::string& prefix = std::string(), bool flag = false) const;

   private:
    SyncObjectInfo::Ptr mSelfInfo;
    uint64_t mChildrenCount;
    uint8_t mSelfState;      // ItemCopyState
    uint8_t mChildrenState;  // ItemCopyChildrenState
    uint8_t mFromRecord = 0;
  };

  class SyncItem : public std::enable_shared_from_this<SyncItem> {
   public:
    typedef std::map<kstring, SyncItemPtr> Children;
    typedef std::pair<Children::iterator, bool> ChildSlot;

    // Every node of the tree is made here; noteMode 1 records no notes.
    static SyncItemPtr _Create(const kstring& path, ItemNoteMode noteMode);
    // The path is stored canonical (a failed desire reports one that was not).
    SyncItem(SyncItemType type, const kstring& path, ItemAction action, ItemNoteMode noteMode);
    SyncItem(const SyncItem&) = delete;
    SyncItem& operator=(const SyncItem&) = delete;
    ~SyncItem();

    // ---- tree links
    // Finds or reserves the child slot for `nameArg`, using the previous
    // sibling's entry as insertion hint.  `second` is true when the slot holds
    // no node yet: fill it at once with GetOrAddChildAdd.
    ChildSlot GetOrAddChildRelative(const kstring& nameArg, const SyncItemPtr& prev);
    void GetOrAddChildAdd(const ChildSlot& result, const SyncItemPtr& child);
    // Unlinks a child that is in no work queue.
    void RemoveChild(const SyncItemPtr& child);
    SyncItemPtr GetParent();
    SyncItemConstPtr GetParent() const;
    // The parent without taking a reference: a linked parent lives as long
    // as the child is linked to it.  Null for the root and unlinked nodes.
    SyncItem* GetParentPointer() const { return mParentPointer; }
    // The owning pointer of a linked parent that is itself linked: its entry
    // in the grandparent's children, valid while the parent stays linked.
    // Null when there is no parent or the parent is not linked (the root).
    // Saves taking a reference to a folder that all its children's steps
    // share.
    const SyncItemPtr* GetParentEntry() const {
      return mParentPointer && mParentPointer->mParentPointer ? &mParentPointer->mPosition->second : nullptr;
    }
    Children::iterator GetChildrenBegin() { return mChildren.begin(); }
    Children::iterator GetChildrenEnd() { return mChildren.end(); }
    Children::const_iterator GetChildrenBegin() const { return mChildren.begin(); }
    Children::const_iterator GetChildrenEnd() const { return mChildren.end(); }
    bool GetEmpty() const { return mChildren.empty(); }
    const kstring& GetPath() const { return mPath; }
    // A path as a key whose byte order is the manifest path order: each
    // '/' becomes a NUL byte (which no name holds: a shorter component comes
    // first) and a 0x01 byte ends the key (a directory after all of its
    // descendants, which continue with NUL).  The root's key is empty and
    // sorts last (_OrderKeyLess).
    static kstring _OrderKey(const kstring& path);
    static bool _OrderKeyLess(const kstring& a, const kstring& b);
    // The order of two paths' keys, compared without making the keys: what
    // the work queues sort by.
    static bool _PathOrderLess(const kstring& a, const kstring& b);
    kstring GetRelativePath() const;
    SyncItemPtr GetLeftmostDescendant();
    int GetBranch() const;
    bool GetSlaveAncestorNotKnown() const;
    bool GetChildrenComplete() const;
    bool GetSubtreeComplete() const;

    // ---- work queues and workers
    void Enqueue(KSyncItemQueue* queue);
    void Dequeue();
    KSyncItemQueue* GetQueue() const { return mQueue; }
    void IncActive();
    void DecActive();
    int32_t GetActive() const { return mActive; }

    // ---- type, action, state (each setter notes `reason` + what it set)
    SyncItemType GetType() const { return static_cast<SyncItemType>(mType); }
    void SetType(SyncItemType type, const kstring& reason);
    ItemAction GetAction() const { return static_cast<ItemAction>(mAction); }
    void SetAction(ItemAction action, const kstring& reason);
    bool GetActionIsSkip() const;
    ItemState GetState() const { return static_cast<ItemState>(mState); }
    void SetState(ItemState state, const kstring& reason);

    // ---- the two sides
    const SyncObjectInfo::Ptr& GetMasterInfo() { return mMaster.GetInfo(); }
    const SyncObjectInfo::Ptr& GetSlaveInfo() { return mSlave.GetInfo(); }
    SyncObjectInfo::ConstPtr GetSlaveInfo() const { return mSlave.GetInfo(); }
    bool GetHasMasterInfo() const { return mMaster.GetHasInfo(); }
    bool GetHasSlaveInfo() const { return mSlave.GetHasInfo(); }
    ItemCopyState GetMasterState() const { return mMaster.GetState(); }
    ItemCopyState GetSlaveState() const { return mSlave.GetState(); }
    ItemCopyChildrenState GetMasterChildrenState() const { return mMaster.GetChildrenState(); }
    ItemCopyChildrenState GetSlaveChildrenState() const { return mSlave.GetChildrenState(); }
    uint64_t GetMasterChildrenCount() const { return mMaster.GetChildrenCount(); }
    uint64_t GetSlaveChildrenCount() const { return mSlave.GetChildrenCount(); }
    bool GetMasterChildrenDetermined() const { return mMaster.GetChildrenDetermined(); }
    bool GetSlaveChildrenDetermined() const { return mSlave.GetChildrenDetermined(); }
    SyncItemState GetMasterMetaState() const { return mMaster.GetMetaState(); }
    SyncItemState GetSlaveDataState() const { return mSlave.GetDataState(); }
    SyncItemType GetSlaveType() const;
    // The slave side is a manifest record (ItemCopyInfo::GetFromRecord).
    bool GetSlaveFromRecord() const { return mSlave.GetFromRecord(); }
    void SetSlaveFromRecord() { mSlave.SetFromRecord(); }

    void SetMasterInfo(ItemCopyState state, const SyncObjectInfo::Ptr& info, const kstring& reason);
    void SetSlaveInfo(ItemCopyState state, const SyncObjectInfo::Ptr& info, const kstring& reason);
    void SetSlaveInfo(ItemCopyState state, const SyncObjectInfo& info, const kstring& reason);
    void SetMasterChildrenState(ItemCopyChildrenState state, const kstring& reason);
    void SetSlaveChildrenState(ItemCopyChildrenState state, const kstring& reason);
    // A folder whose slave side was taken as missing stands on the slave
    // under a spelling of its own (a file system that does not tell case
    // apart): its slave children are to be listed.  Only while it has none.
    void ReopenSlaveChildren(const kstring& reason);
    uint64_t IncrementMasterChildrenCount() { return mMaster.IncrementChildrenCount(); }
    uint64_t IncrementSlaveChildrenCount() { return mSlave.IncrementChildrenCount(); }
    uint64_t DecrementMasterChildrenCount() { return mMaster.DecrementChildrenCount(); }
    uint64_t DecrementSlaveChildrenCount() { return mSlave.DecrementChildrenCount(); }
    void SetMasterHash(const kstring& hash, const kstring& reason);
    void SetSlaveHash(const kstring& hash, const kstring& reason);
    void SetSlaveDataConsistent(const kstring& reason);
    void SetSlaveDataInconsistent(const kstring& reason);
    void SetSlaveMetaInconsistent(const kstring& reason);

    // ---- report entry, notes, text
    // Created on first request; every later call returns the same entry.
    const std::shared_ptr<KSyncReportItem>& GetReportItem() const;
    void Note(const kstring& text);
    ItemNoteMode GetNoteMode() const { return static_cast<ItemNoteMode>(mNoteMode); }
    std::string ToKString(const std::string& prefix = std::string(), bool flag = false) const;

    // What a note is about: its fixed text (KSyncSessionItem.cpp).
    enum NoteWhat : uint8_t {
      kNoteNone = 0,
      kNoteType,
      kNoteAction,
      kNoteState,
      kNoteMasterState,
      kNoteSlaveState,
      kNoteMasterChildrenState,
      kNoteSlaveChildrenState,
      kNoteMasterHash,
      kNoteSlaveHash,
      kNoteSlaveDataConsistent,
      kNoteSlaveDataInconsistent,
      kNoteSlaveMetaInconsistent,
    };

   private:
    bool Noting() const { return mNoteMode == ZADAZAV_NOTES_ON; }
    // Notes reason + what + the name of `value` in the table of `what`.
    void NoteName(const kstring& reason, NoteWhat what, int value);
    // Notes reason + what + value.
    void NoteText(const kstring& reason, NoteWhat what, const kstring& value);
    void NoteAdd(const kstring& reason, NoteWhat what, uint8_t valueFlag, const char* value, size_t valueLength);
    // Room for `needed` more bytes of notes: where to write them.
    char* NoteSpace(size_t needed);

    // Laid out largest first: a tree holds many thousands of nodes.
    kstring mPath;
    ItemCopyInfo mMaster;
    ItemCopyInfo mSlave;
    Children mChildren;
    Children::iterator mPosition;  // this node's entry in its parent's children while linked
    KSyncItemQueue* mQueue;
    SyncItem* mParentPointer = nullptr;  // the parent while linked (it holds this node)
    mutable std::shared_ptr<KSyncReportItem> mReportItem;
    std::unique_ptr<char[]> mNotes;  // the encoded notes, mNotesSize bytes used of mNotesCapacity
    uint32_t mNotesSize = 0;
    uint32_t mNotesCapacity = 0;
    int32_t mActive;
    uint8_t mType;      // SyncItemType
    uint8_t mAction;    // ItemAction
    uint8_t mState;     // ItemState
    uint8_t mNoteMode;  // ItemNoteMode
  };
};
