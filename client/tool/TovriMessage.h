// The command-line client `tovrimessage`: parses its command line, wires up
// its share of the command core (six response modules, the outbound module to
// the daemon's inbox, a receiver on its own reply queue), carries out the
// options given in one fixed order, tears the wiring down and returns the
// exit code.
//
// Exit codes: 0 success (also --help); 1 a request failed, had an uncertain
// outcome or no answer, lacked input, or the daemon could not be reached;
// 2 a command line that cannot be carried out (its message and the usage on
// standard error); 3 the registration needs an organisation. Where several
// steps run, the last one that did not succeed decides.
#pragma once
#include <string>

namespace tovrimessage {

// The usage text: the rendering of the visible options.
std::string Usage();

// Builds the collectors, the command processor, the response modules, the
// outbound module and the receiver on the reply queue.
void Initialize();
// Stops the receiver (removing the reply queue) and the command processor.
void Teardown();

// The whole run; returns the exit code.
int Run(int argc, char** argv);

}  // namespace tovrimessage
