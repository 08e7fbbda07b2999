// The group files and node files of the configuration store.
#include "KCommandFramework/config/KYaml.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "KCommandFramework/config/KNode.h"
#include "KCommandFramework/config/KYamlDetail.h"
#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KNotice.h"
#include "KCommandFramework/yaml/KYamlEmit.h"
#include "KCommandFramework/yaml/KYamlNode.h"
#include "platform/dirs/KDirectories.h"
#include "platform/filetree/KFileSet.h"
#include "platform/filetree/KWholeFile.h"
#include "platform/path/KPath.h"

using namespace kyaml_detail;

std::map<std::string, std::unique_ptr<KNode>> KYaml::_mGroupNodes;

namespace {

const char kYamlException[] = "ERROR: YAML Exception : ";
const char kRecallException[] = "ERROR: Exception while recalling YAML : ";
// A change of a group's files that an earlier process left cut short: 591
// discarded (it did not match its journal), 592 left as it is (it could not
// be settled).
constexpr long long kChangeDiscardedNotice = 591;
constexpr long long kChangeLeftNotice = 592;
// Group and node files may hold secrets: the owner's alone.
constexpr mode_t kFileMode = 0600;

// Reads the documents of a file. False when the file exists but cannot be
// read or parsed (reported as a level-v line naming the file); a missing file
// gives no documents and true.
bool LoadDocuments(const std::string& path, std::vector<KYamlNode>& documents) {
  std::string text;
  const KUtilities::KReadResult read = KUtilities::ReadWholeFile(path, KYamlReader::kMaxFileBytes, text);
  if (!read) {
    if (read.outcome == KUtilities::KReadOutcome::kMissing) return true;
    KDEBUG_LOG(KDEBUG_V_Level, EventId(),
               std::string(kYamlException) + "cannot read file " + path + ": " +
                   read.Describe(KYamlReader::kMaxFileBytes));
    return false;
  }
  try {
    documents = KYamlReader::LoadAllString(text);
  } catch (const KYamlException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kYamlException) + e.what() + " in file " + path);
    return false;
  }
  return true;
}

// The text written to a file, or "" with ok false when the emitter failed.
std::string Text(const YAML::Emitter& out, bool& ok) {
  std::string error;
  std::string text = KYamlEmit::EmitterText(out, &error);
  ok = out.good();
  return text;
}

// Keeps a copy of a group file that could not be read before it is rewritten
// from what could be read of it, so nothing in it is lost for good.
void PreserveUnreadable(const std::string& path) {
  std::string text;
  if (!KUtilities::ReadWholeFile(path, KYamlReader::kMaxFileBytes, text)) return;
  KUtilities::ReplaceFile(path + ".unreadable", text, kFileMode);
}

std::set<std::string>& UnreadableGroups() {
  static std::set<std::string> groups;  // under the configuration manager's lock
  return groups;
}

// The emitted text of the node maps last written to each node file, by the
// content that decides the text. A node file is rewritten whole whenever one
// node of its type changes; the nodes that did not change keep their text, so
// only changed nodes go through the emitter again. In a block sequence each
// item's text depends on the item alone, and the items follow each other
// separated by one newline: the joined texts are the very bytes that one
// emitter writing the whole sequence produces.
class NodeTextCache {
 public:
  // The text of the file holding `nodes`; false when a node could not be
  // emitted or is not UTF-8. Entries of nodes no longer written are dropped.
  bool FileText(const std::string& path, const std::vector<const KNode*>& nodes, std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    Texts& previous = mFiles[path];
    Texts current;
    current.reserve(nodes.size());
    text.clear();
    std::string key;
    for (const KNode* node : nodes) {
      key.clear();
      AppendKey(*node, key);
      auto known = previous.find(key);
      std::string item;
      if (known != previous.end()) {
        item = known->second;
      } else {
        YAML::Emitter out;
        out << YAML::BeginSeq;
        EmitNodeMap(out, *node, ValueMode::Plain);
        out << YAML::EndSeq;
        bool ok = false;
        item = Text(out, ok);
        if (!ok || !IsValidUtf8(item)) return false;
      }
      if (!text.empty()) text += '\n';
      text += item;
      current.emplace(key, std::move(item));
    }
    previous.swap(current);
    return true;
  }

 private:
  using Texts = std::unordered_map<std::string, std::string>;

