// Dictionary load failures in the log (KDictionary::_ReportLoadFailure and
// the logging of what it keeps; the load sequence and the caches are tested
// with each dictionary): a damaged event, output or translation dictionary
// leaves its line in the general log once the program's logs are there,
// exactly once, and never on standard output (where the console module
// prints events); the damaged event dictionary is the process's own, so its
// line must get through without the file's definitions. Failures found later
// are logged after the load that found them: one found while an event is
// handled comes right after that event, one of a downloaded output
// dictionary when the reload returns, those of several threads each once.
// The lines kept before the logs are there are bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestPaths.h"
#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KTranslationDictionary.h"
#include "KCommandFramework/logging/KLoggerModule.h"
#include "KCommandFramework/logging/KSimpleLogger.h"
#include "KCommandFramework/logging/KStdioModule.h"
#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/dirs/KDirectories.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace {

// YAML that does not parse, for every kind of dictionary.
const char kBroken[] = "schema_version: 1\ndictionary_version: x\n---\nevent_code: [100\n";

short gComponent = KEventPublisher::_FindOrCreateComponent("test/loadfailures");

// What a piece of code wrote to standard output and standard error.
struct Console {
  std::string out, err;
};
template <typename Run>
Console Captured(Run run) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  Console console;
  console.err = testing::internal::GetCapturedStderr();
  console.out = testing::internal::GetCapturedStdout();
  return console;
}

// An event that goes through every module (and is printed by the console
// module while the stdout-log flag is on).
void FireSomething(const std::string& text) { KFireDebugLine(KDEBUG_V_Level, gComponent, text, "test", 1); }

// Writes the broken YAML to `path` and gives the path back.
std::string Broken(const std::string& path) {
  EXPECT_TRUE(testsupport::WriteFile(path, kBroken)) << path;
  return path;
}

// A damaged dictionary loaded from its own folder; the process uses it (the
// event and the output dictionary) until the object goes.
class Damaged {
 public:
  virtual ~Damaged() = default;
};

// The event or the output dictionary, damaged.
template <class Dictionary>
class DamagedInstance : public Damaged {
 public:
  DamagedInstance(const std::string& yaml, const std::string& cache)
      : mDictionary(Broken(yaml), cache), mPrevious(Dictionary::_SetInstanceForTesting(&mDictionary)) {}
  ~DamagedInstance() override { Dictionary::_SetInstanceForTesting(mPrevious); }

 private:
  Dictionary mDictionary;
  Dictionary* mPrevious;
};

class DamagedTranslation : public Damaged {
 public:
  explicit DamagedTranslation(const std::string& dir) : mDictionary(KTranslationHttp, Broken(dir + "/http.yaml")) {}

 private:
  KTranslationDictionary mDictionary;
};

// Loads the damaged translation dictionary `path` whenever it handles the
// debug line "load" (as the log module loads the output dictionary at its
// first event). Registered ahead of the log module.
class LoadingModule : public KCommandModule {
 public:
  bool Process(const KCommandObject& command) override {
    auto field = command.mData.find("1");
    if (!mPath.empty() && field != command.mData.end() && field->second == "load") {
      KTranslationDictionary loaded(KTranslationHttp, Broken(mPath));
    }
    return true;
  }
  std::list<std::string> GetCommandTypes() override { return {KEvent::kCommandName}; }
  bool ReadsEventPairs() const override { return true; }
  void Init() override {}
  void Destroy() override {}
  std::string mPath;
};

class LoadFailureLog : public ::testing::Test {
 protected:
  void SetUp() override {
    KDictionary::_StopLoggingLoadFailuresForTesting();  // what earlier tests left
    KUtilities::SetPrivateDirectory(KSimpleLogger::kProductName, mDir.Path());
    // The process's own dictionaries are loaded before: their loads are not these tests'.
    Captured([] {
      KEventDictionary::_GetInstance();
      KOutputDictionary::_GetInstance();
    });
    // What those loads reported is not these tests' either: right after a
    // build another test program may be rewriting the caches they read.
    KDictionary::_StopLoggingLoadFailuresForTesting();
    mStdoutLog = KEventPublisher::_GetStdoutLog();
    KCommandProcessor::_Init(false);
    mLoading = new LoadingModule;
    KCommandProcessor::_RegisterCommandModule(mLoading, true);
    mLog = new KLoggerModule;
    KCommandProcessor::_RegisterCommandModule(mLog, true);
    KCommandProcessor::_RegisterCommandModule(new KStdioModule, true);
  }
  void TearDown() override {
    KCommandProcessor::_Destroy();
    KEventPublisher::_SetStdoutLog(mStdoutLog);
    KDictionary::_StopLoggingLoadFailuresForTesting();
  }

