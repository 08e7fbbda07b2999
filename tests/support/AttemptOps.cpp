/*
 * Plays a script of attempts against code that retries. ParseAttempts turns text into the script,
 * AttemptOps::CreateSession takes one entry per session, and that entry then governs every
 * operation overridden here on that session: it is passed to the wrapped session or answered with
 * a failure of the operation's own result type. All sessions share one call counter with the
 * AttemptOps that made them.
 */
#include "support/AttemptOps.h"

#include <cstdlib>

namespace testsupport {

namespace {

// Writes to out only on success. "fail:2" gives FAIL with suggestion 2, while "ok:1" is refused
// because only fail and bare take a number.
bool ParseOne(const std::string& text, Attempt* out) {
  if (text == "ok") {
    out->kind = Attempt::OK;
    return true;
  }
  if (text == "nosession") {
    out->kind = Attempt::NO_SESSION;
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = text.substr(0, colon);
  const std::string suggest = text.substr(colon + 1);
  // Digits only, so "fail:" and "fail:-1" are refused here and atoi does not meet a sign, a space
  // or an empty text.
  if ((kind != "fail" && kind != "bare") || suggest.empty() ||
      suggest.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out->kind = kind == "fail" ? Attempt::FAIL : Attempt::BARE;
  out->suggest = static_cast<KOpRetrySuggest>(std::atoi(suggest.c_str()));
  return true;
}

// A session that answers one script entry.
class AttemptSession : public KDelegateOpSession {
 public:
  AttemptSession(KFileOpSession::Ptr wrapped, Attempt attempt, std::shared_ptr<KEvent> event,
                 std::shared_ptr<int> calls)
      : KDelegateOpSession(std::move(wrapped)),
        mAttempt(attempt),
        mEvent(std::move(event)),
        mCalls(std::move(calls)) {}

  // The overrides share one pattern: a null pointer of the result type selects the kind of
  // failure, and the real call waits in a lambda, so a scripted failure does not touch the wrapped
  // session.
  KOpResult::Ptr CreateSoftLink(const std::string& target) override {
    return Answer(Plain(), [&] { return mWrapped->CreateSoftLink(target); });
  }
  KOpResult::Ptr CreateHardLink(const std::string& target) override {
    return Answer(Plain(), [&] { return mWrapped->CreateHardLink(target); });
  }
  KOpResult::Ptr RemoveLink() override {
    return Answer(Plain(), [&] { return mWrapped->RemoveLink(); });
  }
  KOpResultGetAttribute::Ptr GetAttributes(NotFoundOk a, DoNotLog b, AttributesHashes c, IncludeProps d,
                                           Compress e) override {
    return Answer(KOpResultGetAttribute::Ptr(), [&] { return mWrapped->GetAttributes(a, b, c, d, e); });
  }
  KOpResult::Ptr SetAttributes(int64_t mask, SyncObjectInfo::Ptr info) override {
    return Answer(Plain(), [&] { return mWrapped->SetAttributes(mask, info); });
  }
  KOpResultCreateDirectory::Ptr CreateDirectory(SyncObjectInfo::Ptr info) override {
    return Answer(KOpResultCreateDirectory::Ptr(), [&] { return mWrapped->CreateDirectory(info); });
  }
  KOpResult::Ptr RemoveDirectory() override {
    return Answer(Plain(), [&] { return mWrapped->RemoveDirectory(); });
  }
  KOpResult::Ptr RemoveFile() override {
    return Answer(Plain(), [&] { return mWrapped->RemoveFile(); });
  }
  KOpResultHashFile::Ptr HashFile(int64_t length, Compress compress, RetryCallback retry,
                                  ClientUsedCallback clientUsed) override {
    return Answer(KOpResultHashFile::Ptr(), [&] { return mWrapped->HashFile(length, compress, retry, clientUsed); });
  }
  KOpResult::Ptr Rename(const std::string& newPath) override {
    return Answer(Plain(), [&] { return mWrapped->Rename(newPath); });
  }
  KOpResultIsDirectoryWritable::Ptr IsDirectoryWritable() override {
    return Answer(KOpResultIsDirectoryWritable::Ptr(), [&] { return mWrapped->IsDirectoryWritable(); });
  }
  KOpResult::Ptr MakeDirectoryWritable() override {
    return Answer(Plain(), [&] { return mWrapped->MakeDirectoryWritable(); });
  }

 private:
  // A bare nullptr would not let Answer deduce its result type; this gives the null the type
  // KOpResult::Ptr.
  static KOpResult::Ptr Plain() { return nullptr; }

  // Null for a bare failure, and also for "fail" when no failure event was given. Otherwise each
  // result gets its own copy, so changing one leaves the source event as it was.
  std::shared_ptr<KEvent> Event() const {
    return mAttempt.kind == Attempt::FAIL && mEvent ? std::make_shared<KEvent>(*mEvent) : nullptr;
  }

  // The failed results, one per result type (the tag only selects).
  KOpResult::Ptr Failed(const KOpResult::Ptr&) const {
    return std::make_shared<KOpResult>(true, -1, mAttempt.suggest, Event());
  }
  KOpResultGetAttribute::Ptr Failed(const KOpResultGetAttribute::Ptr&) const {
    return std::make_shared<KOpResultGetAttribute>(true, -1, mAttempt.suggest, nullptr, Event());
  }
  KOpResultCreateDirectory::Ptr Failed(const KOpResultCreateDirectory::Ptr&) const {
    return std::make_shared<KOpResultCreateDirectory>(true, -1, mAttempt.suggest, false, Event());
  }
  KOpResultIsDirectoryWritable::Ptr Failed(const KOpResultIsDirectoryWritable::Ptr&) const {
    return std::make_shared<KOpResultIsDirectoryWritable>(true, -1, mAttempt.suggest, false, Event());
  }
  KOpResultHashFile::Ptr Failed(const KOpResultHashFile::Ptr&) const {
    // Either reason for a null event ends in a default-constructed one here.
    std::shared_ptr<KEvent> event = Event();
    return std::make_shared<KOpResultHashFile>(nullptr, mAttempt.suggest, event ? event : std::make_shared<KEvent>());
  }

  // Counts first, so failed and passed operations both show in Calls(). The value of tag is not
  // used, only its type, which picks the Failed overload. NO_SESSION does not get this far, since
  // CreateSession makes no session for it.
  template <class R, class Pass>
  R Answer(const R& tag, Pass pass) {
    ++*mCalls;
    if (mAttempt.kind == Attempt::OK) return pass();
    return Failed(tag);
  }

  Attempt mAttempt;
  std::shared_ptr<KEvent> mEvent;
  // Shared ownership lets a session that outlives its AttemptOps still count.
  std::shared_ptr<int> mCalls;
};

}  // namespace

// "fail:2*3,ok" is cut at index 8 into "fail:2" taken three times, then "ok" from index 9, which
// makes four attempts. On a malformed entry the attempts before it have already been appended to
// out.
bool ParseAttempts(const std::string& text, std::vector<Attempt>* out) {
  size_t start = 0;
  // The bound includes the end of the text, so an empty text or a trailing comma yields an empty
  // entry, which ParseOne refuses.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = text.substr(start, comma - start);
    long times = 1;
    const size_t star = entry.find('*');
    if (star != std::string::npos) {
      const std::string count = entry.substr(star + 1);
      // Refuses "ok*" and also "ok*2*3", whose count would be "2*3". A count of 0 adds nothing,
      // though its entry must still parse.
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return false;
      times = std::atol(count.c_str());
      // The repeat suffix has to go before ParseOne, whose digit check would refuse the star.
      entry.resize(star);
    }
    Attempt attempt;
    if (!ParseOne(entry, &attempt)) return false;
    out->insert(out->end(), static_cast<size_t>(times), attempt);
    start = comma + 1;
  }
  return true;
}

AttemptOps::AttemptOps(KFileOps::Ptr wrapped, std::vector<Attempt> script, std::shared_ptr<KEvent> failureEvent)
    : KDelegateOps(std::move(wrapped)),
      mScript(std::move(script)),
      mFailureEvent(std::move(failureEvent)),
      mCalls(std::make_shared<int>(0)) {}

KFileOpSession::Ptr AttemptOps::CreateSession(SyncObjectInfo::Ptr info) {
  Attempt attempt;
  // Past the script's end the default Attempt stays, whose kind is OK.
  if (mNext < mScript.size()) attempt = mScript[mNext];
  // Advances past the end too, so Attempts() goes on counting. An entry is used up even if no
  // session comes of it.
  ++mNext;
  if (attempt.kind == Attempt::NO_SESSION) return nullptr;
  KFileOpSession::Ptr inner = mWrapped->CreateSession(info);
  if (!inner) return nullptr;
  return std::make_shared<AttemptSession>(inner, attempt, mFailureEvent, mCalls);
}

}  // namespace testsupport
