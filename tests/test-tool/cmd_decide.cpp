// The decision rules from the shell: a session over local endpoints on the
// engine arguments' --master and --slave directories, with items built by
// hand, so that a table of cases shows the action each one gets.
//
//   decide table [--resume PATH] [--moved DIR[:failed]]... [--moved-to PATH]... -- ENGINE-ARGS
//       cases on standard input, tab-separated: PATH PARENT_ACTION MASTER SLAVE
//       ("." is the root, "-" its parent action); a side is a copy-state name
//       optionally followed by :TYPE:SIZE:MTIME.  One line per case:
//       PATH ACTION REPORT_ACTION REPORT_REASON NOTICES STREAM TEXT118
//   decide compare MASTER SLAVE -- ENGINE-ARGS     (sides as above, plus :used=N)
//   decide error PATH TYPE --level 0|10|20 -- ENGINE-ARGS
//       result=N errors=N warnings=N, then record= (the report entry) and
//       notices= (the codes fired)
//   decide bench --items N -- ENGINE-ARGS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestTool.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/item/KSyncError.h"
#include "zadazav/report/KSyncStats.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/utils/KShutdownFnList.h"

namespace {

typedef KSyncSession Session;
typedef KSyncSession::KSyncSessionInfo Info;
typedef KSyncReportItem Report;

const char kUsage[] =
    "decide table [--resume PATH] [--moved DIR[:failed]]... [--moved-to PATH]... -- ENGINE-ARGS\n"
    "       decide compare MASTER SLAVE -- ENGINE-ARGS\n"
    "       decide error PATH TYPE --level 0|10|20 -- ENGINE-ARGS\n"
    "       decide bench --items N -- ENGINE-ARGS";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back(std::string());
  return parts;
}

std::string Dash(const std::string& text) { return text.empty() ? "-" : text; }

std::string ItemPath(const std::string& path) { return path == "." ? std::string() : path; }

std::string ParentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ParseAction(const std::string& name, Session::ItemAction* action) {
  for (int value = Session::ZADAZAV_ACTION_INVALID; value <= Session::ZADAZAV_ACTION_SKIP_MOVE_TO; ++value) {
    if (Session::ToString(static_cast<Session::ItemAction>(value)) == name) {
      *action = static_cast<Session::ItemAction>(value);
      return true;
    }
  }
  return false;
}

// One side: "STATE[:TYPE:SIZE:MTIME[:used=N]]".
struct Side {
  Session::ItemCopyState state = Session::ZADAZAV_COPY_STATE_INITIAL;
  SyncObjectInfo::Ptr info;
};

bool ParseSide(const std::string& text, const std::string& path, Side* side) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.empty()) return false;
  bool found = false;
  for (int value = Session::ZADAZAV_COPY_STATE_INITIAL; value <= Session::ZADAZAV_COPY_STATE_DELETED; ++value) {
    if (Session::ToString(static_cast<Session::ItemCopyState>(value)) == parts[0]) {
      side->state = static_cast<Session::ItemCopyState>(value);
      found = true;
    }
  }
  if (!found) return false;
  if (parts.size() == 1) return true;
  if (parts.size() < 4) return false;
  const SyncItemType type = SyncItemTypeParse(parts[1]);
  struct stat st = {};
  static const struct {
    SyncItemType type;
    mode_t bits;
  } kModes[] = {{SYNCITEM_TYPE_DIRECTORY, S_IFDIR}, {SYNCITEM_TYPE_FILE, S_IFREG}, {SYNCITEM_TYPE_SYMLINK, S_IFLNK},
                {SYNCITEM_TYPE_FIFO, S_IFIFO},      {SYNCITEM_TYPE_SOCKET, S_IFSOCK}, {SYNCITEM_TYPE_BLOCK_SPECIAL, S_IFBLK},
                {SYNCITEM_TYPE_CHAR_SPECIAL, S_IFCHR}};
  st.st_mode = 0644;
  for (const auto& mode : kModes)
    if (mode.type == type) st.st_mode |= mode.bits;
  st.st_size = std::strtoll(parts[2].c_str(), nullptr, 10);
  st.st_mtime = std::strtoll(parts[3].c_str(), nullptr, 10);
  st.st_nlink = 1;
  auto props = std::make_shared<SyncObjectProperties>(st, MetaDataMapPtr(), kstring());
  for (size_t i = 4; i < parts.size(); ++i) {
    if (parts[i].compare(0, 5, "used=") == 0)
      props->SetClientUsed(KClientUsed(0, -1, std::strtoll(parts[i].c_str() + 5, nullptr, 10)));
    else
      return false;
  }
  side->info = std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path, props);
  return true;
}

