// Shared set-up of the WebDAV back-end unit tests: an engine configuration
// from option words, the shipped dictionaries, and an endpoint whose server
// is never contacted (nothing in these tests dispatches a request).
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

// An initialised endpoint on a loopback port where nothing listens.
inline std::shared_ptr<KWebDavOps> Endpoint(std::vector<std::string> words = {}) {
  auto config = Config(std::move(words));
  auto ops = std::make_shared<KWebDavOps>("http://127.0.0.1:1/dav/", "http://127.0.0.1:1/dav/", nullptr,
                                          KFileOps::COPY_SLAVE, *config);
  EXPECT_EQ(0, ops->Initialize(testsupport::NoShutdownList()));
  return ops;
}

inline SyncObjectInfo::Ptr File(const std::string& path, int64_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  return std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, nullptr, ""));
}

}  // namespace davxfertest
