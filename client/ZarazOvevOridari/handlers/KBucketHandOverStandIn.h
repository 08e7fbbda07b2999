// STAND-IN for the bucket manager's hand-over of one record. Replaced when
// the bucket manager is built: its HandOverBucketRecord asks
// KBucketManager::_GetInstance() for a new session of the type
// (GetBucketSession), hands the record over (KBucketSession::UpdateData)
// and releases the session (KBucketSession::Release), dropping the record
// with this same debug line when it gets no session; that work deletes this
// header and its source.
//
// Until then no bucket type has a worker: every record is dropped, with a
// level-v debug line "No bucket session for <type>: record dropped" of the
// component "BucketHandOver".
//
// Threading: any thread. Secrets: the record is not logged.
#pragma once
#include <string>

#include "ZarazOvevOridari/handlers/KBucketHandOver.h"

namespace bucket_standin {

void HandOverBucketRecord(const std::string& type, const KBucketRecord& record);

}  // namespace bucket_standin

using bucket_standin::HandOverBucketRecord;
