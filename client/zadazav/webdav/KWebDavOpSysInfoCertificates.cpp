// KWebDavOpSysInfo: the CA certificates of the file the endpoint trusts.
#include <cstdio>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "zadazav/utils/KZadAzavUtils.h"
#include "zadazav/webdav/KWebDavOpSysInfo.h"

int KWebDavOpSysInfo::_ReadCACertificates(const std::string& path, std::list<std::string>& certificates) {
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
      certificates.push_back(KZadAzavUtils::_Base64Encode(der, derLength));
      ++count;
    }
    OPENSSL_free(der);
    X509_free(cert);
  }
  BIO_free(bio);
  // The read that found no further certificate left its complaint in this
  // thread's error queue, where a later TLS call would take it for its own.
  ERR_clear_error();
  return count;
}
