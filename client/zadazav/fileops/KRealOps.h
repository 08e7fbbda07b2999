// The common bases of the two storage back ends (local file system and
// WebDAV): KRealOps for their endpoints, KRealOpSysInfo for their facts.
//
// KRealOps::InitializeDirectory makes sure every directory above the
// endpoint's root exists: it walks the root's full path from the top down
// (KRealOpSysInfo::GetPartialPath), examines each ancestor through a session,
// and creates a missing one from an object info carrying the stat record and
// metadata of the nearest ancestor that existed.  The root itself is neither
// examined nor created.
#pragma once
#include <memory>
#include <string>

#include "zadazav/fileops/KFileOps.h"

class KRealOpSysInfo : public KOpSysInfo {
 public:
  KRealOpSysInfo(const std::string& url, const std::string& rawUrl) : KOpSysInfo(url, rawUrl) {}

  // The endpoint-local full path without a trailing slash char (a path of
  // one character kept as it is); always true.
  bool GetCanonicalPath(const std::string& path, std::string* out) const override;

  // The endpoint-local full path of `path`: a relative path is placed under
  // the root, a localized one only normalised; with `directory` a non-empty
  // result ends in exactly one slash char, without it one trailing slash char
  // is removed.
  virtual std::string LocalizePath(const std::string& path, bool localized, bool directory) const = 0;
  // A leading part of the full path `path`, for the ancestor walk:
  //   first: the topmost directory to examine; `end` is where the search
  //          for the next one starts;
  //   else:  the path through the first slash char at or after `start`
  //          (`end` set past it), or the empty text when there is none.
  virtual std::string GetPartialPath(const std::string& path, int start, int& end, bool first) const = 0;

  // Where the last name of a root path starts and how long it is (trailing
  // `slash` chars left out), for GetRootName and GetBesideRootPath; false
  // for a root of no name ("", "/", ".", "..").
  static bool _SplitRootName(const std::string& root, char slash, size_t* start, size_t* length);
};

class KRealOps : public KFileOps {
 public:
  KRealOps(const std::string& url, const std::string& rawUrl, std::shared_ptr<KSyncThrottle> throttle, Copy copy)
      : KFileOps(url, rawUrl, std::move(throttle), copy) {}

  // Creates the missing ancestors of the root.  Every outcome is a plain
  // result (complete, error code, retry suggestion) without an event; once
  // the facts record a permanent error, the suggestion is "do not retry".
  KOpResult::Ptr InitializeDirectory() override;
  // The given info itself.
  SyncObjectInfo::Ptr FilterInfo(const KSyncConfig& config, const KFileOps& master, const KFileOps& slave,
                                 FilterAction action, Copy copy, SyncObjectInfo::Ptr info) override {
    return info;
  }
};
