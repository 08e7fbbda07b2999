// The stored change-tracking records of VMware disks: the nodes of type
// "VMwareDisk" in the configuration group "VMwareDisks" (the store's file
// VMwareDisks_VMwareDisk.yaml in the private directory, 0600), one node a
// disk, id "vmdisk_<vm uuid>_<disk key>", scalars "vm_uuid", "vm_name",
// "snap_name", "disk_key" and "change_id". The VMware central module
// (handlers/KvmwareCentral.h) saves the records of a finished job; the job
// runner reloads them when a run starts and hands a machine's change ids to
// its snapshot task.
//
// Both go through this pair, which serialises them under one mutex: the
// store's own lock covers each call, not the four of a save, and a reload
// (or another save) that fell between a save's add and its write would
// leave the new nodes out of the group. The job runner reads a machine's
// change ids under the same mutex (StoredChangeIds), so a save in progress
// never shows it the type's nodes half dropped.
//
// Threading: any thread (job runners, output handlers' reader threads).
// Neither function calls back into its caller. Secrets: none.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/config/KNode.h"

namespace kvmdisks {

constexpr const char* kNodeType = "VMwareDisk";
constexpr const char* kGroup = "VMwareDisks";

// Drops the "VMwareDisk" nodes held in memory and reloads the group's.
void ReloadDiskNodes();

// Saves `nodes` (each of type "VMwareDisk"): drops and reloads the stored
// ones, adds the new ones (each replacing the node of its id; of two with
// one id the later wins) and writes the type's nodes into the group. The
// store takes the nodes over. False when the store refused them or the
// group could not be written (memory holds them all the same).
bool SaveDiskNodes(std::vector<std::unique_ptr<KNode>> nodes);

// (disk key, change id) of the nodes held in memory whose scalar `key`
// ("vm_uuid" or "vm_name") is `machine` and whose disk key and change id
// are both set, in the store's order of the ids.
using ChangeIds = std::vector<std::pair<std::string, std::string>>;
ChangeIds StoredChangeIds(const std::string& key, const std::string& machine);

}  // namespace kvmdisks
