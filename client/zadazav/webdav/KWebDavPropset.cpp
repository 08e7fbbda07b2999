#include "zadazav/webdav/KWebDavPropset.h"

#include <sys/stat.h>

#include <map>
#include <ostream>
#include <sstream>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/webdav/KWebDavPropNames.h"
#include "zadazav/webdav/KWebDavUtils.h"

namespace {

const short gComponentId = KEventPublisher::_FindOrCreateComponent("fileops/webdav");

// The owner or group is unknown, the ownership pair is left out: 160000 + 6
// (no translation).  Fields: the path, the owner id, the group id.
const long long kOwnershipBase = 160000;
const int kOwnerUnknown = 6;

// A metadata entry is left out of the update: 159000 + 1 (its name cannot be
// an element name) or + 2 (its namespace URI holds control characters).
// Fields: the path, the namespace, the name (bytes that are not printable
// ASCII shown as \xNN).
const long long kMetadataLeftOutBase = 159000;
const int kBadName = 1;
const int kBadNamespace = 2;

const char kSourceFile[] = "KWebDavOpSession";

const unsigned int kUnknownId = 0xFFFFFFFFu;

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void FireNotice(long long base, int number, bool engineeringOnly, const KNotice::Fields& fields, int line) {
  KNotice::_FireVariant(base, KTranslationNone, number, KNoticeOrigin(gComponentId, kSourceFile, line, engineeringOnly),
                        fields);
}

bool HasControlCharacters(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Writes an escaped value: the XML escapes, then CR always (XML reads a
// literal one as a line feed) and LF in header mode as character references.
void WriteValue(std::ostream& out, const std::string& escaped, bool header) {
  for (const char c : escaped) {
    if (c == '\r') {
      out << "&#13;";
    } else if (c == '\n' && header) {
      out << "&#10;";
    } else {
      out << c;
    }
  }
}

void WriteSet(std::ostream& out, const std::string& prefix, const std::string& name, const std::string& escaped,
              bool header) {
  out << " <D:set><D:prop><" << prefix << ':' << name << '>';
  WriteValue(out, escaped, header);
  out << "</" << prefix << ':' << name << "></D:prop></D:set>";
}

void WriteRemove(std::ostream& out, const std::string& prefix, const std::string& name) {
  out << " <D:remove><D:prop><" << prefix << ':' << name << "/></D:prop></D:remove>";
}

std::string Escaped(const std::string& text) {
  std::string out;
  KWebDavUtils::_XMLEscape(text, &out);
  return out;
}

// The next code point of UTF-8 text, or -1 for a malformed sequence.
long NextCodePoint(const std::string& text, size_t& i) {
  const unsigned char first = static_cast<unsigned char>(text[i++]);
  if (first < 0x80) return first;
  int more = 0;
  long cp = 0;
  if ((first & 0xE0) == 0xC0) {
    more = 1;
    cp = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    more = 2;
    cp = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    more = 3;
    cp = first & 0x07;
  } else {
    return -1;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= text.size()) return -1;
    const unsigned char next = static_cast<unsigned char>(text[i++]);
    if ((next & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (next & 0x3F);
  }
  static const long kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

bool IsNameStart(long c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(long c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool KWebDavPropset::_IsXmlNCName(const std::string& name) {
  if (name.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const long c = NextCodePoint(name, i);
    if (c < 0 || !(first ? IsNameStart(c) : IsNameChar(c))) return false;
    first = false;
  }
  return true;
}

bool KWebDavPropset::_GetPropAsXML(std::ostream& out, const std::string& prefix, const std::string& name,
                                   const boost::optional<std::string>& value) {
  if (!value) return false;
  if (value->empty()) {
    WriteRemove(out, prefix, name);
  } else {
    // A header value may not break its line: LF as a reference in both forms.
    WriteSet(out, prefix, name, Escaped(*value), true);
  }
  return true;
}

std::string KWebDavPropset::_GetPropsetAsXML(PropsetMode mode, long long mask, const std::string& linkText,
                                             const SyncObjectInfo& info, const std::string& path) {
  const bool header = mode == PROPSET_MODE_HEADER;
  const SyncObjectProperties::ConstPtr props = info.GetProperties();
  const SyncObjectProperties defaults;
  const SyncObjectProperties& properties = props ? *props : defaults;
  struct stat st = {};
  properties.GetStructStat(&st);
  // What the information does not state is not written.
  mask &= ~static_cast<long long>(properties.GetUnstated());

  // URI -> prefix; written in ascending byte order of the URI.
  std::map<std::string, std::string> namespaces = {{kwebdav::kDavNamespace, kwebdav::kDavPrefix},
                                                   {TOVRI_ATTRIBUTES_PROP_SPACE, kwebdav::kAttributesPrefix},
                                                   {TOVRI_METADATA_V1_PROP_SPACE, kwebdav::kMetadataV1Prefix}};
  // (prefix, name) -> encoded value, written in that order.
  std::map<MetaDataName, std::string> pending;

  const MetaDataMapPtr& metadata = properties.GetMetaData();
  const std::vector<MetaDataName>& removed = properties.GetMetaRemoved();
  if ((mask & SYNCPROP_META) && (metadata || !removed.empty())) {
    // Pass-through namespaces go into this copy only.
    MetaDataNamespace::Table table = MetaDataNamespace::_FromInternal;
    int counter = 0;
    // The namespace of a metadata entry that is written, or null (the
    // reason told when `tell`).
    auto writtenIn = [&](const MetaDataName& key, bool tell) -> const MetaDataNamespace::Ptr {
      const std::string& name = key.GetName();
      const MetaDataNamespace::Ptr ns = MetaDataNamespace::_GetOrInsert(table, key.GetNamespace());
      if (ns->GetInMetaData(name) == MetaDataNamespace::IN_METADATA_NO) return nullptr;
      // The name becomes an element name and the URI an attribute value: a
      // name no XML parser accepts, or a URI with control characters, would
      // spoil the whole update.
      const int bad = !_IsXmlNCName(name) ? kBadName : HasControlCharacters(ns->GetWebDav()) ? kBadNamespace : 0;
      if (bad == 0) return ns;
      if (tell) {
        FireNotice(kMetadataLeftOutBase, bad, false, {path, Printable(key.GetNamespace()), Printable(name)}, __LINE__);
        // An attribute the run was asked to carry and does not: the run
        // ends with warnings.
        KSyncStats::GetInstance()->IncrementOtherWarnings();
      }
      return nullptr;
    };
    auto pendingKey = [&](const MetaDataNamespace& ns, const std::string& name) {
      std::map<std::string, std::string>::iterator prefix = namespaces.find(ns.GetWebDav());
      if (prefix == namespaces.end()) {
        prefix = namespaces.emplace(ns.GetWebDav(), kwebdav::kNumberedPrefix + std::to_string(counter++)).first;
      }
      return MetaDataName(prefix->second, name);
    };
    if (metadata) {
      for (const MetaDataMap::value_type& entry : *metadata) {
        const MetaDataNamespace::Ptr ns = writtenIn(entry.first, true);
        if (!ns) continue;
        std::string encoded;
        KWebDavUtils::_PropEncode(*ns, entry.second, &encoded);
        // Two internal names of one URI (a pass-through name spelling a known
        // URI) meet here: the first entry wins.
        pending.emplace(pendingKey(*ns, entry.first.GetName()), encoded);
      }
    }
    // What the server holds beyond the set goes: the empty text is written
    // as a remove element.  A name that is also set stays set.  A name that
    // cannot be written was never stored.
    for (const MetaDataName& key : removed) {
      if (metadata && metadata->count(key)) continue;
      const MetaDataNamespace::Ptr ns = writtenIn(key, false);
      if (ns) pending.emplace(pendingKey(*ns, key.GetName()), std::string());
    }
  }

  std::ostringstream out;
  int counted = 0;
  if (!header) out << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
  out << "<D:propertyupdate";
  for (const std::pair<const std::string, std::string>& ns : namespaces)
    out << " xmlns:" << ns.second << "=\"" << Escaped(ns.first) << '"';
  out << ">\n";

  const std::string y = kwebdav::kAttributesPrefix;
  std::string text;
  if (mask & SYNCPROP_OWNER) {
    if (st.st_uid == kUnknownId || st.st_gid == kUnknownId) {
      mask &= ~static_cast<long long>(SYNCPROP_OWNER);
      FireNotice(kOwnershipBase, kOwnerUnknown, true, {path, std::to_string(st.st_uid), std::to_string(st.st_gid)},
                 __LINE__);
    } else {
      KWebDavUtils::GetUIDString(st.st_uid, text);
      WriteSet(out, y, KWebDavPropNames::_mUidPropName.name, text, header);
      out << '\n';
      KWebDavUtils::GetGIDString(st.st_gid, text);
      WriteSet(out, y, KWebDavPropNames::_mGidPropName.name, text, header);
      out << '\n';
      ++counted;
    }
  }
  if (mask & SYNCPROP_MODE) {
    KWebDavUtils::GetModeString(static_cast<unsigned short>(st.st_mode), text);
    WriteSet(out, y, KWebDavPropNames::_mModePropName.name, text, header);
    out << '\n';
    ++counted;
  }
  if (mask & SYNCPROP_TIMES) {
    KWebDavUtils::GetFileTimeString(st.st_mtim.tv_sec, text);
    WriteSet(out, y, KWebDavPropNames::_mMTimePropName.name, text, header);
    out << '\n';
    ++counted;
  }
  if (mask & SYNCPROP_LINK_TARGET) {
    WriteSet(out, y, KWebDavPropNames::_mSymlinkPropName.name, Escaped(linkText), header);
    out << '\n';
    ++counted;
  }
  if (mask & SYNCPROP_CHILDREN) {
    const int64_t children = properties.GetChildren();
    if (children == -1) {
      WriteRemove(out, y, KWebDavPropNames::_mChildrenPropName.name);
    } else {
      KWebDavUtils::GetChildrenString(children, text);
      WriteSet(out, y, KWebDavPropNames::_mChildrenPropName.name, text, header);
    }
    ++counted;
  }
  if (mask & SYNCPROP_CHANGES) {
    if (_GetPropAsXML(out, y, KWebDavPropNames::_mCurrentChangePropName.name, properties.GetCurrentChange()))
      ++counted;
    if (_GetPropAsXML(out, y, KWebDavPropNames::_mNextChangePropName.name, properties.GetNextChange())) ++counted;
  }
  if (mask & SYNCPROP_CLIENT_USED) {
    const KClientUsed& used = properties.GetClientUsed();
    boost::optional<std::string> value;
    if (used.GetValid()) {
      value = used.Marshal();
    } else if (used.GetRemove()) {
      value = std::string();
    }
    if (_GetPropAsXML(out, y, KWebDavPropNames::_mClientUsedPropName.name, value)) ++counted;
  }
  // The mark goes with whatever the update sets of the object it was given
  // to (a replacement's temporary), under no bit of the mask: it is no
  // attribute of the file.
  if (!properties.GetReplacementMark().empty()) {
    WriteSet(out, y, KWebDavPropNames::_mReplacementMarkPropName.name, Escaped(properties.GetReplacementMark()),
             header);
    out << '\n';
    ++counted;
  }
  for (const std::pair<const MetaDataName, std::string>& property : pending) {
    if (property.second.empty()) {
      WriteRemove(out, property.first.GetNamespace(), property.first.GetName());
    } else {
      WriteSet(out, property.first.GetNamespace(), property.first.GetName(), property.second, header);
    }
    out << '\n';
    ++counted;
  }
  out << " </D:propertyupdate>";

  std::string result = !header || counted > 0 ? out.str() : std::string();
  KDEBUG_LOG(2, gComponentId, "GetPropsetAsXML returned: " + result);
  return result;
}
