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
//    download path (created exclusively, never through a link, 0644), which
//    replaces it only once complete: a failed, short or oversized download
//    leaves the previous file as it was. One download runs at a time.
//  - A failed download raises 20000 plus the "http" translation of the
//    transport status, with the fields "http", the status, "Download
//    Customer Dictionary failed" and the download path.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/events/KDictionaryCacheFrame.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/tev/KNetworkCommandLog.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1.h"
#include "ZarazOvevOridari/tev/KNetworkCommand_v1Workers.h"
#include "platform/crypto/KRandomness.h"

namespace {

constexpr long long kBorrowFailedBase = 1000;
constexpr long long kDownloadFailedBase = 20000;
constexpr int kDownloadTimeout = 60;
constexpr int kNameAttempts = 16;

std::mutex gDownloads;  // one download at a time

bool IsHttps(const std::string& url) { return url.size() > 8 && ::strncasecmp(url.c_str(), "https://", 8) == 0; }

// A new file beside `target` for the download, 0644 whatever the umask; -1
// when none could be made. Its name goes to `path`.
int CreatePartFile(const std::string& target, std::string& path) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", KUtilities::Randomness::MoreRandom());
    path = target + suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::fchmod(fd, 0644) == 0) return fd;
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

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
    std::string part;
    const int fd = CreatePartFile(target, part);
    if (fd >= 0) {
      status = Zuravazid::kEarlyTermination;  // the module is being taken down
      if (lease.Track()) status = connection->GetHttpFile(url->second, {}, fd, kMaxDictionaryBytes, kDownloadTimeout);
      if (status == Zuravazid::kAllIsWell && ::fsync(fd) != 0) status = Zuravazid::kLocalFileSystem;
      if (::close(fd) != 0 && status == Zuravazid::kAllIsWell) status = Zuravazid::kLocalFileSystem;
      if (status == Zuravazid::kAllIsWell && ::rename(part.c_str(), target.c_str()) != 0)
        status = Zuravazid::kLocalFileSystem;
      if (status != Zuravazid::kAllIsWell) ::unlink(part.c_str());
    }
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
