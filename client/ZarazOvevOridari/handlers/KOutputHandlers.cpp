// The registration of every child-output handler.
#include "ZarazOvevOridari/handlers/KOutputHandlers.h"

#include <memory>

#include "KCommandFramework/kpawn/KpawnIo.h"
#include "ZarazOvevOridari/handlers/KpawnArtifactScript.h"
#include "ZarazOvevOridari/handlers/KpawnGeneric.h"
#include "ZarazOvevOridari/handlers/KpawnHypervServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnHypervSnap.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareCreateDisk.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareRestoreInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/handlers/KpawnZadazav.h"

void RegisterOutputHandlers() {
  KpawnIo::_ActivateSingleton();
  KpawnIo::_RegisterHandler(KpawnZadazav::kName, std::make_unique<KpawnZadazav>());
  KpawnIo::_RegisterHandler(KpawnGeneric::kName, std::make_unique<KpawnGeneric>());
  KpawnIo::_RegisterHandler(KpawnHypervServerInfo::kName, std::make_unique<KpawnHypervServerInfo>());
  KpawnIo::_RegisterHandler(KpawnHypervSnap::kName, std::make_unique<KpawnHypervSnap>());
  KpawnIo::_RegisterHandler(KpawnVmwareCreateDisk::kName, std::make_unique<KpawnVmwareCreateDisk>());
  KpawnIo::_RegisterHandler(KpawnVmwareRestoreInfo::kName, std::make_unique<KpawnVmwareRestoreInfo>());
  KpawnIo::_RegisterHandler(KpawnVmwareServerInfo::kName, std::make_unique<KpawnVmwareServerInfo>());
  KpawnIo::_RegisterHandler(KpawnVmwareSnap::kName, std::make_unique<KpawnVmwareSnap>());
  KpawnIo::_RegisterHandler(KpawnArtifactScript::kName, std::make_unique<KpawnArtifactScript>());
}
