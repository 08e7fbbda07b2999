#include "KCommandFramework/ipc/KipcModule_v1.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "KCommandFramework/output/KOutputDictionary.h"
#include "platform/text/KTextUtilities.h"

namespace {

// The output dictionary decides: a fire-once event already fired in the active
// session, or an event whose maximum fire count is reached, stays here.
bool OutputDictionarySuppresses(int64_t code) {
  KOutputDictionary* dictionary = KOutputDictionary::_GetInstance();
  if (!dictionary) return false;
  if (dictionary->GetIsFireOnce(code) && dictionary->GetWasFired(code)) return true;
  return dictionary->GetMaxFireCountReached(code);
}

std::atomic<KipcModule_v1::EventSuppressor> gSuppressor{OutputDictionarySuppresses};
std::atomic<uint32_t> gMessageSequence{0};

// Low bits of the id: a per-process sequence; high bits: the process id
// (process ids on this system stay below 2^22).
constexpr unsigned kSequenceBits = 10;

}  // namespace

void KipcModule_v1::_SetEventSuppressor(EventSuppressor suppressor) {
  gSuppressor = suppressor ? suppressor : OutputDictionarySuppresses;
}

KipcModule_v1::KipcModule_v1(const std::string& queueName,
                             const std::list<std::string>& commandTypes)
    : mChunkId(0), mSender(queueName), mCommandTypes(commandTypes) {}

KipcModule_v1::~KipcModule_v1() {}

uint32_t KipcModule_v1::_NextMessageId() {
  const uint32_t sequence = gMessageSequence.fetch_add(1) & ((1u << kSequenceBits) - 1);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  uint32_t id = (pid << kSequenceBits) | sequence;
  return id == 0 ? 1 : id;
}

std::string KipcModule_v1::_ChunkHeader(uint32_t id, uint64_t offset, uint64_t total) {
  std::string header = "++";
  header += std::to_string(id);
  header += ',';
  header += std::to_string(offset);
  if (offset == 0) {
    header += ',';
    header += std::to_string(total);
  }
  header += '+';
  return header;
}

bool KipcModule_v1::Process(const KCommandObject& command) {
  auto scope = command.mData.find("command_scope");
  if (scope != command.mData.end() && KUtilities::KStringToInt(scope->second) == 2) return true;

  auto code = command.mData.find("event_code");
  if (code != command.mData.end()) {
    EventSuppressor suppressor = gSuppressor;
    const int32_t eventCode = KUtilities::KStringToInt(code->second);
    if (suppressor && suppressor(static_cast<int64_t>(eventCode))) return true;
  }

  std::string text;
  command.Serialize(text);
  SendText(text);
  return true;
}

void KipcModule_v1::SendText(const std::string& text) {
  const uint64_t size = text.size();
  const uint64_t limit = mSender.MessageSizeLimit();
  if (size <= limit) {
    mSender.Send(text.data(), size, kWait_ms);
    return;
  }

  // The lock stays held over every chunk of the message, so that messages of
  // this module sent from several threads never interleave in the queue.
  std::lock_guard<std::mutex> lock(mMutex);
  mChunkId = _NextMessageId();
  std::vector<char> buffer(limit);
  uint64_t offset = 0;
  while (offset < size) {
    const std::string header = _ChunkHeader(mChunkId, offset, size);
    std::copy(header.begin(), header.end(), buffer.begin());
    const uint64_t n = std::min<uint64_t>(size - offset, limit - header.size());
    std::copy(text.data() + offset, text.data() + offset + n, buffer.begin() + header.size());
    mSender.Send(buffer.data(), header.size() + n, kWait_ms);
    offset += n;
  }
}
