// An event: one log line, notice, warning or error. Code raises notices
// through KNotice.h and debug lines through KDEBUG_LOG; both build one on the
// stack (or in a shared pointer when it is handed on), call Init, append the
// extra fields to mFields and fire it:
//
//   KEvent event;
//   event.Init(168004, gEventId, KSessionManager::_GetActiveSessionId(), false,
//              __FILE__, __LINE__);
//   event.mFields.push_back(KEvent::Field(path));
//   event.Fire();
//
// Firing turns the event into a command object named "KEvent" and hands it to
// the command processor on the calling thread; receivers rebuild it with
// KEvent(const KCommandObject&). Debug lines (codes 0, 1, 2 = v, vv, vvv) are
// built only when the publisher's gate allows them; KDEBUG_LOG does that.
#pragma once
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/events/KEventTypes.h"

class KCommandObject;

class KEvent {
 public:
  class FieldImpl;

  // One extra field. A value object owning a polymorphic implementation.
  class Field {
   public:
    // Appended to a field's key to form the key of its marker entry.
    static constexpr const char* _TypeSuffix = "-T";

    Field();                               // string field, empty text
    Field(const std::string& text);        // NOLINT: string field
    Field(const char* text);               // NOLINT: string field
    Field(KTranslate tag);                 // NOLINT: translated file-type field
    explicit Field(FieldImpl* impl);       // takes ownership
    Field(const Field& other);
    Field& operator=(const Field& other);
    Field(Field&& other) noexcept;
    Field& operator=(Field&& other) noexcept;
    virtual ~Field();

    operator std::string() const;  // NOLINT: the field as text
    std::string Text() const { return *this; }
    // The text without a copy when the field holds it as it is; otherwise
    // the text is made in `scratch`.
    const std::string& TextRef(std::string& scratch) const;
    const FieldImpl* Impl() const { return mImpl; }

    // Adds the field to the command's data under `key`.
    virtual void Marshal(const std::string& key, KCommandObject* command) const;
    // Rebuilds a field received as key -> value in `command`.
    static Field _Unmarshal(const std::string& key, const std::string& value,
                            const KCommandObject& command);

   private:
    FieldImpl* mImpl;
  };

  class FieldImpl {
   public:
    virtual ~FieldImpl() {}
    virtual operator std::string() const = 0;
    virtual FieldImpl* Clone() const = 0;
    // The text the field holds as it is, or null when it makes its text.
    virtual const std::string* HeldText() const { return nullptr; }
    // Base form: one entry, key -> text.
    virtual void Marshal(const std::string& key, KCommandObject* command) const;
  };

  class FieldImplString : public FieldImpl {
   public:
    explicit FieldImplString(std::string text) : mText(std::move(text)) {}
    operator std::string() const override { return mText; }
    FieldImpl* Clone() const override { return new FieldImplString(mText); }
    const std::string* HeldText() const override { return &mText; }
    static FieldImpl* _Unmarshal(const std::string& key, const std::string& value,
                                 const KCommandObject& command);
    std::string mText;
  };

  class FieldImplTranslate : public FieldImpl {
   public:
    // The marker value of a translated tag's "<key>-T" entry.
    static constexpr const char* _Type = "T";

    explicit FieldImplTranslate(KTranslate type) : mType(type) {}
    operator std::string() const override;  // the tag's English text
    FieldImpl* Clone() const override { return new FieldImplTranslate(mType); }
    // key -> English text, then key + "-T" -> "T".
    void Marshal(const std::string& key, KCommandObject* command) const override;
    static FieldImpl* _Unmarshal(const std::string& key, const std::string& value,
                                 const KCommandObject& command);
    KTranslate mType;
  };

  // Keys of the event command.
  static constexpr const char* kCommandName = "KEvent";
  static constexpr const char* kEventCode = "event_code";
  static constexpr const char* kTimestamp = "timestamp";
  static constexpr const char* kSource = "source";
  static constexpr const char* kComponent = "component";
  static constexpr const char* kSessionId = "session_id";
  static constexpr const char* kEngineeringOnly = "engineering_only";
  static constexpr const char* kSourceFile = "source_file";
  static constexpr const char* kSourceLine = "source_line";
  static constexpr const char* kCommandScopeKey = "command_scope";
  static constexpr const char* kSeverity = "severity";
  // Bit set of the eight keys a received event must hold; and their count.
  static const uint32_t _RequiredFields = 255;
  static const int _RequiredFieldCount = 8;
  // Highest field number rebuilt from a received command.
  static const int kMaxReceivedFields = 31;

