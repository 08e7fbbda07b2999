// Record-store files: write, read and merge numbered records, and write the
// small example store.
//
//   records write FILE COUNT [--start S] [--step K] [--rss]
//       writes the records S, S+K, ... below COUNT in manifest path order
//   records read FILE [--crc required|optional|ignored] [--count COUNT [--start S] [--step K]] [--rss]
//       reads the file; with --count, checks every record against the numbering
//   records merge OUT IN... [--dup last|error|all] [--errors any|first|none] [--rss]
//   records example FILE
//
// Every subcommand prints one result line; a failure prints
// "error: VALUE ERRNO DESCRIPTION" and exits 1. --rss adds "peak_rss_kb N".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "TestTool.h"

namespace {

const char* kUsage =
    "records write FILE COUNT [--start S] [--step K] [--rss] | "
    "records read FILE [--crc required|optional|ignored] [--count COUNT [--start S] [--step K]] [--rss] | "
    "records merge OUT IN... [--dup last|error|all] [--errors any|first|none] [--rss] | "
    "records example FILE";

using KRecordStore::Record;

// Record i: 1000 files of a directory, then the directory itself.
std::string KeyOf(uint64_t i) {
  char key[32];
  const uint64_t block = i / 1001, rest = i % 1001;
  if (rest < 1000)
    std::snprintf(key, sizeof key, "d%05llu/f%03llu", static_cast<unsigned long long>(block),
                  static_cast<unsigned long long>(rest));
  else
    std::snprintf(key, sizeof key, "d%05llu", static_cast<unsigned long long>(block));
  return key;
}

std::string NameOf(uint64_t i) { return "n,=&\n" + std::to_string(i); }

boost::shared_ptr<const Record> MakeRecord(uint64_t i) {
  boost::shared_ptr<Record> record = boost::make_shared<Record>(KeyOf(i));
  record->SetValue("st_size", static_cast<int64_t>(i * 7));
  record->SetValue("name", NameOf(i));
  const uint32_t bytes = static_cast<uint32_t>(i);
  record->SetValueBinary("bin", &bytes, sizeof bytes);
  return record;
}

bool CheckRecord(const Record& record, uint64_t i, std::string* why) {
  if (record.GetPrimaryKey() != KeyOf(i)) {
    *why = "key " + record.GetPrimaryKey() + " where " + KeyOf(i) + " was expected";
    return false;
  }
  int64_t size = -1;
  std::string name;
  boost::shared_array<const uint8_t> bytes;
  int32_t length = 0;
  boost::shared_ptr<KRecordStore::Value> v;
  if (!(v = record.GetValue("st_size")) || !v->Get(&size).GetSuccess() ||
      size != static_cast<int64_t>(i * 7) || !(v = record.GetValue("name")) ||
      !v->Get(&name).GetSuccess() || name != NameOf(i) || !(v = record.GetValue("bin")) ||
      !v->GetBinary(&bytes, &length).GetSuccess() || length != 4) {
    *why = "fields of " + KeyOf(i) + " differ";
    return false;
  }
  uint32_t got;
  std::memcpy(&got, bytes.get(), 4);
  if (got != static_cast<uint32_t>(i)) {
    *why = "bytes of " + KeyOf(i) + " differ";
    return false;
  }
  return true;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmHWM:\t") == 0) return std::atol(line.c_str() + 7);
  return -1;
}

struct Options {
  std::vector<std::string> words;
  uint64_t start = 0, step = 1, count = 0;
  bool haveCount = false, rss = false;
  std::string crc = "required", dup = "last", errors = "any";
};

bool ParseOptions(const testtool::Args& args, Options* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string value;
    if (a == "--rss") {
      o->rss = true;
    } else if (a == "--start" || a == "--step" || a == "--count") {
      if (!next(&value)) return false;
      const uint64_t n = std::strtoull(value.c_str(), nullptr, 10);
      if (a == "--start") o->start = n;
      if (a == "--step") o->step = n ? n : 1;
      if (a == "--count") o->count = n, o->haveCount = true;
    } else if (a == "--crc") {
      if (!next(&o->crc)) return false;
    } else if (a == "--dup") {
      if (!next(&o->dup)) return false;
    } else if (a == "--errors") {
      if (!next(&o->errors)) return false;
    } else {
      o->words.push_back(a);
    }
  }
  return true;
}

int Failed(const KStatus& status) {
  std::printf("error: %d %d %s\n", static_cast<int>(status.GetStatusValue()), status.GetErrno(),
              status.GetDescription().c_str());
  return 1;
}

