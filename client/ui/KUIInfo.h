// The process-wide model of what a user interface shows about the daemon: the
// last job summary, the system state, a few configuration values and the last
// dialog the daemon asked a user interface to show. Each Process...Cmd copies
// the keys it knows from one answer of the daemon ("UIJobSummaryResp",
// "UISystemStateChanged", "UIConfigChanged", "UITEVDialog") into the members;
// readers take the members directly. Nothing is ever reset as a whole: every
// member shows the last value received for it.
//
// A key that an answer lacks raises a debug line of the component "kui_info"
// at level v ("NAME does not contain KEY") when that level is on.
//
// Threading: no lock. All callers use the model from one thread (in the
// command-line client, the thread that processes its inbox).
#pragma once
#include <cstdint>
#include <list>
#include <string>

class KCommandObject;

class KUIInfo {
 public:
  virtual ~KUIInfo() {}

  // The instance, made on the first call and never destroyed.
  static KUIInfo* _GetInstance();
  // Colour of an error state number (0 none, 1 warnings, more: errors) for the
  // current run mode: 0 while no job runs (run mode 0), else 1, 2 or 3.
  static int32_t _ErrorStateToColor(int32_t errorState);
  // The first value of `key` read as a number (atoll) / as text. Without the
  // key: false, the number unchanged / the text emptied, and the missing-key
  // line when `notify`.
  static bool _GetIntValFromCmd(const KCommandObject& command, const std::string& key,
                                long long& value, bool notify);
  static bool _GetStringValFromCmd(const KCommandObject& command, const std::string& key,
                                   std::string& value, bool notify);

  // True when the command was taken (its name matched).
  bool ProcessJobStatusCmd(const KCommandObject& command);
  bool ProcessSysStateCmd(const KCommandObject& command);
  bool ProcessConfigCmd(const KCommandObject& command);
  // The caller passes a "UITEVDialog"; false when "context" or "message" is
  // missing. A missing title becomes `defaultTitle`, else kAgentName.
  bool ProcessTEVDlgCmd(const KCommandObject& command, const std::string& defaultTitle);

  // The dialog title when neither the daemon nor the caller names one.
  static const char* const kAgentName;

  // the job summary
  bool mJobValid = false;
  std::string mJobTitle;
  std::string mTaskTitle;
  std::string mInfoString;
  std::string mNextStartString;
  int64_t mCurJobStart = 0;
  int64_t mCurJobEnd = 0;
  int64_t mTaskPercent = 0;
  // the system state (the run mode is a job state number, the error modes
  // error state numbers)
  int32_t mSystemState = 0;
  int32_t mJobRunMode = 0;
  int32_t mJobErrMode = 0;
  int32_t mTaskErrMode = 0;
  // configuration values
  std::string mConfigureUrl;
  std::string mEventsUrl;
  std::string mRunOnStartup;
  std::string mProxyServer;
  std::string mSystemName;
  std::string mRunAsUser;
  // kept for a desktop user interface; nothing here sets or reads them
  bool mUiFlag = true;
  std::string mUiText;
  // the last dialog
  std::string mDlgContext;
  std::string mDlgTitle;
  std::string mDlgMessage;
  std::string mDlgMenuLabel;
  std::string mDlgLinkText;
  std::string mDlgLinkUrl;
  std::list<std::string> mDlgButtonLabels;
  std::list<std::string> mDlgMenuValues;

  static KUIInfo* _mInstance;

 protected:
  KUIInfo() = default;
};
