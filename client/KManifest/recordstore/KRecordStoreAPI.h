// The interfaces through which callers hold record-store readers and writers.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreRecord.h"
#include "platform/KStatus.h"

namespace KRecordStore {

class CloseAPI {
 public:
  virtual ~CloseAPI() {}
  virtual std::string GetPath() { return std::string(); }
  virtual KStatus Close() = 0;
};

class ReadAPI : public virtual CloseAPI {
 public:
  // The next record, or success with an empty pointer at the end.
  virtual KStatus Read(boost::shared_ptr<const Record>* record) = 0;
};

class WriteAPI : public virtual CloseAPI {
 public:
  virtual KStatus Write(const boost::shared_ptr<const Record>& record) = 0;
};

}  // namespace KRecordStore
