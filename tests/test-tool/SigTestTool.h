// Helpers shared by the signature-file and signature-cache subcommands:
// numbers and hexadecimal bytes from the command line, and the printed form
// of a signature read back.
#pragma once
#include <cstdint>
#include <string>

class KSignatureBlock_v1;

namespace sigtool {

// Decimal (or 0x hexadecimal) number; 0 when the text holds none.
uint64_t Number(const std::string& text);
// Two hexadecimal digits per byte.
std::string Unhex(const std::string& hex);
std::string Hex(const uint8_t* bytes, uint32_t count);
// "offset=O length=L hex=HEX".
std::string Describe(const KSignatureBlock_v1& block);

}  // namespace sigtool
