#include "KCommandFramework/ipc/KipcDebug.h"

#include "platform/filed/KFiledMessages.h"

void KipcFiled(const std::string& text) { KUtilities::FiledMessages::_Message(text, true); }

void KipcReportException(short component, const std::string& where, const std::string& text,
                         const char* file, int line) {
  KipcFiled(where + ": " + text);
  if (KEventPublisher::_ShouldLog(KDEBUG_V_Level, component))
    KFireDebugLine(KDEBUG_V_Level, component, text, file, line);
}
