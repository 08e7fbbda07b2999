// The conformance suite of file-operation back ends and layers: one set of
// cases (FileOpsConformanceTest.cpp) that every endpoint type must pass, run
// once per back-end description. A back end joins with one short file that
// describes it (how to make an endpoint on a fresh root, how to plant and
// inspect objects behind the endpoint's back, and the facts it declares) and
// instantiates the suite:
//
//   INSTANTIATE_TEST_SUITE_P(Local, FileOpsConformance,
//                            ::testing::Values(conformance::BackEndParam{"Local", &MakeLocal}),
//                            conformance::ParamName);
//
// Cases a back end's facts rule out are skipped by name ("no symbolic
// links"); where the facts say an operation is refused, the case checks the
// refusal (a failed result: status -1, do not retry, the refusal event) and
// that storage did not change. A layer also shows that it passes every
// operation it does not refuse on to the endpoint below it (a scripted
// back end that logs each call). Special cases of one back end stay in that
// back end's own tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>

#include "zadazav/fileops/KFileOps.h"

namespace conformance {

// What a back end declares about itself.
struct Facts {
  bool reads = true;        // reads are served; false: every operation is refused
  bool writes = true;       // writes are carried out; false: they are refused
  bool symlinks = false;    // symbolic links can be made and are reported as links
  bool hardLinks = false;   // hard links can be made
  bool attributes = false;  // mode and modification time set through SetAttributes read back
  bool modeGrantsWrites = false;  // a folder's mode decides whether it takes writes (and is granted them)
  // Reading or renaming a missing object fails, and a missing folder's
  // listing is a clean success.  False: a read is bounded by the size the
  // object's information gives, and a missing rename source or listed
  // folder counts as done while the result keeps its notice.
  bool strictMissing = true;
  long long refusalCode = -1;  // the event code of a refused operation
  // Session operations refused whatever the other facts say (a layer that
  // serves whole files only); cases that need one are skipped by its name.
  std::set<std::string> refuses;
  bool preparesRoot = false;  // the root's ancestors are made even where writes are refused
  // Whole files only: the first write states the file's final length, and
  // reads name their lengths (a layer that lays out images); the cases of a
  // file that grows and of a read to the end are skipped.
  bool wholeFilesOnly = false;
  // Delta patches are applied; false: PatchFile fails (the caller then sends
  // the range whole) and the file is unchanged.
  bool patches = false;
  // A layer's operations that it carries out through other operations of
  // the endpoint below, with the first of those ("PatchFile" -> "GetFile":
  // read the range, then write it whole); every other operation it serves
  // reaches that endpoint as itself.
  std::map<std::string, std::string> forwardsAs;
};

// One back end (or a layer over one) on its own fresh storage area. Paths are
// relative to the area, '/' separated.
class BackEnd {
 public:
  virtual ~BackEnd() = default;

  virtual const Facts& GetFacts() const = 0;
  // A new, uninitialised endpoint whose root is `root` below the area (the
  // area itself for ""); the root need not exist yet.
  virtual KFileOps::Ptr Endpoint(const std::string& root = std::string()) = 0;

  // Behind the endpoint's back: plant a file (its folders made as needed) or
  // a folder, and look at what storage holds.
  virtual void PlantFile(const std::string& path, const std::string& content) = 0;
  virtual void PlantDirectory(const std::string& path) = 0;
  // True when `path` is a file; its content into `content`.
  virtual bool HoldsFile(const std::string& path, std::string* content = nullptr) const = 0;
  virtual bool HoldsDirectory(const std::string& path) const = 0;
  // True when `path` is a symbolic link; its target into `target`.
  virtual bool HoldsLink(const std::string& path, std::string* target = nullptr) const = 0;
  // True when nothing at all is at `path`.
  virtual bool HoldsNothing(const std::string& path) const = 0;
  // Behind the endpoint's back: a symbolic link at `path` to `target`;
  // false where storage cannot be given one that way.
  virtual bool PlantLink(const std::string& path, const std::string& target) { return false; }

  // A layer: the same layer over `below` (the suite passes a scripted back
  // end); a back end of its own answers null.
  virtual KFileOps::Ptr Over(const KFileOps::Ptr& below) { return nullptr; }
};

// A named way to make a back end, the parameter of the suite. `make` answers
// null where the back end cannot run: after a failure (ADD_FAILURE) when
// what it needs is there but broken, which fails each case; else each case
// skips.
struct BackEndParam {
  std::string name;
  std::function<std::unique_ptr<BackEnd>()> make;
};

// The instantiation names ("Local", "ReadOnlyOverLocal", ...), also what
// GoogleTest prints for a parameter.
std::string ParamName(const ::testing::TestParamInfo<BackEndParam>& info);
void PrintTo(const BackEndParam& param, std::ostream* out);

class FileOpsConformance : public ::testing::TestWithParam<BackEndParam> {
 protected:
  void SetUp() override;

  const Facts& Declared() const { return mBackEnd->GetFacts(); }
  // A session of `endpoint` for `path`, with the attributes storage reports
  // when the object exists and reads are served (else a bare info of `type`).
  KFileOpSession::Ptr Session(const KFileOps::Ptr& endpoint, const std::string& path,
                              SyncItemType type = SYNCITEM_TYPE_FILE);
  // Checks a refused operation's result.
  void ExpectRefused(const KOpResult::Ptr& result, const std::string& what) const;
  // Checks a failed operation's result: a status, a retry suggestion, an event.
  static void ExpectFailure(const KOpResult::Ptr& result, const std::string& what);

  std::unique_ptr<BackEnd> mBackEnd;
};

// A `make` of a back end that cannot run here answers null: its cases skip.

}  // namespace conformance
