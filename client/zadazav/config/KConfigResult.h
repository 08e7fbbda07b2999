// The outcome of the engine configuration's initialisation: what the entry
// point does next (run, print an answer, or print the usage and exit 26), with
// the argument concerned and the text for the user.
#pragma once
#include <string>

class KConfigResult {
 public:
  enum KConfigResultValue : int {
    kRun = 0,         // settings complete: run
    kAnswer = 1,      // an answer is ready in the reason (help): print it, exit 0
    kRecovered = 2,   // a problem the engine can run past (never returned today)
    kError = 3,       // configuration error: usage printed, exit 26
  };

  // The arguments of the problems that no one option names: a failure of
  // the parser itself, and the two checks of the whole command line (their
  // reasons name the options concerned).
  static constexpr const char* kParserArgument = "<unknown>";
  static constexpr const char* kHashesArgument = "ignore_hashes && check_hashes";
  static constexpr const char* kEndpointsArgument = "!master || !slave";

  KConfigResult() : mValue(kRun) {}
  KConfigResult(KConfigResultValue value, const std::string& argument, const std::string& reason)
      : mValue(value), mArgument(argument), mReason(reason) {}
  KConfigResult(const KConfigResult&) = default;
  KConfigResult& operator=(const KConfigResult&) = default;

  // Raises the outcome: only a strictly greater value replaces all three
  // fields, so among problems of one value the first reported stays.
  void SetResultValue(KConfigResultValue value, const std::string& argument,
                      const std::string& reason) {
    if (static_cast<int>(value) > static_cast<int>(mValue)) {
      mValue = value;
      mArgument = argument;
      mReason = reason;
    }
  }

  KConfigResultValue GetResultValue() const { return mValue; }
  std::string GetArgument() const { return mArgument; }
  std::string GetReason() const { return mReason; }

 private:
  KConfigResultValue mValue;
  std::string mArgument;
  std::string mReason;
};
