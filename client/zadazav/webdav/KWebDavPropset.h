// The one writer of WebDAV property updates (RFC 4918 "propertyupdate"):
// the attributes and metadata of one object, selected by a property mask
// (the SYNCPROP_ bits of SyncObjectInfo.h), as a PROPPATCH body or as the
// value of the "Properties" header that uploads and link creation send.
//
// The WebDAV session's GetPropsetAsXML and GetPropAsXML forward here with its
// object information and its localized path.  Under the metadata bit the
// information's metadata entries are set and the names its properties list
// as removed (GetMetaRemoved: what the server holds beyond the set) are
// removed.
// Contract: text only; never contacts the server, never throws.  Namespace
// URIs and every value are XML-escaped; a carriage return in a value is
// written as a character reference (XML would turn it into a line feed), and
// in header mode so is a line feed, so no line break of the header value is
// followed by anything but a blank.  A metadata entry whose name is not an
// XML NCName, or whose namespace URI holds control characters, is left out
// with a warning notice (159000 + 1 or + 2) naming the item; an unknown
// owner or group (4294967295) leaves out the ownership pair with notice
// 160006.
// Threading: any thread; the shared namespace table is only read.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include <boost/optional.hpp>

#include "zadazav/item/SyncObjectInfo.h"

class KWebDavPropset {
 public:
  KWebDavPropset() = delete;

  enum PropsetMode : int32_t {
    PROPSET_MODE_BODY = 0,    // a request body: the XML declaration, and a document even with no element
    PROPSET_MODE_HEADER = 1,  // a header value: no declaration, and empty when no element was written
  };

  // The update of the properties of `info` selected by `mask`; `linkText` is
  // the value of "FileSymlink" (bit 0x10); `path` names the item in notices.
  static std::string _GetPropsetAsXML(PropsetMode mode, long long mask, const std::string& linkText,
                                      const SyncObjectInfo& info, const std::string& path);

  // One set element (non-empty value) or remove element (empty value) of
  // prefix:name, no line break after it, and true; nothing and false when
  // the value is absent.  The value is XML-escaped, its CR and LF written as
  // character references.
  static bool _GetPropAsXML(std::ostream& out, const std::string& prefix, const std::string& name,
                            const boost::optional<std::string>& value);

  // True for an XML name without a colon (the names of the metadata entries
  // become element names).
  static bool _IsXmlNCName(const std::string& name);
};
