// Facts about the machine's disks and firmware that the daemon reports.
// Caller: the system-information report, which fills its firmware field with
// "efi" when SystemIsEfi is true and "bios" otherwise.
//
// Each call examines the file system again; nothing is cached. Any thread;
// no secrets.
#pragma once
#include <string>

class KDiskUtilities {
 public:
  // Where the kernel shows the firmware's EFI interface.
  static constexpr const char* kEfiFirmwarePath = "/sys/firmware/efi";

  // True when kEfiFirmwarePath exists and is a directory.
  static bool SystemIsEfi();
  // True when stat (which follows links) finds a directory at `path`; false
  // for anything else and for every failure.
  static bool _IsDirectory(const std::string& path);
};
