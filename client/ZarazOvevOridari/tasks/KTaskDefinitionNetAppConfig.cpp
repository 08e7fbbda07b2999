// The NetApp configuration file: which appliances a NetApp job backs up,
// their sources, where each source is mounted and what it leaves out.
//
// Format: "key: value" lines; a line counts when it has a colon and its key
// (trimmed) begins with an ASCII letter, so blank lines and lines beginning
// with "#", ";" or "-" are comments. A server block runs from "server" to
// "sources"; each source block from "path" to the next "path", "server" or
// the end. The reader stops at the first error and returns its text.
//
// The file names what the daemon mounts, as root: one that others than its
// owner may change is refused like a file that cannot be opened. The
// passwords of the file ("pass") stay in the nodes: no message or debug line
// carries one.
#include <sys/stat.h>

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/events/KEvent.h"
#include "ZarazOvevOridari/tasks/KTaskDefinition.h"
#include "ZarazOvevOridari/tasks/KTaskNodeValues.h"
#include "platform/TovriException.h"
#include "platform/filetree/KWholeFile.h"
#include "platform/text/KTextUtilities.h"

namespace {

// the reader's answers
const char* const kInvalidFile = "Invalid NetApp Configuration File";
const char* const kServerIncomplete = "Server Info and source(s) are missing";
const char* const kDuplicateServer = "Duplicate servers in one config file";
const char* const kMissingMount = "Missing mount point for NetApp source";
const char* const kUnrecognizedKey = "Unrecognized key: ";
const char* const kIllegalAge = "Illegal value for min_age/max_age: ";
const char* const kUnknownFailure = "Unknown exception when parsing NetApp Configuration file";
// debug lines
const char* const kExceptionLine = "NetApp Config Exception: ";
const char* const kInFile = " in file ";

const char* const kExcludeRecord = "src_exclude";
const char* const kSnapshotDirectory = ".snapshot";
// Age limits in days; a value of exactly this many characters is a date.
const long kMaximumAgeDays = 1899;
const size_t kDateLength = 8;
// A NetApp configuration file larger than this is refused as invalid.
const size_t kMaxConfigBytes = 16 * 1024 * 1024;

// File key of a list -> key of its exclusion entries.
const std::map<std::string, std::string> kListKeys = {{"exclude_directories", "directory"},
                                                      {"exclude_errors", "error"},
                                                      {"exclude_files", "file"},
                                                      {"exclude_paths", "path"}};
const std::set<std::string> kAgeKeys = {"max_age", "min_age"};
const std::set<std::string> kSizeKeys = {"max_size", "min_size"};
const std::set<std::string> kSourceValueKeys = {"mount", "pass", "path", "user"};

const char kWhiteSpace[] = " \t\r\n\v\f";

std::string Trim(const std::string& text, const char* characters) {
  const size_t begin = text.find_first_not_of(characters);
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(characters) - begin + 1);
}

// The items of a list value: the quotes around the whole value go, the rest
// splits at every "," and ";", each item trimmed; empty items stay.
std::list<std::string> ListItems(const std::string& value) {
  const std::string inner = Trim(value, "\"");
  std::list<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t end = inner.find_first_of(",;", start);
    items.push_back(Trim(inner.substr(start, end == std::string::npos ? std::string::npos : end - start), kWhiteSpace));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// The leading integer of an age: white space, a sign, digits (0 without
// any); whether it lies within the limits.
bool AgeInRange(const std::string& value) {
  size_t i = value.find_first_not_of(kWhiteSpace);
  if (i == std::string::npos) return true;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  long number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + (value[i] - '0');
    if (number > kMaximumAgeDays) return false;
  }
  return !negative || number == 0;
}

// The counting lines of the file, one at a time.
class Lines {
 public:
  explicit Lines(std::istream& in) : mIn(in) { Next(); }
  // Reads the next counting line; false (and Ended) at the end.
  bool Next() {
    mEnded = !KUtilities::GetKeyValuePairFromFile(mIn, mKey, mValue, ':');
    if (mEnded) {
      mKey.clear();
      mValue.clear();
    }
    return !mEnded;
  }
  bool Ended() const { return mEnded; }
  bool Is(const char* key) const { return !mEnded && mKey == key; }
  const std::string& Key() const { return mKey; }
  const std::string& Value() const { return mValue; }

 private:
  std::istream& mIn;
  std::string mKey;
  std::string mValue;
  bool mEnded = false;
};

[[noreturn]] void Fail(const std::string& text) { throw Tovri::LoggableException(text.c_str()); }

