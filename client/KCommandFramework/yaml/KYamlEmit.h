// Small helpers for writing YAML with yaml-cpp's emitter.
#pragma once
#include <string>

#include <yaml-cpp/emitter.h>

#include "KCommandFramework/yaml/KYamlNode.h"

namespace KYamlEmit {
// Emits a node read by the YAML layer: maps in document order (duplicates
// included), scalars in their original quoting style where the emitter can.
void EmitNode(YAML::Emitter& out, const KYamlNode& node);
// The emitter's text, or "" with `error` set when the emitter reports a fault.
std::string EmitterText(const YAML::Emitter& out, std::string* error = nullptr);
}  // namespace KYamlEmit
