// The request and its run. The file operations are in KSyzygyFiles.cpp and
// KSyzygyDelete.cpp.
#include "zadazav/manifest/KSyzygy.h"

#include <exception>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KEventPublisher.h"
#include "KCommandFramework/signaturecache/KCachePaths.h"
#include "KCommandFramework/signaturecache/KSourceCache.h"
#include "platform/TovriException.h"
#include "platform/dirs/KDirectories.h"

namespace {

short gComponent = KEventPublisher::_FindOrCreateComponent("syzygy");

// The run's results.
constexpr int kDone = 0;
constexpr int kFailed = 11;

void Log(const std::string& text) { KDEBUG_LOG(KDEBUG_V_Level, gComponent, text); }

// "/cache" and "cache" are shallow: without their last component nothing is left.
bool Shallow(const std::string& path) {
  std::string parent = path;
  KUtilities::StripTrailingPathChars(parent);
  const size_t slash = parent.rfind('/');
  parent.erase(slash == std::string::npos ? 0 : slash);
  return parent.empty() || parent == path;
}

// "/", or nothing but slashes.
bool IsFileSystemRoot(const std::string& path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

}  // namespace

KSyzygy::KSyzygy()
    : mExtraParanoia(false), mMove(false), mDelete(false), mMigrateSubPath(false), mSubfileExplicitly(false),
      mManifestExplicitly(false), mResult(kDone) {}

bool KSyzygy::ValidSyzygy() const {
  if (mPath.empty()) return false;
  return mDelete || (mMove && !mOldPath.empty()) || (mMigrateSubPath && !mObsoleteSubPath.empty());
}

bool KSyzygy::TriggerSearchAndDestroy() const { return !mVolume.empty() && mSubPath.empty(); }

void KSyzygy::operator()() {
  // Refusals that must come before the layouts touch the disk.
  const char* refusal = nullptr;
  const std::string* argument = nullptr;
  if (IsFileSystemRoot(mPath)) {
    refusal = "refused cache path";
    argument = &mPath;
  } else if (IsFileSystemRoot(mOldPath)) {
    refusal = "refused cache path";
    argument = &mOldPath;
  } else if (KCachePaths::HasDotComponent(mSubPath)) {
    refusal = "refused data source path";
    argument = &mSubPath;
  } else if (KCachePaths::HasDotComponent(mObsoleteSubPath)) {
    refusal = "refused data source path";
    argument = &mObsoleteSubPath;
  }
  if (refusal) {
    Tovri::LoggableStringException refused(refusal, argument->c_str());
    Log(std::string("Cache maintenance aborted, ") + refused.what());
    mResult = kFailed;
    return;
  }

  try {
    const KSourceCache current(mPath, mObsoletePath, mVolume, mSubPath, mObsoleteSubPath, mPathVolumeModifier);
    const KSourceCache old(mOldPath, mObsoletePath, mVolume, mSubPath, mObsoleteSubPath, mPathVolumeModifier);
    // A cache another user controls is neither changed nor taken from.
    const std::string& refused = !current.Refusal().empty() ? current.Refusal() : old.Refusal();
    if (!refused.empty()) {
      Log("Cache maintenance aborted, " + refused);
      mResult = kFailed;
      return;
    }

    if (mExtraParanoia) {
      try {
        if (Shallow(mPath)) throw Tovri::LoggableStringException("shallow cache path", mPath.c_str());
        if (mVolume.empty()) throw Tovri::LoggableStringException("missing Tovri volume", nullptr);
        if (mSubPath.empty()) throw Tovri::LoggableStringException("missing data source path", nullptr);
        if (mMove && Shallow(mOldPath)) throw Tovri::LoggableStringException("shallow cache path", mOldPath.c_str());
      } catch (Tovri::LoggableException& refused) {
        Log(std::string("Cache maintenance aborted, ") + refused.what());
        mResult = kFailed;
        return;
      }
    }

    // Both restrictions or neither: both parts.
    const bool subfile = mSubfileExplicitly || !mManifestExplicitly;
    const bool manifest = mManifestExplicitly || !mSubfileExplicitly;
    static const std::string kNone;
    const std::string& oldSubfile = subfile ? old.SubfileLocationAsVolume() : kNone;
    const std::string& newSubfile = subfile ? current.SubfileLocationAsVolume() : kNone;
    const std::string& oldManifests = manifest ? old.ManifestLocation() : kNone;
    const std::string& newManifests = manifest ? current.ManifestLocation() : kNone;
    const std::string& base = manifest ? current.ManifestBasename() : kNone;
    const std::string& obsoleteBase = manifest ? current.ManifestObsoleteBasename() : kNone;

    if (mMove) {
      if (!oldSubfile.empty() && !newSubfile.empty()) MoveOneEntireItem(oldSubfile, newSubfile, mOldPath, mPath);
      if (!oldManifests.empty() && !newManifests.empty())
        MoveMatchingFiles(oldManifests, base, newManifests, mOldPath, mPath);
    } else if (mDelete) {
      if (!newSubfile.empty()) DeleteOneEntireItem(newSubfile, TriggerSearchAndDestroy(), mPath);
      if (!newManifests.empty()) DeleteMatchingFiles(newManifests, base, mPath);
    }
    if (mMigrateSubPath && mManifestExplicitly && !mSubfileExplicitly && !base.empty() && !obsoleteBase.empty())
      RenameMatchingFiles(newManifests, obsoleteBase, base, mPath);
    RemoveEndedRunsTemporaryCaches(current.CacheLocation());
    if (mMove) RemoveEndedRunsTemporaryCaches(old.CacheLocation());
    mResult = kDone;
  } catch (Tovri::LoggableException& failure) {
    mResult = kFailed;
    Log(std::string("ERROR: ") + failure.what());
  } catch (std::exception& failure) {
    mResult = kFailed;
    Log(std::string("ERROR: ") + failure.what());
  } catch (...) {
    mResult = kFailed;
    Log("ERROR: Unrecognised exception in cache maintenance");
  }
  Log("Cache maintenance complete");
}
