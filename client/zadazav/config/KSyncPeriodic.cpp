#include "zadazav/config/KSyncPeriodic.h"

#include <zlib.h>

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>


namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

KSyncPeriodic::KSyncPeriodic() : mInterval(0), mBlackout(0), mRandomize(true), mValid(false) {}

void KSyncPeriodic::Reset() {
  mBlackout = 0;
  mInterval = 0;
  mRandomize = true;
  mValid = false;
}

bool KSyncPeriodic::Parse(const std::string& text) {
  Reset();
  using qi::lit;
  using qi::uint_;
  // The six ASCII white-space bytes, listed so that bytes above 127 are never
  // classified (they are simply not white space).
  static const qi::rule<std::string::const_iterator> whiteSpace = qi::standard::char_(" \t\n\v\f\r");

  auto it = text.begin();
  const auto end = text.end();
  // Alternatives are tried in this order; "no_randomize" before "randomize".
  bool matched = qi::phrase_parse(
      it, end,
      ((-(lit("interval") >> '=') >> uint_[phx::ref(mInterval) = qi::_1]) |
       (lit("blackout") >> '=' >> uint_[phx::ref(mBlackout) = qi::_1]) |
       lit("no_randomize")[phx::ref(mRandomize) = false] |
       lit("randomize")[phx::ref(mRandomize) = true]) %
          ',',
      whiteSpace);
  mValid = matched && it == end && mInterval != 0;
  return mValid;
}

bool KSyncPeriodic::GetMatches(unsigned int run, const std::string& path) const {
  if (!mValid || mInterval == 0) return false;
  if (mBlackout != 0 && mBlackout >= run) return false;
  uint32_t h = mRandomize ? _Hash(path) : mInterval;
  return (run % mInterval) == (h % mInterval);
}

std::string KSyncPeriodic::ToString() const {
  if (!mValid) return "invalid";
  std::string s = "interval = " + std::to_string(mInterval);
  if (mBlackout != 0) s += ", blackout = " + std::to_string(mBlackout);
  if (!mRandomize) s += ", no_randomize";
  return s;
}

// zlib's standard CRC-32 of the path's bytes.
uint32_t KSyncPeriodic::_Hash(const std::string& path) {
  const uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size())));
}

std::string KSyncPeriodic::_Usage() { return "(interval=)?<int>(,blackout=<int>)?(,no_randomize)?"; }
