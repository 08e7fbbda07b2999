// The librsync chunk processors over whole files, fed in pieces:
//
//   rsync sig [-b BLOCK] [-S STRONG] BASIS SIG
//       the block signature of BASIS (defaults: 2048-byte blocks, 8-byte
//       strong sums), written to SIG
//   rsync delta SIG NEW DELTA
//       the delta of NEW against the signature in SIG, written to DELTA
//
// Exit 1 when a file cannot be read or written or librsync fails.  The basis
// and the new file are read and fed piece by piece, never held whole, so that
// a run costs what the processor costs (bench/rsync-sig-vs-rdiff.sh).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestTool.h"
#include "zadazav/copy/KChunkProcessor.h"

namespace {

const char* kUsage = "rsync sig [-b BLOCK] [-S STRONG] BASIS SIG | rsync delta SIG NEW DELTA";
// The pieces the files are fed in: not a multiple of any block length.
const size_t kPiece = 65521;

bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const std::string& path, const KUtilities::SharingResizableBuffer& buffer) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(buffer.storage.get(), static_cast<std::streamsize>(buffer.length));
  return static_cast<bool>(out);
}

template <class Step>
bool Feed(const std::string& data, Step feed) {
  for (size_t at = 0; at < data.size(); at += kPiece)
    if (!feed(data.data() + at, std::min(kPiece, data.size() - at))) return false;
  return true;
}

// Reads the file at `path` in pieces of kPiece bytes and feeds each one;
// answers 1 when the file cannot be read, 2 when the processor refuses a
// piece, else 0.
template <class Step>
int FeedFile(const std::string& path, Step feed) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return 1;
  std::vector<char> piece(kPiece);
  int status = 0;
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
    if (!feed(piece.data(), n)) {
      status = 2;
      break;
    }
  if (!status && std::ferror(in)) status = 1;
  std::fclose(in);
  return status;
}

int Fail(const char* what) {
  std::fprintf(stderr, "rsync: %s\n", what);
  return 1;
}

int Signature(const testtool::Args& args) {
  uint64_t block = 2048, strong = 8;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "-b" || args[i] == "-S") && i + 1 < args.size()) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(args[i + 1].c_str(), &end, 10);
      if (args[i + 1].empty() || *end) return testtool::Usage(kUsage);
      (args[i] == "-b" ? block : strong) = value;
      ++i;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return testtool::Usage(kUsage);
  // The size only sizes the output; a file that grows is still signed whole.
  struct stat st = {};
  if (stat(files[0].c_str(), &st) != 0) return Fail("cannot read the basis");
  KChunkProcessorRsyncSignature signature(block, strong, S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
  const int fed = FeedFile(files[0], [&](const char* d, uint64_t n) { return signature.ProcessBasisData(d, n); });
  if (fed == 1) return Fail("cannot read the basis");
  if (fed == 2) return Fail("signature failed");
  KUtilities::SharingResizableBuffer out;
  if (!signature.ExtractSignature(&out)) return Fail("signature failed");
  return WriteAll(files[1], out) ? 0 : Fail("cannot write the signature");
}

int Delta(const testtool::Args& args) {
  if (args.size() != 4) return testtool::Usage(kUsage);
  std::string stored;
  if (!ReadAll(args[1], &stored)) return Fail("cannot read the signature");
  KChunkProcessorLoadRsyncSignature loader;
  Feed(stored, [&](const char* d, uint64_t n) { return loader.ProcessSignatureData(d, n); });
  KChunkProcessorLoadRsyncSignature::SignaturePtr signature;
  if (!loader.ExtractHashtable(&signature)) return Fail("not a whole signature");
  KChunkProcessorRsyncDelta delta(signature, 0);
  const int fed = FeedFile(args[2], [&](const char* d, uint64_t n) { return delta.ProcessNewData(d, n); });
  if (fed == 1) return Fail("cannot read the new file");
  if (fed == 2) return Fail("delta failed");
  KUtilities::SharingResizableBuffer out;
  if (!delta.ExtractDelta(&out)) return Fail("delta failed");
  return WriteAll(args[3], out) ? 0 : Fail("cannot write the delta");
}

}  // namespace

TESTTOOL_COMMAND(rsync, "rsync sig [-b BLOCK] [-S STRONG] BASIS SIG | rsync delta SIG NEW DELTA") {
  if (args.empty()) return testtool::Usage(kUsage);
  if (args[0] == "sig") return Signature(args);
  if (args[0] == "delta") return Delta(args);
  return testtool::Usage(kUsage);
}