  // The lines of the general log, in order.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(mLog->GetLogger()->GetPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text of a load failure line of the log (notice 405, tab-separated
  // raw fields, the text last); empty for any other line.
  static std::string FailureText(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields.size() > 2 && fields[1] == "405" ? fields.back() : std::string();
  }
  // The texts of the log's load failure lines, in order.
  std::vector<std::string> Failures() const {
    std::vector<std::string> texts;
    for (const std::string& line : LogLines())
      if (!FailureText(line).empty()) texts.push_back(FailureText(line));
    return texts;
  }
  // `text` as the raw form writes it.
  static std::string Escaped(const std::string& text) {
    return KOutputDictionary::_GetInstance()->EscapeInvalidChars(text, true);
  }
  // How many load failure lines of the log hold `text`.
  size_t Count(const std::string& text) const {
    const std::vector<std::string> texts = Failures();
    return std::count(texts.begin(), texts.end(), Escaped(text));
  }

  testsupport::ScratchDir mDir{"loadfailures"};
  KLoggerModule* mLog = nullptr;      // owned by the processor
  LoadingModule* mLoading = nullptr;  // owned by the processor
  bool mStdoutLog = false;
};

std::string Chomp(const std::string& text) {
  return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

TEST_F(LoadFailureLog, EachDamagedDictionaryIsLoggedOnceTheLogsAreThereAndNeverOnStandardOutput) {
  struct Case {
    const char* kind;
    std::unique_ptr<Damaged> (*load)(const std::string& dir);
  };
  const Case cases[] = {
      {"event",
       [](const std::string& dir) -> std::unique_ptr<Damaged> {
         return std::make_unique<DamagedInstance<KEventDictionary>>(dir + "/event_dict.yaml",
                                                                    dir + "/event_dict.cache");
       }},
      {"output",
       [](const std::string& dir) -> std::unique_ptr<Damaged> {
         return std::make_unique<DamagedInstance<KOutputDictionary>>(dir + "/out.yaml", dir + "/out.cache");
       }},
      {"translation",
       [](const std::string& dir) -> std::unique_ptr<Damaged> { return std::make_unique<DamagedTranslation>(dir); }},
  };
  KEventPublisher::_SetStdoutLog(true);  // as in the engine and the foreground daemon
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = mDir.MakeDir(c.kind);
    std::unique_ptr<Damaged> damaged;
    const Console loaded = Captured([&] { damaged = c.load(dir); });
    const std::string line = Chomp(loaded.err);
    EXPECT_EQ(line.rfind("YAML Exception : ", 0), 0u) << loaded.err;
    EXPECT_NE(line.find(" in file " + dir + "/"), std::string::npos) << loaded.err;
    EXPECT_EQ(loaded.out, "");

    // Kept until the program says its logs are there.
    Captured([] { FireSomething("before the logs"); });
    EXPECT_EQ(Count(line), 0u);

    const Console started = Captured([] {
      KDictionary::_StartLoggingLoadFailures();
      FireSomething("after the logs");
      KDictionary::_LogLoadFailures();
    });
    EXPECT_EQ(Count(line), 1u);
    EXPECT_EQ(started.out.find(line), std::string::npos) << started.out;
    EXPECT_EQ(started.err, "") << "standard error has had it at the load";
    damaged.reset();
    KDictionary::_StopLoggingLoadFailuresForTesting();
  }
}