  static void AppendText(const std::string& value, std::string& key) {
    const uint64_t size = value.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key += value;
  }
  // Everything EmitNodeMap writes, each text with its length before it.
  static void AppendKey(const KNode& node, std::string& key) {
    AppendText(node.mId, key);
    AppendText(node.mType, key);
    AppendText(std::to_string(node.mScalarValues.size()), key);
    for (const auto& value : node.mScalarValues) {
      AppendText(value.first, key);
      AppendText(value.second, key);
    }
    for (const auto& child : node.mChildren)
      if (child.second) {
        key += 'c';
        AppendKey(*child.second, key);
      }
    key += 'e';
  }

  std::mutex mMutex;
  std::map<std::string, Texts> mFiles;
};

NodeTextCache& NodeTexts() {
  static NodeTextCache* cache = new NodeTextCache();  // used until exit
  return *cache;
}

// A group's files written as one change (KYaml::_FileSet) have one journal,
// ".GROUP.yaml.set" beside the group file.
std::string JournalOf(const std::string& groupFile) {
  const size_t slash = groupFile.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return groupFile.substr(0, base) + "." + groupFile.substr(base) + ".set";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The ".XXXXXX" that ReplaceFile's temporaries end with (mkstemp's letters
// and digits).
bool EndsWithTemporarySuffix(const std::string& name) {
  constexpr size_t kSuffix = 7;
  if (name.size() <= kSuffix || name[name.size() - kSuffix] != '.') return false;
  for (size_t i = name.size() - kSuffix + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Whether the hidden `name` in `folder` is what a write of the files of
// group STEM (STEM.yaml and its node files STEM_TYPE.yaml) leaves when it is
// cut short, N standing for STEM or STEM_TYPE:
//   .N.yaml.next           a staged file of the group's change
//   .N.yaml.XXXXXX         the temporary of a file replaced in place
//   .N.yaml.next.XXXXXX    the temporary of a staged file
//   .STEM.yaml.set.XXXXXX  the temporary of the change's journal
// A name that may as well be the file of a group whose name extends STEM
// with "_" and whose change has its journal on disk is that group's.
bool IsLeftoverOf(const std::string& folder, const std::string& stem, const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  std::string rest = name.substr(1);
  const bool temporary = EndsWithTemporarySuffix(rest);
  if (temporary) rest.resize(rest.size() - 7);
  bool journal = false;
  if (EndsWith(rest, ".yaml.next"))
    rest.resize(rest.size() - std::string(".yaml.next").size());
  else if (temporary && EndsWith(rest, ".yaml.set"))
    rest.resize(rest.size() - std::string(".yaml.set").size()), journal = true;
  else if (temporary && EndsWith(rest, ".yaml"))
    rest.resize(rest.size() - std::string(".yaml").size());
  else
    return false;
  if (rest == stem) return true;
  if (journal || rest.size() <= stem.size() + 1 || rest.compare(0, stem.size(), stem) != 0 || rest[stem.size()] != '_')
    return false;
  for (size_t at = stem.size() + 1; at <= rest.size(); ++at) {
    if (at < rest.size() && rest[at] != '_') continue;
    struct stat info;
    if (::lstat(JournalOf(folder + "/" + rest.substr(0, at) + ".yaml").c_str(), &info) == 0) return false;
  }
  return true;
}

// Fires the notice of what settling a group's files found: a change
// discarded, or one left as it is.
void FireSettled(const std::string& groupFile, const KUtilities::KSettleResult& result) {
  if (result.outcome == KUtilities::KSettleResult::Outcome::kDiscarded) {
    std::string replaced;
    for (const std::string& name : result.replaced) replaced += (replaced.empty() ? "" : ", ") + name;
    KNotice::_Fire(kChangeDiscardedNotice, KNoticeOrigin(EventId(), KEVENT_FILE, __LINE__),
                   {groupFile, result.why, replaced.empty() ? std::string("none") : replaced});
  } else {
    KNotice::_Fire(kChangeLeftNotice, KNoticeOrigin(EventId(), KEVENT_FILE, __LINE__), {groupFile, result.why});
  }
}

// The notices of settling done before the process's logs were there
// (KYaml::_StartReportingSettled), a few at most: a program settles a group
// the first time it reads it, often before its log modules exist.
constexpr size_t kMaxKeptReports = 64;
struct SettledReports {
  std::mutex mutex;
  bool started = false;
  std::vector<std::pair<std::string, KUtilities::KSettleResult>> kept;
};
SettledReports& Reports() {
  static SettledReports* reports = new SettledReports();  // used until exit
  return *reports;
}

void ReportSettled(const std::string& groupFile, const KUtilities::KSettleResult& result) {
  using Outcome = KUtilities::KSettleResult::Outcome;
  if (result.outcome != Outcome::kDiscarded && result.outcome != Outcome::kLeft) return;
  {
    SettledReports& reports = Reports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    if (!reports.started) {
      if (reports.kept.size() < kMaxKeptReports) reports.kept.emplace_back(groupFile, result);
      return;
    }
  }
  FireSettled(groupFile, result);
}

// Before a process reads or writes a group's files for the first time, a
// change of them that a crash cut short is finished or discarded, and what
// such writes left behind is removed (KFileSet::Settle, under the folder's
// lock, so that a change another process is writing is never taken for
// one cut short): what it reads is one change whole.
void SettleOnce(const std::string& groupFile) {
  static std::mutex* mutex = new std::mutex();  // used until exit
  static std::set<std::string>* settled = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (settled->count(groupFile)) return;
  }
  const std::string folder = KPath::_Dirname(groupFile);
  const size_t slash = groupFile.rfind('/');
  std::string stem = groupFile.substr(slash == std::string::npos ? 0 : slash + 1);
  stem.resize(stem.size() - std::string(".yaml").size());
  KUtilities::KSettleResult result;
  {
    // The folder's lock first, then the mutex: the order of a writer that
    // holds the lock and comes here for a node file of its change.
    KUtilities::KFileSetLock folderLock(folder);
    std::lock_guard<std::mutex> lock(*mutex);
    if (!settled->insert(groupFile).second) return;
    result = KUtilities::KFileSet::Settle(
        JournalOf(groupFile), [&](const std::string& name) { return IsLeftoverOf(folder, stem, name); });
  }
  // Said with no lock held: the notice's readers may use the store.
  ReportSettled(groupFile, result);
}

// The group file's new text, in place or staged into the group's change. In
// place it is written under the folder's lock, so that settling in another
// process never takes its temporary for a leftover.
bool WriteGroupFile(const std::string& path, const std::string& text, KUtilities::KFileSet* set) {
  if (set) return set->Stage(path, text) == 0;
  KUtilities::KFileSetLock lock(KPath::_Dirname(path));
  return KUtilities::ReplaceFile(path, text, kFileMode) == 0;
}

}  // namespace

void KYaml::_GetPath(std::string& path, const std::string& group, const std::string& suffix) {
  std::string result;
  // The private directory holds secrets: created for the owner only (as is a
  // folder that a group name with "/" asks for below it).
  KUtilities::MakePrivateDirectory(std::string(), &result);
  KUtilities::AppendDirectory(result, group, '/');
  SettleOnce(result + ".yaml");
  if (!suffix.empty()) result += "_" + suffix;
  result += ".yaml";
  KUtilities::MakeDirectory(result, 077, true);
  path = result;
}

std::unique_ptr<KUtilities::KFileSet> KYaml::_FileSet(const std::string& group) {
  std::string path;
  _GetPath(path, group, std::string());
  return std::unique_ptr<KUtilities::KFileSet>(new KUtilities::KFileSet(JournalOf(path), kFileMode));
}

void KYaml::_DropGroup(const std::string& group) { _mGroupNodes.erase(group); }

void KYaml::_StartReportingSettled() {
  std::vector<std::pair<std::string, KUtilities::KSettleResult>> kept;
  {
    SettledReports& reports = Reports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    reports.started = true;
    kept.swap(reports.kept);
  }
  for (const auto& report : kept) FireSettled(report.first, report.second);
}

bool KYaml::_IsGroupLoaded(const std::string& group, const std::string& path) {
  auto found = _mGroupNodes.find(group);
  if (found != _mGroupNodes.end() && found->second) return true;
  std::unique_ptr<KNode>& entry = _mGroupNodes[group];
  entry.reset(new KNode(group));
  KNode* node = entry.get();
  node->mType = group;

  std::string text;
  const KUtilities::KReadResult read = KUtilities::ReadWholeFile(path, KYamlReader::kMaxFileBytes, text);
  if (!read) {
    // A file that is there but cannot be read is kept aside before the
    // group is written anew.
    if (read.outcome != KUtilities::KReadOutcome::kMissing) UnreadableGroups().insert(group);
    return true;
  }
  try {
    for (const KYamlNode& document : KYamlReader::LoadAllString(text)) {
      if (!_Parse(document, *node, false)) {
        node->mScalarValues.clear();
        UnreadableGroups().insert(group);
        break;
      }
    }
  } catch (const KYamlException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kYamlException) + e.what() + " in file " + path);
    UnreadableGroups().insert(group);
  }
  return true;
}

