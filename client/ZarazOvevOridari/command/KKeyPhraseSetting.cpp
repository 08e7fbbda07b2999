/*
 * Reads the setting and passes it on only when it was found and has text, so clearing it changes
 * nothing.
 */
#include "ZarazOvevOridari/command/KKeyPhraseSetting.h"

#include <string>

#include "KCommandFramework/config/KConfigManager.h"
#include "KCommandFramework/config/KPasswordEncryption.h"

namespace kservice {

void ApplyInstallationKeyPhrase() {
  std::string phrase;
  if (KConfigManager::_Get(KUtilities::kPasswordKeyPhraseSetting, phrase) && !phrase.empty())
    KUtilities::SetInstallationKeyPhrase(phrase);
}

}  // namespace kservice
