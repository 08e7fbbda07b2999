// How the local back end reports a failed system call (private to
// client/zadazav/local).  A report makes a new event (initialised and fired
// as an engineering notice only when the event dictionary knows its family),
// pushes a warning into the calling thread's error log, and hands the event
// back for the operation's result, which therefore fails whatever its status.
// A failure to change the store's data or names (write, truncate, create,
// rename, remove: the families whose notices are errors) is pushed as an
// error instead: the item could not be written, and the run ends with
// errors.  Reads and the attributes set after the data (modes, owners,
// times, extended attributes) stay warnings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "KCommandFramework/events/KTranslationDictionary.h"
#include "zadazav/fileops/KOpResult.h"

class KEvent;
class KLocalAnchor;

namespace klocal {

// The notice families of the local back end (base codes; the offset comes
// from the translation of the error number).
enum Family : long long {
  kReadLink = 21000,
  kCreateDirectory = 111000,
  kCreateLink = 114000,
  kReadDirectory = 120000,
  kGetAttributes = 123000,
  kOpenFile = 138000,
  kPatchFile = 141000,
  kReadFile = 145000,
  kRemoveDirectory = 151000,
  kRemoveFile = 152000,
  kRename = 153000,
  kSetTime = 158000,
  kTruncateFile = 161000,
  kUnlink = 162000,
  kCreateSymlink = 164000,
  kOpenDirectory = 165000,
  kSeekFile = 166000,
  kSetMode = 167000,
  kSetOwnership = 168000,
  kSetLinkOwnership = 169000,
  kSetSymlinkOwnership = 170000,
  kSetSymlinkTimes = 172000,
  kStatFile = 173000,
  kWriteFile = 174000,
  kReadRefusal = 193000,
  kWriteRefusal = 195000,
  kSetXattr = 218000,
  kOwnerUnknown = 261000,
};

// Nothing to retry after a success; a local failure is not retried.
inline KOpRetrySuggest Suggest(int32_t status) { return status == 0 ? OP_RETRY_NONE : OP_RETRY_NEVER; }

// For a call that could not be made because the item's directory was not
// reached: errno set to why, and the call's failure value.
int Unreached(const KLocalAnchor& anchor);

// The component of every event of the local back end ("fileops/local").
short ComponentId();

// The source file that the events of the local back end name.
extern const char kSourceFile[];
// The module text of every error-log entry.
extern const char kModule[];

struct Report {
  Report(long long base, KTranslationType type, int number, const std::string& path, const std::string& operation)
      : mBase(base), mType(type), mNumber(number), mPathField(path), mOperation(operation), mPathText(path) {}

  long long mBase;            // the family, a multiple of 1000
  KTranslationType mType;     // how mNumber is translated into the offset
  int mNumber;                // the errno, or a number of the back end's own
  std::string mPathField;     // the fourth field (normally the full path)
  std::vector<std::string> mExtra;  // fields after it
  std::string mOperation;     // the error log's operation text
  std::string mPathText;      // the error log's path text
  // The event's engineering-only flag as the result carries it (a missing
  // object, for example, stays an engineering notice).
  bool mEngineeringOnly = false;
  bool mPushError = false;  // an error (level 20) instead of a warning
  bool mLog = true;         // false: nothing goes to the error log
  bool mWarnFirst = false;  // the warning before the notice
  // When set: the error log's error text; else the system's text of mNumber.
  bool mHasErrorText = false;
  std::string mErrorText;
  // When set: the third field; else the system's text of mNumber.
  bool mHasFieldText = false;
  std::string mFieldText;
  // When set: the error log's number; else mNumber.
  bool mHasLogNumber = false;
  long long mLogNumber = 0;

  Report& Extra(const std::string& field) {
    mExtra.push_back(field);
    return *this;
  }
  Report& PathText(const std::string& text) {
    mPathText = text;
    return *this;
  }
  Report& EngineeringOnly(bool on) {
    mEngineeringOnly = on;
    return *this;
  }
  // A failure of a family shared with reads (an open) that was a write.
  Report& Writing() {
    mPushError = true;
    return *this;
  }
};

// The local failure report; the event for the result.
std::shared_ptr<KEvent> Raise(const Report& report, int line);

// A refusal of bad arguments: family `base`, offset `number` (no
// translation), exactly `fields`; the warning carries `message` and
// `logNumber`.
std::shared_ptr<KEvent> Refuse(long long base, int number, const std::vector<std::string>& fields,
                               const std::string& operation, const std::string& message, long long logNumber,
                               const std::string& path, int line);

// The notice that an ownership change was skipped because the recorded owner
// or group is unknown (261000, local number 900).  Not a failure: it is
// fired and dropped.
void OwnerUnknown(const std::string& path, int line);

}  // namespace klocal
