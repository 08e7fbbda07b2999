// JobRunner: launching an executable task (identity pieces, preparation,
// output handler, argument file or vector or environment, fork and exec) and
// turning every launch failure into a failed task with its event.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/kpawn/KpawnIo.h"
#include "KCommandFramework/session/KSessionManager.h"
#include "ZarazOvevOridari/jobrun/KChildLaunch.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "platform/KWriteAll.h"
#include "platform/TovriException.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/dirs/KDirectories.h"
#include "platform/text/KTextUtilities.h"

extern char** environ;

namespace {

// Launch failures: a system error (family by the "local" translation), any
// other failure (family member 25).
const long long kSystemFailureBase = 180000;
const long long kLaunchFailureBase = 189000;
const long long kLaunchFailureOffset = 25;
const char* const kLocalTypeName = "local";

const char* const kTooFewArguments = "Sync process arguments are too few";
const char* const kCannotOpenFile = "Unable to open configuration file";
const char* const kCannotWriteFile = "Unable to write configuration file";
const char* const kLineBreakInArgument = "Sync process argument holds a line break";
const char* const kUnknownException = "Unknown exception";

const char* const kPowerShell = "PowerShell.exe";

// Quiesces the output handler activated for a launch unless the child
// started (BelayThat); an empty key does nothing.
class ActivationQuasher {
 public:
  explicit ActivationQuasher(const std::string& key) : mKey(key), mBelayed(key.empty()) {}
  ~ActivationQuasher() {
    if (!mBelayed) KpawnIo::_QuiesceHandler(mKey);
  }
  void BelayThat() { mBelayed = true; }

 private:
  std::string mKey;
  bool mBelayed;
};

std::string FirstAttribute(const JobRunner::Attributes& attributes, const std::string& key,
                           const std::string& fallback) {
  auto it = attributes.find(key);
  return it == attributes.end() ? fallback : it->second;
}

std::string ProgramOf(const KPiecemealCommand& command) {
  for (const auto& piece : command.AllPieces())
    if (piece.name.empty()) return piece.value;
  return std::string();
}

KNoticeOrigin Origin(int line) { return KNoticeOrigin(JobRunner::_Component(), JobRunner::kSourceFile, line); }

void FireSystemFailure(int error, const std::string& text, const std::string& program) {
  KNotice::_FireVariant(kSystemFailureBase, KTranslationLocal, error, Origin(__LINE__),
                        {kLocalTypeName, std::to_string(error), text, program});
}

}  // namespace

void JobRunner::ArgumentLines(const PiecemealCommand& command, std::list<std::string>& lines) {
  lines.clear();
  bool first = true;
  std::string line;
  for (const auto& piece : command.AllPieces()) {
    if (first) {
      first = false;
      continue;
    }
    command.PieceString(piece, false, line);
    if (!line.empty()) lines.push_back(line);
  }
}

void JobRunner::ConvertCommandToConfigFile(const PiecemealCommand& command, const std::string& directory,
                                           std::string& path, PiecemealCommand& replacement) const {
  path.clear();
  std::list<std::string> lines;
  ArgumentLines(command, lines);
  if (lines.empty()) return;
  // The engine splits the file at line breaks: a value holding one would
  // become arguments of its own.
  for (const auto& line : lines)
    if (line.find_first_of("\r\n") != std::string::npos) throw Tovri::LoggableException(kLineBreakInArgument);

  if (directory.empty()) throw Tovri::LoggableException(kCannotOpenFile);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) {
    KUtilities::MakeDirectory(directory, 022, true);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) throw Tovri::LoggableException(kCannotOpenFile);
  }
  std::string name = directory;
  KUtilities::AppendDirectory(name, std::string(kConfigurationFileName, 8) + "XXXXXX", '/');
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) throw Tovri::LoggableException(kCannotOpenFile);
  const std::string created(buffer.data());
  bool written = fchmod(fd, 0600) == 0;
  std::string utf8;
  for (const auto& line : lines) {
    if (!written) break;
    KUtilities::KstringToUtf8(line, utf8);
    utf8 += '\n';
    written = KWriteAll(fd, utf8.data(), utf8.size());
  }
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(created.c_str());
    throw Tovri::LoggableException(kCannotWriteFile);
  }
  path = created;
  replacement = PiecemealCommand();
  const std::string program = ProgramOf(command);
  if (!program.empty()) replacement.Append("", program, false);
  replacement.Append(kConfigurationParameter, path, true);
}