// The session and its endpoints, made from the engine arguments.
class Harness {
 public:
  bool Start(const std::vector<std::string>& engineArgs) {
    if (!mSession.Configure(engineArgs)) {
      std::cerr << mSession.Problem() << "\n";
      return false;
    }
    if (mSession->mMasterFO->Initialize(mSession.Shutdown()) != 0 ||
        mSession->mSlaveFO->Initialize(mSession.Shutdown()) != 0) {
      std::cerr << "the endpoints could not be initialised\n";
      return false;
    }
    return true;
  }

  // An item with both sides set (the slave first, as the steps do) and the
  // type the master gives, else the slave.
  Session::SyncItemPtr MakeItem(const std::string& path, const Side& master, const Side& slave) {
    Session::SyncItemPtr item = Session::SyncItem::_Create(path, Session::ZADAZAV_NOTES_ON);
    if (slave.state != Session::ZADAZAV_COPY_STATE_INITIAL) item->SetSlaveInfo(slave.state, slave.info, "decide, ");
    if (master.state == Session::ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
      item->SetMasterInfo(Session::ZADAZAV_COPY_STATE_NOT_YET_KNOWN, nullptr, "decide, ");
    if (master.state != Session::ZADAZAV_COPY_STATE_INITIAL) item->SetMasterInfo(master.state, master.info, "decide, ");
    if (master.info && master.state != Session::ZADAZAV_COPY_STATE_DOES_NOT_EXIST)
      item->SetType(master.info->GetType(), "decide, ");
    else if (slave.info)
      item->SetType(slave.info->GetType(), "decide, ");
    return item;
  }

  Info& Get() { return *mSession; }
  KSyncStats& Stats() { return mStats; }

 private:
  KSyncStats mStats{false};
  testsupport::EngineSession mSession{*KSyncConfig::GetInstance(), mStats};
};

// The words before "--" and the engine arguments after it.
bool SplitArgs(const testtool::Args& args, size_t from, std::vector<std::string>* own,
               std::vector<std::string>* engine) {
  size_t i = from;
  for (; i < args.size() && args[i] != "--"; ++i) own->push_back(args[i]);
  if (i == args.size()) return false;
  engine->assign(args.begin() + static_cast<long>(i) + 1, args.end());
  return true;
}

int Table(const std::vector<std::string>& own, const std::vector<std::string>& engine) {
  Harness harness;
  testtool::Args moved, movedTo;
  std::string resume;
  bool resumeActive = false;
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i] == "--resume" && i + 1 < own.size()) {
      resume = own[++i];
      resumeActive = true;
    } else if (own[i] == "--moved" && i + 1 < own.size()) {
      moved.push_back(own[++i]);
    } else if (own[i] == "--moved-to" && i + 1 < own.size()) {
      movedTo.push_back(own[++i]);
    } else {
      return testtool::Usage(kUsage);
    }
  }
  testsupport::EventCapture events;
  if (!harness.Start(engine)) return 26;
  Info& session = harness.Get();
  session.mManifest.mResumeSkipActive = resumeActive;
  session.mManifest.mResumeSkipPath = resume;
  for (const std::string& spec : moved) {
    const size_t colon = spec.find(':');
    const std::string path = spec.substr(0, colon);
    const bool failed = colon != std::string::npos && spec.substr(colon + 1) == "failed";
    Session::SyncItemPtr from = Session::SyncItem::_Create(path, Session::ZADAZAV_NOTES_OFF);
    from->GetReportItem()->SetItemReason(Report::REPORT_REASON_TYPES_DIFFER);
    session.mWork.mMove.mFrom[path] = std::make_shared<Session::Move>(from, nullptr, failed ? -1 : 0);
  }
  for (const std::string& path : movedTo) {
    Session::SyncItemPtr from = Session::SyncItem::_Create(ParentPath(path), Session::ZADAZAV_NOTES_OFF);
    from->GetReportItem()->SetItemReason(Report::REPORT_REASON_TYPES_DIFFER);
    Session::SyncItemPtr to = Session::SyncItem::_Create(path, Session::ZADAZAV_NOTES_OFF);
    session.mWork.mMove.mTo[path] = std::make_shared<Session::Move>(from, to, 0);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> cols = Split(line, '\t');
    if (cols.size() != 4) {
      std::cerr << "bad case: " << line << "\n";
      return 2;
    }
    const std::string path = ItemPath(cols[0]);
    Side master, slave;
    if (!ParseSide(cols[2], path, &master) || !ParseSide(cols[3], path, &slave)) {
      std::cerr << "bad side: " << line << "\n";
      return 2;
    }
    std::lock_guard<std::mutex> lock(session.mWork.mMutex);
    Session::SyncItemPtr item = harness.MakeItem(path, master, slave);
    Session::SyncItemPtr parent;
    if (cols[1] != "-") {
      Session::ItemAction parentAction;
      if (!ParseAction(cols[1], &parentAction)) {
        std::cerr << "bad parent action: " << line << "\n";
        return 2;
      }
      parent = Session::SyncItem::_Create(ParentPath(path), Session::ZADAZAV_NOTES_OFF);
      if (parentAction != Session::ZADAZAV_ACTION_INVALID) parent->SetAction(parentAction, "decide, ");
      Session::SyncItem::ChildSlot slot = parent->GetOrAddChildRelative(item->GetRelativePath(), nullptr);
      parent->GetOrAddChildAdd(slot, item);
    } else {
      session.mWork.mRoot = item;
    }
    events.Take();
    std::string stream;
    session.UpdateItemActionLocked(item, "decide, ", &stream);
    std::string codes, text118;
    for (const testsupport::Fired& fired : testsupport::EventCapture::Notices(events.Take())) {
      codes += (codes.empty() ? "" : ",") + std::to_string(fired.code);
      if (fired.code == 118 && fired.fields.size() >= 2) text118 = fired.fields[1];
    }
    const Session::ItemAction action = item->GetAction();
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", cols[0].c_str(),
                action == Session::ZADAZAV_ACTION_INVALID ? "postponed" : Session::ToString(action).c_str(),
                ToKString(item->GetReportItem()->GetItemAction()).c_str(),
                ToKString(item->GetReportItem()->GetItemReason()).c_str(), Dash(codes).c_str(),
                Dash(stream).c_str(), Dash(text118).c_str());
  }
  return 0;
}

