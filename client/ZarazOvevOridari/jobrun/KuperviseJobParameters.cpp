// JobRunner: what a task hands down to later tasks, and the preparation of an
// executable's command line (data location notices, log directory, VMware
// change ids, URI passwords moved into parameters of their own).
#include <stdexcept>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KPasswordEncryption.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "ZarazOvevOridari/vmdisks/KVmwareDiskStore.h"
#include "platform/crypto/KScramble.h"
#include "platform/masking/KUrlMasking.h"
#include "platform/uri/KUriEscaping.h"
#include "platform/uri/KUrlDataPath.h"
#include "platform/uri/KWebUrl.h"

namespace {

// Where the task's data lies (slave path; raw master URI without password).
const long long kDataLocationNotice = 267;
const long long kRawMasterNotice = 271;

// A password in a shown URL.
const char kMasked[] = "XXX";

// Salt of encrypted password parameters.
const uint32_t kSaltMinimum = 13;
const uint32_t kSaltSpread = 3;

std::string First(const JobRunner::Attributes& attributes, const char* key, bool& found) {
  auto it = attributes.find(key);
  found = it != attributes.end();
  return found ? it->second : std::string();
}

bool SettingIsTrue(const char* key) {
  std::string value;
  return KConfigManager::_Get(key, value) && value == "true";
}

// Whether the URI splitter (which ends the user information at the first
// "@" before the first "/") reads the user information of `value` where the
// engine does, so that the URL it leaves without the password holds no part
// of it: a web URL the exact reader reads once the blanks of its user
// information are written %20 (the engine gets the password apart, escaped),
// or another URL whose user information the masking rule finds plain.
bool SplitterReadsUserInfo(const std::string& value) {
  if (KUtilities::LooksLikeWebUrl(value))
    return KUtilities::ReadWebUrl(KUtilities::WithUserInfoBlanksEscaped(value), nullptr).empty();
  return KUtilities::HasPlainUrlUserInfo(value);
}

KNoticeOrigin Origin(int line) { return KNoticeOrigin(JobRunner::_Component(), JobRunner::kSourceFile, line); }

}  // namespace

void JobRunner::ConstructPassdown(const Attributes& attributes, const TaskPointer& task) const {
  bool found = false;
  const std::string target = First(attributes, "taskmod_id", found);
  if (!found) return;
  task->SetPassdownTarget(target);
  bool haveName = false, haveValue = false;
  std::string name = First(attributes, "taskmod_fpo", haveName);
  if (haveName) task->AddPassdownParameter(false, target, KParameterOverride(name, "", kFlagRemove, kValueAsIs, false));
  name = First(attributes, "taskmod_fpr", haveName);
  std::string value = First(attributes, "taskmod_fpv", haveValue);
  if (haveName && haveValue)
    task->AddPassdownParameter(false, target, KParameterOverride(name, value, kFlagReplace, kValueAsIs, true));
  name = First(attributes, "taskmod_spo", haveName);
  if (haveName) task->AddPassdownParameter(true, target, KParameterOverride(name, "", kFlagRemove, kValueAsIs, false));
  name = First(attributes, "taskmod_spr", haveName);
  value = First(attributes, "taskmod_spv", haveValue);
  if (haveName && haveValue)
    task->AddPassdownParameter(true, target, KParameterOverride(name, value, kFlagReplace, kValueAsIs, true));
}

void JobRunner::NotifyDataLocation(const PiecemealCommand& command) const {
  std::string scheme, user, password, host, path, value;
  command.ValueOfParameter(kSlaveParameter, value);
  if (KUtilities::UrlDataPath(value, path)) KNotice::_Fire(kDataLocationNotice, Origin(__LINE__), {path});
  command.ValueOfParameter(kRawmasterParameter, value);
  if (value.empty()) return;
  KUtilities::DecomposeURI(value, scheme, user, password, host, path, false);
  std::string shown;
  if (!scheme.empty() && !password.empty() && SplitterReadsUserInfo(value))
    KUtilities::ComposeURI(scheme, user, "", host, path, false, shown);
  else
    shown = KUtilities::WithUrlPasswordsMasked(value, KUtilities::UrlExtent::kValue, kMasked);
  KNotice::_Fire(kRawMasterNotice, Origin(__LINE__), {shown});
}

