// Signature and delta throughput of the chunk processors over a 1 GiB file,
// against rdiff on the same file with the same parameters (BLAKE2 strong
// sums of 8 bytes, rollsum, 2048-byte blocks).  The file is written once
// (pseudo-random bytes) and read from the page cache; ours reads it in 1 MiB
// pieces and feeds them in memory.  Each figure is the best of three runs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "zadazav/copy/KChunkProcessor.h"

namespace {

const int64_t kFileSize = int64_t(1) << 30;
const size_t kPiece = 1 << 20;

double Seconds(const std::function<bool()>& run) { return BestSeconds(3, run); }

bool Write(const std::string& path, const KUtilities::SharingResizableBuffer& buffer) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(buffer.storage.get(), static_cast<std::streamsize>(buffer.length));
  return static_cast<bool>(out);
}

template <class Feed>
bool ForEachPiece(const std::string& path, Feed feed) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> piece(kPiece);
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0) ok = feed(piece.data(), n);
  std::fclose(f);
  return ok;
}

void Report(const char* what, double ours, double theirs) {
  const double mib = kFileSize / 1048576.0;
  std::printf("%-10s ours %7.2f s (%6.0f MiB/s)   rdiff %7.2f s (%6.0f MiB/s)   ours/rdiff time %.3f\n", what, ours,
              mib / ours, theirs, mib / theirs, ours / theirs);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_rsync.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string basis = dir + "/basis", changed = dir + "/new";
  {
    std::ofstream a(basis, std::ios::binary), b(changed, std::ios::binary);
    std::mt19937_64 gen(12345);
    std::vector<uint64_t> block(kPiece / 8);
    for (int64_t written = 0; written < kFileSize; written += kPiece) {
      for (uint64_t& v : block) v = gen();
      a.write(reinterpret_cast<const char*>(block.data()), kPiece);
      // The new file differs in one 4 KiB block of every 16 MiB.
      if (written % (16 << 20) == 0) block[100] ^= 0xff;
      b.write(reinterpret_cast<const char*>(block.data()), kPiece);
    }
  }

  const double oursSig = Seconds([&] {
    KChunkProcessorRsyncSignature signature(2048, 8, kFileSize);
    KUtilities::SharingResizableBuffer out;
    return ForEachPiece(basis, [&](const char* d, size_t n) { return signature.ProcessBasisData(d, n); }) &&
           signature.ExtractSignature(&out) && Write(dir + "/sig.ours", out);
  });
  const double rdiffSig = Seconds([&] {
    const std::string command = "rdiff -f -H blake2 -R rollsum -b 2048 -S 8 signature '" + basis + "' '" + dir +
                                "/sig.rdiff'";
    return std::system(command.c_str()) == 0;
  });
  Report("signature", oursSig, rdiffSig);

  std::ifstream in(dir + "/sig.ours", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double oursDelta = Seconds([&] {
    KChunkProcessorLoadRsyncSignature loader;
    loader.ProcessSignatureData(stored.data(), stored.size());
    KChunkProcessorLoadRsyncSignature::SignaturePtr signature;
    if (!loader.ExtractHashtable(&signature)) return false;
    KChunkProcessorRsyncDelta delta(signature, 0);
    KUtilities::SharingResizableBuffer out;
    return ForEachPiece(changed, [&](const char* d, size_t n) { return delta.ProcessNewData(d, n); }) &&
           delta.ExtractDelta(&out) && Write(dir + "/delta.ours", out);
  });
  const double rdiffDelta = Seconds([&] {
    const std::string command =
        "rdiff -f delta '" + dir + "/sig.ours' '" + changed + "' '" + dir + "/delta.rdiff'";
    return std::system(command.c_str()) == 0;
  });
  Report("delta", oursDelta, rdiffDelta);

  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
