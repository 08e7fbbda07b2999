// Traces of the message queues (queues, reassembly) besides the debug
// lines (KDEBUG_LOG): the filed-messages file, and the report of an exception
// caught where a thread must go on.
#pragma once
#include <string>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"

inline bool KipcShouldLogVVV(short component) {
  return KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, component);
}

// One time-stamped line in the filed-messages file.
void KipcFiled(const std::string& text);

// An exception caught where the thread goes on (a command module that threw):
// always filed, and a debug line at level v with the text.
void KipcReportException(short component, const std::string& where, const std::string& text,
                         const char* file, int line);
