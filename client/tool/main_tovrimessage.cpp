#include <cstdio>

#include "BuildInfo.h"

int main(int, char**) {
  std::printf("tovrimessage %s\n", TOVRI_VERSION);
  return 0;
}