int Finish(const Options& o, int rc) {
  if (o.rss) std::printf("peak_rss_kb %ld\n", PeakRssKb());
  return rc;
}

int Write(const Options& o) {
  if (o.words.size() != 3) return testtool::Usage(kUsage);
  const uint64_t count = std::strtoull(o.words[2].c_str(), nullptr, 10);
  KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(o.words[1], nullptr);
  uint64_t written = 0;
  for (uint64_t i = o.start; i < count && status.GetSuccess(); i += o.step, ++written)
    status = writer.Write(MakeRecord(i));
  KStatus closed = writer.Close();
  if (!status.GetSuccess()) return Finish(o, Failed(status));
  if (!closed.GetSuccess()) return Finish(o, Failed(closed));
  std::printf("wrote %llu records\n", static_cast<unsigned long long>(written));
  return Finish(o, 0);
}

int Read(const Options& o) {
  if (o.words.size() != 2) return testtool::Usage(kUsage);
  Record::CRCInputMode mode = Record::CRC_INPUT_REQUIRED;
  if (o.crc == "optional") mode = Record::CRC_INPUT_OPTIONAL;
  else if (o.crc == "ignored") mode = Record::CRC_INPUT_IGNORED;
  else if (o.crc != "required") return testtool::Usage(kUsage);
  KRecordStore::ReadSequential reader(KManifest::PathLess(), mode);
  KStatus status = reader.Open(o.words[1], nullptr);
  uint64_t read = 0, expected = o.start;
  std::string why;
  while (status.GetSuccess()) {
    boost::shared_ptr<const Record> record;
    status = reader.Read(&record);
    if (!status.GetSuccess() || !record) break;
    if (o.haveCount && (expected >= o.count || !CheckRecord(*record, expected, &why))) {
      if (why.empty()) why = "record " + record->GetPrimaryKey() + " beyond the expected count";
      std::printf("mismatch: %s\n", why.c_str());
      return Finish(o, 1);
    }
    ++read;
    expected += o.step;
  }
  reader.Close();
  if (!status.GetSuccess()) return Finish(o, Failed(status));
  if (o.haveCount && expected < o.count) {
    std::printf("mismatch: only %llu records\n", static_cast<unsigned long long>(read));
    return Finish(o, 1);
  }
  std::printf("read %llu records\n", static_cast<unsigned long long>(read));
  return Finish(o, 0);
}

int MergeFiles(const Options& o) {
  if (o.words.size() < 3) return testtool::Usage(kUsage);
  const int dup = o.dup == "error" ? 0 : o.dup == "last" ? 1 : 2;
  const int errors = o.errors == "any" ? 0 : o.errors == "first" ? 1 : 2;
  KManifest::PathLess less;
  KRecordStore::Merge merge(less, dup, errors);
  const std::vector<std::string> inputs(o.words.begin() + 2, o.words.end());
  KStatus status = merge.Open(o.words[1], inputs, KRecordStore::Merge::HeaderMergeFunction());
  uint64_t merged = 0;
  while (status.GetSuccess()) {
    boost::shared_ptr<const Record> record;
    status = merge.MergeOne(&record);
    if (!record) break;
    ++merged;
  }
  status = merge.Close();
  if (!status.GetSuccess()) return Finish(o, Failed(status));
  std::printf("merged %llu records\n", static_cast<unsigned long long>(merged));
  return Finish(o, 0);
}

int Example(const Options& o) {
  if (o.words.size() != 2) return testtool::Usage(kUsage);
  KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(o.words[1], nullptr);
  boost::shared_ptr<Record> record = boost::make_shared<Record>("docs/report.txt");
  record->SetValue("st_size", int64_t(12));
  if (status.GetSuccess()) status = writer.Write(record);
  KStatus closed = writer.Close();
  if (!status.GetSuccess()) return Failed(status);
  if (!closed.GetSuccess()) return Failed(closed);
  std::printf("wrote 1 records\n");
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(records, "records write|read|merge|example ... (see cmd_records.cpp)") {
  Options o;
  if (args.empty() || !ParseOptions(args, &o) || o.words.empty()) return testtool::Usage(kUsage);
  const std::string& what = o.words[0];
  if (what == "write") return Write(o);
  if (what == "read") return Read(o);
  if (what == "merge") return MergeFiles(o);
  if (what == "example") return Example(o);
  return testtool::Usage(kUsage);
}
