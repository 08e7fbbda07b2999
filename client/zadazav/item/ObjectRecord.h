// The manifest record of one object: an object information with its property
// set written as a record-store record (primary key: the relative path; one
// field per property that differs from its default, "type" always) and read
// back.  Records written by one run are read by later runs: the keys and the
// text of each value are a stored format.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "KManifest/KRecordStore.h"
#include "platform/KStatus.h"
#include "zadazav/item/SyncObjectInfo.h"

class SyncObjectRecord {
 public:
  // The record of `info`, keyed by `path`, or by the information's own path
  // when `path` is empty.  The information must carry a property set.
  static boost::shared_ptr<KRecordStore::Record> _Marshal(const SyncObjectInfo& info, const kstring& path);
  // Adds the property fields of `props` to `record`.
  static void _MarshalProperties(const SyncObjectProperties& props, KRecordStore::Record* record);

  // Builds a new information (relative path, with a property set) from a
  // record.  A record that does not describe an object fails with a status
  // (value 3) and leaves *out unchanged; reading never ends the process.
  static KStatus _Unmarshal(const KRecordStore::Record& record, SyncObjectInfo::Ptr* out);
  // The same from a record shown by a sequential reader, with the same
  // checks and results; nothing of the view is kept.
  static KStatus _Unmarshal(const KRecordStore::RecordView& view, SyncObjectInfo::Ptr* out);
  // Builds a new property set from a record's user fields; on failure *out is
  // left unchanged.
  static KStatus _UnmarshalProperties(const KRecordStore::KeyValueMap& values, SyncObjectProperties::Ptr* out);

  // Builds the records of one writer in turn into one record, reused: the
  // same record as _Marshal, without allocating once warm. Not thread-safe;
  // the record handed out is refilled by the next Build unless it is still
  // held elsewhere then.
  class Builder {
   public:
    const boost::shared_ptr<KRecordStore::Record>& Build(const SyncObjectInfo& info, const kstring& path);
    // The line that Build's record encodes to (its CRC field last, no line
    // feed), written straight from the fields without a record in between;
    // valid until the next call.
    const std::string& BuildLine(const SyncObjectInfo& info, const kstring& path);
    // The same line; when `kept` (a line read from a manifest, its CRC
    // checked) is exactly that line, `kept` itself, found without building
    // anything.  Valid until the next call or as long as `kept`.
    std::string_view LineFor(const SyncObjectInfo& info, const kstring& path, const std::string* kept);
    void _Add(const kstring& key, std::string_view text);

   private:
    // The record's fields, in key order, into mFields[0, mCount).
    void Collect(const SyncObjectInfo& info);

    std::string mLine;  // BuildLine's line, reused
    boost::shared_ptr<KRecordStore::Record> mRecord;
    std::vector<std::pair<kstring, kstring>> mFields;  // the first mCount are this record's
    size_t mCount = 0;
    std::vector<KRecordStore::KeyValueMap::node_type> mSpare;  // fields the record dropped, for reuse
  };

  // True when BuildLine(info, path) gives exactly `line`, whose CRC field
  // (the last) holds a CRC already checked: the bytes before it are
  // compared field by field, nothing is built. False also for what the
  // comparison does not cover (metadata entries), which BuildLine then
  // handles.
  static bool _LineMatches(const SyncObjectInfo& info, const kstring& path, std::string_view line);

  // Writers of many records made long before (a tree's worth) fetch their
  // memory ahead, a few records before each is compared or built: stage 2
  // the information itself, stage 1 what it points to, stage 0 what that
  // points to. Only a hint: nothing is read that the caller does not hold.
  static void _Prefetch(const SyncObjectInfo::Ptr& info, int stage);

  // True for the keys of the record's own fields ("type" and the property
  // keys): a metadata entry cannot be stored under one of them.
  static bool _IsPropertyKey(const kstring& key);

 private:
  SyncObjectRecord() = delete;
};
