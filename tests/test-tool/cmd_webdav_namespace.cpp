// test-tool webdav, namespace words (reached through cmd_webdav.cpp, which
// builds the endpoint):
//
//   ls URL PATH         lists the collection: one line per child
//                       "child NAME TYPE MODE SIZE MTIME UID GID HASH LINK"
//                       ("-" for an empty hash or link, mode octal)
//   stat URL PATH       the object's own line "self ..." in the same form
//   mkdir URL PATH      "existed=0|1", then the result line
//   mv URL PATH NEW     renames PATH to NEW
//   rm URL PATH | rmdir URL PATH | rmlink URL PATH
//   ln URL PATH TARGET  a symbolic link (--hard: a hard link)
//   setattr URL PATH MASK MODE UID GID MTIME
//                       PROPPATCH of the properties of MASK (MODE octal)
// Flags: --props (properties asked for), --hashes, --not-found-ok, --quiet
// (nothing logged), --dir (PATH is a collection).  A listing or fetch also
// prints "notfound=1" when it found nothing and was allowed to, and
// "hashstate=N" (the endpoint's hash-property state after the call).
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include "TestTool.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace testtool {

namespace {

std::set<std::string>& Flags() {
  static std::set<std::string> flags;
  return flags;
}

bool Has(const char* flag) { return Flags().count(flag) != 0; }

std::string Line(const std::string& tag, const std::string& name, const SyncObjectInfo::Ptr& info) {
  std::string line = tag + " " + name + " " + std::to_string(info->GetType());
  SyncObjectProperties::ConstPtr props = static_cast<const SyncObjectInfo&>(*info).GetProperties();
  if (!props) return line + " - - - - - - -";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(props->GetMode()));
  line += std::string(" ") + mode + " " + std::to_string(props->GetSize()) + " " + std::to_string(props->GetMTime()) +
          " " + std::to_string(static_cast<int32_t>(props->GetUser())) + " " +
          std::to_string(static_cast<int32_t>(props->GetGroup())) + " " +
          (props->GetHash().empty() ? "-" : props->GetHash()) + " " +
          (props->GetLinkTarget().empty() ? "-" : props->GetLinkTarget());
  return line;
}

}  // namespace

size_t WebDavNamespaceWords(const std::string& op) {
  if (op == "ls" || op == "stat" || op == "mkdir" || op == "rm" || op == "rmdir" || op == "rmlink") return 3;
  if (op == "mv" || op == "ln") return 4;
  if (op == "setattr") return 8;
  return 0;
}

bool WebDavNamespaceFlag(const std::string& word) {
  static const std::set<std::string> known = {"--props", "--hashes", "--not-found-ok", "--quiet", "--dir",
                                              "--hard"};
  if (!known.count(word)) return false;
  Flags().insert(word);
  return true;
}

int WebDavNamespaceRun(KWebDavOps& ops, const Args& args, int (*finish)(const KOpResult::Ptr&)) {
  const std::string& op = args[0];
  const std::string& path = args[2];
  const bool dir = Has("--dir") || op == "ls" || op == "mkdir" || op == "rmdir";
  struct stat st = {};
  st.st_mode = dir ? S_IFDIR | 0755 : S_IFREG | 0644;
  st.st_uid = static_cast<uid_t>(-1);
  st.st_gid = static_cast<gid_t>(-1);
  if (op == "setattr") {
    st.st_mode = (st.st_mode & S_IFMT) | static_cast<mode_t>(std::stoul(args[4], nullptr, 8));
    st.st_uid = static_cast<uid_t>(std::stoul(args[5]));
    st.st_gid = static_cast<gid_t>(std::stoul(args[6]));
    st.st_mtime = static_cast<time_t>(std::stoll(args[7]));
  } else if (op == "ln") {
    st.st_mode = S_IFLNK | 0777;
    st.st_mtime = time(nullptr);
  }
  auto info = std::make_shared<SyncObjectInfo>(
      dir ? SYNCITEM_TYPE_DIRECTORY : op == "ln" ? SYNCITEM_TYPE_SYMLINK : SYNCITEM_TYPE_FILE,
      SyncObjectInfo::PATH_RELATIVE, path, std::make_shared<SyncObjectProperties>(st, nullptr, ""));
  KFileOpSession::Ptr session = ops.CreateSession(info);
  const auto notFoundOk = Has("--not-found-ok") ? KFileOpSession::NOT_FOUND_OK_ON : KFileOpSession::NOT_FOUND_OK_OFF;
  const auto doNotLog = Has("--quiet") ? KFileOpSession::DO_NOT_LOG_ON : KFileOpSession::DO_NOT_LOG_OFF;
  const auto hashes = Has("--hashes") ? KFileOpSession::ATTRIBUTES_HASHES_ON : KFileOpSession::ATTRIBUTES_HASHES_OFF;
  const auto props = Has("--props") ? KFileOpSession::INCLUDE_PROPS_ON : KFileOpSession::INCLUDE_PROPS_OFF;
  auto hashState = [&ops] {
    std::cout << "hashstate=" << ops.GetWebDavSysInfo()->GetPropfindHashPropState() << "\n";
  };
  if (op == "ls") {
    KOpResultGetDirectoryListing::Ptr result = session->GetDirectoryListing(
        [](const std::string& name, const SyncObjectInfo::Ptr& child) { std::cout << Line("child", name, child) << "\n"; },
        notFoundOk, doNotLog, hashes, props, KFileOpSession::COMPRESS_ON);
    if (result->GetNotFound()) std::cout << "notfound=1\n";
    hashState();
    return finish(result);
  }
  if (op == "stat") {
    KOpResultGetAttribute::Ptr result =
        session->GetAttributes(notFoundOk, doNotLog, hashes, props, KFileOpSession::COMPRESS_ON);
    if (result->GetSyncObjectInfo()) std::cout << Line("self", path, result->GetSyncObjectInfo()) << "\n";
    if (result->GetNotFound()) std::cout << "notfound=1\n";
    hashState();
    return finish(result);
  }
  if (op == "mkdir") {
    KOpResultCreateDirectory::Ptr result = session->CreateDirectory(nullptr);
    std::cout << "existed=" << (result->DidDirectoryAlreadyExist() ? 1 : 0) << "\n";
    return finish(result);
  }
  if (op == "mv") return finish(session->Rename(args[3]));
  if (op == "rm") return finish(session->RemoveFile());
  if (op == "rmdir") return finish(session->RemoveDirectory());
  if (op == "rmlink") return finish(session->RemoveLink());
  if (op == "ln") return finish(Has("--hard") ? session->CreateHardLink(args[3]) : session->CreateSoftLink(args[3]));
  // setattr
  return finish(session->SetAttributes(std::stoll(args[3], nullptr, 0), info));
}

}  // namespace testtool
