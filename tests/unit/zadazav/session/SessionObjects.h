// Small objects the session tests build items from: a manifest reader that
// is never read (placing and the children rules only need one to exist) and
// an object information with a plain property set.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>

#include "KManifest/KRecordStore.h"
#include "zadazav/item/SyncObjectInfo.h"

namespace sessiontest {

class IdleReader : public KRecordStore::ReadAPI {
 public:
  KStatus Read(boost::shared_ptr<const KRecordStore::Record>* record) override {
    record->reset();
    return KStatus::_Success();
  }
  KStatus Close() override { return KStatus::_Success(); }
};

// A directory (0755) or a file (0644) at the relative `path`.
inline SyncObjectInfo::Ptr Object(SyncItemType type, const std::string& path) {
  struct stat st = {};
  st.st_mode = type == SYNCITEM_TYPE_DIRECTORY ? S_IFDIR | 0755 : S_IFREG | 0644;
  st.st_nlink = 1;
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), ""));
}

}  // namespace sessiontest
