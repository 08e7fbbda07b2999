#include "SigTestTool.h"

#include <cstdlib>

#include "KCommandFramework/signaturecache/KSignatureFile.h"
#include "platform/text/KTextUtilities.h"

namespace sigtool {

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

std::string Hex(const uint8_t* bytes, uint32_t count) {
  std::string out;
  if (count) KUtilities::BufferToHexString(bytes, count, out);
  return out;
}

std::string Describe(const KSignatureBlock_v1& block) {
  return "offset=" + std::to_string(block.GetOffset()) + " length=" + std::to_string(block.GetLength()) +
         " hex=" + Hex(block.GetSignature(), block.GetLength());
}

}  // namespace sigtool
