// test-tool sigfile: one signature file, opened by path alone or with sizes,
// and a list of operations on it.
//
//   test-tool sigfile FILE [--create BLOCKSIZE SIGSIZE] OP...
//     write OFFSET HEX   -> 0 | -1 | replace (the write asks for a new file)
//     read OFFSET        -> R [offset=O length=L hex=HEX]
//     delete OFFSET      -> R
//     truncate SIZE      -> R
//
// Prints "good=1|0" after opening, then one line per operation, the
// operation and its arguments followed by " -> " and the result.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KCommandFramework/signaturecache/KSignatureFile.h"
#include "SigTestTool.h"
#include "TestTool.h"

namespace {

const char kUsage[] =
    "sigfile FILE [--create BLOCKSIZE SIGSIZE] [write OFFSET HEX | read OFFSET | delete OFFSET | truncate SIZE]...";

}  // namespace

TESTTOOL_COMMAND(sigfile, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  size_t at = 1;
  std::unique_ptr<KSignatureFile_v1> file;
  if (args.size() >= 4 && args[1] == "--create") {
    file.reset(new KSignatureFile_v1(args[0], sigtool::Number(args[2]),
                                     static_cast<uint32_t>(sigtool::Number(args[3]))));
    at = 4;
  } else {
    file.reset(new KSignatureFile_v1(args[0]));
  }
  std::printf("good=%d\n", file->Good() ? 1 : 0);
  while (at < args.size()) {
    const std::string& op = args[at];
    const size_t wants = op == "write" ? 2 : 1;
    if ((op != "write" && op != "read" && op != "delete" && op != "truncate") || at + wants >= args.size())
      return testtool::Usage(kUsage);
    const uint64_t number = sigtool::Number(args[at + 1]);
    std::string line = op + " " + args[at + 1];
    if (op == "write") {
      const std::string bytes = sigtool::Unhex(args[at + 2]);
      line += " " + args[at + 2];
      try {
        line += " -> " + std::to_string(file->Write(number, file->GetBlockSize(),
                                                    reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    static_cast<uint32_t>(bytes.size())));
      } catch (KSignatureFile_v1::ReplacementException&) {
        line += " -> replace";
      }
    } else if (op == "read") {
      KSignatureBlock_v1* block = nullptr;
      const int result = file->Read(number, block);
      line += " -> " + std::to_string(result);
      if (result == 0) line += " " + sigtool::Describe(*block);
      delete block;
    } else if (op == "delete") {
      line += " -> " + std::to_string(file->Delete(number));
    } else {
      line += " -> " + std::to_string(file->Truncate(number));
    }
    std::printf("%s\n", line.c_str());
    at += 1 + wants;
  }
  return 0;
}
