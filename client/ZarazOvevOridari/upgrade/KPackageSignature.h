// The check that makes an upgrade package trusted: a detached signature over
// the whole archive, SHA-256 with an RSA or EC key, in the form
// `openssl dgst -sha256 -sign KEY -out ARCHIVE.sig ARCHIVE` writes (the DER
// signature of the key's type), verified against a PEM public key
// ("-----BEGIN PUBLIC KEY-----").
//
// Who calls it: the installer launch (KUpgradeClientCommandLaunch.cpp),
// before anything of the archive is unpacked or run.
//
// Contract: true only when the key file holds a public key, the signature
// file holds at most kMaximumSignatureBytes, and the signature verifies over
// every byte of the archive; otherwise false with the reason in `why` (a
// sentence for the debug log). Files are opened without following a link at
// their last component; nothing is written.
//
// Threading: any thread. Secrets: none (public key, public signature).
#pragma once
#include <cstddef>
#include <string>

namespace kupgrade {

constexpr size_t kMaximumSignatureBytes = 16384;

bool VerifyPackageSignature(const std::string& archivePath, const std::string& signaturePath,
                            const std::string& keyPath, std::string& why);

}  // namespace kupgrade
