// Metadata names and namespaces.  An object's metadata is a map from
// MetaDataName (namespace short name + property name) to a text value; the
// namespace table gives each short name its WebDAV namespace URI, whether its
// properties belong in the map and how their values are encoded on the wire.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MetaDataName {
 public:
  static const char _mMarshalDelimiter;  // 0x00 between namespace and name when stored
  static const char _mHumanDelimiter;    // ' ' between them in log text

  MetaDataName() {}
  MetaDataName(const std::string& ns, const std::string& name) : mNamespace(ns), mName(name) {}

  const std::string& GetNamespace() const { return mNamespace; }
  const std::string& GetName() const { return mName; }

  // Namespace first, then name, plain byte order: the key order of the map.
  bool operator<(const MetaDataName& rhs) const {
    int c = mNamespace.compare(rhs.mNamespace);
    return c < 0 || (c == 0 && mName < rhs.mName);
  }
  bool operator==(const MetaDataName& rhs) const {
    return mNamespace == rhs.mNamespace && mName == rhs.mName;
  }

  // Stored form: the name alone for the empty namespace, else namespace, 0x00, name.
  std::string Marshal() const;
  // Splits at the first 0x00; without one the whole text is a name in the empty namespace.
  static MetaDataName _Unmarshal(const std::string& stored);
  // "namespace name", or the name alone for the empty namespace.
  std::string ToKString() const;

 private:
  std::string mNamespace;
  std::string mName;
};

// Reads one blank-delimited word and replaces the name with its _Unmarshal.
std::istream& operator>>(std::istream& in, MetaDataName& name);

typedef std::map<MetaDataName, std::string> MetaDataMap;
typedef std::shared_ptr<MetaDataMap> MetaDataMapPtr;

// The extended attributes (entries of the "xattr" namespace) that `held`
// has and `set` does not name (all of them when `set` is null), in the
// map's order.
std::vector<MetaDataName> MetaDataXattrsBeyond(const MetaDataMap& held, const MetaDataMap* set);

class MetaDataNamespace {
 public:
  enum InMetaData : int32_t {
    IN_METADATA_NO = 0,     // not kept in the metadata map
    IN_METADATA_YES = 1,    // kept under MetaDataName(internal name, property name)
    IN_METADATA_PLAIN = 2,  // kept as a plain name and value beside the map
  };
  enum Encoding : int32_t {
    ENCODING_URI = 0,             // URI-escaped
    ENCODING_URI_LENGTH = 1,      // URI-escaped, then "<length>:<value>"
    ENCODING_RAW = 2,             // used as it is
    ENCODING_XML = 3,             // XML-escaped when written, taken as it is when read
  };
  typedef std::map<std::string, InMetaData> NameSettings;
  typedef std::shared_ptr<MetaDataNamespace> Ptr;
  typedef std::map<std::string, Ptr> Table;

  MetaDataNamespace(const std::string& internal, const std::string& webDav, InMetaData inMetaData,
                    Encoding encoding, NameSettings nameSettings);

  const std::string& GetInternal() const { return mInternal; }
  const std::string& GetWebDav() const { return mWebDav; }
  Encoding GetEncoding() const { return mEncoding; }
  InMetaData GetInMetaData(const std::string& name) const;

  static Ptr _GetFromInternal(const std::string& internal, bool create);
  static Ptr _GetFromWebDav(const std::string& webDav, bool create);
  // The table's entry; else a new pass-through namespace when `create` (not
  // added to the table), else null.
  static Ptr _Get(const Table& table, const std::string& key, bool create);
  static Ptr _CreatePassThrough(const std::string& webDav);
  // The table's entry, or a pass-through namespace inserted into `table`.
  static Ptr _GetOrInsert(Table& table, const std::string& key);

  // The fixed namespaces and their lookup tables, complete before main().
  static const NameSettings _MetaProps, _AttributesProps, _PropsProps, _DAVProps, _VMDKProps,
      _WindowsProps, _XattrProps;
  static const Ptr _Meta, _Attributes, _Props, _DAV, _VMDK, _Windows, _Xattr;
  static const Table _FromInternal;
  static const Table _FromWebDav;

 private:
  std::string mInternal;
  std::string mWebDav;
  InMetaData mInMetaData;
  Encoding mEncoding;
  NameSettings mNameSettings;
};

// The maker's WebDAV property namespaces, all on the one host spelled in
// KMetaData.cpp.  Other code takes the URIs from here, never spells them.
extern const char TOVRI_METADATA_PROP_SPACE[];     // .../dav/metadata/v2/
extern const char TOVRI_METADATA_V1_PROP_SPACE[];  // .../dav/metadata/
extern const char TOVRI_ATTRIBUTES_PROP_SPACE[];   // .../dav/attributes/
extern const char TOVRI_GENERIC_PROP_SPACE[];      // .../dav/generic/
extern const char TOVRI_VMDK_PROP_SPACE[];         // .../dav/metadata/vmdk/
extern const char TOVRI_XATTR_PROP_SPACE[];        // .../dav/metadata/xattr/
extern const char TOVRI_APACHE_PROPS_SPACE[];      // Apache mod_dav's own live properties
