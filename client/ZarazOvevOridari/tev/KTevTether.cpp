// The tether's process-wide state and front ends, one poll (Fetch) and the
// handling of its answer.
#include "ZarazOvevOridari/tev/KTevTether.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <boost/thread/thread.hpp>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KTevTetherDebounce.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

namespace {

short gEventId = KEventPublisher::_FindOrCreateComponent("KTevTether");

// The running tether, its debouncer and their threads; guarded by gMutex,
// which is held only while they are read or replaced.
boost::mutex gMutex;
std::shared_ptr<KTevTether> gTevTether;
std::shared_ptr<KTevTetherDebounce> gTetherDebounce;
std::unique_ptr<boost::thread> gTetherRunner;
std::unique_ptr<boost::thread> gTetherDebounceRunner;

// How often _Stop repeats its interrupt while it waits for the tether thread:
// an interrupt that reaches a connection between its stash and the start of
// its request is forgotten by the transport.
constexpr auto kInterruptEvery = boost::chrono::milliseconds(50);

const char kServicePath[] = "ping/subscribe_v2";

// What a pushed "ping" value becomes.
enum class Dispatch {
  kNameOnly,     // the command's name, no data, at once
  kDebounced,    // the name only, through the debouncer
  kWholeAnswer,  // the parsed answer under the command's name, at once
  kDictionary,   // as kWholeAnswer, only with a dictionary address, plus its local path
};

struct PingRow {
  const char* ping;
  const char* command;
  Dispatch how;
};

const PingRow kPings[] = {
    {"config", "LoadConfig", Dispatch::kDebounced},
    {"upgrade", "LoadUpgradeConfig", Dispatch::kNameOnly},
    {"upgrade_now", "UpgradeClient", Dispatch::kWholeAnswer},
    {"upgrade_ui_now", "UpgradeClientUi", Dispatch::kWholeAnswer},
    {"hyperv_serverinfo", "hv_sinfo_request", Dispatch::kNameOnly},
    {"vmware_serverinfo", "vmw_sinfo_attempt", Dispatch::kWholeAnswer},
    {"sync_now", "SyncNow", Dispatch::kNameOnly},
    {"sync_logs_now", "SyncLogsNow", Dispatch::kWholeAnswer},
    {"stop_current_sync", "SyncStop_Service", Dispatch::kNameOnly},
    {"stop_current_restore", "SyncStop_Service", Dispatch::kNameOnly},
    {"show_dialog", "UITEVDialogPing", Dispatch::kWholeAnswer},
    {"delete_manifest", "RemoveCache", Dispatch::kWholeAnswer},
    {"delete_cache", "RemoveCache", Dispatch::kWholeAnswer},
    {"delete_subfile_manifest", "RemoveCache", Dispatch::kWholeAnswer},
    {"dictionary", "dictionary_load", Dispatch::kDictionary},
};

const char kDictionaryUrl[] = "customer_dictionary_url";
const char kDictionaryPath[] = "customer_dictionary_path";

void Log(int level, const std::string& text) { KDEBUG_LOG(level, gEventId, text); }

void FireUrlEvent(const char* what, int line) {
  KNotice::_FireVariant(KTevTether::kUrlEventBase, KTranslationNone, KTevTether::kUrlEventOffset,
                        KNoticeOrigin(gEventId, KEVENT_FILE, line, true), {std::string(what)});
}

// The dictionary's text of a transport status; empty when it has none.
std::string StatusText(int status) {
  const int offset =
      KTranslationDictionary::_TranslateToKErrorCode(KTranslationDictionary::kDefaultTable, KTranslationZuravazidStatus, status);
  std::string text;
  if (KOutputDictionary* dictionary = KOutputDictionary::_GetInstance()) dictionary->GetErrorString(offset, text);
  return text;
}

// Sends a command at once, or through the debouncer when there is one.
void DebounceIfAppropriate(const std::string& name, const std::shared_ptr<KTevTetherDebounce>& debounce,
                           long delay_ms) {
  if (delay_ms > 0 && debounce)
    debounce->AcceptCommand(name, delay_ms);
  else
    KCommandProcessor::_Process(name);
}

void Send(const PingRow& row, KCommandObject& answer, const std::shared_ptr<KTevTetherDebounce>& debounce) {
  switch (row.how) {
    case Dispatch::kNameOnly:
      KCommandProcessor::_Process(std::string(row.command));
      return;
    case Dispatch::kDebounced:
      DebounceIfAppropriate(row.command, debounce, KTevTether::kConfigDebounce_ms);
      return;
    case Dispatch::kDictionary:
      if (!answer.mData.count(kDictionaryUrl)) return;
      answer.mData.emplace(kDictionaryPath, KOutputDictionary::_GetTmpPath());
      break;
    case Dispatch::kWholeAnswer:
      break;
  }
  answer.mCommandName = row.command;
  KCommandProcessor::_Process(answer);
}

}  // namespace

