// Records failed desires (kassert checks that report and carry on) on the
// calling thread while the recorder lives, so a test can check that code
// flagged a broken expectation, and which one.
//
// Threading: only desires that fail on the thread that made the recorder are
// recorded. Secrets: none.
#pragma once
#include <string>
#include <vector>

#include "platform/kassert_cpp.h"

namespace testsupport {

class DesireRecorder {
 public:
  DesireRecorder();
  // The expressions of the failed desires, in order.
  std::vector<std::string> mExpressions;

 private:
  kassert_scoped_handler mHandler;
};

}  // namespace testsupport
