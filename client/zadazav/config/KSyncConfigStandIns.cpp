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

}  // namespace ksyncconfig_standin