KTevTether::KTevTether() = default;
KTevTether::~KTevTether() = default;

void KTevTether::_Start() {
  boost::lock_guard<boost::mutex> lock(gMutex);
  if (!gTevTether) gTevTether = std::make_shared<KTevTether>();
  if (!gTetherRunner) gTetherRunner.reset(new boost::thread(KTevTetherThread(gTevTether)));
  if (!gTetherDebounce) gTetherDebounce = std::make_shared<KTevTetherDebounce>();
  if (!gTetherDebounceRunner)
    gTetherDebounceRunner.reset(new boost::thread(KTevTetherDebounceThread(gTetherDebounce)));
}

void KTevTether::_Stop() {
  std::shared_ptr<KTevTether> tether;
  std::shared_ptr<KTevTetherDebounce> debounce;
  std::unique_ptr<boost::thread> runner;
  std::unique_ptr<boost::thread> debounceRunner;
  {
    boost::lock_guard<boost::mutex> lock(gMutex);
    tether.swap(gTevTether);
    debounce.swap(gTetherDebounce);
    runner.swap(gTetherRunner);
    debounceRunner.swap(gTetherDebounceRunner);
  }
  if (tether) tether->Interrupt();
  if (runner) {
    runner->interrupt();
    while (!runner->try_join_for(kInterruptEvery))
      if (tether) tether->Interrupt();
  }
  // The tether thread has ended: nothing is queued during or after the flush.
  if (debounce) debounce->FlushCommands();
  if (debounceRunner) {
    debounceRunner->interrupt();
    debounceRunner->join();
  }
}

void KTevTether::_ResetConnection() {
  std::shared_ptr<KTevTether> tether;
  {
    boost::lock_guard<boost::mutex> lock(gMutex);
    tether = gTevTether;
  }
  if (tether) tether->ResetConnection();
}

bool KTevTether::_Running() {
  boost::lock_guard<boost::mutex> lock(gMutex);
  return gTetherRunner != nullptr;
}

void KTevTether::Interrupt() {
  mInterrupted = true;
  boost::lock_guard<boost::mutex> lock(mMutex);
  if (mConnection) mConnection->Interrupt();
}

void KTevTether::StashConnection(Zuravazid::RemoteConnection* connection) {
  boost::lock_guard<boost::mutex> lock(mMutex);
  mConnection = connection;
}

int KTevTether::_BuildUrl(const Zuravazid::RemoteConnection& connection, std::string& url) {
  std::string server;
  if (!KConfigManager::_Get("ping_server", server)) {
    FireUrlEvent("ping URL", __LINE__);
    return Zuravazid::kBadUrl;
  }
  std::string id, key;
  if (!KConfigManager::_Get("system_id", id) || !KConfigManager::_Get("system_key", key)) {
    FireUrlEvent("query field value(s)", __LINE__);
    return Zuravazid::kBadUrl;
  }
  // Kept scrambled in the store; plain only in the query, escaped there (a
  // Base64 key's "+" would otherwise read as a blank).
  KConfigManager::_Decode("system_key", key, key);
  connection.UrlEscape(id);
  connection.UrlEscape(key);
  url = KNetworkCommand_v1::_mHttpProtocol + server + kServicePath + "?system_id=" + id + "&auth_key=" + key +
        "&pid=" + std::to_string(KUtilities::ProcessId());
  return Zuravazid::kAllIsWell;
}