void JobRunner::ParametersForExecutableTask(const PiecemealCommand& command, const Attributes& attributes,
                                            KUtilities::TaskParameters& argv, KUtilities::TaskParameters& env,
                                            std::string& argumentFile) const {
  argumentFile.clear();
  for (char** entry = environ; entry && *entry; ++entry) env.AddEntry(*entry);
  const std::string mode = FirstAttribute(attributes, "param", "file");
  std::vector<std::string> words;
  if (mode == "line") {
    command.AsList(words, false);
  } else if (mode == "env") {
    std::vector<std::string> all;
    command.AsList(all, false);
    if (!all.empty()) words.push_back(all.front());
    std::list<std::string> lines;
    ArgumentLines(command, lines);
    for (const auto& line : lines) env.AddEntry(line);
  } else {
    std::string directory;
    KUtilities::GetPrivateDirectory(kApplicationName, directory);
    PiecemealCommand replacement;
    ConvertCommandToConfigFile(command, directory, argumentFile, replacement);
    replacement.AsList(words, false);
  }
  if (words.empty()) throw Tovri::LoggableException(kTooFewArguments);
  for (const auto& word : words) argv.AddEntry(word);
}

void JobRunner::ExecuteCommand(const PiecemealCommand& original, const Attributes& attributes,
                               const TaskPointer& task) {
  auto* exe = dynamic_cast<ExecutableTaskProcessAttributes*>(task.get());
  if (!exe) return;
  PiecemealCommand command = original;
  const std::string program = ProgramOf(command);
  const size_t suffix = std::string(kPowerShell).size();
  if (program.size() >= suffix && program.compare(program.size() - suffix, suffix, kPowerShell) == 0)
    command.SetPrefixes("-", "-");

  std::string key;
  try {
    command.AppendOrAlter(kJobIdParameter, std::to_string(mJobSessionId), false);
    command.AppendOrAlter(kTaskIdParameter, std::to_string(exe->mTaskSessionId), false);
    command.AppendOrAlter(kStdoutLogParameter, "no", false);

    PrepareNetworkedDrive(command, attributes);
    NotifyDataLocation(command);
    SubstituteLogParameters(attributes, command);
    SubstituteVmwareParameters(attributes, command);
    const std::string mode = FirstAttribute(attributes, "param", "file");
    EncryptParameters(command, attributes, mode == "line" || mode == "env");

    auto recycle = attributes.find("recyc");
    if (recycle != attributes.end()) exe->RecycleCriteria(recycle->second);

    int in = KpawnHandlerBase::InvalidPipe, out = KpawnHandlerBase::InvalidPipe, err = KpawnHandlerBase::InvalidPipe;
    auto stdio = attributes.find("stdio");
    if (stdio != attributes.end()) {
      const size_t colon = stdio->second.find(':');
      const std::string name = stdio->second.substr(0, colon);
      const std::string label = colon == std::string::npos ? std::string() : stdio->second.substr(colon + 1);
      key = exe->mTaskHashId;
      KpawnIo::_ActivateHandler(name, key, exe->mTaskSessionId, exe->mJobHashId, exe->mTaskHashId, label, in, out,
                                err);
    }
    ActivationQuasher quasher(key);

    std::string shown;
    command.AsString(shown);
    KUtilities::SuppressPasswordInCommand(shown);
    exe->RedactedCommandLine(shown);

    KUtilities::TaskParameters argv, env;
    ParametersForExecutableTask(command, attributes, argv, env, exe->mArgumentFile);
    const KChildLaunch child = KChildLaunch::_Start(argv, &env, out, err);
    if (child.mPid <= 0) {
      errno = child.mForkError;
      throw Tovri::LoggableSystemErrorException("fork", nullptr);
    }
    exe->ProcessId(child.mPid);
    exe->mState = KTaskState::KTASK_IN_PROGRESS;
    exe->KpawnHandlerId(key);
    KpawnIo::_ChildStarted(key);
    quasher.BelayThat();
    if (child.mExecError != 0) {
      // The child has ended with status 1; the runner reaps it as a failure.
      KSessionManager::_ActivateSession(exe->mTaskSessionId);
      FireSystemFailure(child.mExecError, Tovri::ErrorToKString(child.mExecError), argv.Vector()[0]);
    }
    return;
  } catch (Tovri::LoggableValueException& failure) {
    exe->mErrorNumber = failure.GetError();
    exe->mErrorText = failure.what();
    KSessionManager::_ActivateSession(exe->mTaskSessionId);
    FireSystemFailure(exe->mErrorNumber, exe->mErrorText, program);
  } catch (Tovri::LoggableException& failure) {
    exe->mErrorNumber = -1;
    exe->mErrorText = failure.what();
    KSessionManager::_ActivateSession(exe->mTaskSessionId);
    KNotice::_FireVariant(kLaunchFailureBase, KTranslationNone, kLaunchFailureOffset, Origin(__LINE__),
                          {exe->mErrorText});
  } catch (...) {
    exe->mErrorNumber = -1;
    exe->mErrorText = kUnknownException;
    KSessionManager::_ActivateSession(exe->mTaskSessionId);
    KNotice::_FireVariant(kLaunchFailureBase, KTranslationNone, kLaunchFailureOffset, Origin(__LINE__),
                          {exe->mErrorText});
  }
  exe->mState = KTaskState::KTASK_FAILED;
  exe->mErrorState = KErrorState::KERROR_ERRORS;
  exe->ProcessId(0);
  if (!exe->mArgumentFile.empty()) {
    unlink(exe->mArgumentFile.c_str());
    exe->mArgumentFile.clear();
  }
}
