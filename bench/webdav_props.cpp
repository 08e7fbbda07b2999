// The multi-status reader on a real answer: a stock Apache mod_dav (started
// by scripts/dav-apache) lists a collection of 10,000 files (PROPFIND allprop,
// depth 1, fetched with curl) and the captured body is
//   - parsed by our streaming parser in 64 KiB pieces, each entry read into
//     a status record and its metadata (entries/s; target >= 100,000);
//   - read by xmllint --stream on the same file, the reference;
//   - repeated into bodies of 1,000 and 100,000 entries, each parsed in a
//     fresh process from disk: its peak resident size (the two should be
//     within 10 % of each other: nothing accumulates per listing).
// Also the time to refuse each hostile body (entity expansion, 10,000
// nested elements, a 100 MB value).
// Files live in one scratch directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zadazav/webdav/KWebDavMultiStatusParser.h"
#include "zadazav/webdav/KWebDavUtils.h"
#include "zadazav/webdav/PropResultsState.h"

namespace {

const int kFiles = 10000;
const size_t kPiece = 64 * 1024;

std::string SourceDir() {
  if (const char* env = std::getenv("TOVRI_SOURCE_DIR")) return env;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) std::abort();
  exe[n] = 0;
  std::string path(exe);  // <source>/build/bin/bench_webdav_props
  for (int up = 0; up < 3; ++up) path = path.substr(0, path.rfind('/'));
  return path;
}

std::string Run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::abort();
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The work the back end does per entry: the status record and the metadata.
void ReadEntry(const KWebDavPropResultSet& entry) {
  struct stat st;
  std::string link;
  KWebDavUtils::ResultSetGetStatStruct(&entry, st, link);
  auto meta = std::make_shared<MetaDataMap>();
  PropResultsState state(entry.GetHref(), meta, nullptr, MetaDataNamespace::_FromWebDav);
  entry.Iterate(&PropResultsState::_MetadataPropsetIterator, &state);
  benchmark::DoNotOptimize(st);
}

class Capture {
 public:
  Capture() {
    char pattern[] = "/tmp/bench_webdav.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    mDir = pattern;
    ::chmod(mDir.c_str(), 0755);  // the server's workers may run as another user
    const std::string harness = SourceDir() + "/scripts/dav-apache";
    const std::string url = Run("'" + harness + "' start '" + mDir + "/apache'");
    const std::string list = mDir + "/apache/data/list";
    if (::mkdir(list.c_str(), 0755) != 0) std::abort();
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(list + "/file-" + std::to_string(i) + ".dat") << "content " << i;
    }
    mBody = mDir + "/listing.xml";
    Run("curl -sS -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml' --data-binary "
        "'<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>' -o '" +
        mBody + "' '" + url + "list/'");
    Run("'" + harness + "' stop '" + mDir + "/apache'");
    mContent = ReadAll(mBody);
    mEntries = Count(mContent);
    if (mEntries < kFiles) std::abort();
  }
  ~Capture() { std::system(("rm -rf '" + mDir + "'").c_str()); }

  const std::string& Body() const { return mBody; }
  const std::string& Content() const { return mContent; }
  long Entries() const { return mEntries; }
  const std::string& Dir() const { return mDir; }

  // A body of `entries` responses made of the captured ones, written once.
  std::string Repeated(long entries) const {
    const std::string path = mDir + "/repeated-" + std::to_string(entries) + ".xml";
    if (::access(path.c_str(), R_OK) == 0) return path;
    const size_t first = mContent.find("<D:response");
    const size_t end = mContent.rfind("</D:multistatus>");
    const std::string head = mContent.substr(0, first);
    const std::string responses = mContent.substr(first, end - first);
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (long written = 0; written < entries; written += mEntries) {
      if (entries - written >= mEntries) {
        out << responses;
      } else {
        size_t at = 0;
        for (long k = 0; k < entries - written; ++k) at = responses.find("</D:response>", at) + 13;
        out << responses.substr(0, at);
      }
    }
    out << "</D:multistatus>\n";
    return path;
  }

  static long Count(const std::string& body) {
    long count = 0;
    for (size_t at = body.find("<D:response"); at != std::string::npos; at = body.find("<D:response", at + 1))
      ++count;
    return count;
  }

 private:
  std::string mDir, mBody, mContent;
  long mEntries = 0;
};

