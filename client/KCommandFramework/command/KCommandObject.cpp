#include "KCommandFramework/command/KCommandObject.h"

namespace {

const char kVersionLine[] = "1.0";

void CopyNodes(const KCommandObject::NodeMap& from, KCommandObject::NodeMap& to) {
  to.clear();
  for (const auto& entry : from)
    if (entry.second) to.insert(to.end(), entry);
}

}  // namespace

KCommandObject::KCommandObject(const KCommandObject& other)
    : mCommandName(other.mCommandName), mData(other.mData) {
  CopyNodes(other.mNodes, mNodes);
}

KCommandObject& KCommandObject::operator=(const KCommandObject& other) {
  if (this == &other) return *this;
  mCommandName = other.mCommandName;
  mData = other.mData;
  CopyNodes(other.mNodes, mNodes);
  mEvent = nullptr;
  return *this;
}

bool KCommandObject::AddData(const DataMap& data) {
  if (mCommandName.empty()) {
    auto it = data.find("command");
    if (it != data.end()) mCommandName = it->second;
  }
  for (const auto& pair : data) mData.insert(pair);
  return true;
}

void KCommandObject::Serialize(std::string& out) const {
  size_t length = mCommandName.size() + 5;
  for (const auto& pair : mData) length += pair.first.size() + pair.second.size() + 2;
  out.clear();
  out.reserve(length);
  out += kVersionLine;
  out += '\n';
  out += mCommandName;
  out += '\n';
  for (const auto& pair : mData) {
    const size_t start = out.size();
    out += pair.first;
    out += '=';
    out += pair.second;
    for (size_t i = start; i < out.size(); ++i)
      if (out[i] == '\n') out[i] = ' ';
    out += '\n';
  }
}

void KCommandObject::CommandNameFromString(const std::string& text, std::string& name) {
  name.clear();
  const size_t first = text.find('\n');
  if (first == std::string::npos || text.compare(0, first, kVersionLine) != 0) return;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return;
  name.assign(text, first + 1, second - first - 1);
}

void KCommandObject::FillFromString(const std::string& text) {
  const size_t first = text.find('\n');
  if (first == std::string::npos || text.compare(0, first, kVersionLine) != 0) return;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return;
  mCommandName.assign(text, first + 1, second - first - 1);
  mData.clear();
  size_t lineStart = second + 1;
  for (;;) {
    const size_t lineEnd = text.find('\n', lineStart);
    const size_t equals = text.find('=', lineStart);
    if (lineEnd == std::string::npos || equals == std::string::npos || equals > lineEnd) break;
    mData.insert(DataMap::value_type(text.substr(lineStart, equals - lineStart),
                                                  text.substr(equals + 1, lineEnd - equals - 1)));
    lineStart = lineEnd + 1;
  }
}