int Compare(const std::vector<std::string>& own, const std::vector<std::string>& engine) {
  if (own.size() != 2) return testtool::Usage(kUsage);
  Harness harness;
  if (!harness.Start(engine)) return 26;
  Side master, slave;
  if (!ParseSide(own[0], "f", &master) || !ParseSide(own[1], "f", &slave)) return testtool::Usage(kUsage);
  Session::SyncItemPtr item = harness.MakeItem("f", master, slave);
  Info& session = harness.Get();
  std::string reason;
  Info::DeferredStats deferred;
  const int sizes = session.CompareFileSizes(item, reason, deferred);
  const int times = session.CompareFileTimes(item, reason, deferred);
  const SyncPropMask raw = session.GetDifferenceMapRaw(item->GetMasterInfo(), item->GetSlaveInfo(), nullptr);
  const SyncPropMask seen = session.GetDifferenceMapMasterSlave(*item, nullptr);
  std::printf("sizes=%d times=%d reason=%s raw=0x%llx master_slave=0x%llx\n", sizes, times, reason.c_str(),
              static_cast<unsigned long long>(raw), static_cast<unsigned long long>(seen));
  return 0;
}

int Error(const std::vector<std::string>& own, const std::vector<std::string>& engine) {
  if (own.size() != 4 || own[2] != "--level") return testtool::Usage(kUsage);
  const SyncItemType type = SyncItemTypeParse(own[1]);
  const int level = std::atoi(own[3].c_str());
  Harness harness;
  testsupport::EventCapture events;
  if (!harness.Start(engine)) return 26;
  Info& session = harness.Get();
  Session::KProcessWorkState state(session.mWork.mMutex);
  Session::SyncItemPtr item = Session::SyncItem::_Create(ItemPath(own[0]), Session::ZADAZAV_NOTES_ON);
  item->SetType(type, "decide, ");
  item->SetState(Session::ZADAZAV_STATE_PROCESS_BEFORE_CHILDREN_THREAD, "decide, ");
  KSyncError::_ClearLog();
  if (level != 0)
    KSyncError::_Push("stat", "failure", 5, "decide", item->GetPath(), false,
                      static_cast<KZadAzavError::Level>(level));
  const int result = session.ProcessItemErrorLocked(state, item, "decide, ");
  KSyncStats::Count errors[4], warnings[4];
  harness.Stats().GetErrorStats(KZadAzavError::TH_ERROR, errors[0], errors[1], errors[2], errors[3]);
  harness.Stats().GetErrorStats(KZadAzavError::TH_WARNING, warnings[0], warnings[1], warnings[2], warnings[3]);
  std::string codes;
  for (const testsupport::Fired& fired : testsupport::EventCapture::Notices(events.Take()))
    codes += (codes.empty() ? "" : ",") + std::to_string(fired.code);
  std::printf("result=%d errors=%llu warnings=%llu\nrecord=%s\nnotices=%s\n", result, errors[0] + errors[1],
              warnings[0] + warnings[1], item->GetReportItem()->ToKString().c_str(), Dash(codes).c_str());
  return 0;
}

