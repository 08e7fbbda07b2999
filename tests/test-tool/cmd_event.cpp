// Events and dictionaries:
//   event fire [--time T] CODE [FIELD...]   fire an event; a "*" module prints the
//                                           text form of every command it sees
//   event translate TYPE BASE FOREIGN...    offsets from the translation dictionaries
//                                           (TYPE: a type name, a number, or -1)
//   event translate-file TYPE YAML BASE FOREIGN...   the same from an explicit file
//   event dict-load [YAML CACHE]            load the event dictionary and describe it
//   event dict-query CODE...                classify codes against the loaded dictionary
//   event errno-dict errno|local            print the generated errno dictionary
//   event filetree-delete PATH              KFileUtilities::RecursiveDeleteDirectory
//   event filetree-size PATH                KFileUtilities::GetDirectorySize
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KErrnoOffsets.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "TestTool.h"
#include "platform/filetree/KFileUtilities.h"

namespace {

const char kUsage[] =
    "event fire [--time T] CODE [FIELD...] | translate TYPE BASE FOREIGN... | "
    "translate-file TYPE YAML BASE FOREIGN... | dict-load [YAML CACHE] | dict-query CODE... | "
    "errno-dict errno|local | filetree-delete PATH | filetree-size PATH";

short gEventId = KEventPublisher::_FindOrCreateComponent("test-tool/event");

// Prints the text form of every command it sees.
class PrintModule : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    std::string text;
    command.Serialize(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {"*"}; }
  void Init() override {}
  void Destroy() override {}
};

void StartPrinting() {
  KCommandProcessor::_Init(false);
  KCommandProcessor::_RegisterCommandModule(new PrintModule, true);
}

bool ParseType(const std::string& text, KTranslationType& type) {
  for (int t = 0; t < KTranslationTypeCount; ++t)
    if (text == KTranslationTypeNames[t]) {
      type = static_cast<KTranslationType>(t);
      return true;
    }
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end) return false;
  type = static_cast<KTranslationType>(value);
  return true;
}

int Fire(const testtool::Args& args) {
  size_t next = 0;
  long long time = -2;
  if (args.size() >= 2 && args[0] == "--time") {
    time = std::atoll(args[1].c_str());
    next = 2;
  }
  if (next >= args.size()) return testtool::Usage(kUsage);
  KEventPublisher::_SetProcessName("test-tool");
  StartPrinting();
  KEvent event;
  event.Init(std::atoll(args[next].c_str()), gEventId, KSessionManager::_GetActiveSessionId(), false,
             "cmd_event.cpp", 100);
  if (time != -2) event.mTimestamp = time;
  for (size_t i = next + 1; i < args.size(); ++i) event.mFields.push_back(KEvent::Field(args[i]));
  event.Fire();
  KCommandProcessor::_Destroy();
  return 0;
}

int Translate(const testtool::Args& args, bool fromFile) {
  const size_t first = fromFile ? 3 : 2;
  KTranslationType type;
  if (args.size() <= first || !ParseType(args[0], type)) return testtool::Usage(kUsage);
  const long long base = std::atoll(args[first - 1].c_str());
  std::shared_ptr<KTranslationDictionary> dictionary;
  if (fromFile) dictionary = std::make_shared<KTranslationDictionary>(type, args[1]);
  for (size_t i = first; i < args.size(); ++i) {
    const long long foreign = std::atoll(args[i].c_str());
    const int offset = dictionary ? dictionary->TranslateToKErrorCode(base, foreign)
                                  : KTranslationDictionary::_TranslateToKErrorCode(base, type, foreign);
    std::printf("%lld %d\n", foreign, offset);
  }
  return 0;
}

void Describe(KEventDictionary& dictionary) {
  std::printf("definitions %zu schema %d version %s\n", dictionary.GetDefinitionCount(),
              dictionary.GetSchemaVersion(), dictionary.GetDictionaryVersion().c_str());
}

int DictLoad(const testtool::Args& args) {
  if (args.size() != 0 && args.size() != 2) return testtool::Usage(kUsage);
  if (args.empty()) {
    Describe(*KEventDictionary::_GetInstance());
  } else {
    KEventDictionary dictionary(args[0], args[1]);
    Describe(dictionary);
  }
  return 0;
}

int DictQuery(const testtool::Args& args) {
  KEventDictionary& dictionary = *KEventDictionary::_GetInstance();
  for (const std::string& text : args) {
    const long long code = std::atoll(text.c_str());
    std::printf("%lld valid=%d debug=%d notice=%d variant=%d scope=%d extra=%d", code,
                dictionary.IsValid(code), dictionary.IsDebug(code), dictionary.IsNotice(code),
                dictionary.IsNoticeVariant(code), dictionary.GetScope(code),
                dictionary.GetExtraDataCount(code));
    for (int i = 0; i < dictionary.GetExtraDataCount(code); ++i)
      std::printf("%s%d", i ? "," : " types=", dictionary.GetExtraDataType(code, i));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(event, "event SUBCOMMAND ... (fire, translate, translate-file, dict-load, "
                        "dict-query, errno-dict, filetree-delete, filetree-size)") {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string sub = args[0];
  const testtool::Args rest(args.begin() + 1, args.end());
  if (sub == "fire") return Fire(rest);
  if (sub == "translate") return Translate(rest, false);
  if (sub == "translate-file") return Translate(rest, true);
  if (sub == "dict-load") return DictLoad(rest);
  if (sub == "dict-query") return DictQuery(rest);
  if (sub == "errno-dict" && rest.size() == 1) {
    std::cout << KErrnoDictionaryYaml(rest[0]);
    return 0;
  }
  if ((sub == "filetree-delete" || sub == "filetree-size") && rest.size() == 1) {
    // Notices of failed calls are printed as they fire.
    StartPrinting();
    int result;
    if (sub == "filetree-delete") {
      result = KFileUtilities::RecursiveDeleteDirectory(rest[0]);
    } else {
      uint64_t total = 0;
      result = KFileUtilities::GetDirectorySize(rest[0], total);
      std::printf("size %llu\n", static_cast<unsigned long long>(total));
    }
    std::printf("result %d\n", result);
    KCommandProcessor::_Destroy();
    return result == 0 ? 0 : 1;
  }
  return testtool::Usage(kUsage);
}
