// JobRunner: "map" and "unmap" tasks, the job's record of mapped drives and
// of the shares mounted on them, and the mapping of share parameters onto
// those drives.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "ZarazOvevOridari/jobrun/KMountLinux.h"
#include "ZarazOvevOridari/jobrun/KuperviseJob.h"
#include "platform/cmdline/KCommandLine.h"
#include "platform/uri/KWebUrl.h"

namespace {

// A drive that could not be unmounted.
const long long kUnmountFailureBase = 184000;
const char* const kLocalTypeName = "local";
const char* const kMountedWord = "Mounted";
const char* const kFilePrefix = "file:/";
const char* const kCutSourceRefusal =
    "Refused mount source: a blank cuts it, so its password would not reach the credentials file whole (a blank "
    "of the password is written %20)";
const char* const kQuoteSourceRefusal =
    "Refused mount source: a double quote ends it early, so its password would not reach the credentials file "
    "whole (a double quote of the password is written %22, a blank %20)";

// How the task's line cut its share, and the share as a report may show it
// (masked) when it did.
struct SourceCut {
  KUtilities::ValueCut cut = KUtilities::ValueCut::kWhole;
  std::string shown;
};

// The host as the map task's line writes it: its pieces rendered in order
// ("--host=VALUE", a bare word as it stands), one blank between them. A
// bare word after the program is one the line's builder took for no
// option: the rest of a value a blank cut ("--host=//u:pa ss@srv/share");
// and where the masking rule reads a password across the host's ends
// ("--host=//u:pa --x=ss@srv/share") an option-like word cut it
// (KUtilities::CutOfValue, as the plan reads a mount description).
SourceCut CutOfSource(const JobRunner::PiecemealCommand& command) {
  std::string line, rendered;
  KUtilities::CommandLineSpan host{std::string::npos, std::string::npos};
  std::vector<KUtilities::CommandLineSpan> bare;
  bool program = true;
  for (const auto& piece : command.AllPieces()) {
    command.PieceString(piece, false, rendered);
    if (rendered.empty()) continue;
    if (!line.empty()) line += ' ';
    const size_t at = line.size();
    line += rendered;
    if (piece.name.empty()) {
      if (!program) bare.push_back({at, line.size()});
      program = false;
    } else if (piece.name == "host" && host.begin == std::string::npos) {
      host = {line.size() - piece.value.size(), line.size()};
    }
  }
  SourceCut result;
  KUtilities::CommandLineSpan wider{line.size(), 0};
  if (host.begin != std::string::npos && host.begin < host.end)
    result.cut = KUtilities::CutOfValue(line, host, bare, &wider);
  if (result.cut == KUtilities::ValueCut::kWhole && bare.empty()) return result;
  // Every bare word is shown with the host, and is what may hold a quote.
  for (const auto& word : bare) {
    wider.begin = std::min(wider.begin, host.begin < host.end ? host.begin : word.begin);
    wider.end = std::max(wider.end, word.end);
  }
  const std::string cut = line.substr(wider.begin, wider.end - wider.begin);
  if (result.cut == KUtilities::ValueCut::kWhole)
    result.cut = cut.find('"') != std::string::npos ? KUtilities::ValueCut::kQuote : KUtilities::ValueCut::kBlank;
  result.shown = KUtilities::WebUrlMasked(cut, "XXX");
  return result;
}

}  // namespace

void JobRunner::MappedDrives::RememberMappedDrive(const std::string& drive, bool alreadyPresent, bool unmountAtEnd) {
  if (!alreadyPresent) {
    mMappedDrives.push_front(drive);
    IncrementDriveUse(drive);
    return;
  }
  mPresentDrives.insert(drive);
  if (unmountAtEnd) mUnmountAtEnd.insert(drive);
}

void JobRunner::MappedDrives::IncrementDriveUse(const std::string& drive) { ++mUseCounts[drive]; }

int32_t JobRunner::MappedDrives::DecrementDriveUse(const std::string& drive) {
  auto it = mUseCounts.find(drive);
  if (it == mUseCounts.end()) return 0;
  const int32_t left = --it->second;
  if (left < 1) mUseCounts.erase(it);
  return left;
}

void JobRunner::MappedDrives::RememberMountedSource(const std::string& source, const std::string& drive) {
  if (!source.empty() && !drive.empty()) mMountedSources[source] = drive;
}

void JobRunner::MappedDrives::ForgetSourcesOf(const std::string& drive) {
  for (auto it = mMountedSources.begin(); it != mMountedSources.end();)
    it = it->second == drive ? mMountedSources.erase(it) : std::next(it);
}

