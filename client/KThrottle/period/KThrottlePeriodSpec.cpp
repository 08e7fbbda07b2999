// KThrottlePeriodSpec: parsing, validation, conflicts and printing of one period.
#include <sstream>
#include <vector>

#include "KThrottle/period/KThrottlePeriod.h"
#include "KThrottle/period/KThrottleRate.h"

namespace {

const int64_t kDaySeconds = 24 * 3600;
const int64_t kWeekSeconds = 7 * kDaySeconds;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The part of its cycle a period covers, as one or two half-open ranges.
struct Range {
  int64_t begin, end;
};

int CoveredRanges(const KThrottlePeriodSpec& spec, Range out[2]) {
  const int64_t cycle = spec.GetHasDaysOfWeek() ? kWeekSeconds : kDaySeconds;
  const int64_t s = spec.GetStart().GetSecs(), e = spec.GetEnd().GetSecs();
  if (e > s) {
    out[0] = {s, e};
    return 1;
  }
  out[0] = {s, cycle};
  out[1] = {0, e};
  return 2;
}

}  // namespace

void KThrottlePeriodSpec::Reset() {
  mParameters.Reset();
  mStart.Reset();
  mEnd.Reset();
}

bool KThrottlePeriodSpec::Parse(const std::string& text, std::string* error, uint64_t maxOpCost) {
  Reset();
  std::ostringstream err;
  bool ok = true;
  size_t pos = 0;
  std::vector<std::string> emptyKeys;
  while (ok && pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = text.substr(pos, comma - pos);
    pos = comma + 1;
    // A part with nothing in it is a part not given.
    if (Trim(entry).empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      err << "No '=' found";
      ok = false;
      break;
    }
    const std::string key = Trim(entry.substr(0, eq));
    const std::string value = Trim(entry.substr(eq + 1));
    if (key.empty()) {
      err << "No key";
      ok = false;
      break;
    }
    if (value.empty()) {
      emptyKeys.push_back(key);
      continue;
    }
    ok = ParseKeyValue(key, value, err);
  }
  if (ok) ok = DefaultEmptyParts(emptyKeys, err);
  if (ok) ok = ValidateComplete(err, maxOpCost);
  if (!ok) {
    err << " in \"" << text << "\"";
    if (error) *error = err.str();
  }
  return ok;
}

// The daemon writes every part of a throttle setting, leaving a part empty
// when the job does not set it (" rate=10m ,burst_rate= ,burst_time= ,start= ,end=").
// Such a text names a rate and nothing else, so the parts written empty take
// their neutral values: bursts at the rate itself, the shortest burst time
// (raised later to carry one operation), and the whole day. A part that is
// not written at all, or a text without a rate, is still incomplete.
bool KThrottlePeriodSpec::DefaultEmptyParts(const std::vector<std::string>& emptyKeys, std::ostream& err) {
  const uint64_t rate = mParameters.GetTargetRatePerSecond();
  if (rate == 0) return true;
  for (const std::string& key : emptyKeys) {
    bool ok = true;
    if (key == "burst_rate" && mParameters.GetBurstRatePerSecond() == 0)
      ok = ParseKeyValue(key, std::to_string(rate), err);
    else if (key == "burst_time" && mParameters.GetMaxBurstTimeMilliseconds() == 0)
      ok = ParseKeyValue(key, "1ms", err);
    else if ((key == "start" && !mStart.GetValid()) || (key == "end" && !mEnd.GetValid()))
      ok = ParseKeyValue(key, "00:00", err);
    if (!ok) return false;
  }
  return true;
}

bool KThrottlePeriodSpec::ParseKeyValue(const std::string& key, const std::string& value, std::ostream& err) {
  if (key == "start") {
    if (mStart.Parse(value, err)) return true;
    err << " for start key";
    return false;
  }
  if (key == "end") {
    if (mEnd.Parse(value, err)) return true;
    err << " for end key";
    return false;
  }
  return mParameters.ParseKeyValue(key, value, err);
}

