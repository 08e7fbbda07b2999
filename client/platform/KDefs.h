// Small definitions shared by every library: three-way comparison, the larger
// of two values, the power-of-two test and the separator of relative paths.
// Pure functions and constants; safe from any thread; nothing secret.
#pragma once
#include <cstdint>

class KDefs {
 public:
  // The separator between the components of a relative (manifest) path.
  static constexpr char UNIX_PATH_SEPARATOR = '/';

  // -1 when lhs sorts before rhs, 0 when neither does, +1 otherwise.
  template <class T>
  static int Cmp(const T& lhs, const T& rhs) {
    if (lhs < rhs) return -1;
    if (rhs < lhs) return 1;
    return 0;
  }

  // The larger of the two; lhs when they are equal.  Returns one of the
  // arguments, so the result lives as long as they do.
  template <class T>
  static const T& Max(const T& lhs, const T& rhs) {
    return lhs >= rhs ? lhs : rhs;
  }

  // True when exactly one bit of value is set.
  static bool Power2(uint64_t value);
};
