// The package download: a "file://" package is used where it lies; any other
// address is fetched, with its signature, into the upgrade folder, each up to
// its size limit ("upgrade_max_package_size"; kMaximumSignatureBytes). A
// failed download leaves neither file behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ZarazOvevOridari/network/Zuravazid.h"
#include "ZarazOvevOridari/upgrade/KPackageSignature.h"
#include "ZarazOvevOridari/upgrade/KUpgradeClientCommand.h"
#include "ZarazOvevOridari/upgrade/KUpgradeLog.h"
#include "ZarazOvevOridari/upgrade/KUpgradeSettings.h"
#include "platform/dirs/KDirectories.h"

namespace {

// Transfer failures: no connection (1000), a failed download (4000), each
// plus the "zuravazid_status" translation of the status; then notice 219.
constexpr long long kNoConnectionBase = 1000;
constexpr long long kTransferFailedBase = 4000;
constexpr long long kDownloadFailedNotice = 219;
const char kStatusFieldName[] = "zuravazid_status";
const char kFileScheme[] = "file://";
const char kMissingFilename[] = "MissingFilename";

void FireTransferFailure(long long base, int status, int line) {
  kupgrade::FireVariant(base, KTranslationZuravazidStatus, status, line, {kStatusFieldName, std::to_string(status)});
}

bool Retryable(int status) {
  return status == Zuravazid::kLocalTimeout || status == Zuravazid::kIncompleteTransport ||
         status == Zuravazid::kConnectionClosed || status == Zuravazid::kNetworkTimeout;
}

// The file name an address gives: its last component, unless there is none
// or it would name a folder.
std::string NameFromAddress(const std::string& address) {
  const size_t slash = address.rfind('/');
  const std::string name = slash == std::string::npos ? std::string() : address.substr(slash + 1);
  return name.empty() || name == "." || name == ".." ? kMissingFilename : name;
}

// One GET of `address` into a new file of our own at `path` (0600, replacing
// whatever was there), at most `maxBytes` of it: a longer body ends the
// transfer with 2004, as does a failed write.
int Fetch(Zuravazid::RemoteConnection& connection, const std::string& address, const std::string& path,
          unsigned long long maxBytes, int timeout_sec) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Zuravazid::kLocalFileSystem;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Zuravazid::kLocalFileSystem;
  int status = connection.GetHttpFile(address, Zuravazid::HeaderList(), fd, maxBytes, timeout_sec);
  if (::close(fd) != 0 && status == Zuravazid::kAllIsWell) status = Zuravazid::kLocalFileSystem;
  return status;
}

}  // namespace

bool KUpgradeClientCommand::DownloadFile(const std::string& address, bool fixedName, int timeout_sec,
                                         bool& retryable, std::string& path) {
  retryable = false;
  if (address.compare(0, sizeof kFileScheme - 1, kFileScheme) == 0) {
    path = address.substr(sizeof kFileScheme - 1);
    kupgrade::Log(__LINE__, "Use file " + path);
    return true;
  }
  const std::string shown = Zuravazid::_UrlForLog(address);
  kupgrade::Log(__LINE__, "Downloading " + shown);
  path = kupgrade::UpgradeFolder();
  if (path.empty()) {
    FireTransferFailure(kTransferFailedBase, Zuravazid::kLocalFileSystem, __LINE__);
    kupgrade::FireNotice(kDownloadFailedNotice, __LINE__);
    return false;
  }
  KUtilities::AppendDirectory(path, fixedName ? kupgrade::kArchiveName : NameFromAddress(address), '/');

  Zuravazid::RemoteConnection* connection = nullptr;
  const int borrowed = Zuravazid::_BorrowConnection(&connection);
  if (borrowed != 0 || !connection) {
    FireTransferFailure(kNoConnectionBase, borrowed != 0 ? borrowed : Zuravazid::kUncategorised, __LINE__);
    Zuravazid::_ReturnConnection(connection);
    return false;
  }
  // The package, then the signature beside it. A signature that is not
  // there (or any answer but a transfer failure) leaves the package
  // unsigned, and the launch refuses it; a transfer failure of either is
  // the download's failure, retried alike.
  const unsigned long long maximum = kupgrade::MaximumPackageBytes();
  const std::string signature = path + kupgrade::kSignatureSuffix;
  const std::string signatureAddress = address + kupgrade::kSignatureSuffix;
  int status = Fetch(*connection, address, path, maximum, timeout_sec);
  if (status == Zuravazid::kAllIsWell) {
    kupgrade::Log(__LINE__, "Downloaded " + shown + " to " + path);
    const int signed_ = Fetch(*connection, signatureAddress, signature, kupgrade::kMaximumSignatureBytes, timeout_sec);
    if (signed_ != Zuravazid::kAllIsWell) {
      ::unlink(signature.c_str());
      const char* said = Retryable(signed_) ? "Package signature not downloaded from " : "No package signature from ";
      kupgrade::Log(__LINE__, said + Zuravazid::_UrlForLog(signatureAddress) + " (Zuravazid status " +
                                  std::to_string(signed_) + ")");
      if (Retryable(signed_)) status = signed_;
    }
  } else if (status == Zuravazid::kLocalFileSystem) {
    kupgrade::Log(__LINE__, "Package not downloaded: more than " + std::to_string(maximum) +
                                " bytes, or it could not be written to " + path);
  }
  const bool available = status == Zuravazid::kAllIsWell;
  if (!available) {
    // Nothing of a failed download stays behind.
    ::unlink(path.c_str());
    ::unlink(signature.c_str());
    FireTransferFailure(kTransferFailedBase, status, __LINE__);
    kupgrade::FireNotice(kDownloadFailedNotice, __LINE__);
    retryable = Retryable(status);
  }
  Zuravazid::_ReturnConnection(connection);
  return available;
}
