// The daemon's child-output handlers, all in one place: RegisterOutputHandlers
// creates the registry (KpawnIo) when none exists and registers one prototype
// of each handler under its name, in the service set-up's order:
//
//   "zadazav" (KpawnZadazav.h), "generic" (KpawnGeneric.h), "hvserver"
//   (KpawnHypervServerInfo.h), "hvsnap" (KpawnHypervSnap.h), "vmdisk"
//   (KpawnVmwareCreateDisk.h), "vmrestinfo" (KpawnVmwareRestoreInfo.h),
//   "vmserver" (KpawnVmwareServerInfo.h), "vmsnap" (KpawnVmwareSnap.h),
//   "artifactscript" (KpawnArtifactScript.h).
//
// A task whose "stdio" setting names none of them gets no handler.
//
// Callers: the service set-up, once, before the scheduler starts; test-tool.
// Threading: set-up time, before tasks run. Secrets: none.
#pragma once

void RegisterOutputHandlers();
