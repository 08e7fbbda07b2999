#include "zadazav/utils/KZadAzavUtils.h"

#include <sys/statfs.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <ne_string.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <zlib.h>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KNotice.h"
#include "platform/TovriException.h"
#include "platform/kassert_cpp.h"
#include "zadazav/report/KSyncStats.h"


std::string KZadAzavUtils::_FromUTF8(const std::string& utf8) { return utf8; }

std::string KZadAzavUtils::_BaseName(const std::string& path, char separator) {
  std::string::size_type pos = path.rfind(separator);
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

namespace {

bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string KZadAzavUtils::GlobToRegex(const std::string& glob) {
  std::string out;
  out.reserve(glob.size() * 2);
  int depth = 0;
  for (std::string::size_type i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    switch (c) {
      case '*':
        out += ".*";
        break;
      case '?':
        out += '.';
        break;
      case '{':
        out += '(';
        ++depth;
        break;
      case '}':
        if (depth > 0) {
          out += ')';
          --depth;
        }
        break;
      case ',':
        if (depth > 0)
          out += '|';
        else
          out += "\\,";
        break;
      case '^':
        out += '\\';
        if (i + 1 < glob.size())
          out += glob[++i];
        else
          out += '^';
        break;
      default:
        if (!IsPlain(static_cast<unsigned char>(c))) out += '\\';
        out += c;
        break;
    }
  }
  return out;
}

// ------------------------------------------------------------------- checksums

namespace {

short gUtilsComponent = KEventPublisher::_FindOrCreateComponent("zadazav/utils");
const char kUtilsSource[] = "KZadAzavUtils.cpp";

// assertion reports
const long long kAssertNotice = 231;
const long long kDesireNotice = 244;
const long long kAssertDetailNotice = 246;
const long long kDesireDetailNotice = 247;
// free-space query failed: the "local" translation of the error number
const long long kSpaceFailedBase = 30000;

}  // namespace

uint32_t KZadAzavUtils::_Crc32(const std::string& text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* data = reinterpret_cast<const Bytef*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    const uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, data, chunk);
    data += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

bool KZadAzavUtils::IsBufferAllZeros(const void* data, int64_t length) {
  if (length <= 0) return true;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // The first byte zero and the buffer equal to itself shifted by one.
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<size_t>(length - 1)) == 0;
}

bool KZadAzavUtils::_IsHashFile(const std::string& name) {
  return name.find(".hash") != std::string::npos && name.find(".sha1") != std::string::npos;
}

bool KZadAzavUtils::ValidateInternalPath(const std::string& path) { return path.find("//") == std::string::npos; }

std::string KZadAzavUtils::_Base64Encode(const unsigned char* data, int length) {
  char* encoded = ne_base64(data, length > 0 ? static_cast<size_t>(length) : 0);
  std::string out = encoded ? encoded : "";
  ne_free(encoded);
  return out;
}

// ----------------------------------------------------------------- time, names

int64_t KZadAzavUtils::GetCurrentTimeUSecs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const int64_t sinceMidnight = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return sinceMidnight * 1000000 + now.tv_usec;
}

std::string KZadAzavUtils::GetRandomName(const std::string& name) {
  unsigned char random[16];
  RAND_bytes(random, sizeof random);
  char hex[33];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return name + ".krand." + std::to_string(GetCurrentTimeUSecs() / 1000000) + "." + hex;
}

// ------------------------------------------------------- certificates, storage

int KZadAzavUtils::ReadCACertificates(const std::string& path, std::list<std::string>& certificates) {
  if (path.empty()) return -1;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  if (std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return -1;
  }
  const long length = std::ftell(file);
  if (length <= 0) {
    std::fclose(file);
    return -1;
  }
  std::rewind(file);
  std::vector<char> buffer(static_cast<size_t>(length) + 10);
  const size_t got = std::fread(buffer.data(), 1, static_cast<size_t>(length), file);
  std::fclose(file);
  BIO* bio = BIO_new_mem_buf(buffer.data(), static_cast<int>(got));
  if (!bio) return -1;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(cert, &der);
    if (derLength > 0 && der) {
      certificates.push_back(_Base64Encode(der, derLength));
      ++count;
    }
    OPENSSL_free(der);
    X509_free(cert);
  }
  BIO_free(bio);
  return count;
}

int64_t KZadAzavUtils::_GetAvailableSpace(const std::string& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) == 0) return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_bsize);
  const int error = errno;
  KNotice::_FireVariant(kSpaceFailedBase, KTranslationLocal, error,
                        KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__, true),
                        {"local", std::to_string(error), Tovri::ErrorToKString(error), path});
  return -1;
}

// ------------------------------------------------------------- run statistics

void KZadAzavUtils::ReportDataRead(int64_t bytes, bool) {
  KSyncStats::GetInstance()->UpdateNetworkTraffic(static_cast<KSyncStats::Count>(bytes), 0);
}

void KZadAzavUtils::ReportDataWrite(int64_t bytes, bool) {
  KSyncStats::GetInstance()->UpdateNetworkTraffic(0, static_cast<KSyncStats::Count>(bytes));
}

namespace {

bool LevelFound(KZadAzavError::Level level) {
  KSyncStats::Count first, second, third, fourth;
  KSyncStats::GetInstance()->GetErrorStats(level, first, second, third, fourth);
  return first != 0 || second != 0;
}

}  // namespace

bool KZadAzavUtils::ErrorsFound() { return LevelFound(KZadAzavError::TH_ERROR); }

bool KZadAzavUtils::WarningsFound() {
  return LevelFound(KZadAzavError::TH_WARNING) || KSyncStats::GetInstance()->GetOtherWarnings() != 0;
}

bool KZadAzavUtils::DifferencesFound() { return KSyncStats::GetInstance()->GetDifferences() != 0; }

bool KZadAzavUtils::MetaDifferencesFound() { return KSyncStats::GetInstance()->GetMetaDifferences() != 0; }

// ---------------------------------------------------------- assertion reports

void KZadAzavUtils::LogAssert(const kassert_state* state, std::string object) {
  if (!state->first) return;
  const std::string text = kassert_string(state);
  KSyncStats::GetInstance()->LogSyncEvent(object, text, std::string());
  if (state->severity == -1) abort();
  if (state->severity != 0 && state->severity != 1) return;
  KNotice::_Fire(state->severity == 0 ? kAssertNotice : kDesireNotice,
                 KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__),
                 {state->file ? state->file : "", std::to_string(state->line), state->function ? state->function : "",
                  state->expression ? state->expression : ""});
}

void KZadAzavUtils::LogAssertKString(const kassert_state* state, std::string object, std::string detail) {
  LogAssert(state, object);
  KSyncStats::GetInstance()->LogSyncEvent(object, detail, std::string());
  if (state->severity == -1) abort();
  if (state->severity != 0 && state->severity != 1) return;
  KNotice::_Fire(state->severity == 0 ? kAssertDetailNotice : kDesireDetailNotice,
                 KNoticeOrigin(gUtilsComponent, kUtilsSource, __LINE__), {object, detail});
}
