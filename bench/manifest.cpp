// Manifest records at scale: 1,000,000 object records of the shape a sync
// run writes (a regular file's stat fields, hash and used bytes; a folder's
// record after its files), in manifest path order.
//   - write: each object information marshalled into its record and written
//     with its CRC and the file digest, one write per record;
//   - read: each record read back (CRC, key order, digest checked) and
//     unmarshalled into an object information, as the run's read-ahead does.
// Prints records per second, the best of three runs. The file is written to a
// scratch folder under $TMPDIR (or /tmp), removed at exit.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "zadazav/item/ObjectRecord.h"

namespace {

const uint64_t kRecords = 1000000;
const uint64_t kFilesPerFolder = 1000;

std::string gScratch;

void Die(const char* what) {
  std::fprintf(stderr, "bench_manifest: %s\n", what);
  if (!gScratch.empty()) std::system(("rm -rf '" + gScratch + "'").c_str());
  std::exit(1);
}

// Record i: kFilesPerFolder files of a folder, then the folder itself.
SyncObjectInfo MakeInfo(uint64_t i) {
  char path[48];
  const uint64_t block = i / (kFilesPerFolder + 1), rest = i % (kFilesPerFolder + 1);
  const bool folder = rest == kFilesPerFolder;
  if (!folder)
    std::snprintf(path, sizeof path, "d%05llu/file%06llu.dat", static_cast<unsigned long long>(block),
                  static_cast<unsigned long long>(i));
  else
    std::snprintf(path, sizeof path, "d%05llu", static_cast<unsigned long long>(block));
  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st.st_size = folder ? 4096 : static_cast<off_t>(i % 49152);
  st.st_uid = 1000;
  st.st_gid = 1000;
  st.st_mtime = static_cast<time_t>(1500000000 + i);
  st.st_atime = st.st_mtime;
  st.st_nlink = folder ? 2 : 1;
  st.st_ino = 11000000 + i;
  auto props = std::make_shared<SyncObjectProperties>();
  props->SetStructStat(st);
  if (!folder) props->SetHash("0123456789abcdef0123456789abcdef01234567");
  props->SetUsed(folder ? 4096 : static_cast<int64_t>((st.st_size + 4095) / 4096 * 4096));
  return SyncObjectInfo(folder ? SYNCITEM_TYPE_DIRECTORY : SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                        props);
}

bool WriteFile(const std::string& path) {
  KRecordStore::WriteSequential writer(KManifest::PathLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
  if (!writer.Open(path, nullptr).GetSuccess()) return false;
  for (uint64_t i = 0; i < kRecords; ++i)
    if (!writer.Write(SyncObjectRecord::_Marshal(MakeInfo(i), kstring())).GetSuccess()) return false;
  return writer.Close().GetSuccess();
}

// Building the informations alone, to take out of the write figure.
bool BuildOnly() {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < kRecords; ++i) sum += MakeInfo(i).GetPath().size();
  return sum > 0;
}

bool ReadFile(const std::string& path) {
  KRecordStore::ReadSequential reader(KManifest::PathLess(), KRecordStore::Record::CRC_INPUT_OPTIONAL);
  reader.SetUniqueKeys(true);
  if (!reader.Open(path, nullptr).GetSuccess()) return false;
  uint64_t count = 0;
  boost::shared_ptr<const KRecordStore::Record> record;
  for (;;) {
    if (!reader.Read(&record).GetSuccess()) return false;
    if (!record) break;
    SyncObjectInfo::Ptr info;
    if (!SyncObjectRecord::_Unmarshal(*record, &info).GetSuccess() || !info) return false;
    ++count;
  }
  reader.Close();
  return count == kRecords;
}

double Best(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) Die("a run failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_manifest.XXXXXX";
  if (!::mkdtemp(&pattern[0])) Die("mkdtemp failed");
  gScratch = pattern;
  const std::string file = gScratch + "/manifest.txt";

  const double build = Best(BuildOnly);
  const double write = Best([&] { return WriteFile(file); });
  struct stat st;
  const long long bytes = ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  const double read = Best([&] { return ReadFile(file); });
  std::system(("rm -rf '" + gScratch + "'").c_str());

  std::printf("manifest of %llu records, %lld bytes\n", static_cast<unsigned long long>(kRecords), bytes);
  std::printf("write    %7.3f s  %8.0f records/s  (marshal + write; %.3f s of it building the objects)\n", write,
              kRecords / write, build);
  std::printf("read     %7.3f s  %8.0f records/s  (read + check + unmarshal)\n", read, kRecords / read);
  return 0;
}
