// The metadata operation table.
#include "zadazav/fileops/meta/KMetaOpsConfig.h"

#include <cerrno>

#include "platform/kassert.h"
#include "zadazav/fileops/meta/KMetaOpsGrammar.h"

const KMetaOpsConfig::OpSet KMetaOpsConfig::_mEmptyOps;

KStatus KMetaOpsConfig::Add(const std::string& text) {
  kmetaops_grammar::ParsedOp parsed;
  size_t restPos = 0;
  const bool whole = kmetaops_grammar::Parse(text, parsed, restPos);
  if (!whole || !parsed.path.GetValid() || !parsed.ns.GetValid() || !parsed.prop.GetValid()) {
    const std::string rest = whole ? std::string() : text.substr(restPos);
    return KStatus(KStatus::kMalformed, "Error parsing \"" + text + "\" at \"" + rest + "\"", EINVAL);
  }

  // A known WebDAV namespace URI names its namespace by its short name; any
  // other text is taken as the namespace name itself.
  std::string ns = parsed.ns.GetText();
  MetaDataNamespace::Ptr known = MetaDataNamespace::_GetFromWebDav(ns, false);
  if (known) ns = known->GetInternal();
  const Op op(MetaDataName(ns, parsed.prop.GetText()), parsed.value.GetText());

  Table::iterator entry = mTable.find(parsed.path.GetText());
  if (entry == mTable.end()) {
    std::pair<Table::iterator, bool> result = mTable.insert(Table::value_type(parsed.path.GetText(), OpSet()));
    kassert(result.second);
    entry = result.first;
  }
  // The later operation for a name wins, value included.
  entry->second.erase(op);
  entry->second.insert(op);
  return KStatus::_Success();
}

KStatus KMetaOpsConfig::Add(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    KStatus status = Add(text);
    if (!status.GetSuccess()) return status;
  }
  return KStatus::_Success();
}

const KMetaOpsConfig::OpSet& KMetaOpsConfig::Get(const std::string& path) const {
  Table::const_iterator entry = mTable.find(path);
  return entry == mTable.end() ? _mEmptyOps : entry->second;
}

std::string KMetaOpsConfig::_Usage() {
  return "path=<string>,ns=<string>,prop=<string>,value=<string> ',' and '\\' escaped with '\\'";
}
