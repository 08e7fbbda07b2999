// Helpers of the record-store tests: a scratch folder, whole-file access and
// key orders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KManifest/KRecordStore.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace rstest {

// A scratch directory of the record-store tests.
class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : testsupport::ScratchDir("recstore-test") {}
};

using testsupport::ReadFile;
using testsupport::WriteFile;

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

// Reads every payload record of the file at `path` into *records, through
// Read, or through ReadView with each view turned into the record it shows;
// returns the reader's last status (Open's when it fails).
inline KStatus ReadAll(const std::string& path, const KRecordStore::PrimaryKeyLess& less,
                       KRecordStore::Record::CRCInputMode mode, bool views,
                       std::vector<KRecordStore::Record>* records) {
  records->clear();
  KRecordStore::ReadSequential reader(less, mode);
  KStatus status = reader.Open(path, nullptr);
  if (!status.GetSuccess()) return status;
  if (views) {
    KRecordStore::RecordView view;
    while ((status = reader.ReadView(&view)).GetSuccess() && view.GetValid()) {
      KRecordStore::Record record{std::string(view.GetPrimaryKey())};
      for (const KRecordStore::RecordView::Field& field : view.GetFields())
        record.SetValue(std::string(field.key), boost::make_shared<KRecordStore::Value>(
                                                    KRecordStore::Value::KIND_ENCODED, std::string(field.encoded)));
      // The view shows each key once, in the record's order.
      std::vector<std::string> viewKeys, recordKeys;
      for (const KRecordStore::RecordView::Field& field : view.GetFields()) viewKeys.emplace_back(field.key);
      for (const auto& field : record.GetFields()) recordKeys.push_back(field.first);
      EXPECT_EQ(viewKeys, recordKeys) << record.GetPrintable();
      records->push_back(record);
    }
  } else {
    boost::shared_ptr<const KRecordStore::Record> record;
    while ((status = reader.Read(&record)).GetSuccess() && record) records->push_back(*record);
  }
  reader.Close();
  return status;
}

}  // namespace rstest
