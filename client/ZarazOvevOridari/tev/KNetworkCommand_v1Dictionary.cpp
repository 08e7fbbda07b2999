// "dictionary_load": downloads the customer output dictionary Tev offers
// ("customer_dictionary_url") into the output dictionary's download path
// (KOutputDictionary::_GetTmpPath) and then publishes "dictionary_update",
// on which the configuration handling adopts it.
//
//  - Nothing is fetched when the setting "dictionary_update_allowed" is
//    exactly "no", when the offered "customer_dictionary_version" is the
//    loaded one, or when the command names no address (a debug line).
//  - Only an https address is fetched; any other fails like a bad address.
//  - The file always lands at the download path; a path in the command is
//    not used, since the command may come from outside.
//  - The body, at most kMaxDictionaryBytes, goes to a new file beside the
//    download path (KUtilities::ReplaceFileWith: created exclusively, never
//    through a link, 0644, flushed), which replaces it only once complete: a
//    failed, short or oversized download leaves the previous file as it
//    was. One download runs at a time.
//  - A failed download raises 20000 plus the "http" translation of the
//    transport status, with the fields "http", the status, "Download
//    Customer Dictionary failed" and the download path.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KDictionaryCacheFrame.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"
#include "platform/filetree/KWholeFile.h"

namespace {

constexpr long long kBorrowFailedBase = 1000;
constexpr long long kDownloadFailedBase = 20000;
constexpr int kDownloadTimeout = 60;
// The download is readable by every user, as the shipped dictionaries are.
constexpr mode_t kDownloadMode = 0644;

std::mutex gDownloads;  // one download at a time

bool IsHttps(const std::string& url) { return url.size() > 8 && ::strncasecmp(url.c_str(), "https://", 8) == 0; }

void FireDownloadFailed(int status, const std::string& path) {
  knetwork::FireVariant(kDownloadFailedBase, KTranslationHttp, status, __LINE__,
                        {"http", std::to_string(status), "Download Customer Dictionary failed", path}, false);
}

}  // namespace

const uint64_t KNetworkCommand_v1::kMaxDictionaryBytes = KDictionaryCacheFrame::kMaxArchiveBytes;

bool KNetworkCommand_v1::HandleDictionaryLoadEvent(const KCommandObject& command) {
  if (Setting("dictionary_update_allowed") == "no") return true;
  auto url = command.mData.find("customer_dictionary_url");
  if (url == command.mData.end()) {
    knetwork::Log(KDEBUG_V_Level, __LINE__,
                  [] { return std::string("Customer dictionary offered without an address: ignored"); });
    return true;
  }
  auto version = command.mData.find("customer_dictionary_version");
  if (version != command.mData.end() && version->second == KOutputDictionary::_GetInstance()->GetDictionaryVersion())
    return true;
  const std::string target = KOutputDictionary::_GetTmpPath();
  if (!IsHttps(url->second)) {
    knetwork::Log(KDEBUG_V_Level, __LINE__, [] { return std::string("Customer dictionary address is not https"); });
    FireDownloadFailed(Zuravazid::kBadUrl, target);
    return true;
  }

  // Held until "dictionary_update" has been handled, so the next download
  // never replaces the file while it is being adopted.
  std::lock_guard<std::mutex> one(gDownloads);
  Zuravazid::RemoteConnection* connection = nullptr;
  const int borrowed = Zuravazid::_BorrowConnection(&connection);
  if (borrowed != 0 || !connection) {
    const int status = borrowed != 0 ? borrowed : Zuravazid::kUncategorised;
    knetwork::FireVariant(kBorrowFailedBase, KTranslationZuravazidStatus, status, __LINE__,
                          {"zuravazid_status", std::to_string(status)});
    Zuravazid::_ReturnConnection(connection);
    return false;
  }
  Zuravazid::Status status = Zuravazid::kLocalFileSystem;
  {
    ConnectionLease lease(connection, mWorkers);
    const int written = KUtilities::ReplaceFileWith(target, kDownloadMode, [&](int fd) {
      if (!lease.Track()) {
        status = Zuravazid::kEarlyTermination;  // the module is being taken down
        return ECANCELED;
      }
      status = connection->GetHttpFile(url->second, {}, fd, kMaxDictionaryBytes, kDownloadTimeout);
      return status == Zuravazid::kAllIsWell ? 0 : EIO;
    });
    if (written != 0 && status == Zuravazid::kAllIsWell) status = Zuravazid::kLocalFileSystem;
  }
  if (status != Zuravazid::kAllIsWell) {
    FireDownloadFailed(status, target);
    return true;
  }
  knetwork::Log(KDEBUG_V_Level, __LINE__, [&] { return "Downloaded Customer Dictionary to " + target; });
  KCommandObject update("dictionary_update");
  Publish(update);
  return true;
}
