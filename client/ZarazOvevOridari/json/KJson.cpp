#include "ZarazOvevOridari/json/KJson.h"

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

std::recursive_mutex KJson::mMutex;

bool KJson::_Parse(const std::string& text, Fields& fields, Nodes& /*nodes*/) {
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
