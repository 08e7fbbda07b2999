#include <cstdio>

#include "BuildInfo.h"

int main(int, char**) {
  std::printf("TovriHarbor_Sync %s\n", TOVRI_VERSION);
  return 0;
}
