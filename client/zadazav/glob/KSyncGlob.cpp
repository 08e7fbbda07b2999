#include "zadazav/glob/KSyncGlob.h"

#include <boost/regex.hpp>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/utils/KZadAzavUtils.h"

namespace {

short gGlobComponent = KEventPublisher::_FindOrCreateComponent("zadazav/glob");

// A glob whose expression does not compile: notice variant of 39000.
const long long kBadGlobNotice = 39000;
const long long kBadGlobForeignNumber = 43;

}  // namespace

KSyncGlob::KSyncGlob(const std::string& name) : mName(name) {}

KSyncGlob::~KSyncGlob() {}

bool KSyncGlob::AddGlob(const std::string& glob) {
  const std::string regex = GlobToRegex(glob);
  const bool added = mExpressions.Add(regex, boost::regex::icase);
  if (added) {
    KDEBUG_LOG(KDEBUG_V_Level, gGlobComponent, "Adding " + mName + " regex: " + regex + " from GLOB: " + glob);
  } else {
    KNotice::_FireVariant(kBadGlobNotice, KTranslationNone, kBadGlobForeignNumber,
                          KNoticeOrigin(gGlobComponent, KEVENT_FILE, __LINE__, true), {mName, regex, glob});
  }
  return added;
}

bool KSyncGlob::AddGlobs(const std::vector<std::string>& globs) {
  bool all = true;
  for (const std::string& glob : globs)
    if (!AddGlob(KZadAzavUtils::_FromUTF8(glob))) all = false;
  return all;
}

bool KSyncGlob::Match(const KSyncSessionTree::SyncItem& item, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                      std::string* matched, std::string* errors) const {
  return MatchPath(item.GetPath(), masterOps, slaveOps, matched, errors);
}

bool KSyncGlob::Match(const SyncObjectInfo& info, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                      std::string* matched, std::string* errors) const {
  return MatchPath(info.GetPath(), masterOps, slaveOps, matched, errors);
}

bool KSyncGlob::MatchToList(const std::string& text, std::string* matched, std::string* errors) const {
  return mExpressions.Match(text, matched, errors);
}

bool KSyncGlob::MatchToList(const std::vector<std::string>& texts, std::string* matched,
                            std::string* errors) const {
  if (GetEmpty()) return false;
  for (const std::string& text : texts) {
    if (MatchToList(text, matched, errors)) {
      if (matched && texts.size() >= 2) *matched += " on " + text;
      return true;
    }
  }
  return false;
}

KSyncGlob::OpsPtr KSyncGlob::_LocalFileOps(const OpsPtr& masterOps, const OpsPtr& slaveOps) {
  if (!masterOps->GetSysInfo()->IsRemoteNetworkFileStore()) return masterOps;
  if (slaveOps->GetSysInfo()->IsRemoteNetworkFileStore()) return masterOps;
  return slaveOps;
}

bool KSyncGlob::_GetAddressablePaths(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                                     std::vector<std::string>* paths) {
  std::shared_ptr<KOpSysInfo> info = _LocalFileOps(masterOps, slaveOps)->GetSysInfo();
  const bool answer = info->GetAddressablePaths(path, paths);
  if (answer && paths) paths->push_back(path);
  return answer;
}

// ------------------------------------------------------------- KSyncGlobFinal

KSyncGlobFinal::~KSyncGlobFinal() {}

std::string KSyncGlobFinal::GlobToRegex(const std::string& glob) const {
  return "^" + KZadAzavUtils::GlobToRegex(glob) + "$";
}

bool KSyncGlobFinal::MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                               std::string* matched, std::string* errors) const {
  if (GetEmpty()) return false;
  const std::string name = KZadAzavUtils::_BaseName(path, '/');
  if (!_GetAddressablePaths(path, masterOps, slaveOps, nullptr)) return false;
  return MatchToList(name, matched, errors);
}

// -------------------------------------------------------------- KSyncGlobFull

KSyncGlobFull::~KSyncGlobFull() {}

std::string KSyncGlobFull::GlobToRegex(const std::string& glob) const {
  if (!glob.empty() && glob[0] != '/' && glob[0] != '\\' && glob[0] != '*')
    return "(^|.*[\\\\\\/])" + KZadAzavUtils::GlobToRegex(glob);
  return KZadAzavUtils::GlobToRegex(glob);
}

bool KSyncGlobFull::MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                              std::string* matched, std::string* errors) const {
  if (GetEmpty()) return false;
  std::vector<std::string> candidates;
  if (!_GetAddressablePaths(path, masterOps, slaveOps, &candidates)) return false;
  return MatchToList(candidates, matched, errors);
}
