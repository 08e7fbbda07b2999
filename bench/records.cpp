// Record-store throughput on a file of 1,000,000 records, against the floor
// of the same work in Python measured in the same run (records_floor.py):
//   - write: ours builds each record, encodes it with its CRC, adds it to
//     the file digest and hands it to the kernel with one write; the floor
//     formats the same line and calls os.write once per line;
//   - read: ours reads, parses and checks every line (CRC, key order,
//     digest), handing out views of the records ("read") and records
//     ("read rec"); the floor iterates over the lines of the same file;
//   - the part of the read no reader can skip: read(2) of the file in 64 KiB
//     blocks, zlib's crc32 and the file digest over every byte once (what
//     the record CRCs and the trailer's digest cost at the least);
//   - the read split into its stages (read(2), line splitting, CRC, digest,
//     the rest: parsing and key checks); the digest compresses on a helper
//     thread as the reader's does, so its stage is what it costs the reading
//     thread;
//   - the merge of two such files (no floor; records per second).
// Each figure is the median of three runs.  Everything is written to one
// scratch folder under $TMPDIR (or /tmp), removed at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "KManifest/recordstore/KRecordStoreCRCBatch.h"
#include "KManifest/recordstore/KRecordStoreDigest.h"
#include "KManifest/recordstore/KRecordStoreFile.h"

namespace {

using KRecordStore::Record;

const uint64_t kRecords = 1000000;

// The scratch folder, removed on every way out.
std::string gScratch;

void Die(const char* what) {
  std::fprintf(stderr, "bench_records: %s\n", what);
  if (!gScratch.empty()) std::system(("rm -rf '" + gScratch + "'").c_str());
  std::exit(1);
}

class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_records.XXXXXX";
    if (!::mkdtemp(&pattern[0])) Die("mkdtemp failed");
    mDir = pattern;
    gScratch = mDir;
  }
  ~Scratch() {
    std::system(("rm -rf '" + mDir + "'").c_str());
    gScratch.clear();
  }
  std::string operator/(const char* name) const { return mDir + "/" + name; }

 private:
  std::string mDir;
};

// Record i: 1000 files of a directory, then the directory itself (manifest path order).
boost::shared_ptr<const Record> MakeRecord(uint64_t i) {
  char key[32];
  const uint64_t block = i / 1001, rest = i % 1001;
  if (rest < 1000)
    std::snprintf(key, sizeof key, "d%05llu/f%03llu", static_cast<unsigned long long>(block),
                  static_cast<unsigned long long>(rest));
  else
    std::snprintf(key, sizeof key, "d%05llu", static_cast<unsigned long long>(block));
  boost::shared_ptr<Record> record = boost::make_shared<Record>(key);
  record->SetValue("st_size", static_cast<int64_t>(i * 7));
  record->SetValue("st_mtime", static_cast<int64_t>(1700000000 + i));
  record->SetValue("st_mode", static_cast<uint16_t>(0100644), std::ios_base::oct);
  record->SetValue("hash", std::string("0123456789abcdef0123456789abcdef01234567"));
  return record;
}

bool WriteFile(const std::string& path, uint64_t start, uint64_t step) {
  KRecordStore::WriteSequential writer(KManifest::PathLess(), Record::CRC_OUTPUT_ENABLED);
  if (!writer.Open(path, nullptr).GetSuccess()) return false;
  for (uint64_t i = start; i < kRecords * step; i += step) writer.Write(MakeRecord(i));
  return writer.Close().GetSuccess();
}

// Reads every record, as views (ReadView) or as records (Read).
bool ReadFile(const std::string& path, bool views = true) {
  KRecordStore::ReadSequential reader(KManifest::PathLess(), Record::CRC_INPUT_REQUIRED);
  // One thread reads, as with the sync session's manifest readers.
  reader.SetCallsSerialised(true);
  if (!reader.Open(path, nullptr).GetSuccess()) return false;
  uint64_t count = 0;
  KStatus status = KStatus::_Success();
  if (views) {
    KRecordStore::RecordView view;
    while ((status = reader.ReadView(&view)).GetSuccess() && view.GetValid()) ++count;
  } else {
    boost::shared_ptr<const Record> record;
    while ((status = reader.Read(&record)).GetSuccess() && record) ++count;
  }
  reader.Close();
  return status.GetSuccess() && count == kRecords;
}

