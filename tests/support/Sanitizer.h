// Whether this program runs under the address sanitizer (scripts/sanitize),
// for the few test cases whose memory or time limits cannot allow for it:
//
//   SKIP_UNDER_SANITIZER("sets an address-space limit");
//
// skips the case there only, saying why. Threading, secrets: none.
#pragma once
#include <gtest/gtest.h>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

}  // namespace testsupport

#define SKIP_UNDER_SANITIZER(why) \
  do { \
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "not under the sanitizers: " << (why); \
  } while (0)
