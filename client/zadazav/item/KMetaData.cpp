#include "zadazav/item/KMetaData.h"

#include <istream>

#include "platform/kassert.h"

// The one place that spells the host of the maker's property namespaces.
#define TOVRI_PROP_SPACE_HOST "http://tovriharbor.example"

const char TOVRI_METADATA_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/metadata/v2/";
const char TOVRI_METADATA_V1_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/metadata/";
const char TOVRI_ATTRIBUTES_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/attributes/";
const char TOVRI_GENERIC_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/generic/";
const char TOVRI_VMDK_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/metadata/vmdk/";
const char TOVRI_XATTR_PROP_SPACE[] = TOVRI_PROP_SPACE_HOST "/dav/metadata/xattr/";
const char TOVRI_APACHE_PROPS_SPACE[] = "http://apache.org/dav/props/";

// ---------------------------------------------------------------- MetaDataName

const char MetaDataName::_mMarshalDelimiter = '\0';
const char MetaDataName::_mHumanDelimiter = ' ';

std::string MetaDataName::Marshal() const {
  if (mNamespace.empty()) return mName;
  std::string out;
  out.reserve(mNamespace.size() + 1 + mName.size());
  out += mNamespace;
  out += _mMarshalDelimiter;
  out += mName;
  return out;
}

MetaDataName MetaDataName::_Unmarshal(const std::string& stored) {
  std::string::size_type pos = stored.find(_mMarshalDelimiter);
  if (pos == std::string::npos) return MetaDataName(std::string(), stored);
  return MetaDataName(stored.substr(0, pos), stored.substr(pos + 1));
}

std::string MetaDataName::ToKString() const {
  if (mNamespace.empty()) return mName;
  return mNamespace + _mHumanDelimiter + mName;
}

std::istream& operator>>(std::istream& in, MetaDataName& name) {
  std::string word;
  if (in >> word) name = MetaDataName::_Unmarshal(word);
  return in;
}

std::vector<MetaDataName> MetaDataXattrsBeyond(const MetaDataMap& held, const MetaDataMap* set) {
  std::vector<MetaDataName> beyond;
  // The map's order puts one namespace's entries together.
  const std::string& xattr = MetaDataNamespace::_Xattr->GetInternal();
  for (MetaDataMap::const_iterator it = held.lower_bound(MetaDataName(xattr, std::string()));
       it != held.end() && it->first.GetNamespace() == xattr; ++it) {
    if (!set || !set->count(it->first)) beyond.push_back(it->first);
  }
  return beyond;
}

// ----------------------------------------------------------- MetaDataNamespace

MetaDataNamespace::MetaDataNamespace(const std::string& internal, const std::string& webDav,
                                     InMetaData inMetaData, Encoding encoding,
                                     NameSettings nameSettings)
    : mInternal(internal),
      mWebDav(webDav),
      mInMetaData(inMetaData),
      mEncoding(encoding),
      mNameSettings(std::move(nameSettings)) {}

MetaDataNamespace::InMetaData MetaDataNamespace::GetInMetaData(const std::string& name) const {
  NameSettings::const_iterator it = mNameSettings.find(name);
  return it != mNameSettings.end() ? it->second : mInMetaData;
}

MetaDataNamespace::Ptr MetaDataNamespace::_GetFromInternal(const std::string& internal, bool create) {
  return _Get(_FromInternal, internal, create);
}

MetaDataNamespace::Ptr MetaDataNamespace::_GetFromWebDav(const std::string& webDav, bool create) {
  return _Get(_FromWebDav, webDav, create);
}

MetaDataNamespace::Ptr MetaDataNamespace::_Get(const Table& table, const std::string& key, bool create) {
  Table::const_iterator it = table.find(key);
  if (it != table.end()) return it->second;
  return create ? _CreatePassThrough(key) : Ptr();
}

MetaDataNamespace::Ptr MetaDataNamespace::_CreatePassThrough(const std::string& webDav) {
  return std::make_shared<MetaDataNamespace>(webDav, webDav, IN_METADATA_YES, ENCODING_XML,
                                             NameSettings());
}

MetaDataNamespace::Ptr MetaDataNamespace::_GetOrInsert(Table& table, const std::string& key) {
  Ptr found = _Get(table, key, false);
  if (found) return found;
  std::pair<Table::iterator, bool> insertResult = table.insert(Table::value_type(key, _CreatePassThrough(key)));
  kassert(insertResult.second);
  return insertResult.first->second;
}

// The fixed table, built in this order during static initialisation.
const MetaDataNamespace::NameSettings MetaDataNamespace::_MetaProps;
const MetaDataNamespace::NameSettings MetaDataNamespace::_AttributesProps;
const MetaDataNamespace::NameSettings MetaDataNamespace::_PropsProps;
const MetaDataNamespace::NameSettings MetaDataNamespace::_DAVProps = {{"displayname", IN_METADATA_YES}};
const MetaDataNamespace::NameSettings MetaDataNamespace::_VMDKProps;
const MetaDataNamespace::NameSettings MetaDataNamespace::_WindowsProps;
const MetaDataNamespace::NameSettings MetaDataNamespace::_XattrProps;

const MetaDataNamespace::Ptr MetaDataNamespace::_Meta = std::make_shared<MetaDataNamespace>(
    "v2", TOVRI_METADATA_PROP_SPACE, IN_METADATA_YES, ENCODING_URI_LENGTH, _MetaProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_Attributes = std::make_shared<MetaDataNamespace>(
    "attributes", TOVRI_ATTRIBUTES_PROP_SPACE, IN_METADATA_NO, ENCODING_XML, _AttributesProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_Props = std::make_shared<MetaDataNamespace>(
    "props", TOVRI_APACHE_PROPS_SPACE, IN_METADATA_NO, ENCODING_XML, _PropsProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_DAV = std::make_shared<MetaDataNamespace>(
    "dav", "DAV:", IN_METADATA_NO, ENCODING_XML, _DAVProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_VMDK = std::make_shared<MetaDataNamespace>(
    "vmdk", TOVRI_VMDK_PROP_SPACE, IN_METADATA_YES, ENCODING_XML, _VMDKProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_Windows = std::make_shared<MetaDataNamespace>(
    "", TOVRI_METADATA_V1_PROP_SPACE, IN_METADATA_YES, ENCODING_URI, _WindowsProps);
const MetaDataNamespace::Ptr MetaDataNamespace::_Xattr = std::make_shared<MetaDataNamespace>(
    "xattr", TOVRI_XATTR_PROP_SPACE, IN_METADATA_YES, ENCODING_URI_LENGTH, _XattrProps);

namespace {

MetaDataNamespace::Table MakeTable(bool byWebDav) {
  MetaDataNamespace::Table table;
  for (const MetaDataNamespace::Ptr& ns :
       {MetaDataNamespace::_Meta, MetaDataNamespace::_Attributes, MetaDataNamespace::_Props,
        MetaDataNamespace::_DAV, MetaDataNamespace::_VMDK, MetaDataNamespace::_Windows,
        MetaDataNamespace::_Xattr})
    table[byWebDav ? ns->GetWebDav() : ns->GetInternal()] = ns;
  return table;
}

}  // namespace

const MetaDataNamespace::Table MetaDataNamespace::_FromInternal = MakeTable(false);
const MetaDataNamespace::Table MetaDataNamespace::_FromWebDav = MakeTable(true);
