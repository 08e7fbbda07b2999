// Storage URLs of the sync-engine tasks: the "https" URL of a storage
// location with its user and password, and the join of a storage prefix
// with a local path. Used by the sync-engine task builder; the network-mount
// builders are members of KTaskDefinition in the same source.
//
// User and password are escaped as path components (so "@", ":", "/", "%"
// and blanks survive a round trip), the path with path escaping, the host
// never.
//
// Threading: any thread. Secrets: the URL carries the password; never log it.
#pragma once
#include <string>

void GenerateRemotePath(const std::string& user, const std::string& password, const std::string& host,
                        const std::string& path, std::string& url);
// The prefix with the local path (internal form) appended behind exactly one "/".
void AppendConvertedLocalPathToPrefix(std::string& prefix, const std::string& localPath);
