// The ranges a copy moves, pass by pass, as the step machine generates them
// in one thread (nothing is read or written):
//
//   copy-plan SIZE READSIZE [--start N] [--sig OFFSET]... [--changelist FILE]
//             [--patch-extents N]
//       one line "PASS POS LEN" per range, " final" after the final one.
//       --sig: stored block signatures at those offsets (the lookup at a
//       position finds the first at or after it); --changelist: a change-list
//       copy of that file's records; --patch-extents: a change-list copy that
//       patches, at most N ranges a pass.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "TestTool.h"
#include "support/ScriptedOps.h"
#include "zadazav/copy/KSyncCopyScope.h"

namespace {

typedef KSyncCopyScope::CopyFile CopyFile;

const char* kUsage =
    "copy-plan SIZE READSIZE [--start N] [--sig OFFSET]... [--changelist FILE] [--patch-extents N]";

bool Number(const std::string& text, int64_t* out) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end) return false;
  *out = value;
  return true;
}

}  // namespace

TESTTOOL_NAMED_COMMAND(copy_plan, "copy-plan", kUsage) {
  int64_t size = 0, readSize = 0, start = 0, patchExtents = 0;
  std::vector<int64_t> signatures;
  std::string changeList;
  if (args.size() < 2 || !Number(args[0], &size) || !Number(args[1], &readSize) || size < 0 || readSize <= 0)
    return testtool::Usage(kUsage);
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return testtool::Usage(kUsage);
    int64_t value = 0;
    const bool number = Number(args[i + 1], &value);
    if (args[i] == "--start" && number && value >= 0 && value <= size)
      start = value;
    else if (args[i] == "--sig" && number)
      signatures.push_back(value);
    else if (args[i] == "--patch-extents" && number && value > 0)
      patchExtents = value;
    else if (args[i] == "--changelist")
      changeList = args[i + 1];
    else
      return testtool::Usage(kUsage);
  }
  std::sort(signatures.begin(), signatures.end());

  std::shared_ptr<KChangeList::Reader> reader;
  if (!changeList.empty()) {
    reader = std::make_shared<KChangeList::Reader>(changeList);
    const KStatus status = reader->Open();
    if (!status.GetSuccess()) {
      std::fprintf(stderr, "copy-plan: %s\n", status.GetDescription().c_str());
      return 1;
    }
  }

  std::mutex mutex;
  std::condition_variable condition;
  std::deque<CopyFile::State::Ptr> queue;
  KSyncSessionTree::SyncItemPtr item = KSyncSessionTree::SyncItem::_Create("plan", KSyncSessionTree::ZADAZAV_NOTES_OFF);
  item->SetMasterInfo(KSyncSessionTree::ZADAZAV_COPY_STATE_WITH_PROPERTIES, testsupport::FileInfo("plan", size), "plan");
  // The plan does no I/O: the sessions are never called.
  KFileOpSession::Ptr session =
      std::make_shared<testsupport::FakeSession>(testsupport::FileInfo("plan", size), std::make_shared<testsupport::CallLog>());
  CopyFile::State::Ptr state = CopyFile::State::_Create(
      KSyncCopyScope::CopyWork(mutex, condition, queue), item, CopyFile::PARALLEL_OFF, CopyFile::PARALLEL_READ_OFF,
      signatures.empty() ? CopyFile::SUBFILE_OFF : CopyFile::SUBFILE_ON,
      patchExtents ? CopyFile::PATCH_ON : CopyFile::PATCH_OFF, 10485760, patchExtents ? patchExtents : 2560,
      CopyFile::HARD_LINK_OFF, CopyFile::UPDATE_HASH_OFF, CopyFile::CLIENT_USED_OFF, "plan", start, KClientUsed(), "plan",
      readSize, testsupport::FileInfo("plan", size), nullptr, nullptr, session, nullptr, nullptr, reader);

  CopyFile::CallState callState = state->BeforeMainLoopRequired(session, session);
  int pass = 0;
  do {
    ++pass;
    state->Step0StartMainLoopRequired(callState);
    while (callState.GetProceed() && reader && !reader->GetEOF() && state->Step1WantChangeConditional(callState)) {
      KChangeList::Change change;
      const KStatus status = reader->Read(&change);
      state->Step2ReadChangeResult(callState, status, change);
    }
    if (state->Step3WantExtentSignatureConditional(callState)) {
      const int64_t pos = state->GetSubfilePos(callState);
      auto found = std::lower_bound(signatures.begin(), signatures.end(), pos);
      CopyFile::SignaturePtr block;
      if (found != signatures.end()) {
        uint8_t* bytes = nullptr;
        block = std::make_shared<KSignatureBlock_v1>(*found, "plan", 0, bytes, 0, KSignatureBlock_v1::kValid);
      }
      state->Step4ExtentSignatureResult(callState, block);
    }
    state->Step6GenerateIOsRequired(callState);
    while (std::shared_ptr<CopyFile::IO> io = state->Step7BeforeReadRequired(callState)) {
      const auto* range = dynamic_cast<const CopyFile::DataIO*>(io.get());
      std::printf("%d %lld %lld%s\n", pass, static_cast<long long>(io->GetPos()),
                  static_cast<long long>(io->GetToRead()), range && range->GetFinal() ? " final" : "");
      // The plan reads no data: a buffer is attached only to be dropped.
      CopyFile::Buffer buffer(new unsigned char[1]);
      state->Step8ReadResult(callState, io, CopyFile::READ_DATA, buffer, io->GetToRead(), "", "");
    }
    const KOpResult::Ptr written = std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
    if (state->Step11BeforeMultiWriteRequired(callState, nullptr, nullptr))
      state->Step12MultiWriteResult(callState, written);
    while (CopyFile::DataIO::Ptr range = state->Step13BeforeWriteRequired(callState))
      state->Step14WriteFileResult(callState, range, written, false, range->GetToWrite());
  } while (state->Step15RestartMainLoopRequired(callState));
  state->AfterMainLoopRequired(callState);
  return callState.GetReturn() == KSyncCopyScope::COPY_RETURN_SUCCESS ? 0 : 1;
}
