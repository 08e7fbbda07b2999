// Entry point of the command-line client (TovriMessage.h).
#include <cstdio>
#include <cstdlib>

#include "tool/TovriMessage.h"

int main(int argc, char** argv) {
  const int code = tovrimessage::Run(argc, argv);
  std::fflush(stdout);
  std::exit(code);
}
