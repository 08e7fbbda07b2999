// The daemon's JSON helper: reads JSON answers into the flat key/value form of
// a command object, writes property trees as JSON request bodies, and builds
// form bodies. Callers: the web-service client (answers from Tev, falling
// back to the YAML reader when _Parse says false), the job manager and the
// bucket workers (request bodies, sent only when _Serialize said true).
//
// Reading and writing are done by Boost's property-tree JSON reader and
// writer; every value is text (numbers, true, false and null as written).
// The reader recurses once per level of arrays and objects, so a text that
// nests them deeper than the YAML reader allows (KYamlReader::kMaxDepth) is
// refused before it is read: an answer of a hostile server cannot exhaust
// the stack.
//
// Flattening, done by _Parse, reads one level below the top:
//  - a top-level member with an empty name (an element of a top-level array)
//    is skipped;
//  - a scalar member adds (name, value);
//  - an object or array member adds one pair per child instead: (child name,
//    child value), with the empty name for array elements and the empty value
//    for a child that has children of its own; an empty object or array has
//    no children and adds (name, "").
// Example: {"status":"0","payload":{"a":"1","b":{"c":"2"}},"list":["x","y"]}
// adds (status,0) (a,1) (b,"") ("",x) ("",y).
//
// Threading: any thread. One process-wide recursive lock makes every JSON
// read (with its flattening) and write run one at a time; the caller's
// containers are not otherwise protected. Secrets: none kept; the texts may
// hold credentials, so nothing here logs them.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

class KNode;

class KJson {
 public:
  using Fields = std::multimap<std::string, std::string>;
  using Nodes = std::multimap<std::string, KNode*>;

  // Adds the flattened pairs of `text` to `fields` (existing pairs stay);
  // false, with nothing added, when the text is not JSON or nests deeper
  // than KYamlReader::kMaxDepth. `nodes` is not touched: the signature is
  // that of the YAML network reader.
  static bool _Parse(const std::string& text, Fields& fields, Nodes& nodes);

  // Replaces `text` with the indented JSON form of the tree; false, with
  // `text` unchanged, for a tree without children or when the writer fails.
  static bool _Serialize(boost::property_tree::ptree tree, std::string& text);

  // "k1=v1&k2=v2..." in the multimap's order, nothing escaped (a caller with
  // "&" or "=" in its keys or values escapes them itself); false, and an
  // empty body, for no fields.
  static bool _FormPostData(const Fields& fields, std::string& body);

 private:
  static std::recursive_mutex mMutex;
};
