// The filter layer: the filter text, the VHD footer and VHDX header
// it frames images with, and copies of a raw file to a slave (and back)
// through the stack the builder makes for the engine's options.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KThrottle/blocking/KBlockingAPI.h"
#include "TestTool.h"
#include "support/EngineSession.h"
#include "support/ScriptedOps.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KVHDUtils.h"
#include "zadazav/stack/KEndpointStackBuilder.h"
#include "zadazav/throttle/KSyncThrottle.h"

namespace {

const char* const kUsage =
    "filter parse SPEC | vhd-footer SIZE | vhdx-header SIZE BLOCK | "
    "sync ENGINE-OPTION... -- RAWFILE NAME | read ENGINE-OPTION... -- NAME";

typedef KFileOpSession S;

bool WriteOut(const unsigned char* data, size_t length) {
  return std::fwrite(data, 1, length, stdout) == length;
}

// The engine's configuration (the process's one instance) from the options;
// exit status 26 with the error when they are refused.
int Configure(const testtool::Args& options) {
  const KConfigResult configured = testsupport::ConfigureEngine(*KSyncConfig::GetInstance(), options);
  if (configured.GetResultValue() == KConfigResult::kError && configured.GetArgument() != "!master || !slave") {
    std::cout << "Configuration error: " << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 26;
  }
  return 0;
}

KFileOps::Ptr Stack(const std::string& url, KFileOps::Copy copy) {
  const KSyncConfig& config = *KSyncConfig::GetInstance();
  KFileOps::Ptr ops =
      KFileOpsUtils::GetFileOps(url, url, KSyncThrottle::Create(config, KBlockingAPIBoost::Create()), copy, config);
  if (ops && ops->Initialize(testsupport::NoShutdownList()) != 0) return nullptr;
  return ops;
}

std::string Reason(const KOpResult::Ptr& result) {
  if (!result || !result->GetEvent()) return "status " + std::to_string(result ? result->GetStatus() : -1);
  std::string text = std::to_string(result->GetEvent()->mEventCode);
  for (const KEvent::Field& f : result->GetEvent()->mFields) text += " " + static_cast<std::string>(*f.Impl());
  return text;
}

const char* StateName(SyncFilterState state) {
  switch (state) {
    case SYNCFILTER_STATE_NONEXISTENT: return "nonexistent";
    case SYNCFILTER_STATE_COMPATIBLE: return "compatible";
    case SYNCFILTER_STATE_INCOMPATIBLE: return "incompatible";
    default: return "invalid";
  }
}

KOpResultGetAttribute::Ptr Attributes(const KFileOps::Ptr& ops, const std::string& name) {
  return ops
      ->CreateSession(std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, name))
      ->GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_OFF, S::INCLUDE_PROPS_ON,
                      S::COMPRESS_OFF);
}

// Reads the payload of NAME through `ops` in buffer-sized pieces to `out`
// (or compares it with `expected`); false on a failed read.
bool ReadPayload(const KFileOps::Ptr& ops, const SyncObjectInfo::Ptr& info, int64_t size,
                 const std::vector<unsigned char>* expected, bool* same) {
  KFileOpSession::Ptr session = ops->CreateSession(info);
  const int64_t step = KSyncConfig::GetInstance()->GetReadWriteBufferSize();
  if (same) *same = true;
  for (int64_t at = 0; at < size;) {
    KOpResultGetFile::Ptr got = session->GetFile(at, std::min(step, size - at), S::COMPRESS_OFF);
    if (!got->GetSuccess() || got->GetResultLength() <= 0) {
      std::cerr << "read at " << at << " failed: " << Reason(got) << "\n";
      return false;
    }
    const unsigned char* data = got->GetResultData().get();
    const size_t length = static_cast<size_t>(got->GetResultLength());
    if (expected) {
      if (same && (static_cast<size_t>(at) + length > expected->size() ||
                   !std::equal(data, data + length, expected->begin() + at)))
        *same = false;
    } else if (!WriteOut(data, length)) {
      return false;
    }
    at += got->GetResultLength();
  }
  return true;
}

