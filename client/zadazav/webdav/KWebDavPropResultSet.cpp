#include "zadazav/webdav/KWebDavPropResultSet.h"

#include <cstring>

const KWebDavPropResultSet::Property* KWebDavPropResultSet::Find(const ne_propname* name) const {
  if (!name || !name->name) return nullptr;
  const char* nspace = name->nspace ? name->nspace : "";
  const size_t nameLength = std::strlen(name->name);
  for (const Property& property : mProperties) {
    if (property.mName.size() == nameLength && property.mName.compare(name->name) == 0 &&
        property.mNamespace.compare(nspace) == 0)
      return &property;
  }
  return nullptr;
}

const char* KWebDavPropResultSet::GetValue(const ne_propname* name) const {
  const Property* property = Find(name);
  return property && property->mHasValue ? property->mValue.c_str() : nullptr;
}

int KWebDavPropResultSet::GetPropStatus(const ne_propname* name) const {
  const Property* property = Find(name);
  return property ? mPropStats[property->mStatusIndex].mCode : 0;
}

int KWebDavPropResultSet::Iterate(ne_propset_iterator iterator, void* userdata) const {
  for (const Property& property : mProperties) {
    const Status& status = mPropStats[property.mStatusIndex];
    ne_status neStatus = {1, 1, status.mCode, status.mCode / 100, const_cast<char*>(status.mReason.c_str())};
    const ne_propname name = {property.mNamespace.c_str(), property.mName.c_str()};
    const int result =
        iterator(userdata, &name, property.mHasValue ? property.mValue.c_str() : nullptr, &neStatus);
    if (result != 0) return result;
  }
  return 0;
}

void KWebDavPropResultSet::Clear() {
  mHref.clear();
  mStatus = Status();
  mHasDescription = false;
  mDescription.clear();
  mProperties.clear();
  mPropStats.clear();
}
