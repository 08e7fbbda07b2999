// The logging component of the bucket code, "KBucketManager": the manager,
// the workers and their requests write their debug lines under it
// (KDEBUG_LOG(level, kbucket::Component(), text)).
//
// Threading: any thread.
#pragma once

namespace kbucket {

constexpr const char* kComponentName = "KBucketManager";

short Component();

}  // namespace kbucket
