// The process's random sources: the operating system's random device and one
// seeded 32-bit Mersenne twister (default seed 5489 until Seed is called).
// Every call is serialised by one mutex, so any thread may use them.
#pragma once
#include <cstdint>

namespace KUtilities {

class Randomness {
 public:
  // The next number of the operating system's random device.
  static uint32_t MoreRandom();
  // The next number of the generator.
  static uint32_t PseudoRandom();
  // Seeds the generator with `seed` taken as an unsigned 32-bit number.
  static void Seed(int seed);
};

}  // namespace KUtilities
