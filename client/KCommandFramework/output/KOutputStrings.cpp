// The output dictionary's answers about one event: its line in a format,
// its time and error texts, its severities, its visibility and its fire
// limits in the calling thread's active session.
#include <cctype>
#include <cstdlib>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "KCommandFramework/output/KPrettyPrinter.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

std::string TranslateCustomerSeverityToSeverity(const std::string& customerSeverity) {
  if (customerSeverity == "WARNING") return "medium";
  if (customerSeverity == "ERROR") return "high";
  return "low";
}

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The session data of the code's action: "KEvent:" (or "KEvent:count:") and
// the action id in decimal, in the calling thread's active session.
std::string ActionData(KEventDictionary& events, const char* prefix, int64_t code) {
  const long long action = events.IsActionID(code) ? code : events.GetActionID(code);
  return KSessionManager::_GetSessionDataForKey(KSessionManager::_GetActiveSessionId(),
                                                prefix + KUtilities::KLLToString(action));
}

// `seconds` as local time text in `pattern`. Each thread keeps its last
// answer: the lines of one second share their time text.
const std::string& LocalTimeText(const std::string& pattern, long long seconds) {
  thread_local bool known = false;
  thread_local long long lastSeconds = 0;
  thread_local std::string lastPattern;
  thread_local bool lastZoneSet = false;  // the time zone setting it was made under
  thread_local std::string lastZone;
  thread_local std::string lastText;
  const char* zone = std::getenv("TZ");
  const bool sameZone = zone ? lastZoneSet && lastZone == zone : !lastZoneSet;
  if (!known || lastSeconds != seconds || !sameZone || lastPattern != pattern) {
    lastText = KUtilities::FormatTimeToKstring(pattern, static_cast<time_t>(seconds), true);
    lastSeconds = seconds;
    lastPattern = pattern;
    lastZoneSet = zone != nullptr;
    lastZone = zone ? zone : "";
    known = true;
  }
  return lastText;
}

}  // namespace

const KOutputDefinition* KOutputDictionary::FindAction(int64_t code) const {
  KEventDictionary& events = Events();
  const long long action = events.IsActionID(code) ? code : events.GetActionID(code);
  auto found = mDefinitions.find(action);
  return found == mDefinitions.end() ? nullptr : &found->second;
}

bool KOutputDictionary::GetFormatString(int64_t code, std::string& name, std::string& format) {
  KEventDictionary& events = Events();
  if (!events.IsValid(code)) return false;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  // A variant's own definition is preferred to its action's, for formats only.
  auto found = mDefinitions.find(code);
  if (found == mDefinitions.end() && !events.IsActionID(code)) found = mDefinitions.find(events.GetActionID(code));

  bool chosen = false;
  if (found != mDefinitions.end()) {
    const std::map<std::string, std::string>& formats = found->second.mFormats;
    auto own = formats.find(name);
    if (name != kFormatDefault && name != kFormatParse && own != formats.end()) {
      format = own->second;
      chosen = true;
    } else if (name != kFormatParse) {
      auto fallback = formats.find(kFormatDefault);
      if (fallback != formats.end()) {
        name = kFormatDefault;
        format = fallback->second;
        chosen = true;
      }
    }
  }
  if (!chosen) {
    name = kFormatParse;
    format = mParseFormat;
  }
  return true;
}

void KOutputDictionary::GetTimeString(const std::string& name, std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const long long seconds = KUtilities::KStringToLL(text);
  const std::string* pattern = nullptr;
  auto own = mTimeFormats.find(name);
  if (name != kFormatDefault && name != kFormatParse && own != mTimeFormats.end()) {
    pattern = &own->second;
  } else if (name != kFormatParse) {
    auto fallback = mTimeFormats.find(kFormatDefault);
    if (fallback != mTimeFormats.end()) pattern = &fallback->second;
  }
  if (pattern) text = LocalTimeText(*pattern, seconds);
}

std::string KOutputDictionary::EscapeInvalidChars(const std::string& text, bool raw) const {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, raw);
  return out;
}

void KOutputDictionary::AppendEscaped(std::string& out, const std::string& text, bool raw) const {
  static const char kHex[] = "0123456789abcdef";
  const char delimiter = mParseDelimiter;
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || (raw && (c == delimiter || c == '%'))) {
      out.append(text, run, i - run);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
      run = i + 1;
    }
  }
  out.append(text, run, std::string::npos);
}

