// One response entry of a WebDAV multi-status answer: its href, the status
// of an entry that carries no properties, and each property in answer order
// with its value (or its absence) and the status under which it came.
//
// The multi-status parser (KWebDavMultiStatusParser) fills one and hands it
// to its caller per entry; the typed readers of KWebDavUtils and the
// metadata iterator read it.  A property's value is its text with the
// entities resolved; child elements are written out by name, so a
// "resourcetype" of a collection holds "<collection></collection>".  Values
// exist only for properties of a 2xx property status.
// Threading: a plain value; the parser reuses one per entry, so a caller
// that keeps anything copies it out during the callback.
#pragma once
#include <string>
#include <vector>

#include <neon/ne_props.h>
#include <neon/ne_utils.h>

class KWebDavPropResultSet {
 public:
  // The status line of a property status or of an entry without properties.
  struct Status {
    int mCode = 0;  // 0 when the answer gave none or it could not be read
    std::string mReason;
    std::string mDescription;  // a property status's own description, if any
  };
  struct Property {
    std::string mNamespace;
    std::string mName;
    bool mHasValue = false;
    std::string mValue;
    size_t mStatusIndex = 0;  // into GetPropStatuses()
  };

  const std::string& GetHref() const { return mHref; }
  // True when the entry held at least one property status.
  bool HasPropStats() const { return !mPropStats.empty(); }
  // The entry's own status (an entry without properties).
  const Status& GetStatus() const { return mStatus; }
  bool HasDescription() const { return mHasDescription; }
  const std::string& GetDescription() const { return mDescription; }
  const std::vector<Property>& GetProperties() const { return mProperties; }
  const std::vector<Status>& GetPropStats() const { return mPropStats; }

  // The first occurrence of the property, or null.
  const Property* Find(const ne_propname* name) const;
  // Its value (null when absent or given without one).
  const char* GetValue(const ne_propname* name) const;
  // The status code of the property status that held it, 0 when none.
  int GetPropStatus(const ne_propname* name) const;

  // Calls `iterator` for each property in answer order (value null when
  // none, status that of its property status) until one returns non-zero,
  // and returns that value, else 0.  The callback's form is neon's.
  int Iterate(ne_propset_iterator iterator, void* userdata) const;

  void Clear();

 private:
  friend class KWebDavMultiStatusParser;

  std::string mHref;
  Status mStatus;
  bool mHasDescription = false;
  std::string mDescription;
  std::vector<Property> mProperties;
  std::vector<Status> mPropStats;
};
