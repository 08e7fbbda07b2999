#include "zadazav/glob/KSyncGlob.h"

#include <boost/regex.hpp>
#include <cstring>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/glob/KGlobRegex.h"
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
    Plain plain;
    if (mAllPlain && _PlainText(glob, &plain.text) && GetPlainPlace(glob, &plain.place)) {
      plain.regex = regex;
      mPlain.push_back(std::move(plain));
    } else {
      mAllPlain = false;
      mPlain.clear();
    }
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
  if (mAllPlain && !mPlain.empty()) return MatchPlain(text, matched, errors);
  return mExpressions.Match(text, matched, errors);
}

bool KSyncGlob::GetPlainPlace(const std::string& /*glob*/, PlainPlace* /*place*/) const { return false; }

namespace {

// The expressions ignore case as the "C" locale does: ASCII letters only.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

bool KSyncGlob::_PlainText(const std::string& glob, std::string* text) {
  // A glob character whose expression is more than the character: the
  // wildcards and braces, and those that become an escape with a meaning of
  // its own ("\<", "\>", "\`", "\'").  After '^', only the characters that
  // a literal text escapes with it stay plain ("^d" is the digit class).
  static const char kSpecial[] = "*?{}<>`'";
  static const char kEscapable[] = "*?{},^[]\\";
  std::string out;
  out.reserve(glob.size());
  for (std::string::size_type i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || std::strchr(kSpecial, c)) return false;
    if (c == '^' && i + 1 < glob.size()) {
      c = glob[++i];
      if (c == '\0' || !std::strchr(kEscapable, c)) return false;
    }
    out += c;
  }
  *text = std::move(out);
  return true;
}

bool KSyncGlob::MatchPlain(const std::string& text, std::string* matched, std::string* errors) const {
  if (errors) errors->clear();
  for (const Plain& plain : mPlain) {
    const size_t length = plain.text.size();
    bool found = false;
    if (text.size() == length) {
      found = SameIgnoringCase(text.data(), plain.text.data(), length);
    } else if (plain.place == PLAIN_WHOLE_OR_TAIL && text.size() > length) {
      const char separator = text[text.size() - length - 1];
      found = (separator == '/' || separator == '\\') &&
              SameIgnoringCase(text.data() + text.size() - length, plain.text.data(), length);
    }
    if (found) {
      if (matched) *matched = plain.regex;
      return true;
    }
  }
  if (matched) matched->clear();
  return false;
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
  return "^" + kglob::GlobToRegex(glob) + "$";
}

bool KSyncGlobFinal::GetPlainPlace(const std::string& /*glob*/, PlainPlace* place) const {
  *place = PLAIN_WHOLE;
  return true;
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
    return "(^|.*[\\\\\\/])" + kglob::GlobToRegex(glob);
  return kglob::GlobToRegex(glob);
}

bool KSyncGlobFull::GetPlainPlace(const std::string& glob, PlainPlace* place) const {
  *place = !glob.empty() && glob[0] != '/' && glob[0] != '\\' && glob[0] != '*' ? PLAIN_WHOLE_OR_TAIL : PLAIN_WHOLE;
  return true;
}

bool KSyncGlobFull::MatchPath(const std::string& path, const OpsPtr& masterOps, const OpsPtr& slaveOps,
                              std::string* matched, std::string* errors) const {
  if (GetEmpty()) return false;
  std::vector<std::string> candidates;
  candidates.reserve(4);  // a local side's two roots and the path itself, without regrowing
  if (!_GetAddressablePaths(path, masterOps, slaveOps, &candidates)) return false;
  return MatchToList(candidates, matched, errors);
}
