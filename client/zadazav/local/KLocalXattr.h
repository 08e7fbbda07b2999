// Extended attributes of local items, on Linux.
//
// The names that travel through the engine (as MetaDataName("xattr", name)
// in an item's metadata map) are the attribute names without a namespace
// prefix.  On Linux an unprivileged attribute lives in the "user." namespace:
// _ToPlatformName adds that prefix and _FromPlatformName strips it; no other
// code spells it.  Attributes of other namespaces (security., trusted.,
// system., POSIX ACLs among them) are not carried: they are not the item's
// own data (file capabilities, security labels, ACLs belong to the system
// that set them, and writing them takes privileges a restore may lack), and
// could not be written back as user attributes.  _List counts them by kind,
// so that the run can say what it left out.
//
// Every call acts on the item itself, never on the target of a symbolic link
// (the l*xattr calls; the f*xattr calls for an object known by its
// descriptor, KLocalAnchor::_OfDescriptor).  Linux keeps no user attributes on symbolic links:
// writing to one is skipped by the caller, listing one finds none.
//
// Each function returns a KStatus whose description begins with the item's
// full path.  Values are never put in a description: a failed write names
// the attribute and its length only.
#pragma once
#include <string>
#include <vector>

#include "platform/KStatus.h"
#include "zadazav/item/SyncObjectInfo.h"

class KLocalAnchor;

class KLocalXattr {
 public:
  KLocalXattr() = delete;

  static std::string _ToPlatformName(const std::string& name);
  // False for a name outside the user namespace.
  static bool _FromPlatformName(const std::string& platformName, std::string* name);

  // The kind of an attribute that is not carried (a name outside the user
  // namespace).
  static SyncMetaLeftOut::Kind _LeftOutKind(const std::string& platformName);

  // Appends the names of the item's user attributes, in the order the system
  // lists them, and counts the others in *leftOut when it is given.  No
  // attributes: success "no xattrs present".
  static KStatus _List(const KLocalAnchor& item, std::vector<std::string>* names,
                       SyncMetaLeftOut* leftOut = nullptr);
  // Replaces *value by the attribute's bytes (NULs included).  An attribute
  // of length 0 reads as the empty value.
  static KStatus _Get(const KLocalAnchor& item, const std::string& name, std::string* value);
  // Creates or replaces the attribute; an empty value is stored as an empty
  // value.
  static KStatus _Set(const KLocalAnchor& item, const std::string& name, const std::string& value);
  // Removes the attribute; one that is not there counts as removed.
  static KStatus _Remove(const KLocalAnchor& item, const std::string& name);

  // Whether a failed status says that the item's file system keeps no
  // extended attributes at all (ENOTSUP: an exFAT or FAT volume, a FUSE or
  // network file system without them).  Such an item holds none: its
  // reading finds none, and what is written to it is not stored.
  static bool _NoneKept(const KStatus& status);
};
