#include "zadazav/fileops/layers/KFilterOpsConfig.h"

#include <cctype>
#include <iostream>
#include <limits>
#include <vector>

namespace {

// Digits with an optional leading '+', nothing else; false when empty, other
// characters or out of range.
bool ReadUnsigned(const std::string& text, uint64_t limit, uint64_t* out) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// A byte length: a negative number counts as not a number, so 0.
uint64_t ReadLength(const std::string& text) {
  uint64_t value = 0;
  if (!ReadUnsigned(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), &value)) return 0;
  return value;
}

void Fit(std::string& contents, uint64_t length, char fill) {
  if (contents.size() > length) {
    contents.resize(static_cast<size_t>(length));
  } else if (contents.size() < length) {
    contents.append(static_cast<size_t>(length - contents.size()), fill);
  }
}

const char* const kModeNames[] = {"nop", "pad_footer", "pad_header", "hnf", "vhd", "vhdx"};

}  // namespace

KFilterOpsConfig::KFilterOpsConfig() : KFilterOpsConfig(MODE_INVALID) {}

KFilterOpsConfig::KFilterOpsConfig(FilterOpMode mode)
    : mHeaderLength(0), mFooterLength(0), mMode(mode), mVhdx(_DefaultVhdxBlockSize) {}

void KFilterOpsConfig::Reset() {
  mMode = MODE_INVALID;
  mHeaderLength = 0;
  mFooterLength = 0;
  mHeaderContents.clear();
  mFooterContents.clear();
}

bool KFilterOpsConfig::Parse(const std::string& specIn) {
  Reset();
  std::string spec = specIn;
  for (char& c : spec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  size_t start = 0;
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    if (comma == std::string::npos) comma = spec.size();
    const std::string token = spec.substr(start, comma - start);
    start = comma + 1;
    const size_t eq = token.find('=');
    if (token.empty() || eq == std::string::npos) continue;
    const std::string key = token.substr(0, eq);
    const std::string value = token.substr(eq + 1);
    if (key == "mode") {
      SetFilterOpMode(value);
    } else if (key == "footer_length") {
      mFooterLength = ReadLength(value);
    } else if (key == "header_length") {
      mHeaderLength = ReadLength(value);
    } else if (key == "header_contents") {
      mHeaderContents = value;
    } else if (key == "footer_contents") {
      mFooterContents = value;
    } else if (key == "vhdx_block_size") {
      uint64_t size = 0;
      mVhdx.mBlockSize = ReadUnsigned(value, std::numeric_limits<uint32_t>::max(), &size)
                             ? static_cast<uint32_t>(size)
                             : _DefaultVhdxBlockSize;
    }
  }
  Fit(mFooterContents, mFooterLength, 'F');
  Fit(mHeaderContents, mHeaderLength, 'H');
  return Validate();
}

bool KFilterOpsConfig::Validate() {
  if (mMode == MODE_NOP) {
    mHeaderLength = 0;
    mFooterLength = 0;
    return true;
  }
  if ((mMode == MODE_PAD_FOOTER && mFooterLength == 0) || (mMode == MODE_PAD_HEADER && mHeaderLength == 0) ||
      (mMode == MODE_HNF && (mHeaderLength == 0 || mFooterLength == 0))) {
    mMode = MODE_INVALID;
  }
  if (mMode == MODE_VHD) {
    mHeaderLength = 0;
    mFooterLength = _VHDFooterLength;
  }
  if (mMode == MODE_VHDX) {
    mHeaderLength = 0;
    mFooterLength = 0;
  }
  return mMode != MODE_INVALID;
}

void KFilterOpsConfig::SetFilterOpMode(const std::string& nameIn) {
  std::string name = nameIn;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  mMode = MODE_INVALID;
  for (int i = 0; i < 6; ++i)
    if (name == kModeNames[i]) mMode = static_cast<FilterOpMode>(i);
}

void KFilterOpsConfig::Print() { Print(std::cout); }

void KFilterOpsConfig::Print(std::ostream& out) {
  out << "FilterOpMode = " << static_cast<int32_t>(mMode) << "\n";
  out << "Header Length = " << mHeaderLength << "\n";
  out << "Footer Length = " << mFooterLength << "\n";
  out << "Footer Padding = " << mFooterContents << ", size = " << mFooterContents.size() << "\n";
  out << "Header Padding = " << mHeaderContents << ", size = " << mHeaderContents.size() << "\n";
  const bool valid = Validate();
  out << "Validate() returns " << (valid ? 1 : 0) << "\n";
}

std::string KFilterOpsConfig::ToString() const {
  if (!IsValid()) return "invalid";
  return std::string("mode=") + kModeNames[mMode] + ",header_length=" + std::to_string(mHeaderLength) +
         ",footer_length=" + std::to_string(mFooterLength) + ",header_contents=" + mHeaderContents +
         ",footer_contents=" + mFooterContents + ",vhdx_block_size=" + std::to_string(mVhdx.mBlockSize);
}
