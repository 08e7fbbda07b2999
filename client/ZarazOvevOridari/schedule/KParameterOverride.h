// Parameter overrides: changes that one task of a running job makes to the
// command lines of later tasks of the same job (a snapshot path for the sync
// task that follows, a restore location). Reached as Kchedule::ParameterOverride
// and Kchedule::TelegonyHouse.
//
// Overrides come only from the daemon's own code: the output handlers of
// helper programs (through Kcheduler::_HandleParameterOverride) and the pass-
// down parameters of finished tasks (the job runner). No queue message is
// ever turned into one.
//
// A job's TelegonyHouse keys its overrides by the hash id of the task they are
// for (empty: every task); under one key they keep the order they were added.
// Kchedule::NextTask applies them to the copy of the task it hands out
// (ApplyTelegony), so the stored descriptors keep their own command lines and
// every later task sees all overrides collected so far. An applied override
// never changes a piece in place: what it adds goes to the end of the line.
//
// Plain value types, no locking: the job runner applies them on its own clone
// of the job, on its own thread.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "ZarazOvevOridari/schedule/KTaskDescriptor.h"

// What happens to the pieces that already carry the override's name.
enum KFlagDispensation : int32_t {
  kFlagRemove = 1,   // remove them all and add nothing; when collected, also
                     // drops earlier overrides of the name for the same task
  kFlagBase = 2,     // add, and give the base value of the name for path appends
  kFlagAdd = 3,      // add a piece (any value other than 1, 2, 4 does the same)
  kFlagReplace = 4,  // remove them unless an override of the name was already
                     // applied in this application, then add
};

// How the new value is formed.
enum KValueDispensation : int32_t {
  kValueAsIs = 1,        // the override's value as it is (any value but 2)
  kValueAppendPath = 2,  // the base value with the override's value appended as
                         // a path element
};

class KParameterOverride {
 public:
  KParameterOverride() = default;
  KParameterOverride(const std::string& name, const std::string& value, KFlagDispensation flag,
                     KValueDispensation valueDispensation, bool quote)
      : mName(name), mValue(value), mFlag(flag), mValueDispensation(valueDispensation), mQuote(quote) {}

  bool operator==(const KParameterOverride& other) const {
    return mName == other.mName && mValue == other.mValue && mFlag == other.mFlag &&
           mValueDispensation == other.mValueDispensation && mQuote == other.mQuote;
  }

  std::string mName;   // a piece name of the task's command line
  std::string mValue;  // the new value, or the path element to append
  KFlagDispensation mFlag = kFlagAdd;
  KValueDispensation mValueDispensation = kValueAsIs;
  bool mQuote = false;  // quote flag of the piece that is added
};

class KTelegonyHouse {
 public:
  // Modification id (target task hash id, or "" for every task) -> override.
  using Overrides = std::multimap<std::string, KParameterOverride>;
  // Parameter name -> base value for path appends.
  using BaseValues = std::map<std::string, std::string>;

  // Attribute keys read here.
  static constexpr const char* kTaskModIdKey = "taskmod_id";
  static constexpr const char* kFixedParamModKey = "fixed_param_mod";

  void Clear() { mOverrides.clear(); }
  bool Empty() const { return mOverrides.empty(); }
  const Overrides& All() const { return mOverrides; }

  // Stores the override behind those already stored under the id; a remove
  // override first drops the stored ones of its name under that id.
  void AddCommandlineParameterOverride(const std::string& modificationId, const KParameterOverride& change);

  // Applies the overrides for every task, then those for the descriptor's
  // hash id, each group in the order added, to the descriptor's command line.
  // The collection is not changed.
  void ApplyTelegony(KTaskDescriptor& descriptor) const;

  // Applies one override; `seen` tells whether an override of the same name
  // was already applied in this application.
  static void ApplyParameterOverride(KTaskDescriptor& descriptor, const KParameterOverride& change,
                                     const BaseValues& bases, bool seen);

 private:
  Overrides mOverrides;
};
