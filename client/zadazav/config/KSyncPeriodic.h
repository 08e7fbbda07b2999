// An "every Nth run" schedule value of the engine: parsed from an option text,
// it answers for a run number and a path whether this run is the one on which
// that path gets the periodic treatment.  Paths are staggered by the CRC-32 of
// their bytes so that the work spreads over the runs.
//
// Text form accepted by Parse (white space allowed around every token):
//   item (',' item)*   with item one of
//     ["interval" "="] <uint32>   "blackout" "=" <uint32>   "no_randomize"   "randomize"
// Items come in any order and may repeat (the last one wins).  The value is
// valid only when the whole text matched and the interval is not 0.
#pragma once
#include <cstdint>
#include <string>

class KSyncPeriodic {
 public:
  KSyncPeriodic();

  void Reset();
  // Resets, parses `text` and returns whether the value is now valid.  Fields
  // set by items that matched keep their values even when the text fails.
  bool Parse(const std::string& text);

  bool GetValid() const { return mValid; }
  // False when invalid or blacked out (run <= blackout, blackout != 0);
  // otherwise run % interval == h % interval with h the path's CRC-32 (or the
  // interval itself when not randomized, i.e. every multiple of the interval).
  bool GetMatches(unsigned int run, const std::string& path) const;
  // "invalid", or "interval = N[, blackout = M][, no_randomize]".
  std::string ToString() const;

  uint32_t GetInterval() const { return mInterval; }
  uint32_t GetBlackout() const { return mBlackout; }
  bool GetRandomize() const { return mRandomize; }

  static uint32_t _Hash(const std::string& path);
  static std::string _Usage();

 private:
  uint32_t mInterval;
  uint32_t mBlackout;
  bool mRandomize;
  bool mValid;
};
