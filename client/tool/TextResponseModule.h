// Turns the daemon's answers into something the client's main thread can
// wait on and print. A Response collects, for one kind of request, how many
// answers came, how many reported failure or success, the lines to show and
// every key/value pair received; a TextResponseModule (abstract) is the
// command module that fills one Response from the answers it is registered
// for (ResponseModules.h).
//
// Threading: answers are processed on the thread of the client's inbox; each
// module's Process holds the Response's mMutex from start to return and calls
// RecordRawResponse, AddLine and Processed only with it held (they take no
// lock). The main thread waits on mCondition and reads the Response under the
// same mutex. Nothing in a Response is ever reset.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>

#include <boost/logic/tribool.hpp>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

class TextResponseModule : public KCommandModule {
 public:
  class Response {
   public:
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Appends the line unless it is empty.
    void AddLine(const std::string& line) {
      if (!line.empty()) mLines.push_back(line);
    }

    std::mutex mMutex;
    std::condition_variable_any mCondition;
    int32_t mResponseCount = 0;  // answers counted, whatever their outcome
    int32_t mFailureCount = 0;
    int32_t mSuccessCount = 0;
    std::list<std::string> mLines;
    std::multimap<std::string, std::string> mRawResponses;  // equal keys in arrival order
  };
  using ResponsePtr = std::shared_ptr<Response>;

  explicit TextResponseModule(const ResponsePtr& response) : mResponse(response) {}
  ~TextResponseModule() override {}

  std::list<std::string> GetCommandTypes() override { return mCommandTypes; }
  void Init() override {}
  void Destroy() override {}

  // Above 1, RecordRawResponse and Processed echo to standard output.
  void Verbosity(int32_t level) { mVerbosity = level; }

  // Adds every pair of the answer to mRawResponses.
  void RecordRawResponse(const KCommandObject& answer);
  // Counts one answer (true: success, false: failure, indeterminate: neither)
  // and wakes every waiter.
  void Processed(boost::logic::tribool outcome);

  // ctime_r form without its line feed (local time zone); the text form is
  // read as atoi reads it.
  static void DisplayableTimestamp(int64_t seconds, std::string& out);
  static void DisplayableTimestamp(const std::string& seconds, std::string& out);

  int32_t mVerbosity = 0;
  ResponsePtr mResponse;
  std::list<std::string> mCommandTypes;
};