// Reads the file in 64 KiB blocks, running zlib's crc32 and the file digest
// over every byte: the checks' own cost, without any line handling.
bool ChecksAlone(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  KRecordStore::FileDigest digest;
  uLong crc = 0;
  ssize_t got;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    crc = ::crc32_z(crc, buffer.data(), static_cast<z_size_t>(got));
    digest.Update(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return got == 0 && !digest.FinalHex().empty() && crc != 1;
}

// The read split into the reader's own stages, each run over the whole file
// on top of the stages before it: read(2) alone, then the lines split out of
// the read buffer, then their CRCs checked in batches, then each line's hash
// form fed to the file digest (compressing on its helper thread, as in the
// reader). What the full read takes beyond the last is
// the parse of the records and the checks of their keys.
enum class Stage { kRead, kLines, kCRC, kDigest };

bool Stages(const std::string& path, Stage upTo) {
  if (upTo == Stage::kRead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(64 * 1024);
    ssize_t got;
    size_t total = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(got);
    ::close(fd);
    return got == 0 && total > 0;
  }
  KRecordStore::InputFile file;
  if (!file.Open(path)) return false;
  KRecordStore::LineCRCBatch batch;
  KRecordStore::FileDigest digest;
  digest.SetBackground(true);
  uint64_t lines = 0;
  for (;;) {
    const char* line;
    size_t length;
    if (upTo != Stage::kLines && batch.UsedUp()) {
      const char* pending;
      size_t pendingLength;
      file.PendingLines(&pending, &pendingLength);
      if (pendingLength) batch.Check(pending, pendingLength);
    }
    if (upTo != Stage::kLines && !batch.UsedUp()) {
      length = batch.NextLength();
      if (!batch.NextChecked()) return false;
      line = file.TakeLine(length);
    } else if (file.NextLine(&line, &length) != KRecordStore::InputFile::LINE_OK) {
      break;
    }
    if (upTo == Stage::kDigest && length > 8) {
      digest.UpdateZeroTail(line, length - 8, 8);
    }
    ++lines;
  }
  return lines == kRecords + 2 && !digest.FinalHex().empty();
}

// The median of three runs: steadier than the best on a shared machine, and
// taken alike for ours and the floor.
double Median(const std::function<double()>& run) {
  double seconds[3];
  for (double& s : seconds) {
    s = run();
    if (s < 0) Die("a run failed");
  }
  std::sort(seconds, seconds + 3);
  return seconds[1];
}

double Timed(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor script's own figure (it times itself, without its start-up).
double Floor(const std::string& args) {
  const std::string command = "python3 '" TOVRI_SOURCE_DIR "/bench/records_floor.py' " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (::pclose(pipe) != 0) return -1;
  return seconds;
}

void Print(const char* what, double ours, double floor) {
  std::printf("%-8s ours %7.3f s (%6.0f k records/s)   floor %7.3f s   ratio %.2fx\n", what, ours,
              kRecords / ours / 1000, floor, ours / floor);
}

}  // namespace

int main(int argc, char** argv) {
  Scratch scratch;
  const std::string ours = scratch / "ours.txt";

  // "bench_records read N" (views) or "bench_records readrec N" (records):
  // writes the file once and reads it N times, for a profiler to look at the
  // read path alone.
  if (argc == 3 && (std::string(argv[1]) == "read" || std::string(argv[1]) == "readrec")) {
    const bool views = std::string(argv[1]) == "read";
    if (!WriteFile(ours, 0, 1)) Die("writing failed");
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      const double seconds = Timed([&] { return ReadFile(ours, views); });
      if (seconds < 0) Die("reading failed");
      std::printf("read     ours %7.3f s\n", seconds);
    }
    return 0;
  }
  const std::string floorFile = scratch / "floor.txt";

  const double write = Median([&] { return Timed([&] { return WriteFile(ours, 0, 1); }); });
  const double writeFloor = Median([&] { return Floor("write '" + floorFile + "' " + std::to_string(kRecords)); });
  ::unlink(floorFile.c_str());
  const double read = Median([&] { return Timed([&] { return ReadFile(ours); }); });
  const double readRecords = Median([&] { return Timed([&] { return ReadFile(ours, false); }); });
  const double readFloor = Median([&] { return Floor("read '" + ours + "'"); });
  const double checks = Median([&] { return Timed([&] { return ChecksAlone(ours); }); });
  double stages[4];
  for (Stage stage : {Stage::kRead, Stage::kLines, Stage::kCRC, Stage::kDigest})
    stages[static_cast<int>(stage)] = Median([&] { return Timed([&] { return Stages(ours, stage); }); });
  ::unlink(ours.c_str());
  Print("write", write, writeFloor);
  Print("read", read, readFloor);
  Print("read rec", readRecords, readFloor);
  Print("checks", checks, readFloor);
  // Each stage's share: the time with it less the time without (medians).
  std::printf("read split: read(2) %.3f s, line splitting %.3f s, CRC %.3f s, digest %.3f s, "
              "parse and key checks (views) %.3f s\n",
              stages[0], stages[1] - stages[0], stages[2] - stages[1], stages[3] - stages[2], read - stages[3]);

  // Two files of a million records each, their keys interleaved.
  const std::string even = scratch / "even.txt", odd = scratch / "odd.txt", merged = scratch / "merged.txt";
  if (!WriteFile(even, 0, 2) || !WriteFile(odd, 1, 2)) Die("writing the merge inputs failed");
  const double merge = Median([&] {
    return Timed([&] {
      KManifest::PathLess less;
      KRecordStore::Merge merge(less, KRecordStore::ReadMerge::DUPLICATE_LAST_WINS,
                                KRecordStore::ReadMultiBase::ERROR_ANY_INPUT);
      return merge.Open(merged, {even, odd}, KRecordStore::Merge::HeaderMergeFunction()).GetSuccess() &&
             merge.MergeRest().GetSuccess() && merge.Close().GetSuccess();
    });
  });
  std::printf("merge    2 x 1,000,000 records %7.3f s (%6.0f k records/s)\n", merge, 2 * kRecords / merge / 1000);
  return 0;
}
