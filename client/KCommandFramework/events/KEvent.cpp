#include "KCommandFramework/events/KEvent.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "KCommandFramework/command/KCommandObject.h"
#include "KCommandFramework/command/KCommandProcessor.h"
#include "KCommandFramework/events/KDictionary.h"
#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "platform/text/KTextUtilities.h"

namespace {

// Makes the read and the store of a session's fire count one step with
// respect to other firings.
std::mutex& FireCountMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The hold of KEvent::OthersHeld: whether one lives, its thread, and the
// firings under way (each counted before it looks at the hold a second
// time, so that the holder either sees it or it sees the hold).
std::atomic<bool> gHeld{false};
std::atomic<std::thread::id> gHolder{std::thread::id()};
std::atomic<int> gFiring{0};

bool HeldFromHere() { return gHeld.load() && gHolder.load() != std::this_thread::get_id(); }

// One firing: counted while it runs, unless the events are held from here.
class Firing {
 public:
  Firing() : mOpen(!HeldFromHere()) {
    if (!mOpen) return;
    gFiring.fetch_add(1);
    if (HeldFromHere()) {
      gFiring.fetch_sub(1);
      mOpen = false;
    }
  }
  ~Firing() {
    if (mOpen) gFiring.fetch_sub(1);
  }
  Firing(const Firing&) = delete;
  Firing& operator=(const Firing&) = delete;
  bool Open() const { return mOpen; }

