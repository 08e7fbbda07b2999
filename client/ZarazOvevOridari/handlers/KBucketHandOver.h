// How the daemon's producers of management-server records (the Hyper-V
// central module's "hyperv_detail_v1") hand a record to the bucket manager:
//
//   KBucketRecord record;                    // field -> values, in order
//   record["vm_uuid"].push_back(uuid);
//   PublishBucketRecord("hyperv_detail_v1", record);
//
// PublishBucketRecord gives the record to a new bucket session of the type,
// hands it over and releases the session, so that the bucket manager sends
// and closes the bucket; when no bucket session can be had the record is
// dropped (with a level-v debug line). Nothing is reported back: the
// management server learns of the next record instead.
//
// The hand-over asks the bucket manager (KBucketManager::_GetInstance) for
// the session; the dropped record's line is "No bucket session for <type>:
// record dropped" of the component "BucketHandOver". Tests install a
// recorder in its place with _SetBucketPublisher; installing an empty one
// puts the hand-over back.
//
// Threading: any thread; the call runs on the caller's thread. Installing a
// publisher is for set-up, before records flow (a publish that races with it
// uses the old one or the new one). Secrets: the record is data for the
// management server; it is never logged here.
#pragma once
#include <functional>
#include <string>

#include "ZarazOvevOridari/bucket/KBucketData.h"

using KBucketRecord = KBucketData;
using KBucketPublisher = std::function<void(const std::string& type, const KBucketRecord& record)>;

void PublishBucketRecord(const std::string& type, const KBucketRecord& record);

// Installs `publisher` in place of the hand-over (an empty one restores it);
// returns the one installed before (empty when it was the hand-over).
KBucketPublisher _SetBucketPublisher(KBucketPublisher publisher);
