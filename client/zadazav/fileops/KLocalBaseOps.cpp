#include "zadazav/fileops/KLocalBaseOps.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>

KLocalBaseOpSysInfo::KLocalBaseOpSysInfo(const std::string& url, const std::string& rawUrl, char slash)
    : KRealOpSysInfo(url, rawUrl),
      mSlashChar(slash),
      mRootPath(_MakeRootPath(url, slash)),
      mRawRootPath(_MakeRootPath(rawUrl, slash)) {}

std::string KLocalBaseOpSysInfo::_MakeRootPath(const std::string& url, char slash) {
  if (url.empty()) return std::string();
  std::string root = (url.size() >= 8 && strncasecmp(url.data(), "file:///", 8) == 0) ? url.substr(8) : url;
  if (root.empty() || root.back() != slash) root += slash;
  return root;
}

std::string KLocalBaseOpSysInfo::LocalizePathFromRoot(const std::string& path, bool localized, bool directory,
                                                      const std::string& root) const {
  // Built in one buffer: every item of a run is named through here.
  std::string result;
  size_t from = 0;  // where the path's own characters start in `result`
  if (localized) {
    result.reserve(path.size() + 1);
    result = path;
  } else if (path.empty()) {
    result.reserve(root.size() + 1);
    result = root;
    from = result.size();
  } else {
    const size_t skip = path.front() == '/' || path.front() == mSlashChar ? 1 : 0;
    result.reserve(root.size() + path.size() + 1);
    result = root;
    from = result.size();
    result.append(path, skip, std::string::npos);
  }
  if (mSlashChar != '/') std::replace(result.begin() + static_cast<std::ptrdiff_t>(from), result.end(), '/', mSlashChar);
  if (directory) {
    if (result.empty() || result.back() != mSlashChar) result += mSlashChar;
  } else if (!result.empty() && result.back() == mSlashChar) {
    result.pop_back();
  }
  return result;
}

std::string KLocalBaseOpSysInfo::LocalizePath(const std::string& path, bool localized, bool directory) const {
  return LocalizePathFromRoot(path, localized, directory, mRootPath);
}

std::string KLocalBaseOpSysInfo::LocalizeRawPath(const std::string& path, bool localized, bool directory) const {
  return LocalizePathFromRoot(path, localized, directory, mRawRootPath);
}

std::string KLocalBaseOpSysInfo::GetCanonicalPathForRoot(const std::string& path, const std::string& root) const {
  std::string result = LocalizePathFromRoot(path, false, false, root);
  if (result.size() >= 2 && result.back() == mSlashChar) result.pop_back();
  return result;
}

bool KLocalBaseOpSysInfo::GetCanonicalPath(const std::string& path, std::string* out) const {
  if (out) *out = GetCanonicalPathForRoot(path, mRootPath);
  return true;
}

bool KLocalBaseOpSysInfo::GetAddressablePaths(const std::string& path, std::vector<std::string>* out) const {
  if (!out) return true;
  out->clear();
  out->push_back(GetCanonicalPathForRoot(path, mRootPath));
  if (!mRawRootPath.empty()) out->push_back(GetCanonicalPathForRoot(path, mRawRootPath));
  return true;
}

bool KLocalBaseOpSysInfo::GetRootName(std::string* name) const {
  size_t start = 0, length = 0;
  if (!_SplitRootName(mRootPath, mSlashChar, &start, &length)) return false;
  *name = mRootPath.substr(start, length);
  return true;
}

bool KLocalBaseOpSysInfo::GetBesideRootPath(const std::string& name, std::string* path) const {
  size_t start = 0, length = 0;
  if (name.empty() || name.find(mSlashChar) != std::string::npos || name.find('/') != std::string::npos ||
      !_SplitRootName(mRootPath, mSlashChar, &start, &length))
    return false;
  *path = mRootPath.substr(0, start) + name;
  return true;
}
