// The facts of an endpoint whose objects are named by local file-system
// paths: its slash char, its root path and its raw root path.  Paths that
// the engine uses (relative to the synchronised root, '/'-separated) become
// full local paths under the root.  The local back end builds its facts on
// this class with the slash char '/'.
#pragma once
#include <string>
#include <vector>

#include "zadazav/fileops/KRealOps.h"

class KLocalBaseOpSysInfo : public KRealOpSysInfo {
 public:
  KLocalBaseOpSysInfo(const std::string& url, const std::string& rawUrl, char slash);

  bool IsRemoteNetworkFileStore() const override { return false; }
  char GetSlashChar() const override { return mSlashChar; }
  // A file URL, also for an endpoint named by a plain path.
  URLType GetType() const override { return URL_TYPE_FILE; }
  // Always true; `out` (when given) gets the canonical path under the root.
  bool GetCanonicalPath(const std::string& path, std::string* out) const override;
  // Always true; `out` (when given) gets the canonical path under the root
  // and, when there is a raw root, the one under the raw root.
  bool GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const override;
  std::string LocalizePath(const std::string& path, bool localized, bool directory) const override;
  // The last name of the root path, and `name` in the folder that holds it.
  bool GetRootName(std::string* name) const override;
  bool GetBesideRootPath(const std::string& name, std::string* path) const override;
  // LocalizePath under the raw root.
  virtual std::string LocalizeRawPath(const std::string& path, bool localized, bool directory) const;
  virtual std::string LocalizePathFromRoot(const std::string& path, bool localized, bool directory,
                                           const std::string& root) const;

  // The full path under `root` without a trailing slash char (a path of one
  // character kept as it is).
  std::string GetCanonicalPathForRoot(const std::string& path, const std::string& root) const;

  const std::string& GetRootPath() const { return mRootPath; }
  const std::string& GetRawRootPath() const { return mRawRootPath; }

  // The URL without a case-insensitive "file:///" (all eight characters),
  // ending in the slash char; empty for an empty URL.
  static std::string _MakeRootPath(const std::string& url, char slash);

 private:
  char mSlashChar;
  std::string mRootPath;
  std::string mRawRootPath;
};
