// Random device and Mersenne twister behind one mutex.
#include "platform/crypto/KRandomness.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/random_device.hpp>

#include <mutex>
#include <shared_mutex>

namespace KUtilities {

namespace {

struct RandomSources {
  std::shared_mutex gRandomMutex;  // always taken exclusively
  boost::random::random_device gRandomDevice;
  boost::random::mt19937 gRandomPseudo;
};

// Created on first use, so that code running during another file's static
// initialisation finds it ready.
RandomSources& Sources() {
  static RandomSources sources;
  return sources;
}

// ...and created before main in any case, before any worker thread exists.
[[maybe_unused]] const bool gSourcesReady = (Sources(), true);

}  // namespace

uint32_t Randomness::MoreRandom() {
  RandomSources& s = Sources();
  std::unique_lock<std::shared_mutex> lock(s.gRandomMutex);
  return static_cast<uint32_t>(s.gRandomDevice());
}

uint32_t Randomness::PseudoRandom() {
  RandomSources& s = Sources();
  std::unique_lock<std::shared_mutex> lock(s.gRandomMutex);
  return static_cast<uint32_t>(s.gRandomPseudo());
}

void Randomness::Seed(int seed) {
  RandomSources& s = Sources();
  std::unique_lock<std::shared_mutex> lock(s.gRandomMutex);
  s.gRandomPseudo.seed(static_cast<uint32_t>(seed));
}

}  // namespace KUtilities