int Bench(const std::vector<std::string>& own, const std::vector<std::string>& engine) {
  if (own.size() != 2 || own[0] != "--items") return testtool::Usage(kUsage);
  const long count = std::atol(own[1].c_str());
  if (count <= 0) return testtool::Usage(kUsage);
  Harness harness;
  if (!harness.Start(engine)) return 26;
  Info& session = harness.Get();
  Side master, slave;
  ParseSide("with_properties:file:4096:1000000000", "f", &master);
  ParseSide("with_properties:file:4096:1000000000", "f", &slave);
  Session::SyncItemPtr parent = Session::SyncItem::_Create("d", Session::ZADAZAV_NOTES_OFF);
  parent->SetAction(Session::ZADAZAV_ACTION_SYNC, "bench, ");
  std::vector<Session::SyncItemPtr> items;
  items.reserve(static_cast<size_t>(count));
  Session::SyncItemPtr previous;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%08ld.dat", i);
    Session::SyncItemPtr item = harness.MakeItem(std::string("d/") + name, master, slave);
    Session::SyncItem::ChildSlot slot = parent->GetOrAddChildRelative(name, previous);
    parent->GetOrAddChildAdd(slot, item);
    items.push_back(item);
    previous = item;
  }
  std::lock_guard<std::mutex> lock(session.mWork.mMutex);
  const auto start = std::chrono::steady_clock::now();
  for (const Session::SyncItemPtr& item : items) session.UpdateItemActionLocked(item, "bench, ");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const Session::SyncItemPtr& item : items)
    if (item->GetAction() == Session::ZADAZAV_ACTION_INVALID) {
      std::cerr << "an item was not decided\n";
      return 1;
    }
  std::printf("decisions_per_second=%.0f\n", static_cast<double>(count) / seconds);
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(decide, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  std::vector<std::string> own, engine;
  if (!SplitArgs(args, 1, &own, &engine)) return testtool::Usage(kUsage);
  if (args[0] == "table") return Table(own, engine);
  if (args[0] == "compare") return Compare(own, engine);
  if (args[0] == "error") return Error(own, engine);
  if (args[0] == "bench") return Bench(own, engine);
  return testtool::Usage(kUsage);
}
