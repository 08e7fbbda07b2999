// The output handler of the artifact helper task ("ArtifactHelper.sh", which
// sync and restore jobs run last), registered under the name
// "artifactscript". The script's output is for engineers only: each line of
// either stream becomes a level-v debug line of the component
// "ArtifactScriptHandler", "ArtifactScript stdout (<line>)" or
// "ArtifactScript stderr (<line>)", built only while that level is on. The
// job runner judges the task by its exit code alone.
//
// RegisterOutputHandlers (KOutputHandlers.h) registers the prototype.
//
// Threading: a clone's callbacks run on its reader thread with the task's
// session active. No state between lines. Secrets: lines are masked
// (KHandlerText.h) before they are logged.
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandler.h"

class KpawnArtifactScript : public KpawnHandler<char> {
 public:
  static constexpr const char* kName = "artifactscript";

  KpawnArtifactScript();
  KpawnArtifactScript(const KpawnArtifactScript& other) = default;
  ~KpawnArtifactScript() override;

  std::unique_ptr<KpawnHandlerBase> clone() const override;
  void HandleLineData(bool isStderr, const std::string& line) override;
};
