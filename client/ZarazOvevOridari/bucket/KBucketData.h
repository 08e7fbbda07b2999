// Bucket data: what producers hand to a bucket session and a bucket worker
// sends to the data server as one JSON object. Keys in ascending byte order,
// each with a list of texts: a key with one value becomes a JSON string, a
// key with several an array of strings (in list order), a key without values
// is left out. The lists of a log bucket run in parallel, one element per
// line (a "row").
//
// Threading: a value type; callers guard their own copies.
#pragma once
#include <map>
#include <string>
#include <vector>

using KBucketData = std::map<std::string, std::vector<std::string>>;
