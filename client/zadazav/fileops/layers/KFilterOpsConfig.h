// The filter layer's configuration: which header and footer the layer puts
// around every stored file (padding texts, a fixed-VHD footer or a VHDX
// header region), how long they are, what bytes they hold, and the VHDX block
// size.  The engine configuration holds one per side, filled from the options
// slave_filter and master_filter by Parse; the stack builder puts the filter
// layer over a side's back end only when that side's configuration IsValid,
// and the layer keeps its own copy.
//
// A filter text is comma-separated key=value pairs, the whole text lowered
// first (contents included): mode, header_length, footer_length,
// header_contents, footer_contents, vhdx_block_size.  Parse never throws: a
// length that is not a number (a negative one included) counts as 0, a block
// size that is not a number gives the default; what makes the configuration
// unusable shows as the mode MODE_INVALID and a false result.
//
// A plain value, filled once while options are processed and only read
// afterwards; no locking.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

class KFilterOpsConfig {
 public:
  enum FilterOpMode : int32_t {
    MODE_INVALID = -1,     // no filter
    MODE_NOP = 0,          // no header, no footer
    MODE_PAD_FOOTER = 1,   // footer of footer-length bytes (and a header when a length was given)
    MODE_PAD_HEADER = 2,   // header of header-length bytes (and a footer when a length was given)
    MODE_HNF = 3,          // both, from the contents
    MODE_VHD = 4,          // the 512-byte fixed-VHD footer
    MODE_VHDX = 5,         // the VHDX header region; zeros to the end of the last block
  };

  // The VHDX record: only the block size.
  struct Vhdx {
    explicit Vhdx(unsigned int blockSize) : mBlockSize(blockSize) {}
    uint32_t mBlockSize;
  };

  // Bytes of a VHD footer, and the sector size of the VHDX generation.
  static constexpr uint64_t _VHDFooterLength = 512;
  static constexpr uint64_t _DiskSectorBytes = 512;
  static constexpr uint32_t _DefaultVhdxBlockSize = 0x2000000;

  KFilterOpsConfig();
  explicit KFilterOpsConfig(FilterOpMode mode);
  KFilterOpsConfig(const KFilterOpsConfig& other) = default;
  KFilterOpsConfig& operator=(const KFilterOpsConfig& other) = default;
  ~KFilterOpsConfig() = default;

  // Mode invalid, lengths 0, contents empty; the block size is kept.
  void Reset();
  // Replaces the configuration by the one `spec` describes; Validate's answer.
  bool Parse(const std::string& spec);
  // Completes the lengths by mode and drops a mode whose lengths are
  // missing; true when a mode is left.
  bool Validate();
  void SetFilterOpMode(FilterOpMode mode) { mMode = mode; }
  // By name ("nop", "pad_footer", "pad_header", "hnf", "vhd", "vhdx", any
  // case); no match leaves MODE_INVALID.
  void SetFilterOpMode(const std::string& name);
  // The six lines of the configuration (standard output by default); calls
  // Validate for the last one.
  void Print();
  void Print(std::ostream& out);
  // One line for the configuration's description: "invalid" or the keys.
  std::string ToString() const;

  bool IsValid() const { return mMode != MODE_INVALID; }
  FilterOpMode GetFilterOpMode() const { return mMode; }
  uint64_t GetHeaderLength() const { return mHeaderLength; }
  uint64_t GetFooterLength() const { return mFooterLength; }
  const std::string& GetHeaderPadding() const { return mHeaderContents; }
  const std::string& GetFooterPadding() const { return mFooterContents; }
  uint64_t GetVhdxBlockSize() const { return mVhdx.mBlockSize; }

 private:
  uint64_t mHeaderLength;
  uint64_t mFooterLength;
  FilterOpMode mMode;
  std::string mFooterContents;
  std::string mHeaderContents;
  Vhdx mVhdx;
};
