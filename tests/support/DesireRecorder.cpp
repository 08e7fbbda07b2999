/*
 * Installs a handler that appends each failed desire's expression to mExpressions.
 */
#include "support/DesireRecorder.h"

namespace testsupport {

DesireRecorder::DesireRecorder()
    : mHandler([this](const kassert_state* s) { mExpressions.push_back(s->expression); }, 1) {}

}  // namespace testsupport
