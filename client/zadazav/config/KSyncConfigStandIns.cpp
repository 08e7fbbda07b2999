// STAND-INS: see KSyncConfigStandIns.h.
#include "zadazav/config/KSyncConfigStandIns.h"

#include <algorithm>
#include <boost/algorithm/string.hpp>
#include <boost/lexical_cast.hpp>
#include <cstdlib>

namespace ksyncconfig_standin {

// ---- KFilterOpsConfig

bool KFilterOpsConfig::Parse(const std::string& specIn) {
  *this = KFilterOpsConfig();
  const std::string spec = boost::algorithm::to_lower_copy(specIn);
  std::vector<std::string> items;
  boost::algorithm::split(items, spec, boost::algorithm::is_any_of(","));
  bool haveHeaderLength = false, haveFooterLength = false;
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "mode") {
      static const char* const names[] = {"nop", "pad_footer", "pad_header", "hnf", "vhd", "vhdx"};
      mMode = -1;
      for (int i = 0; i < 6; ++i)
        if (value == names[i]) mMode = i;
    } else if (key == "footer_length") {
      mFooterLength = boost::lexical_cast<int64_t>(value);
      haveFooterLength = true;
    } else if (key == "header_length") {
      mHeaderLength = boost::lexical_cast<int64_t>(value);
      haveHeaderLength = true;
    } else if (key == "header_contents") {
      mHeaderContents = value;
    } else if (key == "footer_contents") {
      mFooterContents = value;
    } else if (key == "vhdx_block_size") {
      mVhdxBlockSize = boost::lexical_cast<uint32_t>(value);
    }
  }
  // A negative length can't be padded to; it leaves no valid configuration.
  if (mFooterLength < 0 || mHeaderLength < 0) {
    mMode = -1;
    return false;
  }
  mFooterContents.resize(static_cast<size_t>(mFooterLength), 'F');
  mHeaderContents.resize(static_cast<size_t>(mHeaderLength), 'H');
  haveFooterLength = haveFooterLength && mFooterLength > 0;
  haveHeaderLength = haveHeaderLength && mHeaderLength > 0;
  switch (mMode) {
    case 0: mHeaderLength = mFooterLength = 0; break;
    case 1: if (!haveFooterLength) mMode = -1; break;
    case 2: if (!haveHeaderLength) mMode = -1; break;
    case 3: if (!haveHeaderLength || !haveFooterLength) mMode = -1; break;
    case 4: mHeaderLength = 0; mFooterLength = 512; break;
    case 5: mHeaderLength = mFooterLength = 0; break;
    default: break;
  }
  return IsValid();
}

std::string KFilterOpsConfig::ToString() const {
  if (!IsValid()) return "invalid";
  static const char* const names[] = {"nop", "pad_footer", "pad_header", "hnf", "vhd", "vhdx"};
  return std::string("mode=") + names[mMode] + ",header_length=" + std::to_string(mHeaderLength) +
         ",footer_length=" + std::to_string(mFooterLength) + ",header_contents=" + mHeaderContents +
         ",footer_contents=" + mFooterContents + ",vhdx_block_size=" + std::to_string(mVhdxBlockSize);
}

// ---- KThrottleBurstLimitConfig

std::shared_ptr<KThrottleBurstLimitConfig> KThrottleBurstLimitConfig::_Create(uint64_t maxInitialBurst,
                                                                              uint64_t maxInitialBurstMs) {
  auto config = std::make_shared<KThrottleBurstLimitConfig>();
  config->mMaxInitialBurst = maxInitialBurst;
  config->mMaxInitialBurstMs = maxInitialBurstMs;
  return config;
}

bool KThrottleBurstLimitConfig::_ParseTimeMode(const std::string& text, KThrottleTimeMode& mode, std::string&) {
  if (boost::algorithm::iequals(text, "gmt")) {
    mode = kThrottleTimeModeGmt;
    return true;
  }
  if (boost::algorithm::iequals(text, "local")) {
    mode = kThrottleTimeModeLocal;
    return true;
  }
  return false;
}

namespace {
// Decimal (or 0x / leading-0) number with an optional k, m or g (powers of 1000).
bool ParseCount(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || text[0] == '-') return false;
  std::string suffix(end);
  uint64_t mult = 1;
  if (suffix == "k" || suffix == "K") mult = 1000;
  else if (suffix == "m" || suffix == "M") mult = 1000000;
  else if (suffix == "g" || suffix == "G") mult = 1000000000;
  else if (!suffix.empty()) return false;
  if (v > UINT64_MAX / mult) return false;
  out = v * mult;
  return true;
}

bool ParseDurationMs(const std::string& text, uint64_t& out) {
  std::string t = text;
  uint64_t mult = 1000;
  if (boost::algorithm::iends_with(t, "ms")) {
    mult = 1;
    t.resize(t.size() - 2);
  } else if (boost::algorithm::iends_with(t, "s")) {
    t.resize(t.size() - 1);
  }
  uint64_t v = 0;
  if (!ParseCount(t, v) || v > UINT64_MAX / mult) return false;
  out = v * mult;
  return true;
}
}  // namespace

int KThrottleBurstLimitConfig::ParsePeriods(const std::vector<std::string>& periods, std::string* error) {
  int worst = 0;
  auto problem = [&](const std::string& text) {
    if (!error) return;
    if (!error->empty()) *error += " and ";
    *error += text;
  };
  for (const std::string& spec : periods) {
    Period period;
    period.text = spec;
    std::string failure;
    std::vector<std::string> items;
    boost::algorithm::split(items, spec, boost::algorithm::is_any_of(","));
    for (const std::string& rawItem : items) {
      size_t eq = rawItem.find('=');
      if (eq == std::string::npos) { failure = "No '=' found"; break; }
      std::string key = boost::algorithm::trim_copy(rawItem.substr(0, eq));
      std::string value = boost::algorithm::trim_copy(rawItem.substr(eq + 1));
      if (key.empty()) { failure = "No key"; break; }
      if (value.empty()) { failure = "No Value"; break; }
      bool ok = true;
      if (key == "rate") ok = ParseCount(value, period.rate);
      else if (key == "burst_rate") ok = ParseCount(value, period.burstRate);
      else if (key == "burst_time") ok = ParseDurationMs(value, period.burstTimeMs);
      else if (key == "start") period.start = value;
      else if (key == "end") period.end = value;
      else { failure = "Unrecognized key " + key; break; }
      if (!ok) { failure = "bad number " + value + " for " + key; break; }
    }
    if (failure.empty()) {
      std::string missing;
      if (period.rate == 0) missing += " rate";
      if (period.burstRate == 0) missing += " burst_rate";
      if (period.burstTimeMs == 0) missing += " burst_time";
      if (!missing.empty()) failure = "missing" + missing;
      else if (period.start.empty()) failure = "no start";
      else if (period.end.empty()) failure = "no end";
    }
    if (!failure.empty()) {
      problem(spec + ": " + failure);
      return 2;
    }
    // Raise a burst allowance smaller than the initial burst.
    uint64_t needMs = (mMaxInitialBurst * 1000 + period.burstRate - 1) / period.burstRate;
    uint64_t wantMs = std::max(needMs, mMaxInitialBurstMs);
    if (period.burstTimeMs < wantMs) {
      problem(spec + ": burst_time increased from " + std::to_string(period.burstTimeMs) + "ms to " +
              std::to_string(wantMs) + "ms");
      period.burstTimeMs = wantMs;
      worst = std::max(worst, 1);
    }
    mPeriods.push_back(period);
  }
  return worst;
}

}  // namespace ksyncconfig_standin