bool KYaml::_Record(const Pairs& pairs, const std::string& group) {
  return _Record(pairs, group, std::function<bool()>());
}

bool KYaml::_Record(const Pairs& pairs, const std::string& group, const std::function<bool()>& giveUp) {
  return _Record(pairs, group, giveUp, nullptr);
}

bool KYaml::_Record(const Pairs& pairs, const std::string& group, const std::function<bool()>& giveUp,
                    KUtilities::KFileSet* set) {
  std::string path;
  _GetPath(path, group, std::string());
  _IsGroupLoaded(group, path);
  // Asked every kGiveUpEvery pairs on the way to the file.
  size_t counted = 0;
  auto due = [&] { return giveUp && ++counted % kGiveUpEvery == 0 && giveUp(); };
  // Text that is not UTF-8 would make the whole file unreadable: refused
  // before it reaches the cached group.
  for (const auto& pair : pairs) {
    if (due()) return false;
    if (!IsValidUtf8(pair.first) || !IsValidUtf8(pair.second)) {
      KDEBUG_LOG(KDEBUG_V_Level, EventId(), "ERROR: not recording a key that is not UTF-8 text in group " + group);
      return false;
    }
  }
  // Given up: the file stays as it was, and the cached group, which may
  // already hold some of the pairs, is dropped, so the next record reads the
  // file again.
  auto givenUp = [&] {
    _mGroupNodes.erase(group);
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), "The process is stopping: group " + group + " was not written");
    return false;
  };
  KNode& cached = *_mGroupNodes[group];
  for (auto it = pairs.begin(); it != pairs.end(); it = pairs.upper_bound(it->first)) {
    if (due()) return givenUp();
    cached.mScalarValues.erase(it->first);
  }
  for (const auto& pair : pairs) {
    if (due()) return givenUp();
    if (!pair.second.empty()) cached.mScalarValues.emplace(pair.first, pair.second);
  }

  YAML::Emitter out;
  out << YAML::BeginMap;
  if (!EmitPairs(out, cached.mScalarValues, ValueMode::Plain, giveUp)) return givenUp();
  out << YAML::EndMap;
  bool ok = false;
  const std::string text = Text(out, ok);
  if (!ok) return false;
  if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, EventId())) {
    YAML::Emitter masked;
    masked << YAML::BeginMap;
    if (!EmitPairs(masked, cached.mScalarValues, ValueMode::Mask, giveUp)) return givenUp();
    masked << YAML::EndMap;
    KFireDebugLine(KDEBUG_VVV_Level, EventId(), masked.c_str(), KEVENT_FILE, __LINE__);
  }
  if (giveUp && giveUp()) return givenUp();
  if (UnreadableGroups().erase(group)) PreserveUnreadable(path);
  return WriteGroupFile(path, text, set);
}