TEST_F(LoadFailureLog, AFailureFoundWhileAnEventIsHandledIsLoggedRightAfterIt) {
  KDictionary::_StartLoggingLoadFailures();
  mLoading->mPath = mDir.File("http.yaml");
  const Console console = Captured([] { FireSomething("load"); });
  const std::string line = Chomp(console.err);
  ASSERT_NE(line.find(" in file " + mDir.File("http.yaml")), std::string::npos) << console.err;
  mLoading->mPath.clear();

  const std::vector<std::string> lines = LogLines();
  size_t event = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() >= 5 && lines[i].compare(lines[i].size() - 5, 5, "\tload") == 0) event = i;
  ASSERT_LT(event + 1, lines.size()) << "the event and a line after it: " << testing::PrintToString(lines);
  EXPECT_EQ(FailureText(lines[event + 1]), Escaped(line)) << lines[event + 1];
  EXPECT_EQ(Count(line), 1u);
}

TEST_F(LoadFailureLog, ABrokenDownloadIsLoggedWhenTheReloadReturns) {
  // The process's output dictionary: the shipped one, in a folder of its own.
  const std::string yaml = mDir.Write("customer_output_dict.yaml",
                                      testsupport::ReadFile(TOVRI_SOURCE_DIR "/config/customer_output_dict.yaml"));
  std::unique_ptr<KOutputDictionary> output;
  Captured([&] { output = std::make_unique<KOutputDictionary>(yaml, mDir.File("customer_output_dict.cache")); });
  KOutputDictionary* previous = KOutputDictionary::_SetInstanceForTesting(output.get());
  KDictionary::_StartLoggingLoadFailures();

  mDir.Write("customer_output_dict.yaml.tmp", kBroken);
  const Console reloaded = Captured([&] { output->Reload(); });
  const std::string line = Chomp(reloaded.err);
  EXPECT_EQ(line.rfind("YAML Exception : ", 0), 0u) << reloaded.err;
  EXPECT_EQ(Count(line), 1u);
  EXPECT_FALSE(testsupport::PathExists(mDir.File("customer_output_dict.yaml.tmp")));
  KOutputDictionary::_SetInstanceForTesting(previous);
}

TEST_F(LoadFailureLog, FailuresOfSeveralThreadsAreEachLoggedOnce) {
  KDictionary::_StartLoggingLoadFailures();
  constexpr int kThreads = 4;
  constexpr int kLoads = 6;  // all of them below the bound of kept lines
  static_assert(kThreads * kLoads < static_cast<int>(KDictionary::kMaxUnloggedFailures), "");
  const auto path = [this](int thread, int load) {
    return mDir.File("t" + std::to_string(thread) + "-" + std::to_string(load) + ".yaml");
  };
  Captured([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLoads; ++i) {
          KTranslationDictionary loaded(KTranslationHttp, Broken(path(t, i)));
          FireSomething("thread " + std::to_string(t));
        }
      });
    for (std::thread& thread : threads) thread.join();
    KDictionary::_LogLoadFailures();
  });
  const std::vector<std::string> texts = Failures();
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kLoads));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLoads; ++i) {
      const std::string tail = " in file " + path(t, i);
      EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                              [&](const std::string& text) {
                                return text.size() > tail.size() &&
                                       text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
                              }),
                1)
          << tail;
    }
}

TEST_F(LoadFailureLog, TheLinesKeptBeforeTheLogsAreBoundedAndTheRestCounted) {
  const size_t extra = 5;
  Captured([&] {
    for (size_t i = 0; i < KDictionary::kMaxUnloggedFailures + extra; ++i)
      KDictionary::_ReportLoadFailure("failure " + std::to_string(i));
    KDictionary::_StartLoggingLoadFailures();
  });
  EXPECT_EQ(Failures().size(), KDictionary::kMaxUnloggedFailures + 1);
  EXPECT_EQ(Count("failure 0"), 1u);
  EXPECT_EQ(Count("failure " + std::to_string(KDictionary::kMaxUnloggedFailures - 1)), 1u);
  EXPECT_EQ(Count("failure " + std::to_string(KDictionary::kMaxUnloggedFailures)), 0u);
  const std::string counted = std::to_string(extra) + " more dictionary load failures ";
  EXPECT_EQ(Failures().back().rfind(counted, 0), 0u) << Failures().back();
}

}  // namespace