void JobRunner::MappedDrives::UnmapDrive(bool releaseAll) {
  while (!mMappedDrives.empty()) {
    const std::string drive = mMappedDrives.front();
    if (DecrementDriveUse(drive) < 1) {
      ForgetSourcesOf(drive);
      if (!drive.empty()) UnmountDrive(drive);
    }
    mMappedDrives.pop_front();
    if (!releaseAll) break;
  }
  if (!releaseAll) return;
  for (const auto& drive : mUnmountAtEnd) UnmountDrive(drive);
  mPresentDrives.clear();
  mUnmountAtEnd.clear();
  mUseCounts.clear();
  mMountedSources.clear();
}

void JobRunner::MappedDrives::UnmountDrive(const std::string& drive) {
  errno = 0;
  if (MountLinux::Unmount(drive) == 0) {
    KDEBUG_LOG(KDEBUG_VV_Level, _Component(), "Unmounted " + drive);
    return;
  }
  const int error = errno;
  KNotice::_FireVariant(kUnmountFailureBase, KTranslationLocal, error,
                        KNoticeOrigin(_Component(), kSourceFile, __LINE__),
                        {kLocalTypeName, std::to_string(error), drive});
}

void JobRunner::PrepareMappedDrive(const Attributes&, const PiecemealCommand& command,
                                   const boost::posix_time::ptime&, const TaskPointer& task) {
  auto* mount = dynamic_cast<MountTaskProcessAttributes*>(task.get());
  if (!mount) return;
  std::string host, target, type;
  command.ValueOfParameter("host", host);
  command.ValueOfParameter("target", target);
  command.ValueOfParameter("fs", type);
  // A share the task's line cut: mounting the part the host holds would put
  // a piece of a password on the program's command line.
  const SourceCut cut = CutOfSource(command);

  // A drive this run already mounted gets one more use; one that was
  // mounted before the job is used but never unmounted by it.
  bool alreadyPresent = false;
  int result = 0;
  if (cut.cut != KUtilities::ValueCut::kWhole) {
    result = MountLinux::kRefused;
    mount->mErrorNumber = EINVAL;
    mount->mErrorText = cut.cut == KUtilities::ValueCut::kQuote ? kQuoteSourceRefusal : kCutSourceRefusal;
  } else if (!target.empty() && mMappedDrives.Holds(target)) {
    result = 0;
  } else if (!host.empty() && !target.empty() && MountLinux::AlreadyMounted(host, target)) {
    alreadyPresent = true;
  } else {
    errno = 0;
    result = MountLinux::Mount(host, target, type);
    if (result == MountLinux::kRefused && errno == EINVAL) {
      mount->mErrorNumber = EINVAL;
      mount->mErrorText = MountLinux::RefusalReason(host, target);
    }
  }
  // The share as reports show it: a URL's password masked, the share one
  // value (a blank does not end it).
  const std::string shownHost = !cut.shown.empty() ? cut.shown : KUtilities::WebUrlMasked(host, "XXX");
  if (result == 0) {
    mount->mState = KTaskState::KTASK_COMPLETED;
    mount->AppendMountResultDescription(kMountedWord, target, shownHost, "");
    mMappedDrives.RememberMappedDrive(target, alreadyPresent, false);
    mMappedDrives.RememberMountedSource(host, target);
    return;
  }
  mount->mState = KTaskState::KTASK_FAILED;
  mount->mErrorState = KErrorState::KERROR_ERRORS;
  if (mount->mErrorNumber == 0) mount->mErrorNumber = (result >> 8) & 0xff;
  KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Failed mount of " + shownHost + " to " + target);
}

void JobRunner::TerminateMappedSet(bool releaseAll, const TaskPointer& task) {
  mMappedDrives.UnmapDrive(releaseAll);
  task->mState = KTaskState::KTASK_COMPLETED;
  KDEBUG_LOG(KDEBUG_V_Level, _Component(), "Volume unmapped");
}

void JobRunner::PrepareNetworkedDrive(PiecemealCommand& command, const Attributes& attributes) {
  auto range = attributes.equal_range("subj_map");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& name = it->second;
    std::list<std::string> values;
    command.ValueOfParameter(name, values);
    size_t index = 0;
    for (const auto& value : values) {
      const size_t position = index++;
      const bool hadPrefix = value.compare(0, 6, kFilePrefix) == 0;
      const std::string rest = hadPrefix ? value.substr(6) : value;
      std::string drive, prefix;
      MountLinux::MapSourceToExtantDrive(drive, prefix, rest, mMappedDrives.mMountedSources);
      if (drive.empty() || rest.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string mapped = (hadPrefix ? "file://" : "") + drive + rest.substr(prefix.size());
      std::string line = "Changing parameter '" + name + "' from '" + value + "' to mapped '" + mapped + "'";
      KUtilities::SuppressPasswordInCommand(line);
      KDEBUG_LOG(KDEBUG_V_Level, _Component(), line);
      command.Replace(name, position, mapped, true);
    }
  }
}
