#include "KCommandFramework/yaml/KYamlEmit.h"

#include <yaml-cpp/yaml.h>

namespace KYamlEmit {

void EmitNode(YAML::Emitter& out, const KYamlNode& node) {
  switch (node.GetType()) {
    case KYamlNode::Type::Undefined:
      out << YAML::Null;
      break;
    case KYamlNode::Type::Scalar:
      switch (node.GetStyle()) {
        case KYamlNode::Style::SingleQuoted:
          out << YAML::SingleQuoted << node.Scalar();
          break;
        case KYamlNode::Style::DoubleQuoted:
          out << YAML::DoubleQuoted << node.Scalar();
          break;
        case KYamlNode::Style::Literal:
          out << YAML::Literal << node.Scalar();
          break;
        default:
          out << node.Scalar();
          break;
      }
      break;
    case KYamlNode::Type::Sequence:
      out << YAML::BeginSeq;
      for (const KYamlNode& element : node.Elements()) EmitNode(out, element);
      out << YAML::EndSeq;
      break;
    case KYamlNode::Type::Map:
      out << YAML::BeginMap;
      for (const KYamlNode::Entry& entry : node.EntriesInOrder()) {
        out << YAML::Key;
        EmitNode(out, entry.first);
        out << YAML::Value;
        EmitNode(out, entry.second);
      }
      out << YAML::EndMap;
      break;
  }
}

std::string EmitterText(const YAML::Emitter& out, std::string* error) {
  if (!out.good()) {
    if (error) *error = out.GetLastError();
    return std::string();
  }
  if (error) error->clear();
  return out.c_str();
}

}  // namespace KYamlEmit
