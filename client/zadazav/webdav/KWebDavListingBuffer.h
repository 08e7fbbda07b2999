// The members of one collection's listing, held in a compact byte form while
// the answer is read, and handed to the listing's caller only once the whole
// answer has been accepted.  A member takes some tens of bytes here (its
// name, the attributes that differ from their defaults, its metadata) where
// its object information takes half a kilobyte: the listing's bound on the
// number of members then bounds its memory, and a refused listing never
// reaches the engine.
//
// Callers: the WebDAV listing state (GetDirListingState) adds each member
// as the per-entry handling made it and drains the buffer into the caller's
// callback after a successful request.
// Contract: Drain hands every member back, in the order added, as an object
// information equal to the one added in every member that the listing sets
// (type, path, the properties and their metadata, hash, link target, change
// markers, client-used value, children and storage counts, states and the
// unstated attributes); the record line is not kept.  Memory is taken in
// blocks, so a growing buffer never holds two copies of itself, and each
// block is freed once drained.
// Threading: one buffer belongs to one listing on one thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zadazav/item/SyncObjectInfo.h"

class KWebDavListingBuffer {
 public:
  typedef std::function<void(const std::string& name, SyncObjectInfo::Ptr info)> Callback;

  // The size of a block; a larger member gets a block of its own.
  static constexpr size_t kBlockBytes = size_t(1) << 20;

  KWebDavListingBuffer();
  KWebDavListingBuffer(const KWebDavListingBuffer&) = delete;
  KWebDavListingBuffer& operator=(const KWebDavListingBuffer&) = delete;

  void Add(const std::string& name, const SyncObjectInfo& info);
  uint64_t GetCount() const { return mCount; }
  // The bytes the members take (the blocks' contents).
  uint64_t GetBytes() const { return mBytes; }
  // Hands each member to `callback` and empties the buffer.
  void Drain(const Callback& callback);
  void Clear();

 private:
  std::vector<std::string> mBlocks;
  // The path before the member's name that the members share (the parent's
  // path and its separator), learnt from the first member: a member whose
  // path is that and its name keeps no path of its own.
  std::string mParentPrefix;
  bool mParentKnown;
  uint64_t mCount;
  uint64_t mBytes;
  std::string mScratch;
};
