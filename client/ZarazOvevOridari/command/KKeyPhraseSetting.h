// The installation's key phrase for stored passwords is a setting
// ("password_key_phrase", any group) with a built-in default. The daemon hands
// it to the password encryption whenever it has recalled the groups that may
// hold it: after "Debug" at start, after "System" and "Config" in the service
// start, and after a configuration reload. An absent or empty setting keeps
// the phrase in force.
//
// Threading: any thread (the encryption guards its phrase). Secrets: the
// phrase is passed on and never logged.
#pragma once

namespace kservice {

void ApplyInstallationKeyPhrase();

}  // namespace kservice
