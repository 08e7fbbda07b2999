// Masking of a child's lines for debug lines and notices.
#include "ZarazOvevOridari/handlers/KHandlerText.h"

#include "KCommandFramework/kpawn/KpawnLogText.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/text/KTextUtilities.h"

namespace khandler {

std::string DebugText(const std::string& line) {
  std::string text;
  KUtilities::Utf8ToKstring(KpawnLogText(line), text);
  KUtilities::SuppressPasswordInCommand(text);
  return text;
}

std::string NoticeText(const std::string& line) {
  std::string text;
  KUtilities::Utf8ToKstring(line, text);
  KUtilities::SuppressPasswordInCommand(text);
  return text;
}

std::string StreamDebugText(const char* tool, bool isStderr, const std::string& line) {
  return std::string(tool) + (isStderr ? " stderr (" : " stdout (") + DebugText(line) + ")";
}

}  // namespace khandler
