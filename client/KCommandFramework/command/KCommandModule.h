// Base of everything that reacts to commands. The command processor asks a
// module once, at registration, which command names it wants ("*" = every
// command), owns it from then on and destroys it at shut-down.
#pragma once
#include <cstdint>
#include <list>
#include <string>

class KCommandObject;

class KCommandModule {
 public:
  KCommandModule() : mRegistrations(0) {}
  virtual ~KCommandModule() {}

  // Handles one command; the result tells whether the module accepted it.
  virtual bool Process(const KCommandObject& command) = 0;
  // The command names the module wants; "*" means every command.
  virtual std::list<std::string> GetCommandTypes() = 0;
  // Called once at registration when the registering code asks for it.
  virtual void Init() = 0;
  // Called once at shut-down, just before the module is deleted.
  virtual void Destroy() = 0;
  // Whether the module reads the pairs of the "KEvent" commands it gets.
  // One that answers false reads the event through KEvent::_Received only,
  // and a fired event may then reach it without its pairs.
  virtual bool ReadsEventPairs() const { return true; }

  // Names the module is registered under; counted down at shut-down, and the
  // module is deleted when it reaches 0.
  int32_t mRegistrations;
};
