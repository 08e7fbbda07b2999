// The state of one PROPFIND answer entry while its properties are read into
// metadata: the entry's path (for messages), the metadata and information
// maps being filled (shared with the caller), a private copy of the namespace
// table by URI (unknown URIs get pass-through namespaces here, never in the
// process-wide table) and the flag that marks the entry's metadata as
// inconsistent.
//
// The entry handling builds one per entry and passes it as the user data of
// KWebDavPropResultSet::Iterate with _MetadataPropsetIterator, which the
// WebDAV session's own iterator forwards to.
// Threading: one entry, one worker thread; no lock.
#pragma once
#include <map>
#include <memory>
#include <string>

#include <neon/ne_props.h>
#include <neon/ne_utils.h>

#include "zadazav/item/KMetaData.h"

class PropResultsState {
 public:
  typedef std::map<std::string, std::string> InfoMap;
  typedef std::shared_ptr<InfoMap> InfoMapPtr;

  PropResultsState(const std::string& path, MetaDataMapPtr metaData, InfoMapPtr info,
                   const MetaDataNamespace::Table& namespaces);
  ~PropResultsState();

  const std::string& GetPath() const { return mPath; }
  MetaDataMapPtr GetMetaDataMap() { return mMetaDataMap; }
  InfoMapPtr GetInfoMap() { return mInfoMap; }
  // Set once the entry's metadata is not reliable; never cleared.
  bool GetMetadataInconsistent() const { return mMetadataInconsistent; }
  void SetMetadataInconsistent() { mMetadataInconsistent = true; }
  // The namespace of a URI from the private table; an unknown URI gets a
  // pass-through namespace there, the same one for every later call.  Owned
  // by the state.
  MetaDataNamespace::Ptr GetNamespace(const std::string& uri);

  // Files one property of an entry: decoded by its namespace's encoding into
  // the metadata map (placement 1) or the information map (placement 2);
  // the first value of a key stays.  A property without a value or name is
  // skipped, one that does not decode is dropped with a debug line.  Always
  // 0, so the iteration covers the whole entry.  `state` is this class.
  static int _MetadataPropsetIterator(void* state, const ne_propname* name, const char* value,
                                      const ne_status* status);

 private:
  std::string mPath;
  MetaDataMapPtr mMetaDataMap;
  InfoMapPtr mInfoMap;
  MetaDataNamespace::Table mNamespaces;
  bool mMetadataInconsistent;
};
