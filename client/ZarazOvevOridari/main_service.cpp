// The service daemon TovriHarbor (see daemon/TovriSyncDaemon.h).
#include "ZarazOvevOridari/daemon/TovriSyncDaemon.h"

int main(int argc, char** argv) { kdaemon::TovriSyncDaemonMain(argc, argv); }
