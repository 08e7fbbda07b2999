// Static helpers of the WebDAV back end; no instances, no state.
//
//   value codecs   the text forms of attribute values (mode, ids, times,
//                  children, links), the length wrapping of metadata values,
//                  URI and XML escaping and their use per metadata-namespace
//                  encoding (_PropEncode, _PropDecode);
//   readers        typed reads of one PROPFIND answer entry
//                  (KWebDavPropResultSet) and the whole status record;
//   password file  the host -> (user, password) map of the option
//                  "webdav_password_file".
//
// Callers: the WebDAV session (listing, attribute fetch, PROPPATCH builder,
// link creation), the WebDAV endpoint's set-up (password file).
// Contract: the codecs report failures as KStatus 3 (malformed) or 2 (bad
// encoding) with errno EINVAL, the readers as Result 1 / 0 / -1; neither logs
// nor throws.  The password reader fires its own notice when it refuses or
// cannot open the file.
// Threading: every function is re-entrant; they share only constants.
// Secrets: the password file's passwords are returned to the caller and never
// written to any event, log line or error text.
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

#include <boost/optional.hpp>
#include <neon/ne_props.h>

#include "platform/KStatus.h"
#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/item/SyncObjectInfo.h"

class KWebDavPropResultSet;

class KWebDavUtils {
 public:
  KWebDavUtils() = delete;

  // The outcome of a typed read.
  enum Result : int {
    RESULT_BAD = -1,     // present, but its text cannot be converted
    RESULT_ABSENT = 0,   // the entry does not give the property (or gives no value)
    RESULT_FOUND = 1,    // present and converted
  };

  // host -> (user name, password); a host's first line wins.
  typedef std::map<std::string, std::pair<std::string, std::string>> PasswordMap;

  // ---- attribute value forms (outputs are replaced, not appended to) ----

  // Four octal digits: special bits, owner, group, others; no file-type bits.
  static void GetModeString(unsigned short mode, std::string& out);
  // 1 and the bits of a four-character mode form; 0 when it is not one (the
  // mode then holds the bits of the digits read before the bad one).  The
  // first digit may be '0'..'?' (bit 8 ignored), the others '0'..'7'.
  static int ParseModeString(const char* text, unsigned short& mode);
  static void GetUIDString(unsigned int uid, std::string& out);
  static void GetGIDString(unsigned int gid, std::string& out);
  static void GetFileTimeString(long seconds, std::string& out);
  static void GetChildrenString(long long count, std::string& out);
  // "hard; TARGET" or "soft; TARGET".
  static void GetLinkString(bool hard, const std::string& target, std::string& out);
  // 1 and the target of a "soft;" form (blanks after ';' skipped, the rest
  // kept as it is); 0 for anything else, a "hard" form included.
  static int ParseLinkString(const char* text, std::string& target);

  // The system's text for an error number, "<Unknown>" when it has none.
  static std::string ErrnoToString(int errorNumber);

  // ---- metadata value encodings ----

  // "LENGTH:VALUE" in place (LENGTH the byte count, decimal).
  static void _WrapMetaDataValue(std::string* value);
  // Checks and removes the length prefix in place; the value is unchanged on
  // failure (status 3, EINVAL).  An empty value is left empty.
  static KStatus _UnwrapMetaDataValue(std::string* value);
  // Percent escaping of every byte but letters, digits and "-./_~"; a NUL
  // byte is escaped too ("%00"), so any value is carried whole.
  static KStatus _URIEncode(const std::string& in, std::string* out);
  // The inverse, "%00" included; fails (and clears the output) on a '%'
  // without two hexadecimal digits and on a raw NUL in the input.
  static KStatus _URIDecode(const std::string& in, std::string* out);
  // The five XML special characters as entity references.
  static KStatus _XMLEscape(const std::string& in, std::string* out);
  // By the namespace's encoding: 0 URI-escaped; 1 URI-escaped, then wrapped
  // with the length of the escaped text; 2 as it is; 3 XML-escaped.  Every
  // other encoding leaves the output alone: status 2 "bad encoding".
  static KStatus _PropEncode(const MetaDataNamespace& ns, const std::string& in, std::string* out);
  // The inverse of _PropEncode for every text it produces.  Encoding 1 checks
  // and strips the length prefix on the escaped text, then unescapes; 2 and 3
  // copy (the XML parser has resolved the entities).
  static KStatus _PropDecode(const MetaDataNamespace& ns, const std::string& in, std::string* out);

  // ---- readers of one answer entry ----

