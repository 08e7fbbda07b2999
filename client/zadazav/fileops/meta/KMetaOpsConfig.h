// Metadata operations: fixed property values that chosen items of the master
// tree are to carry (the engine option webdav_prop).  One operation is written
//
//   path=<string>,ns=<string>,prop=<string>,value=<string>
//
// with ',' and '\' escaped by '\'; keys in any order, the last occurrence of
// a key counting, value optional.  Whitespace before a key and between a key
// and its '=' is skipped; path and value are taken exactly as written; every
// whitespace character of ns and prop is dropped.  ns is a WebDAV namespace
// URI or a namespace's short name.
//
// The table maps each path (byte-for-byte) to the operations entered for it,
// at most one per namespace and property name, the later one winning.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/KStatus.h"
#include "zadazav/item/KMetaData.h"

class KMetaOpsConfig {
 public:
  class Op {
   public:
    Op(const MetaDataName& name, const std::string& value) : mName(name), mValue(value) {}
    MetaDataName GetName() const { return mName; }
    const std::string& GetValue() const { return mValue; }

   private:
    MetaDataName mName;
    std::string mValue;
  };

  // By name only (namespace, then property name): values take no part.
  struct OpSetLess {
    bool operator()(const Op& lhs, const Op& rhs) const { return lhs.GetName() < rhs.GetName(); }
  };
  typedef std::set<Op, OpSetLess> OpSet;
  typedef std::map<std::string, OpSet> Table;

  KMetaOpsConfig() {}

  // Parses one operation text and enters it.  A failure (status 3, EINVAL,
  // "Error parsing "<text>" at "<rest>"") leaves the table unchanged.
  KStatus Add(const std::string& text);
  // The texts in order while they succeed; the first failure is returned and
  // the texts after it are not looked at.
  KStatus Add(const std::vector<std::string>& texts);

  // The operations of exactly this path, or the empty set.
  const OpSet& Get(const std::string& path) const;
  // True once one operation has been entered.
  bool GetEnabled() const { return !mTable.empty(); }
  const Table& GetTable() const { return mTable; }

  // The help text of the option.
  static std::string _Usage();

  // What Get answers for a path without operations; never changed.
  static const OpSet _mEmptyOps;

 private:
  Table mTable;
};
