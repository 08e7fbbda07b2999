#include "zadazav/utils/KSyncPassedReason.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// Bounds on the interned texts; a run's chains of calls make a few hundred.
const size_t kMaxInternedTexts = 16384;
const size_t kMaxInternedBytes = 16 << 20;

const size_t kPooledDepths = 48;

typedef std::pair<const std::string*, const char*> Link;  // received text, trace entry

struct LinkHash {
  size_t operator()(const Link& link) const {
    return std::hash<const void*>()(link.first) * 31 + std::hash<const void*>()(link.second);
  }
};

// The process's interned texts.  Elements of an unordered_set keep their
// address for as long as they are in it, and none is ever removed.
struct Table {
  std::mutex mMutex;
  std::unordered_set<std::string> mTexts;
  std::unordered_set<const std::string*> mMembers;
  std::unordered_map<Link, const std::string*, LinkHash> mLinks;
  size_t mBytes = 0;

  // Locked.
  const std::string* Intern(const std::string& text) {
    auto found = mTexts.find(text);
    if (found != mTexts.end()) return &*found;
    if (mTexts.size() >= kMaxInternedTexts || mBytes + text.size() > kMaxInternedBytes) return nullptr;
    const std::string* member = &*mTexts.insert(text).first;
    mMembers.insert(member);
    mBytes += text.size();
    return member;
  }
};

Table& GetTable() {
  static Table* table = new Table;  // never destroyed: notes may outlive static destruction
  return *table;
}

// What this thread already looked up; interned texts never change or go.
// A small direct-mapped cache answers most questions before the maps.
const size_t kRecentSlots = 512;

struct RecentLink {
  const std::string* mReceived = nullptr;
  const char* mTrace = nullptr;
  const std::string* mText = nullptr;
};

struct ThreadState {
  const std::string* mRecentMembers[kRecentSlots] = {};
  RecentLink mRecentLinks[kRecentSlots];
  std::unordered_set<const std::string*> mMembers;
  std::unordered_map<Link, const std::string*, LinkHash> mLinks;
  std::string mText[kPooledDepths];
  size_t mDepth = 0;
};

size_t Slot(const void* a, const void* b = nullptr) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a) ^ (reinterpret_cast<uintptr_t>(b) >> 3);
  return (x >> 4 ^ x >> 13) & (kRecentSlots - 1);
}

thread_local ThreadState tState;

const std::string& Empty() {
  static const std::string empty;
  return empty;
}

const std::string* Linked(const std::string* received, const char* trace) {
  ThreadState& thread = tState;
  RecentLink& recent = thread.mRecentLinks[Slot(received, trace)];
  if (recent.mReceived == received && recent.mTrace == trace) return recent.mText;
  const Link key(received, trace);
  auto cached = thread.mLinks.find(key);
  if (cached != thread.mLinks.end()) {
    recent = {received, trace, cached->second};
    return cached->second;
  }
  Table& table = GetTable();
  const std::string* text;
  {
    std::lock_guard<std::mutex> lock(table.mMutex);
    auto found = table.mLinks.find(key);
    if (found != table.mLinks.end()) {
      text = found->second;
    } else {
      text = table.Intern(*received + trace);
      if (!text) return nullptr;
      table.mLinks.emplace(key, text);
    }
  }
  thread.mLinks.emplace(key, text);
  thread.mMembers.insert(text);
  thread.mRecentMembers[Slot(text)] = text;
  recent = {received, trace, text};
  return text;
}

}  // namespace

const std::string* KSyncPassedReason::_Interned(const std::string& text) {
  ThreadState& thread = tState;
  const std::string*& recent = thread.mRecentMembers[Slot(&text)];
  if (recent == &text) return &text;
  if (thread.mMembers.count(&text)) {
    recent = &text;
    return &text;
  }
  Table& table = GetTable();
  const std::string* member;
  {
    std::lock_guard<std::mutex> lock(table.mMutex);
    if (table.mMembers.count(&text)) {
      member = &text;
    } else {
      member = table.Intern(text);
      if (!member) return nullptr;
    }
  }
  thread.mMembers.insert(member);
  thread.mRecentMembers[Slot(member)] = member;
  return member;
}

KSyncPassedReason::KSyncPassedReason(bool on, const std::string& reason, const char* trace)
    : mText(&Empty()), mDepth(0), mPooled(false) {
  if (!on) return;
  // The usual case: this chain passed this reason on before.  Only interned
  // texts are recorded as received, and they never go, so a match by
  // address is that text.
  const RecentLink& recent = tState.mRecentLinks[Slot(&reason, trace)];
  if (recent.mReceived == &reason && recent.mTrace == trace) {
    mText = recent.mText;
    return;
  }
  const std::string* received = _Interned(reason);
  const std::string* interned = received ? Linked(received, trace) : nullptr;
  if (interned) {
    mText = interned;
    return;
  }
  ThreadState& thread = tState;
  mDepth = thread.mDepth;
  std::string* text = &mOwn;
  if (mDepth < kPooledDepths) {
    text = &thread.mText[mDepth];
    thread.mDepth = mDepth + 1;
    mPooled = true;
  }
  // `reason` is never this depth's buffer: that belongs to an object that
  // has ended.
  text->assign(reason).append(trace, std::strlen(trace));
  mText = text;
}

KSyncPassedReason::~KSyncPassedReason() {
  if (mPooled) tState.mDepth = mDepth;
}