bool KOutputDictionary::GetOutputString(const KEvent& event, const std::string& name, std::string& out) {
  KEventDictionary& events = Events();
  std::string resolved = name;
  std::string format;
  if (!GetFormatString(event.mEventCode, resolved, format)) return false;

  std::string time = KUtilities::KLLToString(event.mTimestamp);
  GetTimeString(resolved, time);
  std::string errorText;
  GetErrorString(events.GetTovriErrorCode(event.mEventCode), errorText);
  const bool raw = resolved == kFormatParse;
  out.clear();

  const int declared = events.GetExtraDataCount(event.mEventCode);
  const int count = std::min(static_cast<int>(event.mFields.size()), declared);
  if (raw) {
    const char delimiter = GetParseDelimiter();
    for (int i = 1; i <= count; ++i) {
      format += delimiter;
      format += '$';
      format += std::to_string(i);
    }
  }

  out.reserve(format.size() + 128);
  for (size_t pos = 0; pos < format.size();) {
    if (format[pos] != '$') {
      size_t next = format.find('$', pos);
      if (next == std::string::npos) next = format.size();
      out.append(format, pos, next - pos);
      pos = next;
      continue;
    }
    if (pos + 1 < format.size() && format[pos + 1] == '$') {
      out += '$';
      pos += 2;
      continue;
    }
    size_t end = pos + 1;
    while (end < format.size() && IsAlnum(format[end])) ++end;
    const char* const name = format.data() + pos + 1;
    const size_t length = end - pos - 1;
    pos = end;
    // Two-letter names are compared in place; only a field number is read.
    const auto is = [name, length](const char (&key)[3]) {
      return length == 2 && name[0] == key[0] && name[1] == key[1];
    };

    if (is("TS")) {
      AppendEscaped(out, time, raw);
    } else if (is("EC")) {
      out += KUtilities::KLLToString(event.mEventCode);
    } else if (is("PN")) {
      out += event.mSource;
    } else if (is("CN")) {
      out += event.mComponent;
    } else if (is("SI")) {
      out += KUtilities::KLLToString(static_cast<long long>(event.mSessionId));
    } else if (is("FN")) {
      out += event.mSourceFile;
    } else if (is("LN")) {
      out += KUtilities::KIntToString(event.mSourceLine);
    } else if (is("CS")) {
      out += GetSeverity(event);
    } else if (is("ES")) {
      AppendEscaped(out, errorText, raw);
    } else if (is("EO")) {
      out += event.mEngineeringOnly ? "1" : "0";
    } else {
      const int k = KUtilities::KStringToInt(std::string(name, length));
      if (k < 1 || k > count) continue;
      std::string scratch;
      const std::string& text = event.mFields[static_cast<size_t>(k - 1)].TextRef(scratch);
      const int type = events.GetExtraDataType(event.mEventCode, k - 1);
      if (type == kStatPassword) {
        out += "XXX";
      } else if (raw) {
        AppendEscaped(out, text, true);
      } else if (type == kStatTimestamp) {
        std::string shown = text;
        GetTimeString(resolved, shown);
        AppendEscaped(out, shown, false);
      } else {
        std::string shown;
        KPrettyPrinter::_Beautify(static_cast<KTaskStatType>(type), text, shown);
        AppendEscaped(out, shown, false);
      }
    }
  }
  return true;
}

bool KOutputDictionary::GetErrorString(int number, std::string& out) {
  if (number < 0 || number > 999) return false;
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  auto found = mErrorTexts.find(number);
  if (found == mErrorTexts.end()) return false;
  out = found->second;
  return true;
}

std::string KOutputDictionary::GetSeverity(int64_t code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KOutputDefinition* definition = FindAction(code);
  return definition ? definition->mSeverity : std::string();
}

bool KOutputDictionary::IsCustomerVisible(const KEvent& event) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KOutputDefinition* definition = FindAction(event.mEventCode);
  return definition && definition->mCustomerVisible;
}

std::string KOutputDictionary::GetCustomerSeverity(const KEvent& event) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  if (event.mEngineeringOnly) return "NONE";
  const KOutputDefinition* definition = FindAction(event.mEventCode);
  if (!definition || !definition->mCustomerVisible) return "NONE";
  // An event raised in severity by the code that fired it keeps that severity.
  if (event.mSeverity == "medium") return "WARNING";
  if (event.mSeverity == "high") return "ERROR";
  // The action itself (error offset 0) is the action without an error.
  if (Events().GetTovriErrorCode(event.mEventCode) == 0) return "INFO";
  const std::string& severity = definition->mSeverity;
  if (severity == "low") return "INFO";
  if (severity == "medium") return "WARNING";
  if (severity == "high") return "ERROR";
  return std::string();
}

std::string KOutputDictionary::GetSeverity(const KEvent& event) {
  return TranslateCustomerSeverityToSeverity(GetCustomerSeverity(event));
}

bool KOutputDictionary::GetIsFireOnce(int64_t code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KOutputDefinition* definition = FindAction(code);
  return definition && definition->mFireOnce;
}

int32_t KOutputDictionary::GetMaxFireCount(int64_t code) {
  std::lock_guard<std::recursive_mutex> lock(_mInstanceMutex());
  const KOutputDefinition* definition = FindAction(code);
  return definition ? definition->mMaxFireCount : 0;
}

int32_t KOutputDictionary::GetCurrentFireCount(int64_t code) {
  return KUtilities::KStringToInt(ActionData(Events(), "KEvent:count:", code));
}

bool KOutputDictionary::GetWasFired(int64_t code) { return ActionData(Events(), "KEvent:", code) == "true"; }

bool KOutputDictionary::GetMaxFireCountReached(int64_t code) {
  const int32_t limit = GetMaxFireCount(code);
  return limit > 0 && GetCurrentFireCount(code) >= limit;
}
