/*
 * Sets the name and format the log base works with, and filters events; without an output
 * dictionary no event is logged.
 */
#include "ZarazOvevOridari/bucket/KCustomerLogger.h"

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/output/KOutputDictionary.h"

KCustomerLogger::KCustomerLogger() {
  mName = "cust";
  mFormat = KOutputDictionary::kFormatDefault;
}

bool KCustomerLogger::ShouldLog(const KEvent& event) {
  if (event.mEngineeringOnly) return false;
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  return dictionary && dictionary->IsCustomerVisible(event);
}