  // The property's text: 1 with the text copied, 0 when absent.
  static Result ResultSetGetString(const KWebDavPropResultSet* set, const ne_propname* name, std::string& out);
  // Converted by whole-text decimal conversion; the output is left alone
  // unless the result is 1.  A value outside the type's range, or a '-' for
  // an unsigned type, is unreadable (-1), never wrapped.  KClientUsed: an
  // unreadable text invalidates the output (-1).
  static Result ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, std::string& out);
  static Result ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, long long& out);
  static Result ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, unsigned long long& out);
  static Result ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name, KClientUsed& out);
  // Set to the text when found; emptied otherwise.
  static Result ResultSetGet(const KWebDavPropResultSet* set, const ne_propname* name,
                             boost::optional<std::string>& out);
  // Signed decimal seconds ("-1" reads as -1; beyond 64 bits is unreadable);
  // an absent property stores 0, an unreadable one leaves the output alone.
  static Result ResultSetGetTimestamp(const KWebDavPropResultSet* set, const ne_propname* name, long& out);
  // Absent: 0, output unchanged; present: 1 and the parsed date, -1 when it
  // is not an RFC 1123 date.
  static Result ResultSetGetRFC1123Timestamp(const KWebDavPropResultSet* set, const ne_propname* name, long& out);

  static Result ResultSetGetModeStringSideCar(const KWebDavPropResultSet* set, std::string& out);
  static Result ResultSetGetModeString(const KWebDavPropResultSet* set, std::string& out);
  // The side-car id; beyond 32 bits or negative is unreadable (-1); the
  // output is left alone unless 1.
  static Result ResultSetGetUIDSideCar(const KWebDavPropResultSet* set, unsigned int& out);
  static Result ResultSetGetUID(const KWebDavPropResultSet* set, unsigned int& out);
  static Result ResultSetGetGIDSideCar(const KWebDavPropResultSet* set, unsigned int& out);
  static Result ResultSetGetGID(const KWebDavPropResultSet* set, unsigned int& out);
  // -1 unless found.
  static Result ResultSetGetChildren(const KWebDavPropResultSet* set, long long& out);
  // -1 unless found; a negative count is unreadable.
  static Result ResultSetGetUsed(const KWebDavPropResultSet* set, long long& out);
  static Result ResultSetGetInodeLive(const KWebDavPropResultSet* set, unsigned long long& out);
  static Result ResultSetGetLinkCountLive(const KWebDavPropResultSet* set, unsigned long long& out);
  // A size beyond the largest non-negative 64-bit value is unreadable.
  static Result ResultSetGetContentLengthLive(const KWebDavPropResultSet* set, unsigned long long& out);
  static Result ResultSetGetModifyTimeSideCar(const KWebDavPropResultSet* set, long& out);
  static Result ResultSetGetModifyTimeLive(const KWebDavPropResultSet* set, long& out);
  // Side-car when it reads, else the live value.
  static Result ResultSetGetModifyTime(const KWebDavPropResultSet* set, long& out);
  static Result ResultSetGetCreateTimeSideCar(const KWebDavPropResultSet* set, long& out);
  static Result ResultSetGetCreateTimeLive(const KWebDavPropResultSet* set, long& out);
  static Result ResultSetGetCreateTime(const KWebDavPropResultSet* set, long& out);
  // Soft-link targets only; -1 for a text of another form.
  static Result ResultSetGetLinkTargetSideCar(const KWebDavPropResultSet* set, std::string& out);
  static Result ResultSetGetLinkTargetLive(const KWebDavPropResultSet* set, std::string& out);
  static Result ResultSetGetLinkTarget(const KWebDavPropResultSet* set, std::string& out);
  // True when the text begins with 't' or 'T'.
  static Result ResultSetGetIsExecutableLive(const KWebDavPropResultSet* set, bool& out);
  static Result ResultSetGetResourceTypeLive(const KWebDavPropResultSet* set, std::string& out);
  static Result ResultSetGetContentTypeLive(const KWebDavPropResultSet* set, std::string& out);

  // File-type bits (a collection wins over a link, then a regular file) and
  // permission bits ("FilePerms", else 0777 for a directory or an executable,
  // else 0666).  Always 1.
  static Result ResultSetGetMode(const KWebDavPropResultSet* set, unsigned short& mode);
  // The attributes the entry does not state (SyncObjectProperties::
  // GetUnstated): SYNCPROP_MODE without a readable "FilePerms",
  // SYNCPROP_TIMES without a readable modification time (side-car or live),
  // SYNCPROP_OWNER without a readable "FileUID" and "FileGID"; the record
  // then holds the defaults above for them.
  static SyncPropMask ResultSetGetUnstated(const KWebDavPropResultSet* set);
  // The whole record (all zero, owner and group 0xFFFFFFFF unless read) and,
  // for a symbolic link, the target (left alone otherwise).  Always 0.
  static int ResultSetGetStatStruct(const KWebDavPropResultSet* set, struct stat& st, std::string& linkTarget);
  // The status code under which the answer gave "sha1_hash", 0 when none.
  static int PropResultSetHashStatus(const KWebDavPropResultSet* set);
  // The text of "sha1_hash", or the empty text.
  static std::string ParsePropResultSetToHash(const KWebDavPropResultSet* set);

  // ---- password file ----

  // Adds the file's entries to `passwords` (entries already there stay).
  // 0 when the file was read to its end (malformed lines are skipped with a
  // debug line); -1, with the map unchanged and a notice, when it cannot be
  // opened or when others than its owner may read it or it does not belong
  // to the running user.
  static int ParseWebdavPasswordFile(const std::string& path, PasswordMap& passwords);
};
