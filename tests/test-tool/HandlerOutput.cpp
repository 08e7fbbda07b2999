#include "HandlerOutput.h"

#include <cstdio>
#include <mutex>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/handlers/KBucketHandOver.h"
#include "ZarazOvevOridari/handlers/KhypervCentral.h"
#include "ZarazOvevOridari/handlers/KpawnHypervServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareServerInfo.h"
#include "ZarazOvevOridari/handlers/KpawnVmwareSnap.h"
#include "ZarazOvevOridari/handlers/KvmwareCentral.h"

namespace testtool {

namespace {

std::mutex gPrintMutex;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void PrintBucket(const std::string& type, const KBucketRecord& record) {
  std::string json = "{";
  for (const auto& field : record) {
    if (json.size() > 1) json += ", ";
    json += JsonString(field.first) + ": [";
    for (size_t i = 0; i < field.second.size(); ++i) json += (i ? ", " : "") + JsonString(field.second[i]);
    json += "]";
  }
  PrintLine("BUCKET " + type + " " + json + "}");
}

}  // namespace

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

bool HandlerOutputPrinter::Process(const KCommandObject& command) {
  if (command.mCommandName == KEvent::kCommandName) {
    KEvent event(command);
    if (!event.IsValid() || event.mEventCode < 100) return true;
    std::string line = "EVENT " + std::to_string(event.mEventCode);
    for (const auto& field : event.mFields) line += " " + field.Text();
    if (mBeforeLine) mBeforeLine();
    PrintLine(line);
    return true;
  }
  if (mBeforeLine) mBeforeLine();
  std::string line = "COMMAND " + command.mCommandName;
  for (const auto& pair : command.mData) line += " " + pair.first + "=" + pair.second;
  PrintLine(line);
  return true;
}

std::list<std::string> HandlerOutputPrinter::GetCommandTypes() {
  return {KEvent::kCommandName, KpawnHypervServerInfo::kDeliveryCommand, KpawnVmwareServerInfo::kDeliveryCommand,
          KpawnVmwareSnap::kDeliveryCommand};
}

void RegisterCentralModules() {
  KCommandProcessor::_RegisterCommandModule(new KhypervCentral, true);
  KCommandProcessor::_RegisterCommandModule(new KvmwareCentral, true);
  _SetBucketPublisher(&PrintBucket);
}

void UninstallBucketPrinter() { _SetBucketPublisher(KBucketPublisher()); }

}  // namespace testtool
