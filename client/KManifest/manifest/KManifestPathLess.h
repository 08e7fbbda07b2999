// The manifest path order: paths compared component by component, every
// directory after all of its descendants, the root (empty path) last.
#pragma once

#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "KManifest/recordstore/KRecordStoreRecord.h"

namespace KManifest {

class PathLess : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string& lhs, const std::string& rhs) const override;
    bool operator()(const KRecordStore::Record& lhs, const KRecordStore::Record& rhs) const override;
    // Manifest keys are the root (the empty key) or canonical relative
    // paths: no leading or trailing '/', no empty component, no component
    // "." or "..", no NUL byte. Any other key read from a file is damage and
    // refused here, before the comparison (which must never mix relative and
    // absolute paths) can meet it and before it can name a path outside the
    // tree or a second spelling of one path.
    KStatus ValidateKey(const std::string& key) const override;
    bool _AcceptsRecordQuickly(const KRecordStore::Record& record) const override;
    bool _AcceptsKeyQuickly(std::string_view key) const override;
    bool _AcceptsNextKeyQuickly(std::string_view last, bool hasLast, bool unique,
                                std::string_view key) const override;
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override;

    // lhs before rhs in the manifest order (what operator() answers).
    static bool _Less(std::string_view lhs, std::string_view rhs);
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
