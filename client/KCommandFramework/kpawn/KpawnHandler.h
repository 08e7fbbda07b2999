// The line-splitting layer under every child-output handler. A concrete
// handler derives from KpawnHandler<char>, overrides clone() and
// HandleLineData, and where it needs to Activated() and Quiesced():
//
//   class KpawnExample : public KpawnHandler<char> {
//    public:
//     KpawnExample() : KpawnHandler<char>(kHandlerBufferLimit) {}
//     std::unique_ptr<KpawnHandlerBase> clone() const override {
//       return std::make_unique<KpawnExample>(*this);
//     }
//     void HandleLineData(bool isStderr, const std::string& line) override;
//   };
//
// Lines: a line feed, a carriage return, or a carriage return followed by a
// line feed ends a line; the pair counts once also when a read boundary falls
// between its two bytes (the stream's carriage-return flag carries that over).
// A line feed followed by a carriage return ends two lines; an empty line is
// delivered as an empty text. Lines come without their terminator, in
// stream order, bytes as read (no trimming or decoding, zero bytes kept).
// Each stream has its own pending partial line and flag. The unterminated
// last piece of a stream that reaches end of file is delivered as its last
// line; when the pump stops without end of file it is dropped.
//
// HandleRawData sees a stream's whole buffer after every read, before any
// splitting; a handler that returns true has dealt with the bytes itself (it
// removes what it consumed from the buffer) and gets no lines from that read.
//
// Threading: every callback runs on the handler's reader thread. Callbacks
// must not let exceptions escape and must not call KpawnIo (it may hold its
// lock while it waits for this thread). Secrets: lines are passed on as the
// child wrote them; a handler logs KpawnLogText(line) (KpawnLogText.h).
#pragma once
#include <memory>
#include <string>

#include "KCommandFramework/kpawn/KpawnHandlerBase.h"

// Only the character type char is provided.
template <typename CharT>
class KpawnHandler;

template <>
class KpawnHandler<char> : public KpawnHandlerBase {
 public:
  explicit KpawnHandler(unsigned long bufferLimit) : KpawnHandlerBase(bufferLimit) {}
  KpawnHandler(const KpawnHandler& other) = default;
  ~KpawnHandler() override;

  void Activated() override {}
  void Quiesced() override {}
  // The line splitter.
  void DrainBuffer(bool isStderr, bool& crPending, KUtilities::ResizableBuffer& buffer) override;
  // Delivers the pending bytes, if any, as the stream's last line.
  void DrainFinal(bool isStderr, KUtilities::ResizableBuffer& buffer) override;
  // false: the bytes are split into lines.
  virtual bool HandleRawData(bool isStderr, KUtilities::ResizableBuffer& buffer) { return false; }
  // One complete line; `isStderr` is true for a line of standard error.
  virtual void HandleLineData(bool isStderr, const std::string& line) {}
};