bool KYaml::_Recall(Pairs& pairs, const std::string& group) {
  std::string path;
  _GetPath(path, group, std::string());
  std::vector<KYamlNode> documents;
  if (!LoadDocuments(path, documents)) return false;
  Pairs read;
  for (const KYamlNode& document : documents) _Recall(read, document, false);
  for (auto& pair : read) pairs.emplace(pair.first, std::move(pair.second));
  return true;
}

bool KYaml::_Record(const Pairs& pairs, YAML::Emitter& out, bool) {
  EmitPairs(out, pairs, ValueMode::Plain);
  return true;
}

bool KYaml::_Recall(Pairs& pairs, const KYamlNode& map, bool) {
  if (map.IsSequence()) {
    // Not key/value entries at all: each item is reported.
    for (size_t i = 0; i < map.size(); ++i)
      KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kRecallException) + "a sequence item is not a key and value");
    return true;
  }
  if (!map.IsMap()) return true;
  for (const KYamlNode::Entry& entry : map.Entries()) {
    try {
      const std::string key = ScalarText(entry.first, "key");
      if (key == "child") continue;
      const KYamlNode& value = entry.second;
      if (value.IsSequence()) {
        for (const KYamlNode& element : value.Elements())
          pairs.emplace(key, element.IsEmptyPlain() ? std::string("~") : ScalarText(element, "sequence element"));
      } else if (value.IsDefined()) {
        pairs.emplace(key, ScalarText(value, "value"));
      } else {
        pairs.emplace(key, std::string());
      }
    } catch (const KYamlException& e) {
      KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kRecallException) + e.what());
    }
  }
  return true;
}

