// Shared set-up of the WebDAV back-end unit tests: an engine configuration
// from option words, the shipped dictionaries, an endpoint whose server is
// never contacted (nothing in these tests dispatches a request), and one on
// a loopback port where a test's server listens.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "support/EngineSession.h"
#include "support/EventCapture.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/webdav/KWebDavOpSession.h"
#include "zadazav/webdav/KWebDavOps.h"

namespace davxfertest {

inline std::shared_ptr<KSyncConfig> Config(std::vector<std::string> words = {}) {
  setenv("KAPPDIR", TOVRI_BIN_DIR, 0);
  auto config = std::make_shared<KSyncConfig>();
  testsupport::ConfigureEngine(*config, words);
  return config;
}

inline std::shared_ptr<KWebDavOpSysInfo> Facts(const std::string& url, std::vector<std::string> words = {}) {
  return std::make_shared<KWebDavOpSysInfo>(url, url, *Config(std::move(words)));
}

inline std::vector<testsupport::Fired> Notices() {
  return testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
}

// An initialised endpoint of the collection /dav/ on a loopback port;
// `userInfo` ("user:password@") goes into the URL.
inline std::shared_ptr<KWebDavOps> EndpointAt(unsigned port, std::vector<std::string> words = {},
                                              const std::string& userInfo = "") {
  const std::string url = "http://" + userInfo + "127.0.0.1:" + std::to_string(port) + "/dav/";
  auto ops = std::make_shared<KWebDavOps>(url, url, nullptr, KFileOps::COPY_SLAVE, *Config(std::move(words)));
  EXPECT_EQ(0, ops->Initialize(testsupport::NoShutdownList()));
  return ops;
}

// An initialised endpoint on a loopback port where nothing listens.
inline std::shared_ptr<KWebDavOps> Endpoint(std::vector<std::string> words = {}) {
  return EndpointAt(1, std::move(words));
}

// An object of `type` owned by 1000:1000, mode 0644, modified at 1500000000.
inline SyncObjectInfo::Ptr Object(SyncItemType type, const std::string& path) {
  struct stat st = {};
  st.st_mode = (type == SYNCITEM_TYPE_DIRECTORY ? S_IFDIR : type == SYNCITEM_TYPE_SYMLINK ? S_IFLNK : S_IFREG) | 0644;
  st.st_uid = 1000;
  st.st_gid = 1000;
  st.st_mtime = 1500000000;
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, nullptr, ""));
}

inline SyncObjectInfo::Ptr File(const std::string& path, int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, nullptr, ""));
}

}  // namespace davxfertest