// As the engine copies a changed file: skipped when the slave's payload is
// the master's; written in place when only bytes differ; laid out afresh
// (truncating write at 0) when the slave is missing, of another length, or
// incompatible with the filter.
int Sync(const std::string& rawFile, const std::string& name) {
  std::vector<unsigned char> content;
  {
    const int fd = ::open(rawFile.c_str(), O_RDONLY);
    if (fd < 0) {
      std::perror(rawFile.c_str());
      return 1;
    }
    unsigned char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.insert(content.end(), buffer, buffer + n);
    ::close(fd);
  }
  KFileOps::Ptr slave = Stack(KSyncConfig::GetInstance()->GetSlaveURL(), KFileOps::COPY_SLAVE);
  if (!slave) {
    std::cerr << "no slave endpoint\n";
    return 1;
  }
  const int64_t size = static_cast<int64_t>(content.size());
  KOpResultGetAttribute::Ptr attributes = Attributes(slave, name);
  if (!attributes->GetSuccess()) {
    std::cerr << "attributes failed: " << Reason(attributes) << "\n";
    return 1;
  }
  SyncFilterState state = SYNCFILTER_STATE_NONEXISTENT;
  int64_t slaveSize = -1;
  if (!attributes->GetNotFound() && attributes->GetProps()) {
    state = attributes->GetProps()->GetFilterState();
    slaveSize = attributes->GetProps()->GetSize();
  }
  std::cout << "slave " << StateName(state) << "\n";
  if (state == SYNCFILTER_STATE_INCOMPATIBLE) std::cout << "filter mismatch\n";
  bool inPlace = false;
  if (state == SYNCFILTER_STATE_COMPATIBLE && slaveSize == size) {
    bool same = false;
    if (!ReadPayload(slave, attributes->GetSyncObjectInfo(), size, &content, &same)) return 1;
    if (same) {
      std::cout << "unchanged\n";
      return 0;
    }
    inPlace = true;
  }
  KFileOpSession::Ptr writer = slave->CreateSession(
      attributes->GetNotFound() ? std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, name)
                                : attributes->GetSyncObjectInfo());
  const int64_t step = KSyncConfig::GetInstance()->GetReadWriteBufferSize();
  int64_t at = 0;
  do {
    const int64_t length = std::min(step, size - at);
    const bool last = at + length >= size;
    KOpResult::Ptr put = writer->PutFile(content.data() + at, length, at,
                                         at == 0 && !inPlace ? S::TRUNCATE_ON : S::TRUNCATE_OFF, "", nullptr, size,
                                         last ? S::FINAL_ON : S::FINAL_OFF, S::COMPRESS_OFF, S::HASH_MODE_NORMAL,
                                         S::SeekZero());
    if (!put->GetSuccess()) {
      std::cout << "write failed: " << Reason(put) << "\n";
      return 1;
    }
    at += length;
  } while (at < size);
  std::cout << (inPlace ? "rewritten " : "written ") << size << "\n";
  return 0;
}

int Read(const std::string& name) {
  KFileOps::Ptr master = Stack(KSyncConfig::GetInstance()->GetMasterURL(), KFileOps::COPY_MASTER);
  if (!master) return 1;
  KOpResultGetAttribute::Ptr attributes = Attributes(master, name);
  if (!attributes->GetSuccess() || attributes->GetNotFound() || !attributes->GetProps()) {
    std::cerr << "attributes failed: " << Reason(attributes) << "\n";
    return 1;
  }
  if (attributes->GetProps()->GetFilterState() != SYNCFILTER_STATE_COMPATIBLE) {
    std::cerr << "master " << StateName(attributes->GetProps()->GetFilterState()) << "\n";
    return 1;
  }
  return ReadPayload(master, attributes->GetSyncObjectInfo(), attributes->GetProps()->GetSize(), nullptr, nullptr)
             ? 0
             : 1;
}

}  // namespace

// parse: the six lines of the configuration.  vhd-footer: the 512 footer
// bytes for a payload of SIZE.  vhdx-header: the header region for SIZE with
// BLOCK-byte blocks, or its error (exit 1).  sync/read: see above; the
// engine options name the slave (sync) or master (read) and the filter.
TESTTOOL_COMMAND(filter, kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string& op = args[0];
  if (op == "parse" && args.size() == 2) {
    KFilterOpsConfig config;
    config.Parse(args[1]);
    config.Print();
    return 0;
  }
  if (op == "vhd-footer" && args.size() == 2) {
    std::shared_ptr<unsigned char[]> footer;
    uint32_t length = 0;
    FillOutVhdTail(std::strtoull(args[1].c_str(), nullptr, 10), footer, length);
    return WriteOut(footer.get(), length) ? 0 : 1;
  }
  if (op == "vhdx-header" && args.size() == 3) {
    VhdxHeaderData vhdx(std::strtoull(args[1].c_str(), nullptr, 10), 512, 512,
                        static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10)));
    const unsigned char* bytes = vhdx.Failed() ? nullptr : vhdx.HeaderData();
    if (!bytes) {
      std::cout << vhdx.GetErrorText() << "\n";
      return 1;
    }
    return WriteOut(bytes, static_cast<size_t>(vhdx.GetHeaderSize())) ? 0 : 1;
  }
  if (op == "sync" || op == "read") {
    size_t dashes = 1;
    while (dashes < args.size() && args[dashes] != "--") ++dashes;
    const testtool::Args options(args.begin() + 1, args.begin() + static_cast<long>(dashes));
    const testtool::Args rest(args.begin() + static_cast<long>(std::min(dashes + 1, args.size())), args.end());
    if (op == "sync" && rest.size() != 2) return testtool::Usage(kUsage);
    if (op == "read" && rest.size() != 1) return testtool::Usage(kUsage);
    if (const int refused = Configure(options)) return refused;
    return op == "sync" ? Sync(rest[0], rest[1]) : Read(rest[0]);
  }
  return testtool::Usage(kUsage);
}