bool KYaml::_Record(const NodesByType& nodes, const std::string& type, const std::string& group) {
  return _Record(nodes, type, group, nullptr);
}

bool KYaml::_Record(const NodesByType& nodes, const std::string& type, const std::string& group,
                    KUtilities::KFileSet* set) {
  std::string path;
  _GetPath(path, group, type);
  auto range = nodes.equal_range(type);
  std::vector<const KNode*> written;
  for (auto it = range.first; it != range.second; ++it)
    if (it->second) written.push_back(it->second);
  std::string text;
  if (written.empty()) {
    YAML::Emitter out;
    out << YAML::BeginSeq << YAML::EndSeq;
    bool ok = false;
    text = Text(out, ok);
    if (!ok) return false;
  } else if (!NodeTexts().FileText(path, written, text)) {
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), "ERROR: not writing nodes that are not UTF-8 text to " + path);
    return false;
  }
  if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, EventId())) {
    YAML::Emitter masked;
    masked << YAML::BeginSeq;
    for (auto it = range.first; it != range.second; ++it)
      if (it->second) EmitNodeMap(masked, *it->second, ValueMode::Mask);
    masked << YAML::EndSeq;
    KFireDebugLine(KDEBUG_VVV_Level, EventId(), masked.c_str(), KEVENT_FILE, __LINE__);
  }
  return WriteGroupFile(path, text, set);
}

bool KYaml::_Recall(NodesByType& nodes, const std::string& type, const std::string& group) {
  std::string path;
  _GetPath(path, group, type);
  std::vector<KYamlNode> documents;
  if (!LoadDocuments(path, documents)) return false;
  try {
    for (const KYamlNode& document : documents) {
      if (document.IsMap()) throw KYamlException("a node file holds a mapping, not a sequence of nodes");
      if (!document.IsSequence()) continue;
      for (const KYamlNode& item : document.Elements()) {
        if (!item.IsMap()) throw KYamlException("a node file item is not a node map");
        const std::string id = ScalarText(item["node_id"], "node_id");
        KNode* node = new KNode(id);
        try {
          _Recall(*node, item, false);
        } catch (...) {
          delete node;
          throw;
        }
        // A node map without its type takes the type it is filed under.
        if (!item.Find("node_type")) node->mType = type;
        nodes.emplace(type, node);
      }
    }
  } catch (const KYamlException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kYamlException) + e.what() + " in file " + path);
  }
  return true;
}

bool KYaml::_Record(const KNode& node, YAML::Emitter& out, bool) {
  EmitNodeMap(out, node, ValueMode::Plain);
  if (KEventPublisher::_ShouldLog(KDEBUG_VVV_Level, EventId())) {
    YAML::Emitter masked;
    EmitNodeMap(masked, node, ValueMode::Mask);
    KFireDebugLine(KDEBUG_VVV_Level, EventId(), masked.c_str(), KEVENT_FILE, __LINE__);
  }
  return true;
}

bool KYaml::_Recall(KNode& node, const KYamlNode& map, bool) {
  _Recall(node.mScalarValues, map, false);
  auto type = node.mScalarValues.find("node_type");
  if (type != node.mScalarValues.end()) node.mType = type->second;
  node.mScalarValues.erase("node_id");
  node.mScalarValues.erase("node_type");

  const KYamlNode* children = map.Find("child");
  if (!children || !children->IsSequence()) return true;
  try {
    for (const KYamlNode& item : children->Elements()) {
      const std::string id = ScalarText(item["node_id"], "node_id");
      const std::string childType = ScalarText(item["node_type"], "node_type");
      KNode* child = new KNode(id);
      child->mType = childType;
      try {
        _Recall(*child, item, false);
      } catch (...) {
        delete child;
        throw;
      }
      node.AddChild(id, child);
    }
  } catch (const KYamlException& e) {
    KDEBUG_LOG(KDEBUG_V_Level, EventId(), std::string(kYamlException) + e.what());
  }
  return true;
}

void KYaml::_YamlNeedsHelpInitializingInThreadedEnvironments() {
  // libyaml keeps no shared state; yaml-cpp builds its character tables on
  // first use. Exercise both once so that no two threads do it first.
  static std::once_flag once;
  std::call_once(once, [] {
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "k" << YAML::Value << "v" << YAML::EndMap;
    try {
      KYamlReader::LoadString(out.c_str());
    } catch (const KYamlException&) {
    }
  });
}
