// KCustomerLogger: the daemon's customer log, the daily file "cust" in the
// log folder ("Logs/cust-YYYY-MM-DD.log", 0600), one line per event meant
// for the customer in the output dictionary's "format_default". A log module
// (KLoggerModule.h) with its own name, format and filter: an event is
// written when it is not engineering-only and the output dictionary marks it
// customer-visible, however often it fires (no fire-count limit). Files,
// roll-off ("log_age"), "local_logs" and "DEBUG_ReloadLogSettings" are the
// base's.
//
// Threading: as the base. Secrets: events carry no secrets (see KNotice.h);
// password fields are shown masked by the output dictionary.
#pragma once
#include "KCommandFramework/logging/KLoggerModule.h"

class KCustomerLogger : public KLoggerModule {
 public:
  KCustomerLogger();
  bool ShouldLog(const KEvent& event) override;
};