  KEvent();  // empty and invalid
  // Rebuilds an event from a received "KEvent" command; invalid (and empty)
  // unless the command is complete and its code is a valid dictionary code.
  explicit KEvent(const KCommandObject& command);
  KEvent(const KEvent& other);  // deep: fields cloned, children copied
  KEvent& operator=(const KEvent& other);
  ~KEvent();

  void Init(long long code, short componentId, unsigned long long sessionId, bool engineeringOnly,
            const std::string& sourceFile, int sourceLine);
  // Back to empty and invalid; the severity stays.
  void Clear();
  // Severity "high", engineering-only cleared.
  void ElevateToError();
  void AddChild(std::shared_ptr<KEvent> child);
  bool IsValid() const { return mValid; }

  // Dispatches the event as a "KEvent" command on this thread, records the
  // firing in the event's session, then fires the children in order; last,
  // logs the dictionary load failures that wait (KDictionary::_LogLoadFailures).
  // While another thread holds the events (OthersHeld), it does nothing.
  void Fire();

  // While one lives, only the thread that made it fires events: those that
  // other threads fire are dropped, so that the lines it fires come last in
  // every log and on the console (a process that ends at once, its last line
  // saying what was done). It waits, up to `settle`, for the events other
  // threads are firing already to be done, and says whether they were.
  // One at a time in a process.
  class OthersHeld {
   public:
    explicit OthersHeld(std::chrono::milliseconds settle);
    ~OthersHeld();
    OthersHeld(const OthersHeld&) = delete;
    OthersHeld& operator=(const OthersHeld&) = delete;
    bool Settled() const { return mSettled; }

   private:
    bool mSettled;
  };
  // Builds the command Fire would send (without sending it).
  void ToCommand(KCommandObject& command) const;

  // True when rebuilding the event from the command Fire sends gives back
  // an equal event: valid, a valid dictionary code, no children, at most
  // kMaxReceivedFields fields, each a plain text or a translated tag whose
  // English text names it again.
  bool SurvivesRebuild() const;

  // The event a receiving module reads from `command`: the one the firing
  // thread rebuilt and attached to it, else one rebuilt from it into `storage`.
  static const KEvent& _Received(const KCommandObject& command, std::unique_ptr<KEvent>& storage);

  // True for a command named "KEvent" holding the eight required keys whose
  // code is a valid dictionary code.
  static bool _IsValidEvent(const KCommandObject& command);

  int64_t mTimestamp;
  int64_t mEventCode;
  std::string mSource;
  std::string mComponent;
  uint64_t mSessionId;
  std::string mSourceFile;
  int32_t mSourceLine;
  std::vector<Field> mFields;
  bool mEngineeringOnly;
  KCommandScope mCommandScope;
  std::string mSeverity;
  bool mValid;
  std::list<std::shared_ptr<KEvent>> mChildren;
};

// Appends `child` to `parent` and returns the parent; with no parent, the child.
std::shared_ptr<KEvent> ChainKEvent(std::shared_ptr<KEvent> parent, std::shared_ptr<KEvent> child);

#if defined(__FILE_NAME__)
#define KEVENT_FILE __FILE_NAME__
#else
#define KEVENT_FILE __FILE__
#endif

// Fires a debug line of `level` (0 v, 1 vv, 2 vvv) for a component with the
// text as its one field, when the gate allows that level; the text is not
// evaluated otherwise.
#define KDEBUG_LOG(level, componentId, text)                                              \
  do {                                                                                    \
    if (KEventPublisher::_ShouldLog((level), (componentId)))                              \
      KFireDebugLine((level), (componentId), (text), KEVENT_FILE, __LINE__);               \
  } while (0)

// Builds and fires a debug line unconditionally (KDEBUG_LOG checks the gate
// first), with the calling thread's active session.
void KFireDebugLine(int level, short componentId, const std::string& text, const char* sourceFile,
                    int sourceLine);
