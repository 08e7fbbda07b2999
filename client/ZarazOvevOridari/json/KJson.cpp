#include "ZarazOvevOridari/json/KJson.h"

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "KCommandFramework/yaml/KYamlNode.h"

namespace {

// Whether the arrays and objects of `text` nest deeper than `limit`, counted
// outside strings (a backslash escapes the character after it there). Only
// the depth is judged; the reader finds every other fault.
bool NestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') ++at;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::recursive_mutex KJson::mMutex;

bool KJson::_Parse(const std::string& text, Fields& fields, Nodes& /*nodes*/) {
  if (NestsDeeperThan(text, KYamlReader::kMaxDepth)) return false;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
  } catch (const std::exception&) {
    return false;
  }
  // The tree is complete before the first pair is added.
  for (const auto& member : tree) {
    if (member.first.empty()) continue;
    if (member.second.empty()) {
      fields.emplace(member.first, member.second.data());
      continue;
    }
    for (const auto& child : member.second)
      fields.emplace(child.first, child.second.empty() ? child.second.data() : std::string());
  }
  return true;
}

bool KJson::_Serialize(boost::property_tree::ptree tree, std::string& text) {
  if (tree.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  try {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    text = out.str();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool KJson::_FormPostData(const Fields& fields, std::string& body) {
  body.clear();
  if (fields.empty()) return false;
  for (const auto& pair : fields) {
    body += '&';
    body += pair.first;
    body += '=';
    body += pair.second;
  }
  body.erase(0, 1);
  return true;
}
