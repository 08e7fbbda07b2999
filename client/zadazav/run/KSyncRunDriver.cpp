#include "zadazav/run/KSyncRunDriver.h"

#include <memory>
#include <thread>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "platform/uri/KWebUrl.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/KFileOps.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KListCutNotes.h"
#include "zadazav/report/KSyncRunTotals.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/report/KSyncStatusReporter.h"
#include "zadazav/run/KSyncRunEvents.h"
#include "zadazav/run/ZadAzavReportingThread.h"
#include "zadazav/run/ZadAzavThreads.h"

namespace ksyncrun {

std::string RunSummary(const KSyncStats& stats) {
  KSyncStats::Count files, directories, bytes, subfileFiles, changed, processed, transferred;
  // Synced first: an item counts as processed before it counts as synced, so
  // while the workers still run (an interrupted run) the processed count read
  // after it is never the smaller.
  stats.GetSyncedStats(files, subfileFiles, directories, changed, processed, transferred);
  const std::string synced = std::to_string(files + directories) + " synced, ";
  stats.GetProcessedStats(files, directories, bytes);
  std::string summary = std::to_string(files + directories) + " processed, " + synced;
  stats.GetDeletedStats(files, directories, bytes);
  return summary + std::to_string(files + directories) + " deleted ";
}

std::string DoneSoFarSummary(const KSyncStats& stats) {
  KSyncStats::Count processed, synced, deleted;
  stats.GetDoneSoFar(processed, synced, deleted);
  return std::to_string(processed) + " processed, " + std::to_string(synced) + " synced, " +
         std::to_string(deleted) + " deleted ";
}

std::string LeftOutNames(const std::set<std::string>& first, uint64_t count) {
  std::string text;
  for (const std::string& path : first) text += (text.empty() ? "" : ", ") + path;
  if (count > first.size()) text += " and " + std::to_string(count - first.size()) + " more";
  return text;
}

int ChooseExitCode(bool errors, bool warnings, bool diffOnly, bool differences, bool metaDifferences) {
  if (errors) return kExitErrors;
  if (warnings) return kExitWarnings;
  if (diffOnly && differences) return kExitDifferences;
  if (diffOnly && metaDifferences) return kExitMetaDifferences;
  return kExitClean;
}

}  // namespace ksyncrun

namespace {

// The reporting thread and its std::thread, stopped and joined together.
class Reporting {
 public:
  explicit Reporting(KSyncStatusReporter& reporter)
      : mBody(new ZadAzavReportingThread(reporter)), mThread(new std::thread([this] { mBody->ThreadMain(); })) {}
  ~Reporting() { Stop(); }
  void Stop() {
    if (!mThread) return;
    mBody->Shutdown();
    mThread->join();
    mThread.reset();
    mBody.reset();
  }

 private:
  std::unique_ptr<ZadAzavReportingThread> mBody;
  std::unique_ptr<std::thread> mThread;
};

// The failure that ended set-up or priming, shown to the user.
void FireCarried(const std::shared_ptr<KEvent>& event) {
  if (event && event->IsValid()) {
    event->mEngineeringOnly = false;
    event->Fire();
  }
}

}  // namespace

