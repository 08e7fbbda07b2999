// Glob lists: the engine's include, exclude, hash-check, silenced-error and
// access-list options take glob patterns.  Each list turns every pattern into
// a regular expression once, when it is added, and then answers whether an
// item's path is on it.  Lists are filled before the worker threads start and
// only read afterwards, so matching needs no lock.
//
//   KSyncGlobFinal: name patterns, matched against the last path component.
//   KSyncGlobFull:  path patterns, matched against every form under which the
//                   local endpoint addresses the path and against the
//                   root-relative path; a pattern that does not begin with
//                   '/', '\' or '*' matches at any depth.
//
// Most lists hold plain names and paths (the cache folder's own path is on
// every exclude-path list), and they are asked about every item of a run.
// While every glob of a list is such a plain text, the list answers by
// comparing texts, with the same result as its expressions would give.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/regex/KRegexList.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/item/KSyncSessionItem.h"
#include "zadazav/item/SyncObjectInfo.h"

class KSyncGlob {
 public:
  typedef std::shared_ptr<KFileOps> OpsPtr;

  explicit KSyncGlob(const std::string& name);
  virtual ~KSyncGlob();

  const std::string& GetName() const { return mName; }
  bool GetEmpty() const { return mExpressions.GetEmpty(); }
  // Every glob is a plain text: matching compares texts and uses no regular
  // expression (so no expression engine's per-match state).
  bool GetAllPlain() const { return mAllPlain && !mPlain.empty(); }

  // Whether the item with this root-relative path is on the list.
  virtual bool MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                         std::string* matched, std::string* errors) const = 0;
  // Adds one glob (compiled case-insensitively); false, with notice 39000,
  // when its expression does not compile.
  virtual bool AddGlob(const std::string& glob);
  // Adds each UTF-8 glob in order, going on after a failure; true when all were added.
  virtual bool AddGlobs(const std::vector<std::string>& globs);
  virtual std::string GlobToRegex(const std::string& glob) const = 0;

  bool Match(const KSyncSessionTree::SyncItem& item, const OpsPtr& masterOps, const OpsPtr& slaveOps,
             std::string* matched = nullptr, std::string* errors = nullptr) const;
  bool Match(const SyncObjectInfo& info, const OpsPtr& masterOps, const OpsPtr& slaveOps,
             std::string* matched = nullptr, std::string* errors = nullptr) const;

  // Whether an expression matches the whole text; `matched` gets its pattern
  // (empty when none did), `errors` the patterns that failed to evaluate.
  bool MatchToList(const std::string& text, std::string* matched, std::string* errors) const;
  // The same for several candidates, in order; with two or more, a match adds
  // " on " and the candidate to `matched`.
  bool MatchToList(const std::vector<std::string>& texts, std::string* matched, std::string* errors) const;

  // The endpoint that stands for the local side: the master, unless only the
  // master is a remote network store.
  static OpsPtr _LocalFileOps(const OpsPtr& masterOps, const OpsPtr& slaveOps);
  // The local side's forms of `path`, followed by `path` itself.
  static bool _GetAddressablePaths(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                                   std::vector<std::string>* paths);

  // The text a glob stands for when it has no wildcard, grouping or escape
  // whose expression would mean more than the character itself (ASCII only,
  // no control characters); false otherwise.
  static bool _PlainText(const std::string& glob, std::string* text);

 protected:
  // How a plain glob's text must sit in a candidate: the whole of it, or (a
  // relative path glob) the whole of it or its end after a '/' or '\'.
  // False: the list always asks its expressions.
  enum PlainPlace { PLAIN_WHOLE, PLAIN_WHOLE_OR_TAIL };
  virtual bool GetPlainPlace(const std::string& glob, PlainPlace* place) const;

 private:
  bool MatchPlain(const std::string& text, std::string* matched, std::string* errors) const;

  struct Plain {
    std::string text;   // the glob's text
    std::string regex;  // its expression, reported as the match
    PlainPlace place;
  };

  std::string mName;
  KRegexList mExpressions;
  // Every added glob's plain form, in order, while all of them have one.
  std::vector<Plain> mPlain;
  bool mAllPlain = true;
};

class KSyncGlobFinal : public KSyncGlob {
 public:
  explicit KSyncGlobFinal(const std::string& name) : KSyncGlob(name) {}
  ~KSyncGlobFinal() override;
  bool MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps, std::string* matched,
                 std::string* errors) const override;
  // "^" + expression + "$"
  std::string GlobToRegex(const std::string& glob) const override;

 protected:
  bool GetPlainPlace(const std::string& glob, PlainPlace* place) const override;
};

class KSyncGlobFull : public KSyncGlob {
 public:
  explicit KSyncGlobFull(const std::string& name) : KSyncGlob(name) {}
  ~KSyncGlobFull() override;
  bool MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps, std::string* matched,
                 std::string* errors) const override;
  // "(^|.*[\\\/])" + expression, unless the glob begins with '/', '\' or '*'.
  std::string GlobToRegex(const std::string& glob) const override;

 protected:
  bool GetPlainPlace(const std::string& glob, PlainPlace* place) const override;
};
