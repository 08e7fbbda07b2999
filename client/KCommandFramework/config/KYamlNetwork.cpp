// Messages exchanged with the management server: {status, ping, payload}.
#include <vector>

#include <yaml-cpp/yaml.h>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYaml.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/yaml/KYamlNode.h"

using namespace kyaml_detail;

namespace {

// "status" and "ping": a scalar's text, "~" for a key without a value, ""
// for a mapping or a sequence.
std::string EnvelopeText(const KYamlNode& node) {
  if (!node.IsScalar()) return std::string();
  if (node.IsEmptyPlain()) return "~";
  return node.Scalar();
}

bool Finish(const YAML::Emitter& out, std::string& text) {
  if (!out.good()) return false;
  text = out.c_str();
  return true;
}

void OpenEnvelope(YAML::Emitter& out) {
  out << YAML::BeginMap << YAML::Key << "status" << YAML::Value << "0" << YAML::Key << "payload"
      << YAML::Value << YAML::BeginMap;
}

void CloseEnvelope(YAML::Emitter& out) { out << YAML::EndMap << YAML::EndMap; }

}  // namespace

bool KYaml::_NetworkParse(const std::string& text, Pairs& values, NodesByType& nodes) {
  bool result = true;
  try {
    const std::vector<KYamlNode> documents = KYamlReader::LoadAllString(text);
    for (const KYamlNode& document : documents) {
      const KYamlNode* status = document.IsMap() ? document.Find("status") : nullptr;
      if (!status) {
        result = false;
        break;
      }
      const std::string statusText = EnvelopeText(*status);
      values.emplace("status", statusText);
      if (statusText != "0") break;
      if (const KYamlNode* ping = document.Find("ping")) values.emplace("ping", EnvelopeText(*ping));
      const KYamlNode* payload = document.Find("payload");
      if (!payload) break;
      KNode content;
      if (!_Parse(*payload, content, false)) {
        result = false;
        continue;
      }
      for (const auto& pair : content.mScalarValues) values.emplace(pair.first, pair.second);
      for (auto& child : content.mChildren) {
        if (!child.second) continue;
        nodes.emplace(child.second->mType, child.second);
        child.second = nullptr;  // the caller owns it now
      }
    }
  } catch (const KYamlException& e) {
    // Never the whole answer: a short excerpt with its secrets masked.
    KDEBUG_LOG(KDEBUG_V_Level, EventId(),
               std::string("ERROR: YAML Exception : ") + e.what() + " in answer: " + MaskedExcerpt(text));
    result = false;
  }
  return result;
}

bool KYaml::_NetworkStream(const Pairs& values, YAML::Emitter& out, bool envelope) {
  if (envelope) OpenEnvelope(out);
  EmitPairs(out, values, ValueMode::Plain);
  if (envelope) CloseEnvelope(out);
  return true;
}

bool KYaml::_NetworkStream(const NodesByType& nodes, YAML::Emitter& out, bool envelope) {
  if (envelope) OpenEnvelope(out);
  bool result = true;
  for (auto it = nodes.begin(); it != nodes.end();) {
    const std::string& name = it->first;
    std::list<KNode*> group;
    auto next = nodes.upper_bound(name);
    for (; it != next; ++it) group.push_back(it->second);
    result = _Stream(group, name, out, false) && result;
  }
  if (envelope) CloseEnvelope(out);
  return result;
}

bool KYaml::_NetworkStream(const Pairs& values, std::string& out) {
  YAML::Emitter emitter;
  _NetworkStream(values, emitter, true);
  return Finish(emitter, out);
}

bool KYaml::_NetworkStream(const NodesByType& nodes, std::string& out) {
  YAML::Emitter emitter;
  const bool written = _NetworkStream(nodes, emitter, true);
  return written && Finish(emitter, out);
}

bool KYaml::_NetworkStream(const KCommandObject& command, std::string& out) {
  YAML::Emitter emitter;
  OpenEnvelope(emitter);
  _NetworkStream(command.mData, emitter, false);
  const bool written = _NetworkStream(command.mNodes, emitter, false);
  CloseEnvelope(emitter);
  return written && Finish(emitter, out);
}

bool KYaml::_NetworkStream(const std::list<KNode*>& nodes, const std::string& type, std::string& out) {
  YAML::Emitter emitter;
  OpenEnvelope(emitter);
  const bool written = _Stream(nodes, type, emitter, false);
  CloseEnvelope(emitter);
  return written && Finish(emitter, out);
}
