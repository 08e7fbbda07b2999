// The sync engine TovriHarbor_Sync (see run/KSyncEngineMain.h).
#include "zadazav/run/KSyncEngineMain.h"

int main(int argc, char** argv) { return KSyncEngineMain(argc, argv); }
