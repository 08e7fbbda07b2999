// The error offsets that the "errno" and "local" translation dictionaries
// give this platform's errno values. The offsets are the system's own error
// numbering (the same on every platform); the errno values are whatever this
// platform's <errno.h> says, so the shipped dictionaries are generated from
// this table (test-tool event errno-dict) and checked against it.
// Offset 1 is the generic failure every unmapped number falls back to.
#pragma once
#include <string>
#include <vector>

struct KErrnoOffset {
  const char* name;  // the symbolic constant
  int value;         // its value on this platform
  int offset;        // the error offset
};

// In offset order; one entry per distinct errno value.
const std::vector<KErrnoOffset>& KErrnoOffsetTable();

// The YAML text of the dictionary of `typeName` ("errno" or "local").
std::string KErrnoDictionaryYaml(const std::string& typeName);
