// Helpers of the record-store tests: a temporary folder and whole-file access.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "KManifest/KRecordStore.h"

namespace rstest {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/recstore-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    mPath = made ? made : "/tmp";
  }
  ~TempDir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(mPath, ec);
  }
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// An order for tests that need keys in plain byte order.
class ByteLess : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string& a, const std::string& b) const override { return a < b; }
    bool operator()(const KRecordStore::Record& a, const KRecordStore::Record& b) const override {
      return a.GetPrimaryKey() < b.GetPrimaryKey();
    }
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override {
      return boost::make_shared<Impl>();
    }
  };
  ByteLess() : KRecordStore::PrimaryKeyLess(boost::make_shared<Impl>()) {}
};

// An order under which no key sorts before another: a writer built on it
// writes records in whatever order it is given (to make damaged inputs).
class AnyOrder : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string&, const std::string&) const override { return false; }
    bool operator()(const KRecordStore::Record&, const KRecordStore::Record&) const override {
      return false;
    }
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override {
      return boost::make_shared<Impl>();
    }
  };
  AnyOrder() : KRecordStore::PrimaryKeyLess(boost::make_shared<Impl>()) {}
};

inline boost::shared_ptr<const KRecordStore::Record> MakeRecord(const std::string& key,
                                                               const std::string& field,
                                                               const std::string& value) {
  boost::shared_ptr<KRecordStore::Record> record = boost::make_shared<KRecordStore::Record>(key);
  if (!field.empty()) record->SetValue(field, value);
  return record;
}

}  // namespace rstest