// The first child of the node's type, in child-name order.
KNode* FirstChildOfType(KNode& node, const char* type) {
  for (auto& child : node.mChildren)
    if (child.second && child.second->mType == type) return child.second;
  return nullptr;
}

// One source block, from its "path" line: the source node, or null when the
// source is dropped without a message. The current line is the one after
// the block afterwards.
std::unique_ptr<KNode> ReadSource(Lines& lines, const KNode& taskNode) {
  std::map<std::string, std::string> block;
  block["path"] = lines.Value();
  while (lines.Next() && !lines.Is("path") && !lines.Is("server"))
    if (!lines.Value().empty()) block[lines.Key()] = lines.Value();

  auto source = std::make_unique<KNode>(taskNode);
  KNode* exclusions = FirstChildOfType(*source, kExcludeRecord);
  std::unique_ptr<KNode> made;
  if (!exclusions) {
    made = std::make_unique<KNode>();
    made->mType = kExcludeRecord;
    exclusions = made.get();
  }
  exclusions->mScalarValues.emplace("directory", kSnapshotDirectory);

  for (const auto& entry : block) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    auto list = kListKeys.find(key);
    if (list != kListKeys.end()) {
      for (const std::string& item : ListItems(value)) exclusions->mScalarValues.emplace(list->second, item);
    } else if (kAgeKeys.count(key)) {
      if (value.size() != kDateLength && !AgeInRange(value)) Fail(kIllegalAge + value);
      exclusions->mScalarValues.emplace(key, Trim(value, " \""));
    } else if (kSizeKeys.count(key)) {
      exclusions->mScalarValues.emplace(key, Trim(value, " \""));
    } else if (key == "path") {
      // The source is this path, whatever the task node names.
      source->mScalarValues.erase(key);
      if (!value.empty()) source->mScalarValues.emplace(key, value);
    } else if (kSourceValueKeys.count(key)) {
      source->mScalarValues.emplace(key, value);
    } else {
      Fail(kUnrecognizedKey + key);
    }
  }
  if (made) source->AddChild(std::to_string(source->mChildren.size() + 1), made.release());

  const std::string path = block["path"];
  if (path.empty()) return nullptr;
  if (!source->mScalarValues.count("mount")) Fail(kMissingMount);
  source->mId = path;
  source->mType = "tasks";
  return source;
}

// Reads the servers of the stream; throws on the first error.
void ReadServers(std::istream& in, const KNode& taskNode, std::vector<KNode>& servers) {
  Lines lines(in);
  std::set<std::string> serverNames;
  while (lines.Is("server")) {
    KNode server;
    for (; !lines.Ended() && !lines.Is("sources"); lines.Next())
      if (!lines.Value().empty()) server.mScalarValues.emplace(lines.Key(), lines.Value());
    if (lines.Is("sources")) {
      std::set<std::string> paths;
      int number = 0;
      lines.Next();
      while (lines.Is("path")) {
        std::unique_ptr<KNode> source = ReadSource(lines, taskNode);
        if (!source || !paths.insert(source->mId).second) continue;
        server.AddChild(std::to_string(number++), source.release());
      }
    }
    const std::string name = ktaskdef::Text(&server, "server");
    if (name.empty() || server.mChildren.empty()) Fail(kServerIncomplete);
    if (!serverNames.insert(name).second) Fail(kDuplicateServer);
    servers.push_back(std::move(server));
  }
}

// The whole file, when it is a regular file that only its owner may write.
bool ReadFile(const std::string& path, std::string& text) {
  struct stat info;
  return KUtilities::ReadWholeFile(path, kMaxConfigBytes, text, &info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string KTaskDefinition::LoadAndParseNetAppConfig(const std::string& path, std::vector<KNode>& servers,
                                                      const KNode& taskNode) {
  std::string result;
  std::string text;
  if (path.empty() || !ReadFile(path, text)) {
    result = kInvalidFile;
  } else {
    std::istringstream in(text);
    try {
      ReadServers(in, taskNode, servers);
    } catch (Tovri::LoggableException& failure) {
      result = failure.what();
      if (result != kServerIncomplete && result != kDuplicateServer)
        KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), kExceptionLine + result + kInFile + path);
    } catch (...) {
      result = kUnknownFailure;
      KDEBUG_LOG(KDEBUG_V_Level, ktaskdef::ComponentId(), std::string(kUnknownFailure) + " " + path);
    }
  }
  if (!result.empty()) servers.clear();
  return result;
}
