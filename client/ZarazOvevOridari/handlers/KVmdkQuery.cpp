// The query of a VMware disk's address.
#include "ZarazOvevOridari/handlers/KVmdkQuery.h"

#include "ZarazOvevOridari/values/KHelperValues.h"
#include "platform/text/KTextUtilities.h"
#include "platform/uri/KUriEscaping.h"

namespace khandler {

namespace {

// Appends "?item" or "&item" when `value` is not empty.
void AddQueryItem(std::string& query, const char* name, const std::string& value) {
  if (value.empty()) return;
  query += query.empty() ? '?' : '&';
  query += name;
  query += value;
}

// The value itself when it may stand in the query as it is; empty (and
// reported) when not.
std::string PlainQueryValue(const char* what, const std::string& value, const LeftOutValue& leftOut) {
  if (value.empty() || IsPlainHelperValue(value, KHelperValue::kQueryValue)) return value;
  if (leftOut) leftOut(what, value);
  return std::string();
}

}  // namespace

std::string VmdkQuery(const std::string& moref, const std::string& fingerprint, const std::string& datastorePath,
                      const LeftOutValue& leftOut) {
  std::string query;
  AddQueryItem(query, "vm=moref=", PlainQueryValue("managed-object reference", moref, leftOut));
  AddQueryItem(query, "thumb=", PlainQueryValue("certificate fingerprint", fingerprint, leftOut));
  AddQueryItem(query, "diskPath=", EscapedPath(datastorePath));
  return query;
}

std::string EscapedPath(const std::string& text) {
  std::string utf8, escaped, out;
  KUtilities::KstringToUtf8(text, utf8);
  KUtilities::PathEscape(utf8, escaped);
  KUtilities::Utf8ToKstring(escaped, out);
  return out;
}

}  // namespace khandler