 private:
  bool mOpen;
};

void Put(KCommandObject* command, const std::string& key, const std::string& value) {
  command->mData.emplace(key, value);
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- fields

void KEvent::FieldImpl::Marshal(const std::string& key, KCommandObject* command) const {
  Put(command, key, static_cast<std::string>(*this));
}

KEvent::FieldImpl* KEvent::FieldImplString::_Unmarshal(const std::string&, const std::string& value,
                                                      const KCommandObject&) {
  return new FieldImplString(value);
}

KEvent::FieldImplTranslate::operator std::string() const {
  return KEventDictionary::_KTranslateToEnglish(mType);
}

void KEvent::FieldImplTranslate::Marshal(const std::string& key, KCommandObject* command) const {
  Put(command, key, static_cast<std::string>(*this));
  Put(command, key + Field::_TypeSuffix, _Type);
}

KEvent::FieldImpl* KEvent::FieldImplTranslate::_Unmarshal(const std::string&,
                                                         const std::string& value,
                                                         const KCommandObject&) {
  return new FieldImplTranslate(KEventDictionary::_KTranslateFromEnglish(value));
}

KEvent::Field::Field() : mImpl(new FieldImplString(std::string())) {}
KEvent::Field::Field(const std::string& text) : mImpl(new FieldImplString(text)) {}
KEvent::Field::Field(const char* text) : mImpl(new FieldImplString(text ? text : "")) {}
KEvent::Field::Field(KTranslate tag) : mImpl(new FieldImplTranslate(tag)) {}
KEvent::Field::Field(FieldImpl* impl) : mImpl(impl ? impl : new FieldImplString(std::string())) {}
KEvent::Field::Field(const Field& other) : mImpl(other.mImpl->Clone()) {}

KEvent::Field& KEvent::Field::operator=(const Field& other) {
  if (this != &other) {
    FieldImpl* copy = other.mImpl->Clone();
    delete mImpl;
    mImpl = copy;
  }
  return *this;
}

// A moved-from field keeps a valid (empty string) implementation.
KEvent::Field::Field(Field&& other) noexcept : mImpl(other.mImpl) {
  other.mImpl = new FieldImplString(std::string());
}

KEvent::Field& KEvent::Field::operator=(Field&& other) noexcept {
  if (this != &other) std::swap(mImpl, other.mImpl);
  return *this;
}

KEvent::Field::~Field() { delete mImpl; }

KEvent::Field::operator std::string() const { return static_cast<std::string>(*mImpl); }

const std::string& KEvent::Field::TextRef(std::string& scratch) const {
  if (const std::string* held = mImpl->HeldText()) return *held;
  scratch = static_cast<std::string>(*mImpl);
  return scratch;
}

void KEvent::Field::Marshal(const std::string& key, KCommandObject* command) const {
  mImpl->Marshal(key, command);
}

KEvent::Field KEvent::Field::_Unmarshal(const std::string& key, const std::string& value,
                                        const KCommandObject& command) {
  auto marker = command.mData.find(key + _TypeSuffix);
  if (marker != command.mData.end() && marker->second == FieldImplTranslate::_Type)
    return Field(FieldImplTranslate::_Unmarshal(key, value, command));
  return Field(FieldImplString::_Unmarshal(key, value, command));
}

// ---------------------------------------------------------------- event

KEvent::KEvent()
    : mTimestamp(-1),
      mEventCode(-1),
      mSessionId(0),
      mSourceLine(0),
      mEngineeringOnly(false),
      mCommandScope(kScopeGlobal),
      mValid(false) {}

KEvent::KEvent(const KEvent& other) : KEvent() { *this = other; }

KEvent& KEvent::operator=(const KEvent& other) {
  if (this == &other) return *this;
  mTimestamp = other.mTimestamp;
  mEventCode = other.mEventCode;
  mSource = other.mSource;
  mComponent = other.mComponent;
  mSessionId = other.mSessionId;
  mSourceFile = other.mSourceFile;
  mSourceLine = other.mSourceLine;
  mFields = other.mFields;  // clones every implementation
  mEngineeringOnly = other.mEngineeringOnly;
  mCommandScope = other.mCommandScope;
  mSeverity = other.mSeverity;
  mValid = other.mValid;
  mChildren.clear();
  for (const std::shared_ptr<KEvent>& child : other.mChildren)
    mChildren.push_back(child ? std::make_shared<KEvent>(*child) : std::shared_ptr<KEvent>());
  return *this;
}

KEvent::~KEvent() {}

void KEvent::Init(long long code, short componentId, unsigned long long sessionId,
                  bool engineeringOnly, const std::string& sourceFile, int sourceLine) {
  Clear();
  mTimestamp = static_cast<int64_t>(std::time(nullptr));
  mEventCode = code;
  mSource = KEventPublisher::_GetProcessName();
  mComponent = KEventPublisher::_GetComponentName(componentId);
  mSessionId = sessionId;
  mSourceFile = sourceFile;
  mSourceLine = sourceLine;
  mEngineeringOnly = engineeringOnly;
  mCommandScope = static_cast<KCommandScope>(KEventDictionary::_GetInstance()->GetScope(code));
  mValid = true;
  mSeverity = "low";
}

void KEvent::Clear() {
  mTimestamp = -1;
  mEventCode = -1;
  mSource.clear();
  mComponent.clear();
  mSessionId = 0;
  mSourceFile.clear();
  mSourceLine = 0;
  mFields.clear();
  mChildren.clear();
  mEngineeringOnly = false;
  mCommandScope = kScopeGlobal;
  mValid = false;
}

void KEvent::ElevateToError() {
  mSeverity = "high";
  mEngineeringOnly = false;
}

void KEvent::AddChild(std::shared_ptr<KEvent> child) { mChildren.push_back(std::move(child)); }

std::shared_ptr<KEvent> ChainKEvent(std::shared_ptr<KEvent> parent, std::shared_ptr<KEvent> child) {
  if (!parent) return child;
  parent->AddChild(std::move(child));
  return parent;
}

// ---------------------------------------------------------------- firing

void KEvent::ToCommand(KCommandObject& command) const {
  command.mCommandName = kCommandName;
  command.mData.clear();
  Put(&command, kEventCode, KUtilities::KLLToString(mEventCode));
  Put(&command, kTimestamp, KUtilities::KLLToString(mTimestamp));
  Put(&command, kSource, mSource);
  Put(&command, kComponent, mComponent);
  Put(&command, kSessionId, KUtilities::KLLToString(static_cast<long long>(mSessionId)));
  Put(&command, kEngineeringOnly, mEngineeringOnly ? "true" : "false");
  Put(&command, kSourceFile, mSourceFile);
  Put(&command, kSourceLine, KUtilities::KIntToString(mSourceLine));
  Put(&command, kCommandScopeKey, KUtilities::KIntToString(static_cast<int>(mCommandScope)));
  Put(&command, kSeverity, mSeverity);
  int number = 0;
  for (const Field& field : mFields) field.Marshal(KUtilities::KIntToString(++number), &command);
}

bool KEvent::SurvivesRebuild() const {
  if (!mValid || !mChildren.empty() || mFields.size() > static_cast<size_t>(kMaxReceivedFields)) return false;
  if (!KEventDictionary::_GetInstance()->IsValid(mEventCode)) return false;
  for (const Field& field : mFields) {
    const FieldImpl& impl = *field.Impl();
    if (typeid(impl) == typeid(FieldImplString)) continue;
    if (typeid(impl) != typeid(FieldImplTranslate)) return false;
    const KTranslate type = static_cast<const FieldImplTranslate&>(impl).mType;
    if (KEventDictionary::_KTranslateFromEnglish(KEventDictionary::_KTranslateToEnglish(type)) != type) return false;
  }
  return true;
}

KEvent::OthersHeld::OthersHeld(std::chrono::milliseconds settle) : mSettled(false) {
  gHolder.store(std::this_thread::get_id());
  gHeld.store(true);
  const auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    mSettled = gFiring.load() == 0;
    if (mSettled || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

KEvent::OthersHeld::~OthersHeld() {
  gHeld.store(false);
  gHolder.store(std::thread::id());
}

void KEvent::Fire() {
  const Firing firing;
  if (!firing.Open()) return;
  {
    // The modules read the event rebuilt from the command's pairs. When that
    // gives this very event back, they read this one, and the pairs are
    // written only when a module reads them.
    KCommandObject command(kCommandName);
    std::unique_ptr<KEvent> received;
    if (SurvivesRebuild()) {
      if (KCommandProcessor::_EventPairsWanted()) ToCommand(command);
      command.mEvent = this;
    } else {
      ToCommand(command);
      received.reset(new KEvent(command));
      command.mEvent = received.get();
    }
    KCommandProcessor::_Process(command);
  }

  KEventDictionary* dictionary = KEventDictionary::_GetInstance();
  const long long action =
      dictionary->IsActionID(mEventCode) ? mEventCode : dictionary->GetActionID(mEventCode);
  const std::string actionText = KUtilities::KLLToString(action);
  KSessionManager::_SetSessionDataForKey(mSessionId, "KEvent:" + actionText, "true");
  {
    std::lock_guard<std::mutex> lock(FireCountMutex());
    const std::string key = "KEvent:count:" + actionText;
    const int count = KUtilities::KStringToInt(KSessionManager::_GetSessionDataForKey(mSessionId, key));
    KSessionManager::_SetSessionDataForKey(mSessionId, key, KUtilities::KIntToString(count + 1));
  }

  // A module may add children while the event fires; walk a copy.
  const std::list<std::shared_ptr<KEvent>> children = mChildren;
  for (const std::shared_ptr<KEvent>& child : children)
    if (child) child->Fire();

  // What a dictionary reported while it loaded (the modules may have loaded
  // one for this event) is logged here, once outside the load.
  KDictionary::_LogLoadFailures();
}

// ---------------------------------------------------------------- receiving

namespace {

// The ten standard keys, in the order of the required-key bits.
enum StandardKey {
  kKeyEventCode,
  kKeyTimestamp,
  kKeySource,
  kKeyComponent,
  kKeySessionId,
  kKeyEngineeringOnly,
  kKeySourceFile,
  kKeySourceLine,
  kKeyCommandScope,  // optional
  kKeySeverity,      // optional
  kKeyNone,
};

StandardKey Classify(const std::string& key) {
  static const std::map<std::string, StandardKey> kKeys = {
      {KEvent::kEventCode, kKeyEventCode},       {KEvent::kTimestamp, kKeyTimestamp},
      {KEvent::kSource, kKeySource},             {KEvent::kComponent, kKeyComponent},
      {KEvent::kSessionId, kKeySessionId},       {KEvent::kEngineeringOnly, kKeyEngineeringOnly},
      {KEvent::kSourceFile, kKeySourceFile},     {KEvent::kSourceLine, kKeySourceLine},
      {KEvent::kCommandScopeKey, kKeyCommandScope}, {KEvent::kSeverity, kKeySeverity},
  };
  auto found = kKeys.find(key);
  return found == kKeys.end() ? kKeyNone : found->second;
}

}  // namespace

KEvent::KEvent(const KCommandObject& command) : KEvent() {
  if (command.mCommandName != kCommandName) return;

  uint32_t seen = 0;      // bit per standard key
  uint32_t numbers = 0;   // bit w-1 per field number w
  int highest = 0;
  if (command.mData.size() > static_cast<size_t>(_RequiredFieldCount))
    mFields.reserve(command.mData.size() - _RequiredFieldCount);

  for (const auto& entry : command.mData) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    const StandardKey standard = Classify(key);
    if (standard != kKeyNone) {
      const uint32_t bit = 1u << standard;
      if (seen & bit) continue;  // only the first entry of a key counts
      seen |= bit;
      switch (standard) {
        case kKeyEventCode: mEventCode = KUtilities::KStringToLL(value); break;
        case kKeyTimestamp: mTimestamp = KUtilities::KStringToLL(value); break;
        case kKeySource: mSource = value; break;
        case kKeyComponent: mComponent = value; break;
        case kKeySessionId: mSessionId = static_cast<uint64_t>(KUtilities::KStringToLL(value)); break;
        case kKeyEngineeringOnly: mEngineeringOnly = value == "true"; break;
        case kKeySourceFile: mSourceFile = value; break;
        case kKeySourceLine: mSourceLine = KUtilities::KStringToInt(value); break;
        case kKeyCommandScope:
          mCommandScope = static_cast<KCommandScope>(KUtilities::KStringToInt(value));
          break;
        case kKeySeverity: mSeverity = value; break;
        case kKeyNone: break;
      }
      continue;
    }
    // Field numbers: digits only, 1 to 31 ("01" is 1). Larger numbers are ignored.
    if (!AllDigits(key) || key.size() > 10) continue;
    const long long number = KUtilities::KStringToLL(key);
    if (number < 1 || number > kMaxReceivedFields) continue;
    const uint32_t bit = 1u << (number - 1);
    if (numbers & bit) continue;
    numbers |= bit;
    if (static_cast<long long>(mFields.size()) < number) mFields.resize(static_cast<size_t>(number));
    mFields[static_cast<size_t>(number - 1)] = Field::_Unmarshal(key, value, command);
    if (number > highest) highest = static_cast<int>(number);
  }

  if ((seen & _RequiredFields) != _RequiredFields ||
      !KEventDictionary::_GetInstance()->IsValid(mEventCode)) {
    Clear();
    return;
  }

  // The numbers present must run unbroken from 1; otherwise keep the fields
  // up to the highest missing number, which stays an empty field.
  if (numbers != 0 && ((static_cast<uint64_t>(numbers) + 1) & static_cast<uint64_t>(numbers)) != 0) {
    int w = highest;
    while (w > 0 && (numbers & (1u << (w - 1)))) --w;
    mFields.resize(static_cast<size_t>(w));
  }
  mValid = true;
}

const KEvent& KEvent::_Received(const KCommandObject& command, std::unique_ptr<KEvent>& storage) {
  if (command.mEvent) return *command.mEvent;
  storage.reset(new KEvent(command));
  return *storage;
}

bool KEvent::_IsValidEvent(const KCommandObject& command) {
  if (command.mCommandName != kCommandName) return false;
  static const char* const kRequired[] = {kTimestamp, kEventCode,  kSource,     kComponent,
                                          kSessionId, kSourceFile, kSourceLine, kEngineeringOnly};
  for (const char* key : kRequired)
    if (command.mData.find(key) == command.mData.end()) return false;
  const long long code = KUtilities::KStringToLL(command.mData.find(kEventCode)->second);
  return KEventDictionary::_GetInstance()->IsValid(code);
}

// ---------------------------------------------------------------- debug lines

void KFireDebugLine(int level, short componentId, const std::string& text, const char* sourceFile,
                    int sourceLine) {
  KEvent event;
  event.Init(level, componentId, KSessionManager::_GetActiveSessionId(), true,
             sourceFile ? sourceFile : "", sourceLine);
  event.mFields.push_back(KEvent::Field(text));
  event.Fire();
}
