// The daemon's JSON helper.
//
//   json parse              reads JSON from standard input and prints each
//                           flattened pair as KEY<tab>VALUE (backslash, tab,
//                           CR and LF written \\ \t \r \n); exit 1 when it is
//                           not JSON (nothing printed)
//   json write PATH=VALUE…  builds a property tree ("/" separates levels, an
//                           empty level name adds an array element) and
//                           prints its JSON text; exit 1 when refused
//   json form KEY=VALUE…    prints the form body; exit 1 when refused
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "TestTool.h"
#include "ZarazOvevOridari/json/KJson.h"

namespace {

const char kUsage[] = "json parse < FILE | json write PATH=VALUE... | json form KEY=VALUE...";

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

bool Split(const std::string& word, std::string& key, std::string& value) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  key = word.substr(0, equals);
  value = word.substr(equals + 1);
  return true;
}

// Adds VALUE under PATH, creating the levels; an empty level appends a new
// unnamed child.
void AddPath(boost::property_tree::ptree& tree, const std::string& path, const std::string& value) {
  const size_t slash = path.find('/');
  const std::string head = path.substr(0, slash);
  if (slash == std::string::npos) {
    tree.push_back({head, boost::property_tree::ptree(value)});
    return;
  }
  auto found = head.empty() ? tree.not_found() : tree.find(head);
  boost::property_tree::ptree* child;
  if (found == tree.not_found())
    child = &tree.push_back({head, boost::property_tree::ptree()})->second;
  else
    child = &tree.to_iterator(found)->second;
  AddPath(*child, path.substr(slash + 1), value);
}

}  // namespace

TESTTOOL_COMMAND(json, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  std::string key, value;
  if (args[0] == "parse" && args.size() == 1) {
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    KJson::Fields fields;
    KJson::Nodes nodes;
    if (!KJson::_Parse(text, fields, nodes)) return 1;
    for (const auto& pair : fields)
      std::printf("%s\t%s\n", Escaped(pair.first).c_str(), Escaped(pair.second).c_str());
    return 0;
  }
  if (args[0] == "write") {
    boost::property_tree::ptree tree;
    for (size_t i = 1; i < args.size(); ++i) {
      if (!Split(args[i], key, value)) return testtool::Usage(kUsage);
      AddPath(tree, key, value);
    }
    std::string text;
    if (!KJson::_Serialize(tree, text)) return 1;
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (args[0] == "form") {
    KJson::Fields fields;
    for (size_t i = 1; i < args.size(); ++i) {
      if (!Split(args[i], key, value)) return testtool::Usage(kUsage);
      fields.emplace(key, value);
    }
    std::string body;
    if (!KJson::_FormPostData(fields, body)) return 1;
    std::printf("%s\n", body.c_str());
    return 0;
  }
  return testtool::Usage(kUsage);
}
