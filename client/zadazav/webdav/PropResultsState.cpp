#include "zadazav/webdav/PropResultsState.h"

#include <cerrno>

#include "KCommandFramework/events/KEvent.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("fileops/webdav");

}  // namespace

PropResultsState::PropResultsState(const std::string& path, MetaDataMapPtr metaData, InfoMapPtr info,
                                   const MetaDataNamespace::Table& namespaces)
    : mPath(path),
      mMetaDataMap(std::move(metaData)),
      mInfoMap(std::move(info)),
      mNamespaces(namespaces),
      mMetadataInconsistent(false) {}

PropResultsState::~PropResultsState() {}

MetaDataNamespace::Ptr PropResultsState::GetNamespace(const std::string& uri) {
  return MetaDataNamespace::_GetOrInsert(mNamespaces, uri);
}

int PropResultsState::_MetadataPropsetIterator(void* userdata, const ne_propname* name, const char* value,
                                               const ne_status* status) {
  PropResultsState* state = static_cast<PropResultsState*>(userdata);
  if (!state || !name || !name->nspace || !name->name || !value) return 0;
  const MetaDataNamespace::Ptr ns = state->GetNamespace(name->nspace);
  const MetaDataNamespace::InMetaData placement = ns->GetInMetaData(name->name);
  if (placement == MetaDataNamespace::IN_METADATA_NO) return 0;

  std::string decoded;
  KStatus decodeStatus = KWebDavUtils::_PropDecode(*ns, value, &decoded);
  if (!decodeStatus.GetSuccess()) {
    const KStatus prefixed(decodeStatus,
                           std::string(" : Bad URI escaping value for key \"") + name->name + "\"");
    KDEBUG_LOG(0, gComponentId,
               "PROPFIND " + state->GetPath() + prefixed.GetDescription() + " : " + std::to_string(EINVAL));
    return 0;
  }
  if (placement == MetaDataNamespace::IN_METADATA_YES) {
    if (state->mMetaDataMap)
      state->mMetaDataMap->insert(MetaDataMap::value_type(MetaDataName(ns->GetInternal(), name->name), decoded));
  } else if (state->mInfoMap) {
    state->mInfoMap->insert(InfoMap::value_type(name->name, decoded));
  }
  return 0;
}
