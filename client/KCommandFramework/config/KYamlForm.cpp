// The type-keyed node form: a node is a mapping of its scalar values and, under
// each child's type, its children.
#include <set>

#include <yaml-cpp/yaml.h>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/text/KTextUtilities.h"

using namespace kyaml_detail;

namespace {

// A null value adds nothing: a key followed by nothing, "null" in any of its
// spellings, or a !!null tag. The tilde alone is kept as the text "~", as
// the group files have always read it.
bool IsNothing(const KYamlNode& value) {
  return value.IsNull() && !(value.IsPlain() && value.Tag().empty() && value.Scalar() == "~");
}

// Creates the child that `value` describes under `parent` and fills it.
bool CreateChild(const KYamlNode& value, const std::string& type, KNode& parent, int& counter) {
  if (value.IsSequence()) {
    const KYamlNode::Mark& mark = value.GetMark();
    throw KYamlException("a sequence inside a sequence under '" + type + "'", mark.line, mark.column);
  }
  std::string id;
  const KYamlNode* idNode = value.Find("id");
  if (idNode)
    id = ScalarText(*idNode, "id");
  else
    id = KUtilities::KIntToString(++counter);
  KNode* child = new KNode(id);
  child->mType = type;
  parent.AddChild(id, child);
  return KYaml::_Parse(value, *child, false);
}

}  // namespace

bool KYaml::_Parse(const KYamlNode& map, KNode& node, bool) {
  if (map.IsSequence()) {
    const KYamlNode::Mark& mark = map.GetMark();
    throw KYamlException("a sequence where a mapping of values was expected", mark.line, mark.column);
  }
  if (!map.IsMap()) return true;
  bool result = true;
  int counter = 0;
  for (const KYamlNode::Entry& entry : map.Entries()) {
    if (!result) break;
    const std::string key = ScalarText(entry.first, "key");
    const KYamlNode& value = entry.second;
    switch (value.GetType()) {
      case KYamlNode::Type::Scalar:
        if (!IsNothing(value)) node.mScalarValues.emplace(key, value.Scalar());
        break;
      case KYamlNode::Type::Map:
        result = CreateChild(value, key, node, counter) && result;
        break;
      case KYamlNode::Type::Sequence:
        for (const KYamlNode& item : value.Elements()) {
          if (item.IsScalar()) {
            if (!IsNothing(item)) node.mScalarValues.emplace(key, item.Scalar());
          } else if (!CreateChild(item, key, node, counter)) {
            result = false;
          }
        }
        break;
      default:
        result = false;
        break;
    }
  }
  return result;
}

bool KYaml::_Stream(const std::list<KNode*>& nodes, const std::string& name, YAML::Emitter& out, bool flag) {
  bool result = true;
  out << YAML::Key << name << YAML::Value << YAML::BeginSeq;
  for (const KNode* node : nodes) {
    if (!node) continue;
    out << YAML::BeginMap;
    EmitPairs(out, node->mScalarValues, ValueMode::Plain);
    // One entry per child type, where its first child stands (children are
    // walked by name), holding all of this node's children of that type.
    std::set<std::string> written;
    for (const auto& child : node->mChildren) {
      if (!child.second || !written.insert(child.second->mType).second) continue;
      std::list<KNode*> ofType;
      for (const auto& other : node->mChildren)
        if (other.second && other.second->mType == child.second->mType) ofType.push_back(other.second);
      result = _Stream(ofType, child.second->mType, out, flag) && result;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  return result;
}