void JobRunner::SubstituteLogParameters(const Attributes& attributes, PiecemealCommand& command) const {
  std::string directory;
  KLoggerModule::_GetLocalLogDir(directory);
  auto range = attributes.equal_range("subj_log");
  for (auto it = range.first; it != range.second; ++it) command.AppendOrAlter(it->second, directory, true);
}

void JobRunner::SubstituteVmwareParameters(const Attributes& attributes, PiecemealCommand& command) {
  bool found = false;
  const std::string receiver = First(attributes, "vmware_changeid", found);
  if (!found) return;
  std::string machine;
  const char* compareKey = "vm_uuid";
  command.ValueOfParameter("vmuuid", machine);
  if (machine.empty()) {
    command.ValueOfParameter("vmname", machine);
    compareKey = "vm_name";
  }
  if (machine.empty()) return;
  for (const auto& disk : kvmdisks::StoredChangeIds(compareKey, machine))
    command.Append(receiver, disk.first + ",0," + disk.second, true);
}

void JobRunner::EncryptParameters(PiecemealCommand& command, const Attributes& attributes, bool onArgv) {
  auto range = attributes.equal_range("encrypt_uri");
  if (range.first == range.second) return;
  const bool encrypt = SettingIsTrue(kEncryptPasswordKey);
  // Embedded passwords would be readable on the child's command line.
  if (!encrypt && !onArgv && SettingIsTrue(kEmbedPasswordKey)) return;
  for (auto it = range.first; it != range.second; ++it) EncryptOneParameter(it->second, encrypt, command);
}

bool JobRunner::EncryptOneParameter(const std::string& rule, bool encrypt, PiecemealCommand& command) {
  const size_t firstComma = rule.find(',');
  const std::string uriName = rule.substr(0, firstComma);
  std::string keyName, passwordName;
  if (firstComma != std::string::npos) {
    const size_t secondComma = rule.find(',', firstComma + 1);
    keyName = rule.substr(firstComma + 1,
                                   secondComma == std::string::npos ? std::string::npos : secondComma - firstComma - 1);
    if (secondComma != std::string::npos) passwordName = rule.substr(secondComma + 1);
  }
  std::list<std::string> values;
  command.ValueOfParameter(uriName, values);
  std::string keyPhrase;
  if (!keyName.empty()) command.ValueOfParameter(keyName, keyPhrase);

  bool set = false;
  size_t position = 0;
  for (const auto& value : values) {
    const size_t index = position++;
    if (value.empty()) continue;
    std::string scheme, user, password, host, path, rebuilt;
    KUtilities::DecomposeURI(value, scheme, user, password, host, path, false);
    // A URL the splitter would cut inside its password stays whole: the
    // engine refuses it, and the logs mask it whole.
    if (scheme.empty() || password.empty() || !SplitterReadsUserInfo(value)) continue;
    KUtilities::ComposeURI(scheme, user, "", host, path, false, rebuilt);
    command.Replace(uriName, index, rebuilt, true);
    if (keyPhrase.empty()) keyPhrase = rebuilt;
    if (index != 0 || passwordName.empty()) continue;

    std::string hidden;
    bool encrypted = false;
    if (encrypt) {
      try {
        // An encryptor of its own: runners of other jobs encrypt at the same time.
        KUtilities::Cryptaliser cryptaliser(0);
        cryptaliser.SetHumanKey(keyPhrase, "");
        cryptaliser.SetSaltLength(kSaltMinimum, kSaltSpread);
        cryptaliser.EncryptString(password, hidden);
        encrypted = true;
      } catch (const std::exception&) {
        encrypted = false;
      }
    }
    if (!encrypted) KUtilities::Obfuscate(password, hidden);
    std::string escaped;
    KUtilities::PathComponentEscape(hidden, escaped);
    command.AppendOrAlter(passwordName, escaped, true);
    set = true;
  }
  return set;
}
