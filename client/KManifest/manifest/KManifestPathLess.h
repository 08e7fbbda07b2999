// The manifest path order: paths compared component by component, every
// directory after all of its descendants, the root (empty path) last.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreRecord.h"

namespace KManifest {

class PathLess : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string& lhs, const std::string& rhs) const override;
    bool operator()(const KRecordStore::Record& lhs, const KRecordStore::Record& rhs) const override;
    // Manifest keys are relative paths. A key read from a file that begins
    // with '/' is refused here, before the comparison (which must never mix
    // the two kinds) can meet it.
    KStatus ValidateKey(const std::string& key) const override;
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override;

    // Three-way comparison of two bytes taken as unsigned.
    static int _Cmp(char lhs, char rhs);
  };

  PathLess();
};

// Writes the canonical form of a relative path (no repeated and no trailing
// '/') into `out`, which must be another string; true when the input was
// canonical already.
bool GetCanonicalPath(const std::string& in, std::string* out);

}  // namespace KManifest
