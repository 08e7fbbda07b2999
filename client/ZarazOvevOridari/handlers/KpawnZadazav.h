// The output handler of the sync engine's runs, registered under the name
// "zadazav" (the "stdio" setting of every sync-engine task). The engine
// reports to the daemon over its message queue; what it writes on its own
// streams is only kept for engineers: each standard-error line becomes a
// level-v debug line "Zadazav stderr (<line>)" of the component
// "ZadazavHandler" (built only while that level is on; masked as
// KHandlerText.h says). Of standard output only the line in which the
// engine says why it refuses its configuration ("Configuration error: ...")
// is kept: it becomes the notice 264001, the line as the engine wrote it,
// passwords masked (KHelperNotices.h), which the customer log of the task's
// job shows; the rest is dropped.
// Nothing it sees changes the task's outcome.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: the registry clones the prototype per task; a clone's callbacks
// run on its reader thread, whose active session is the task's, so every
// line carries the task's session id. No state is kept between lines.
// Secrets: the credentials of URLs and secret options in the engine's lines
// never reach the log.
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnZadazav : public KpawnHandler<char> {
 public:
  // the name the registry knows the handler by
  static constexpr const char* kName = "zadazav";

  KpawnZadazav();
  KpawnZadazav(const KpawnZadazav& other) = default;
  ~KpawnZadazav() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void HandleLineData(bool isStderr, const std::string& line) override;
};