int _ActualSyncOperation(const KSyncConfig& config, KSyncSession::KSyncSessionInfo& session,
                         KSyncStatusReporter& reporter) {
  // Each a value, never a line: a blank does not end it.
  const std::string master = KUtilities::WebUrlMasked(config.GetMasterURL(), "XXX");
  const std::string slave = KUtilities::WebUrlMasked(config.GetSlaveURL(), "XXX");
  KNotice::_Fire(ksyncrun::kRunOpeningNotice, ksyncrun::Origin(__LINE__), {master, slave});

  // A restore from the server: the progress reports show reads as writes.
  if (KFileOps::DetermineURLType(config.GetMasterURL(), nullptr) == URL_TYPE_WEBDAV &&
      KFileOps::DetermineURLType(config.GetSlaveURL(), nullptr) != URL_TYPE_WEBDAV)
    reporter.SwapNetworkReadAndWrite(true);

  Reporting reporting(reporter);
  KSyncError::_PushError("process init", "unable to initialize session", -1, "zadazav", "session", false);
  if (std::shared_ptr<KEvent> failure = session.Initialize()) {
    reporting.Stop();
    FireCarried(failure);
    KSyncError::_ReportLastError();
    ksyncrun::Debug(0, "Error setting up session.  Exiting...", __LINE__);
    reporter.ReportProgress(true);
    return ksyncrun::kExitSetup;
  }
  KSyncError::_ClearLog();
  bool unreadable = false;
  if (std::shared_ptr<KEvent> failure = session.PrimeThePump(&unreadable)) {
    reporting.Stop();
    FireCarried(failure);
    reporter.ReportProgress(true);
    // A root that cannot be read ends the run as its failed listing would.
    return unreadable ? ksyncrun::kExitFatal : ksyncrun::kExitErrors;
  }

  // A negative thread count starts no worker, like 0.
  const int count = config.GetThreadCount() > 0 ? config.GetThreadCount() : 0;
  ksyncrun::Debug(2, "Starting " + std::to_string(count) + " threads.", __LINE__);
  std::vector<std::unique_ptr<ZadAzavWorkerThread>> workers;
  std::vector<std::unique_ptr<std::thread>> threads;
  for (int i = 0; i < count; ++i) {
    workers.emplace_back(new ZadAzavWorkerThread(session));
    ZadAzavWorkerThread* worker = workers.back().get();
    threads.emplace_back(new std::thread([worker] { worker->ThreadMain(); }));
  }
  ksyncrun::Debug(2, "Waiting for threads to exit...", __LINE__);
  for (auto& thread : threads) thread->join();
  reporting.Stop();
  reporter.ReportProgress(true);
  // The lists cut short say how much they left out, before the summary.
  KListCutNotes::_ReportLeftOut();

  KSyncStats* stats = KSyncStats::GetInstance();
  const std::string summary = ksyncrun::RunSummary(*stats);
  stats->LogSyncEvent("** Sync complete", summary, "");
  threads.clear();
  workers.clear();
  ksyncrun::Debug(2, "Syncronization complete", __LINE__);
  KNotice::_Fire(ksyncrun::kRunSummaryNotice, ksyncrun::Origin(__LINE__), {summary});
  // The items that did not make it, so that a run with failures never
  // closes on its summary alone.
  KSyncStats::Count files = 0, directories = 0;
  for (KZadAzavError::Level level : {KZadAzavError::TH_ERROR, KZadAzavError::TH_WARNING}) {
    KSyncStats::Count levelFiles, levelDirectories, third, fourth;
    stats->GetErrorStats(level, levelFiles, levelDirectories, third, fourth);
    files += levelFiles;
    directories += levelDirectories;
  }
  if (files + directories > 0)
    KNotice::_Fire(ksyncrun::kFailedItemsNotice, ksyncrun::Origin(__LINE__),
                   {std::to_string(files + directories), std::to_string(files), std::to_string(directories)});
  // What the back end read and does not carry, said once for the run.
  const KSyncSession::KSyncSessionInfo::MetaLeftOut leftOut = session.GetMetaLeftOut();
  if (leftOut.mItems > 0) {
    uint64_t attributes = 0;
    for (uint64_t count : leftOut.mAttributes) attributes += count;
    KNotice::Fields fields = {std::to_string(attributes), std::to_string(leftOut.mItems)};
    for (uint64_t count : leftOut.mAttributes) fields.push_back(std::to_string(count));
    KNotice::_Fire(ksyncrun::kMetaLeftOutNotice, ksyncrun::Origin(__LINE__), fields);
  }
  // The engine's own names, never an item: said so that a restore that
  // brings back fewer names than the backup shows tells why, and a user
  // whose file has such a name learns which file is not in the backup.
  const KSyncSession::KSyncSessionInfo::TemporaryCounts temporaries = session.GetTemporaryCounts();
  if (temporaries.mLeftOut > 0)
    KNotice::_Fire(ksyncrun::kTemporariesLeftOutNotice, ksyncrun::Origin(__LINE__),
                   {std::to_string(temporaries.mLeftOut), std::to_string(temporaries.mRemoved),
                    ksyncrun::LeftOutNames(temporaries.mLeftOutFirst, temporaries.mLeftOut)});
  else if (temporaries.mRemoved > 0)
    KNotice::_Fire(ksyncrun::kTemporariesNotice, ksyncrun::Origin(__LINE__),
                   {std::to_string(temporaries.mLeftOut), std::to_string(temporaries.mRemoved)});
  // Owners the run may not set: the items are synced without them, said
  // once, and the run ends with warnings.
  if (const uint64_t owners = session.GetOwnersNotCarried()) {
    KNotice::_Fire(ksyncrun::kOwnersNotCarriedNotice, ksyncrun::Origin(__LINE__), {std::to_string(owners)});
    stats->IncrementOtherWarnings();
  }

  return ksyncrun::ChooseExitCode(KSyncRunTotals::ErrorsFound(), KSyncRunTotals::WarningsFound(), config.GetDiffOnly(),
                                  KSyncRunTotals::DifferencesFound(), KSyncRunTotals::MetaDifferencesFound());
}
