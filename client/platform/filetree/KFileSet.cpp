#include "platform/filetree/KFileSet.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/filetree/KWholeFile.h"

namespace KUtilities {

namespace {

// A journal names a few files; anything longer is no journal of ours.
constexpr size_t kMaxJournalBytes = 65536;
const char kStagedSuffix[] = ".next";

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A journal line names a file of its own folder, nothing else.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

KFileSet::KFileSet(std::string journal, mode_t mode) : mJournal(std::move(journal)), mMode(mode) {}

KFileSet::~KFileSet() { Abandon(); }

std::string KFileSet::StagedName(const std::string& path) {
  return InFolder(Folder(path), "." + BaseName(path) + kStagedSuffix);
}

int KFileSet::Stage(const std::string& path, const std::string& content) {
  const int error = ReplaceFile(StagedName(path), content, mMode);
  if (error) return error;
  for (const std::string& staged : mPaths)
    if (staged == path) return 0;
  mPaths.push_back(path);
  return 0;
}

int KFileSet::Commit() {
  if (mPaths.empty()) return 0;
  std::string journal;
  for (const std::string& path : mPaths) journal += BaseName(path) + "\n";
  // The set is written from the moment its journal is on disk.
  const int error = ReplaceFile(mJournal, journal, mMode);
  if (error) {
    Abandon();
    return error;
  }
  bool renamed = true;
  for (const std::string& path : mPaths)
    if (::rename(StagedName(path).c_str(), path.c_str()) != 0) renamed = false;
  mPaths.clear();
  SyncFolder(Folder(mJournal));
  // A rename that failed is done again by the next Settle, from the journal.
  if (renamed) ::unlink(mJournal.c_str());
  return 0;
}

void KFileSet::Abandon() {
  for (const std::string& path : mPaths) ::unlink(StagedName(path).c_str());
  mPaths.clear();
}

void KFileSet::Settle(const std::string& journal, const std::function<bool(const std::string&)>& isStaged) {
  const std::string folder = Folder(journal);
  std::string text;
  if (ReadWholeFile(journal, kMaxJournalBytes, text, nullptr, false)) {
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      const std::string name = text.substr(from, end - from);
      from = end + 1;
      if (!IsPlainName(name)) continue;
      const std::string path = InFolder(folder, name);
      // Missing: renamed before the crash.
      ::rename(StagedName(path).c_str(), path.c_str());
    }
    SyncFolder(folder);
    ::unlink(journal.c_str());
  }
  if (!isStaged) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> strays;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 1 && name[0] == '.' && isStaged(name)) strays.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : strays) ::unlink(InFolder(folder, name).c_str());
}

}  // namespace KUtilities
