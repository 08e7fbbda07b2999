#include "tool/TextResponseModule.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

void TextResponseModule::RecordRawResponse(const KCommandObject& answer) {
  const bool echo = mVerbosity > 1;
  if (echo) std::printf("Command %s\n", answer.mCommandName.c_str());
  for (const auto& pair : answer.mData) {
    mResponse->mRawResponses.insert(pair);
    if (echo) std::printf("  %s = %s\n", pair.first.c_str(), pair.second.c_str());
  }
  if (echo) std::printf("\n");
}

void TextResponseModule::Processed(boost::logic::tribool outcome) {
  if (mVerbosity > 1) std::printf("Response considered success? %d\n", outcome ? 1 : 0);
  ++mResponse->mResponseCount;
  if (outcome)
    ++mResponse->mSuccessCount;
  else if (!outcome)
    ++mResponse->mFailureCount;
  mResponse->mCondition.notify_all();
}

void TextResponseModule::DisplayableTimestamp(int64_t seconds, std::string& out) {
  char buffer[64] = {0};
  const time_t when = static_cast<time_t>(seconds);
  if (!ctime_r(&when, buffer)) {
    out.clear();  // a time the C library cannot show
    return;
  }
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  out = text;
}

void TextResponseModule::DisplayableTimestamp(const std::string& seconds, std::string& out) {
  DisplayableTimestamp(static_cast<int64_t>(std::atoi(seconds.c_str())), out);
}
