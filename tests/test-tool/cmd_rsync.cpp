// The librsync chunk processors over whole files, fed in pieces:
//
//   rsync sig [-b BLOCK] [-S STRONG] BASIS SIG
//       the block signature of BASIS (defaults: 2048-byte blocks, 8-byte
//       strong sums), written to SIG
//   rsync delta SIG NEW DELTA
//       the delta of NEW against the signature in SIG, written to DELTA
//
// Exit 1 when a file cannot be read or written or librsync fails.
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
  std::string basis;
  if (!ReadAll(files[0], &basis)) return Fail("cannot read the basis");
  KChunkProcessorRsyncSignature signature(block, strong, basis.size());
  if (!Feed(basis, [&](const char* d, uint64_t n) { return signature.ProcessBasisData(d, n); }))
    return Fail("signature failed");
  KUtilities::SharingResizableBuffer out;
  if (!signature.ExtractSignature(&out)) return Fail("signature failed");
  return WriteAll(files[1], out) ? 0 : Fail("cannot write the signature");
}

int Delta(const testtool::Args& args) {
  if (args.size() != 4) return testtool::Usage(kUsage);
  std::string stored, data;
  if (!ReadAll(args[1], &stored)) return Fail("cannot read the signature");
  if (!ReadAll(args[2], &data)) return Fail("cannot read the new file");
  KChunkProcessorLoadRsyncSignature loader;
  Feed(stored, [&](const char* d, uint64_t n) { return loader.ProcessSignatureData(d, n); });
  KChunkProcessorLoadRsyncSignature::SignaturePtr signature;
  if (!loader.ExtractHashtable(&signature)) return Fail("not a whole signature");
  KChunkProcessorRsyncDelta delta(signature, 0);
  if (!Feed(data, [&](const char* d, uint64_t n) { return delta.ProcessNewData(d, n); })) return Fail("delta failed");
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
