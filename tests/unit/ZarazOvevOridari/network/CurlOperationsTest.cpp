// The libcurl callbacks of the request operations (the answer is kept up to
// its limit and refused beyond it, the body is handed out in pieces, a failed
// file write is recorded and stops the transfer) and the multi operation's
// behaviour without a request, after an early interrupt, and when its
// transfer throws (logged, and a failure whatever the transfer got).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "ZarazOvevOridari/network/CurlOperations.h"
#include "support/EventCapture.h"
#include "support/OneShotServer.h"
#include "support/ScratchDir.h"

namespace {

TEST(CurlOperationsTest, TheAnswerIsKeptUpToItsLimit) {
  auto response = std::make_shared<Zuravazid::Buffer>();
  CurlGetOperation get;
  get.LimitAnswer(10);
  get.MakeReady("http://127.0.0.1:1/", "", "", true, {}, nullptr, response);
  char block[] = "0123456789+";
  // libcurl passes an element size and a count, and the callback answers in bytes. 1 × 4 and then
  // 2 × 3 add up to 10, so both blocks still fit the limit.
  EXPECT_EQ(CurlEasyOperation::_WriteToResponse(block, 1, 4, &get), 4u);
  EXPECT_EQ(CurlEasyOperation::_WriteToResponse(block + 4, 2, 3, &get), 6u);
  EXPECT_FALSE(get.AnswerTooLarge()) << "exactly the limit";
  // Ten bytes are held, so one more would make 11. Returning fewer bytes than were offered is how
  // a write callback makes libcurl abort the transfer.
  EXPECT_EQ(CurlEasyOperation::_WriteToResponse(block + 10, 1, 1, &get), 0u) << "one byte beyond";
  EXPECT_TRUE(get.AnswerTooLarge());
  EXPECT_EQ(response->Text(), "0123456789");
  // The next request starts afresh.
  get.MakeReady("http://127.0.0.1:1/", "", "", true, {}, nullptr, response);
  // Preparing the operation again clears the refusal and empties the buffer, although the same
  // buffer is passed in. Otherwise the old ten bytes would count against the next answer.
  EXPECT_FALSE(get.AnswerTooLarge());
  EXPECT_EQ(response->length, 0u);
}

TEST(CurlOperationsTest, TheBodyIsHandedOutInPieces) {
  CurlPostOperation::ReadCursor cursor;
  cursor.body = std::make_shared<Zuravazid::Buffer>();
  cursor.body->Append("abcdefg", 7);
  char room[4];
  // Seven bytes through room for four come out as 4, 3 and then 0. The cursor keeps the position
  // between calls, and 0 tells libcurl that the body has ended.
  EXPECT_EQ(CurlPostOperation::_ReadFunction(room, 1, 4, &cursor), 4u);
  EXPECT_EQ(std::string(room, 4), "abcd");
  EXPECT_EQ(CurlPostOperation::_ReadFunction(room, 1, 4, &cursor), 3u);
  EXPECT_EQ(std::string(room, 3), "efg");
  EXPECT_EQ(CurlPostOperation::_ReadFunction(room, 1, 4, &cursor), 0u) << "end of body";
  CurlPostOperation::ReadCursor none;
  // A cursor that was given no body answers like one at its end.
  EXPECT_EQ(CurlPostOperation::_ReadFunction(room, 1, 4, &none), 0u);
}

TEST(CurlOperationsTest, AFailedFileWriteIsRecorded) {
  testsupport::ScratchDir dir("curlops");
  char block[] = "data";
  CurlGetFileOperation noFile(-1);
  EXPECT_EQ(CurlGetFileOperation::_WriteFileFunction(block, 1, 4, &noFile), 0u);
  // With -1 as the descriptor the block is refused, but no system error is recorded.
  EXPECT_EQ(noFile.GetFileSystemError(), 0);

  // Writing to a descriptor opened for reading fails with EBADF even for root, which file
  // permissions alone would not guarantee.
  const int readOnly = ::open(dir.Write("f", "").c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  CurlGetFileOperation failing(readOnly);
  EXPECT_EQ(CurlGetFileOperation::_WriteFileFunction(block, 1, 4, &failing), 0u);
  EXPECT_EQ(failing.GetFileSystemError(), EBADF);
  ::close(readOnly);

  const int writable = ::open((dir / "g").c_str(), O_WRONLY | O_CREAT, 0600);
  CurlGetFileOperation writing(writable);
  // Two elements of two bytes: the result must be 4, the bytes written. Returning the element
  // count, 2, would look like a short write to libcurl.
  EXPECT_EQ(CurlGetFileOperation::_WriteFileFunction(block, 2, 2, &writing), 4u);
  ::close(writable);
  EXPECT_EQ(dir.Read("g"), "data");
}

TEST(CurlOperationsTest, AMultiOperationWithoutRequestDoesNothing) {
  CurlMultiOperation multi;
  multi();
  EXPECT_FALSE(multi.Interrupted());
  // Neither value can pass for a success, which would be 0 from libcurl and a 2xx status from
  // HTTP.
  EXPECT_EQ(multi.CurlResult(), kNoCurlResult);
  EXPECT_EQ(multi.HttpResult(), -1);
}

TEST(CurlOperationsTest, AnInterruptBeforePreparationIsForgotten) {
  testsupport::OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto response = std::make_shared<Zuravazid::Buffer>();
  auto get = std::make_shared<CurlGetOperation>();
  get->MakeReady("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "", "", true, {}, nullptr, response);
  CurlMultiOperation multi;
  multi.Interrupt();
  // The order matters here: MakeReady drops the interrupt that came before it, so the request
  // below runs to its full answer.
  multi.MakeReady(get, 5);
  multi();
  EXPECT_FALSE(multi.Interrupted());
  EXPECT_EQ(multi.CurlResult(), 0);
  EXPECT_EQ(multi.HttpResult(), 200);
  EXPECT_EQ(response->Text(), "ok");
}

// A transfer that gets its answer and then throws.
class ThrowingMultiOperation : public CurlMultiOperation {
 protected:
  void Drive(void* multi) override {
    // The base transfer runs first so that a real 200 has arrived before the throw. Throwing
    // earlier would leave no success to discard, and the test would prove less.
    CurlMultiOperation::Drive(multi);
    throw std::runtime_error("collector broke");
  }
};

TEST(CurlOperationsTest, ATransferThatThrowsIsLoggedAndFails) {
  testsupport::OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto response = std::make_shared<Zuravazid::Buffer>();
  auto get = std::make_shared<CurlGetOperation>();
  get->MakeReady("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "", "", true, {}, nullptr, response);
  // The capture has to exist before the operation runs, since the line is logged during the call.
  testsupport::EventCapture events;
  ThrowingMultiOperation multi;
  multi.MakeReady(get, 5);
  // The exception must not leave this call; the checks below read what it left behind.
  multi();
  EXPECT_EQ(multi.CurlResult(), kNoCurlResult) << "the 200 it got before it threw was taken for a success";
  EXPECT_EQ(multi.HttpResult(), -1);
  EXPECT_NE(Zuravazid::_StatusFor(multi.Interrupted(), multi.TimedOut(), multi.CurlResult(), multi.HttpResult(),
                                  multi.ConnectResult()),
            Zuravazid::kAllIsWell);
  // The search is for an element equal to the whole line, including the exception's own text.
  const auto lines = testsupport::EventCapture::DebugLines(events.Take());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HTTP transfer ended by a failure: C++ exception collector broke"),
            lines.end());
  multi.Interrupt();  // the multi handle is gone: nothing to wake
}

}  // namespace
