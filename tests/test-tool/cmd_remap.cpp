// The remap layer: routing of a path among entries, and the joined master
// tree that the stack builder makes from the engine's multi-master options,
// copied to a local folder or written to (which it refuses).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#include "KCommandFramework/events/KEvent.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"
#include "zadazav/fileops/layers/KRemapOps.h"
#include "zadazav/stack/KEndpointStackBuilder.h"
#include "zadazav/throttle/KSyncThrottle.h"

namespace {

// Runs the remap layer in one of three modes and prints a line of text for each outcome. The route
// mode builds a remap object by hand from entries that are never opened and asks it where one path
// lands, without configuring the engine. The tree and write modes both go through Master(), which
// configures the process-wide engine settings, builds the master endpoint and initializes it
// before any session is made on it. From then on every object is reached through a session created
// from that endpoint, and problems end up as printed text plus an exit status.
const char* const kUsage =
    "remap route ENTRY... -- PATH | tree ENGINE-OPTION... -- FOLDER | write ENGINE-OPTION... -- PATH";

typedef KFileOpSession S;
typedef KRemapOpSysInfo R;

const char* SyntheticName(R::Synthetic synthetic) {
  switch (synthetic) {
    // Any value besides the two named ones prints as "full", so a new enumerator would show up
    // under that word.
    case R::SYNTHETIC_NONE: return "none";
    case R::SYNTHETIC_PARTIAL: return "partial";
    default: return "full";
  }
}

std::string Reason(const KOpResult::Ptr& result) {
  // A result without an event falls back to its status, and a null result reads "status -1"; with
  // an event the bare event code is returned.
  if (!result || !result->GetEvent()) return "status " + std::to_string(result ? result->GetStatus() : -1);
  return std::to_string(result->GetEvent()->mEventCode);
}

int Route(const testtool::Args& entries, const std::string& path) {
  // The order is fixed: entries are added first, then the object is initialized, then it is asked
  // for a route.
  auto remap = std::make_shared<KRemapOps>(nullptr, KFileOps::COPY_MASTER, nullptr);
  for (const std::string& entry : entries) {
    // An entry typed as two single quotes stands for the empty relative path, that is an entry at
    // the root of the tree.
    const std::string relative = entry == "''" ? std::string() : entry;
    auto facts = std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0x17, nullptr,
                                                 KFileOps::COPY_MASTER, nullptr);
    if (remap->AddEntry(relative, facts) != 0) {
      std::cout << "refused " << entry << "\n";
      return 1;
    }
  }
  if (remap->Initialize(testsupport::NoShutdownList()) != 0) {
    std::cout << "initialize failed\n";
    return 1;
  }
  std::shared_ptr<R::PathInfo> route = remap->GetRemapSysInfo()->GetPathInfo(path, R::GET_SPECIAL_CHILDREN);
  std::cout << "entry=" << route->mRelativePath << "\n";
  std::cout << "remainder=" << route->mUniquePath << "\n";
  std::cout << "synthetic=" << SyntheticName(route->mSynthetic) << "\n";
  for (const auto& child : *route->mSpecialChildren)
    std::cout << "child=" << child.first << " " << child.second.mPath << " " << SyntheticName(child.second.mSynthetic)
              << "\n";
  return 0;
}

KFileOps::Ptr Master(const testtool::Args& options) {
  KSyncConfig& config = *KSyncConfig::GetInstance();
  const KConfigResult configured = testsupport::ConfigureEngine(config, options);
  // An error whose argument is exactly this text does not stop the command, so the options may
  // name a master and leave the slave out. Any other configuration error ends here, and the caller
  // turns the null pointer into exit 1.
  if (configured.GetResultValue() == KConfigResult::kError && configured.GetArgument() != "!master || !slave") {
    std::cout << "Configuration error: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return nullptr;
  }
  KFileOps::Ptr ops = KFileOpsUtils::GetFileOps(config.GetMasterURL(), config.GetRawMasterURL(),
                                                KSyncThrottle::Create(config, KBlockingAPIBoost::Create()),
                                                KFileOps::COPY_MASTER, config);
  if (!ops) {
    std::cout << "no master endpoint\n";
    return nullptr;
  }
  if (ops->Initialize(testsupport::NoShutdownList()) != 0) {
    std::cout << "initialize failed\n";
    return nullptr;
  }
  return ops;
}