const Capture& The() {
  static Capture capture;
  return capture;
}

void BM_ParseApacheListing(benchmark::State& state) {
  const std::string& body = The().Content();
  for (auto _ : state) {
    KWebDavMultiStatusParser parser(&ReadEntry);
    for (size_t at = 0; at < body.size(); at += kPiece)
      parser.Parse(body.data() + at, std::min(kPiece, body.size() - at));
    if (parser.Finish() != 0) state.SkipWithError(parser.GetError().c_str());
  }
  state.SetItemsProcessed(state.iterations() * The().Entries());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseApacheListing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_XmllintStream(benchmark::State& state) {
  const std::string command = "xmllint --stream --noout '" + The().Body() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("xmllint failed");
  state.SetItemsProcessed(state.iterations() * The().Entries());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(The().Content().size()));
}
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

std::string SelfPath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) std::abort();
  return std::string(exe, static_cast<size_t>(n));
}

// Run in a fresh process (this program with "--peak FILE"): streams the body
// from disk and prints its own peak resident size in KiB (VmHWM), which
// belongs to this image alone.
int PeakChild(const char* path) {
  KWebDavMultiStatusParser parser(&ReadEntry);
  std::ifstream in(path, std::ios::binary);
  std::string piece(kPiece, '\0');
  while (in) {
    in.read(&piece[0], kPiece);
    if (in.gcount() > 0) parser.Parse(piece.data(), static_cast<size_t>(in.gcount()));
  }
  if (parser.Finish() != 0) return 1;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
  return 0;
}

long PeakKiB(const std::string& path) {
  return std::strtol(Run("'" + SelfPath() + "' --peak '" + path + "'").c_str(), nullptr, 10);
}

void BM_PeakMemory(benchmark::State& state) {
  const std::string path = The().Repeated(state.range(0));
  long peak = 0;
  for (auto _ : state) peak = PeakKiB(path);
  if (peak <= 0) state.SkipWithError("parse failed");
  state.counters["peak_KiB"] = static_cast<double>(peak);
  state.counters["body_MiB"] = static_cast<double>(ReadAll(path).size()) / (1 << 20);
}
BENCHMARK(BM_PeakMemory)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Refusal of a hostile body fed in 64 KiB pieces, made on the fly.
void BM_HostileRefusal(benchmark::State& state) {
  const std::string open =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href><D:propstat><D:prop>";
  std::string head, repeat;
  size_t total = 0;
  switch (state.range(0)) {
    case 0:  // entity expansion
      head = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" + open;
      repeat = "&b;";
      total = 3000000;
      state.SetLabel("entity expansion");
      break;
    case 1:  // deep nesting
      head = open;
      repeat = "<a>";
      total = 30000;
      state.SetLabel("10,000 nested elements");
      break;
    default:  // a 100 MB value
      head = open + "<big>";
      repeat = "x";
      total = size_t(100) << 20;
      state.SetLabel("100 MB value");
  }
  std::string piece;
  while (piece.size() < kPiece) piece += repeat;
  for (auto _ : state) {
    KWebDavMultiStatusParser parser(nullptr);
    bool refused = parser.Parse(head.data(), head.size()) != 0;
    for (size_t fed = 0; !refused && fed < total; fed += piece.size())
      refused = parser.Parse(piece.data(), piece.size()) != 0;
    if (!refused) state.SkipWithError("not refused");
  }
}
BENCHMARK(BM_HostileRefusal)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return PeakChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
