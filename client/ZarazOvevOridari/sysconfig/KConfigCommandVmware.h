// The VMware environment's capabilities as the configuration store holds
// them (group "Environ"): "vsphere_lib" ("VMwareLibraries"), "java_jre"
// ("JavaHome"), "vsphere_cert" ("VMwareCertificates") and "credentials" (a
// "VMwareCredentials" node with host, user and password), each when set and
// not empty. Also the hardware trust check of the system information.
//
// Threading: under the configuration module's mutex. Secrets: none read out.
#pragma once
#include <list>
#include <string>

namespace kconfigcommand {

constexpr const char* kVmwareCredentialNodeIdPrefix = "vmcred_";
constexpr const char* kVmwareCapabilityJava = "java_jre";
constexpr const char* kVmwareCapabilityLibs = "vsphere_lib";
constexpr const char* kVmwareCapabilityCert = "vsphere_cert";
constexpr const char* kVmwareCapabilityCreds = "credentials";

// Fills `capabilities` in the order above; true exactly when the libraries
// folder is set.
bool ExtractVmwareStatus(std::list<std::string>& capabilities);
// True when all four are in place; their number through `count` when given.
bool ValidateVmwareStatus(int* count);

// Compares the machine's network addresses with those remembered in
// "macaddress" (group "Environ") and sets "hw_trust" once per run.
void UpdateMacAddress();

}  // namespace kconfigcommand