// Walks the joined tree from its root, printing "TYPE PATH" for every object
// and copying it below `folder` (directories made, files read through the
// joined tree).
int Tree(const KFileOps::Ptr& master, const std::string& folder) {
  // A failure leaves only the object at hand; the walk goes on with its siblings, and the 1 set
  // here stays until the end as the exit status.
  int status = 0;
  // The type is spelled out because the lambda calls itself through this variable, which it holds
  // by reference.
  std::function<void(const SyncObjectInfo::Ptr&)> walk = [&](const SyncObjectInfo::Ptr& probe) {
    // Attributes are asked for again even for a child that a listing has just returned, so each
    // object is tested by a direct lookup as well as by the listing.
    KOpResultGetAttribute::Ptr got =
        master->CreateSession(probe)->GetAttributes(S::NOT_FOUND_OK_OFF, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF,
                                                    S::INCLUDE_PROPS_ON, S::COMPRESS_OFF);
    if (!got->GetSuccess() || !got->GetSyncObjectInfo()) {
      std::cout << "failed " << probe->GetPath() << " " << Reason(got) << "\n";
      status = 1;
      return;
    }
    const SyncObjectInfo::Ptr info = got->GetSyncObjectInfo();
    const std::string path = info->GetPath();
    const std::string target = folder + "/" + path;
    if (info->GetType() == SYNCITEM_TYPE_DIRECTORY) {
      std::cout << "dir " << (path.empty() ? "." : path) << "\n";
      // A directory is made before its children are walked, so their targets have a parent. The
      // root is skipped, which means FOLDER itself has to exist beforehand.
      if (!path.empty()) ::mkdir(target.c_str(), 0755);
      // Children are gathered first and walked after the listing has ended, so no other session
      // starts inside the callback, and a failed listing descends into nothing.
      std::vector<SyncObjectInfo::Ptr> children;
      KOpResultGetDirectoryListing::Ptr listed = master->CreateSession(info)->GetDirectoryListing(
          [&](const std::string&, const SyncObjectInfo::Ptr& child) { children.push_back(child); },
          S::NOT_FOUND_OK_OFF, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON, S::COMPRESS_OFF);
      if (!listed->GetSuccess()) {
        std::cout << "failed listing " << path << " " << Reason(listed) << "\n";
        status = 1;
        return;
      }
      for (const SyncObjectInfo::Ptr& child : children) walk(child);
    } else if (info->GetType() == SYNCITEM_TYPE_FILE) {
      std::cout << "file " << path << "\n";
      std::ofstream out(target, std::ios::binary);
      // Without properties the size counts as 0: the loop is skipped and an empty file is left in
      // the folder.
      const int64_t size = got->GetProps() ? got->GetProps()->GetSize() : 0;
      KFileOpSession::Ptr reader = master->CreateSession(info);
      for (int64_t at = 0; at < size;) {
        // Asks for at most 1 MiB at a time. A file of 2,500,000 bytes takes requests of 1,048,576,
        // 1,048,576 and 402,848 bytes when each is answered in full; a shorter answer just moves
        // the next offset less far.
        KOpResultGetFile::Ptr read = reader->GetFile(at, std::min<int64_t>(1 << 20, size - at), S::COMPRESS_OFF);
        // An empty read before the known size counts as a failure; without that test the offset
        // would stand still and the loop would not end.
        if (!read->GetSuccess() || read->GetResultLength() <= 0) {
          std::cout << "failed read " << path << " " << Reason(read) << "\n";
          status = 1;
          return;
        }
        out.write(reinterpret_cast<const char*>(read->GetResultData().get()), read->GetResultLength());
        at += read->GetResultLength();
      }
    } else {
      // Neither a file nor a directory: it is named in the output but not copied, and the exit
      // status stays as it was.
      std::cout << "other " << path << "\n";
    }
  };
  walk(std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_DIRECTORY, SyncObjectInfo::PATH_RELATIVE, ""));
  return status;
}

// Tries every kind of change on PATH of the joined tree; prints each
// operation's outcome.
int Write(const KFileOps::Ptr& master, const std::string& path) {
  auto info = std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path);
  // The array also holds a closing zero byte; the length 7 passed below covers just the letters.
  const unsigned char data[] = "changed";
  struct Attempt {
    const char* name;
    std::function<KOpResult::Ptr(KFileOpSession&)> call;
  } attempts[] = {
      {"PutFile",
       [&](KFileOpSession& s) {
         return s.PutFile(data, 7, 0, S::TRUNCATE_ON, "", nullptr, 7, S::FINAL_ON, S::COMPRESS_OFF,
                          S::HASH_MODE_NORMAL, S::SeekZero());
       }},
      {"CreateOneDirectory", [](KFileOpSession& s) { return s.CreateOneDirectory(); }},
      {"RemoveFile", [](KFileOpSession& s) { return s.RemoveFile(); }},
      {"Rename", [&](KFileOpSession& s) { return s.Rename(path + ".moved"); }},
      {"TruncateFile", [](KFileOpSession& s) { return s.TruncateFile(0); }},
  };
  for (const Attempt& a : attempts) {
    // The session pointer is a temporary that lives until the call returns, so each attempt runs
    // on a session of its own.
    KOpResult::Ptr result = a.call(*master->CreateSession(info));
    std::cout << a.name << " " << (result->GetSuccess() ? "done" : "refused " + Reason(result)) << "\n";
  }
  // This one is called on the endpoint itself and concerns no PATH. The function returns 0
  // whatever the outcomes were, so a test has to read the printed words.
  KOpResult::Ptr root = master->InitializeDirectory();
  std::cout << "InitializeDirectory " << (root->GetSuccess() ? "done" : "refused " + Reason(root)) << "\n";
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(remap, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  // The search starts behind the mode word. For "route a b -- x" it stops at 3, and 3 + 2 equals
  // the 5 words, so exactly one word follows the dashes. Without dashes it stops at the word
  // count, and the check below fails.
  size_t dashes = 1;
  while (dashes < args.size() && args[dashes] != "--") ++dashes;
  if (dashes + 2 != args.size()) return testtool::Usage(kUsage);
  const testtool::Args before(args.begin() + 1, args.begin() + static_cast<long>(dashes));
  const std::string& last = args.back();
  // Routing is handled before Master() is reached, so its entries are not read as engine options.
  if (args[0] == "route") return Route(before, last);
  if (args[0] != "tree" && args[0] != "write") return testtool::Usage(kUsage);
  KFileOps::Ptr master = Master(before);
  if (!master) return 1;
  return args[0] == "tree" ? Tree(master, last) : Write(master, last);
}
