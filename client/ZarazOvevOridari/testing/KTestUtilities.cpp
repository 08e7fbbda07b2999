#include "ZarazOvevOridari/testing/KTestUtilities.h"

#include <cstdio>
#include <sstream>

#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/text/KTextUtilities.h"

namespace KTestUtilities {

namespace {

const char kMasked[] = "XXX";

}  // namespace

bool IsSecretKey(const std::string& key) {
  // The configuration store's rule for what never reaches a log, plus the
  // hypervisor helpers' authentication key.
  return kyaml_detail::IsSecretKey(key) || key == "auth_key";
}

std::string MaskedTextForm(const KCommandObject& command) {
  KCommandObject masked(command.mCommandName);
  for (const auto& pair : command.mData) {
    std::string value = pair.second;
    if (IsSecretKey(pair.first))
      value = kMasked;
    else
      KUtilities::SuppressPasswordInCommand(value);
    masked.mData.emplace(pair.first, value);
  }
  std::string text;
  masked.Serialize(text);
  return text;
}

// ---- KCommand -------------------------------------------------------------------

std::mutex KCommand::_mMutex;
std::map<std::string, bool> KCommand::_mEnabledComponentMap;
bool KCommand::_mHasAll = false;

bool KCommand::Process(const KCommandObject& command) {
  if (command.mCommandName == kTestComponents) return HandleTestComponents(command);
  return true;
}

void KCommand::Init() {
  KConfigManager::StringList components;
  KConfigManager::_Get("test_enable_components", components);
  if (components.empty()) return;
  KCommandObject enable(kTestComponents);
  for (const std::string& component : components) {
    std::printf("KTestUtilities::KCommand::Init found component to turn on: %s", component.c_str());
    enable.mData.emplace(component, "true");
  }
  std::fflush(stdout);
  HandleTestComponents(enable);
}

bool KCommand::HandleTestComponents(const KCommandObject& command) {
  std::lock_guard<std::mutex> lock(_mMutex);
  // Keys in byte order: "*" comes before letters and digits, so a "*" that
  // empties the set takes effect before the other pairs of the command.
  for (const auto& pair : command.mData) {
    if (pair.first == "*") {
      if (pair.second == "true") {
        _mHasAll = true;
      } else {
        _mHasAll = false;
        _mEnabledComponentMap.clear();
      }
      continue;
    }
    _mEnabledComponentMap.emplace(pair.first, pair.second == "true");
  }
  return true;
}

bool KCommand::IsComponentEnabled(const std::string& component) {
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(_mMutex);
    auto found = _mEnabledComponentMap.find(component);
    enabled = _mHasAll || (found != _mEnabledComponentMap.end() && found->second);
  }
  std::printf("KTestUtilities::KCommand::IsComponentEnabled - component %s is %senabled", component.c_str(),
              enabled ? "" : "NOT ");
  std::fflush(stdout);
  return enabled;
}

void KCommand::_Publish(const KCommandObject& command, const std::string& component) {
  if (!IsComponentEnabled(component)) return;
  KCommandObject published(command);
  published.mCommandName = kTestDebug;
  published.mData.emplace("KTEST_COMPONENT", component);
  std::ostringstream now;
  KUtilities::_GetLocalTimeStr(now);
  published.mData.emplace("KTEST_TIMESTAMP", now.str());
  KCommandProcessor::_Process(published);
}

void KCommand::_PublishCmd(const KCommandObject& command, const std::string& component) {
  if (command.mCommandName.empty()) return _Publish(command, component);
  KCommandObject copy(command);
  copy.mData.emplace("KTEST_ORIG_CMD", command.mCommandName);
  _Publish(copy, component);
}

void KCommand::_PublishStr(const std::string& text, const std::string& component) {
  KCommandObject command;
  command.mData.emplace("message", text);
  _PublishCmd(command, component);
}

void KCommand::_Reset() {
  std::lock_guard<std::mutex> lock(_mMutex);
  _mEnabledComponentMap.clear();
  _mHasAll = false;
}

// ---- KOutputModule --------------------------------------------------------------

std::mutex KOutputModule::_mLoggerMutex;
std::shared_ptr<KSimpleLogger> KOutputModule::_mLogger;

KOutputModule::KOutputModule() : mSender(KipcQueue::kTestOutputQueue) {}

void KOutputModule::Init() {
  std::lock_guard<std::mutex> lock(_mLoggerMutex);
  std::string testLog;
  if (_mLogger || !KConfigManager::_Get("test_log", testLog) || testLog != "true") return;
  std::string age = "7";
  KConfigManager::_Get("log_age", age);
  int days = KUtilities::KStringToInt(age);
  if (days < 0) days = 1;
  _mLogger = std::make_shared<KSimpleLogger>("Logs", "ktest", days, true);
}

void KOutputModule::Destroy() {
  std::lock_guard<std::mutex> lock(_mLoggerMutex);
  _mLogger.reset();
}

bool KOutputModule::Process(const KCommandObject& command) { return _Process(MaskedTextForm(command)); }

bool KOutputModule::_Process(const std::string& text) {
  std::shared_ptr<KSimpleLogger> logger;
  {
    std::lock_guard<std::mutex> lock(_mLoggerMutex);
    logger = _mLogger;
  }
  if (logger)
    logger->Log(text, false);
  else
    mSender.Send(text.data(), text.size(), kWait_ms);
  return true;
}

}  // namespace KTestUtilities
