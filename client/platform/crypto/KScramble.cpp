// Position-dependent rotation of the printable bytes.
#include "platform/crypto/KScramble.h"

#include <cstddef>

namespace KUtilities {

namespace {

const unsigned kFirst = 0x21;  // "!"
const unsigned kRange = 94;    // "!" to "~"

// The rotation of the byte at `position`.  Stored values depend on this
// sequence: changing it makes earlier scrambled values unreadable.
unsigned Shift(std::size_t position) {
  static const unsigned char kPattern[16] = {23, 71, 5, 88, 42, 17, 64, 9, 51, 30, 79, 12, 60, 36, 85, 2};
  return static_cast<unsigned>((kPattern[position % 16] + 7 * (position / 16)) % kRange);
}

void Rotate(const std::string& in, std::string& out, bool forward) {
  std::string result(in);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const unsigned c = static_cast<unsigned char>(result[i]);
    if (c < kFirst || c >= kFirst + kRange) continue;
    const unsigned shift = Shift(i);
    const unsigned offset = forward ? (c - kFirst + shift) % kRange : (c - kFirst + kRange - shift) % kRange;
    result[i] = static_cast<char>(kFirst + offset);
  }
  out.swap(result);
}

}  // namespace

void Obfuscate(const std::string& in, std::string& out) { Rotate(in, out, true); }

void Clarify(const std::string& in, std::string& out) { Rotate(in, out, false); }

}  // namespace KUtilities