int KTevTether::_TimeoutSeconds() {
  std::string text;
  if (!KConfigManager::_Get("tether_sec", text)) return kDefaultTimeout_sec;
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < 0 || value > kMaximumTimeout_sec) return kDefaultTimeout_sec;
  return static_cast<int>(value);
}

int KTevTether::Fetch(Zuravazid::RemoteConnection* connection) {
  if (mInterrupted) return Zuravazid::kEarlyTermination;
  std::string url;
  const int built = _BuildUrl(*connection, url);
  if (built != Zuravazid::kAllIsWell) return built;
  const int timeout = _TimeoutSeconds();

  std::string answer;
  int status;
  {
    ConnectionScope scope(*this, connection);
    // A stop between the flag's test and the stash is seen here.
    status = mInterrupted ? Zuravazid::kEarlyTermination
                          : connection->GetHttp(url, Zuravazid::HeaderList(), answer, timeout);
  }
  if (status == Zuravazid::kLocalTimeout) {
    Log(KDEBUG_VVV_Level, "Tether timed out");
  } else if (status != Zuravazid::kAllIsWell && status != Zuravazid::kEarlyTermination) {
    if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gEventId))
      Log(KDEBUG_VVV_Level, "Tether error: Zuravazid status " + std::to_string(status) + " (" + StatusText(status) + ")");
  }
  if (status == Zuravazid::kAllIsWell) {
    std::shared_ptr<KTevTetherDebounce> debounce;
    {
      boost::lock_guard<boost::mutex> lock(gMutex);
      debounce = gTetherDebounce;
    }
    const Answer handled = _HandleAnswer(answer, debounce);
    mLastAnswerPinged = handled == Answer::kPinged;
    if (handled == Answer::kInvalid) status = kInvalidAnswer;
  }
  const bool reset = mResetRequested.exchange(false);
  return status == Zuravazid::kAllIsWell && reset ? kResetRequested : status;
}

std::string KTevTether::_AnswerForLog(const KCommandObject& answer) {
  std::string text;
  for (const auto& pair : answer.mData) {
    if (!text.empty()) text += ", ";
    text += pair.first + "=" + (KNetworkCommand_v1::_IsSecretKey(pair.first) ? "XXX" : pair.second);
  }
  for (const auto& node : answer.mNodes) {
    if (!text.empty()) text += ", ";
    text += "(" + node.first + ")";
  }
  return text;
}

KTevTether::Answer KTevTether::_HandleAnswer(const std::string& answer,
                                             const std::shared_ptr<KTevTetherDebounce>& debounce) {
  std::string text;
  KUtilities::KstringToUtf8(answer, text);
  KCommandObject parsed;
  // The nodes are the tether's: no handler keeps them past its call, and
  // they go also when a handler throws.
  struct NodesFreed {
    KCommandObject& command;
    ~NodesFreed() {
      for (auto& node : command.mNodes) {
        delete node.second;
        node.second = nullptr;
      }
    }
  } freed{parsed};
  const bool understood = KYaml::_NetworkParse(text, parsed.mData, parsed.mNodes);
  if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, gEventId))
    Log(KDEBUG_VVV_Level, "Tether pinged: '" +
                              (understood ? _AnswerForLog(parsed)
                                          : std::to_string(answer.size()) + " bytes, not a server message") +
                              "'");
  bool pinged = false;
  auto ping = parsed.mData.find("ping");
  if (understood && ping != parsed.mData.end()) {
    pinged = true;
    const std::string value = ping->second;
    Log(KDEBUG_V_Level, "Received TEV Ping: " + value);
    for (const PingRow& row : kPings) {
      if (value != row.ping) continue;
      Send(row, parsed, debounce);
      break;
    }
  }
  if (pinged) return Answer::kPinged;
  auto status = parsed.mData.find("status");
  return understood && status != parsed.mData.end() && status->second == "0" ? Answer::kQuiet : Answer::kInvalid;
}
