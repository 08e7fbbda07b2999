// The notices of helper programs' error lines and failures.
#include "ZarazOvevOridari/handlers/KHelperNotices.h"

#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/handlers/KHandlerText.h"
#include "ZarazOvevOridari/handlers/KLineProtocol.h"

namespace khandler {

namespace {

constexpr long long kNoticeNumber = 1;
constexpr const char kWarningPrefix[] = "Warning: ";

}  // namespace

void FireHelperNotice(long long base, const std::string& text, short component, const char* sourceFile,
                      int sourceLine) {
  KNotice::_FireVariant(base, KTranslationNone, kNoticeNumber, KNoticeOrigin(component, sourceFile, sourceLine, false),
                        {NoticeText(text)});
}

void FireErrorLine(const std::string& line, long long errorBase, long long warningBase, short component,
                   const char* sourceFile, int sourceLine) {
  if (BeginsWith(line, kWarningPrefix))
    FireHelperNotice(warningBase, line.substr(sizeof(kWarningPrefix) - 1), component, sourceFile, sourceLine);
  else
    FireHelperNotice(errorBase, line, component, sourceFile, sourceLine);
}

}  // namespace khandler