bool KThrottlePeriodSpec::ValidateComplete(std::ostream& err, uint64_t maxOpCost) const {
  bool wrote = false;
  const auto next = [&]() -> std::ostream& {
    if (wrote) err << " ";
    wrote = true;
    return err;
  };
  if (!mParameters.GetValid()) {
    mParameters.DescribeInvalid(err);
    wrote = true;
  }
  if (!mStart.GetValid()) next() << "no start";
  if (!mEnd.GetValid()) next() << "no end";
  if (mStart.GetValid() && mEnd.GetValid()) {
    if (mStart.GetHasDayOfWeek() && !mEnd.GetHasDayOfWeek())
      next() << "start \"" << mStart << "\" has day, " << "end \"" << mEnd << "\" does not";
    else if (!mStart.GetHasDayOfWeek() && mEnd.GetHasDayOfWeek())
      next() << "start \"" << mStart << "\" does not have day, " << "end \"" << mEnd << "\" does";
  }
  // What the token buckets need of a period so that every operation is paid
  // within one window (or the free time after it).
  const uint64_t rate = mParameters.GetTargetRatePerSecond();
  const uint64_t burstRate = mParameters.GetBurstRatePerSecond();
  if (rate != 0 && burstRate != 0 && burstRate < rate) next() << "burst_rate below rate";
  if (rate > kThrottleMaxRate || burstRate > kThrottleMaxRate) next() << "rate too large";
  if (!wrote) {
    const KThrottleDuration window = boost::posix_time::seconds(static_cast<long>(GetWindowSeconds()));
    if (window <= time_for_count_at_rate(maxOpCost, rate))
      next() << "period too short for a " << maxOpCost << "-unit operation";
  }
  return !wrote;
}

bool KThrottlePeriodSpec::GetConflicts(const KThrottlePeriodSpec& other, std::ostream& err) const {
  bool conflict = false;
  const char* reason = "";
  if (GetHasDaysOfWeek() != other.GetHasDaysOfWeek()) {
    conflict = true;
    if (GetHasDaysOfWeek()) reason = " since lhs has day of week, rhs does not";
  } else {
    Range mine[2], theirs[2];
    const int nMine = CoveredRanges(*this, mine), nTheirs = CoveredRanges(other, theirs);
    for (int i = 0; i < nMine && !conflict; ++i)
      for (int j = 0; j < nTheirs && !conflict; ++j)
        conflict = std::max(mine[i].begin, theirs[j].begin) < std::min(mine[i].end, theirs[j].end);
    if (conflict) reason = " due to overlapping times";
  }
  if (conflict) err << "Period \"" << *this << "\" conflicts with \"" << other << "\"" << reason;
  return conflict;
}

bool KThrottlePeriodSpec::Conform(uint64_t bytes, uint64_t ms, std::string* error) {
  std::ostringstream err;
  const bool changed = mParameters.Conform(bytes, ms, err);
  if (changed && error) {
    err << " in " << *this;
    *error = err.str();
  }
  return changed;
}

bool KThrottlePeriodSpec::GetValid() const {
  return mParameters.GetValid() && mStart.GetValid() && mEnd.GetValid() &&
         mStart.GetHasDayOfWeek() == mEnd.GetHasDayOfWeek();
}

bool KThrottlePeriodSpec::GetHasDaysOfWeek() const { return GetValid() && mStart.GetHasDayOfWeek(); }

int64_t KThrottlePeriodSpec::GetWindowSeconds() const {
  if (!mStart.GetValid() || !mEnd.GetValid()) return 0;
  const int64_t cycle = mStart.GetHasDayOfWeek() ? kWeekSeconds : kDaySeconds;
  const int64_t s = mStart.GetSecs(), e = mEnd.GetSecs();
  return e > s ? e - s : cycle - s + e;
}

std::ostream& operator<<(std::ostream& out, const KThrottlePeriodSpec& spec) {
  return out << spec.GetParameters() << ", from=" << spec.GetStart() << ", to=" << spec.GetEnd();
}
