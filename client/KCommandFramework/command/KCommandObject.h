// A command object: a command name plus an ordered multimap of string pairs,
// optionally carrying configuration node trees (never part of the text form).
// Every event, every message between modules and every message between
// processes is one.
//
// Text form (the interprocess message format):
//   "1.0\n" NAME "\n" then one "KEY=VALUE\n" per pair, keys in byte order,
//   equal keys in insertion order. Line feeds inside a pair become blanks;
//   nothing else is escaped.
#pragma once
#include <map>
#include <string>

class KEvent;
class KNode;  // configuration node tree (configuration store)

class KCommandObject {
 public:
  using DataMap = std::multimap<std::string, std::string>;
  using NodeMap = std::multimap<std::string, KNode*>;

  KCommandObject() = default;
  explicit KCommandObject(const std::string& name) : mCommandName(name) {}
  // Copies name and pairs; node entries with a null pointer are dropped. The
  // nodes themselves are shared, never owned.
  KCommandObject(const KCommandObject& other);
  KCommandObject& operator=(const KCommandObject& other);
  ~KCommandObject() = default;

  // Takes the name from the first "command" pair when the object has no name
  // yet, then inserts every pair (after existing pairs of equal key). Always true.
  bool AddData(const DataMap& data);

  // Replaces `out` with the text form.
  void Serialize(std::string& out) const;

  // The name line of a text form, or "" when the text is not one.
  static void CommandNameFromString(const std::string& text, std::string& name);

  // Rebuilds name and pairs from a text form (nodes stay). A text without a
  // first line "1.0" or without a line feed after the name leaves the object
  // unchanged; pairs are read up to the first line without "=".
  void FillFromString(const std::string& text);

  std::string mCommandName;
  DataMap mData;
  NodeMap mNodes;
  // For a "KEvent" command being dispatched by the thread that fired it: the
  // event rebuilt once from the pairs, as a receiving module would rebuild
  // it, so that the modules share one. Never copied or assigned with the
  // object; null on every other command.
  const KEvent* mEvent = nullptr;
};
