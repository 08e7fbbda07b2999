// test-tool localfs: the local file-system back end, one operation per call,
// for shell tests that check the outcome with the system's own tools.
//
//   test-tool localfs [OPTIONS] ROOT OP [ARGS...]
//
// OPTIONS: --xattr (extended attributes carried), --no-fsync, --master (the
// endpoint is the master side), --walk (reach directories below the root by
// the component walk instead of the kernel's beneath resolution),
// --throttle-disk-write SPEC and --throttle-disk-read SPEC (a period of the
// run throttle's disk throttles; the endpoint always has a run throttle).
// Paths are relative to ROOT; put also prints seconds=S, the time its writes
// took.  Every operation prints its result last:
//   result status=S suggest=R event=CODE [fields=F1|F2|...]
// and exits 0 when the result succeeded, 1 when it failed.
#include <sys/stat.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "TestTool.h"
#include "platform/text/KTextUtilities.h"
#include "support/EngineSession.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/local/KLocalAnchor.h"
#include "zadazav/local/KLocalFileOps.h"
#include "zadazav/throttle/KSyncThrottle.h"

namespace {

// Runs one file operation against a directory tree and reports the outcome as text and an exit
// status. The command first turns its leading options into engine settings, then builds one
// KLocalFileOps for ROOT, and the branch matching OP opens a session on PATH and calls a single
// kind of operation on it. Branches that need the item's real type or size examine it first; the
// others state the type themselves. Anything an operation has to show is printed before Finish,
// which writes the closing result line and derives the exit status from it. Bad arguments end in
// the usage text instead.
const char kUsage[] =
    "localfs [--xattr] [--no-fsync] [--master] [--walk] [--throttle-disk-write SPEC] [--throttle-disk-read SPEC]\n"
    "        ROOT OP [ARGS]\n"
    "  stat PATH | list PATH [props] | hash PATH\n"
    "  put PATH SRCFILE [CHUNK [OFFSET [truncate]]] | get PATH OUTFILE [CHUNK [OFFSET [LENGTH]]]\n"
    "  truncate PATH LENGTH | setattr PATH MASK MODE UID GID MTIME [NAME=VALUE|NAME=hex:HEX ...]\n"
    "  mkdir PATH MODE | rmdir PATH | rm PATH | unlink PATH | rename PATH NEWPATH\n"
    "  symlink PATH TARGET UID GID ATIME MTIME | link PATH EXISTING UID GID\n"
    "  writable PATH | make-writable PATH";

// Empty input gives an empty string without calling the converter, so an empty metadata value
// prints as nothing after its equals sign.
std::string Hex(const std::string& bytes) {
  std::string out;
  if (!bytes.empty()) KUtilities::BufferToHexString(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
  return out;
}

// Takes two digits at a time, so "4a4b" becomes the two bytes "JK". A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Each operation that reaches the back end ends here, and the return value becomes the exit
// status. A result without an event prints event=-1, and the fields part is left out when there
// are none, so scripts must not count on it.
int Finish(const KOpResult::Ptr& result) {
  std::cout << "result status=" << result->GetStatus() << " suggest=" << result->GetRetrySuggest();
  const std::shared_ptr<KEvent> event = result->GetEvent();
  std::cout << " event=" << (event ? event->mEventCode : -1);
  if (event && !event->mFields.empty()) {
    std::cout << " fields=";
    for (size_t i = 0; i < event->mFields.size(); ++i) std::cout << (i ? "|" : "") << event->mFields[i].Text();
  }
  std::cout << "\n";
  return result->GetSuccess() ? 0 : 1;
}

// Wraps caller-supplied attributes for operations that set them, such as mkdir and setattr.
// Without a metaData argument the properties get a null map, not an empty one.
SyncObjectInfo::Ptr Info(SyncItemType type, const std::string& path, const struct stat& st,
                         MetaDataMapPtr metaData = MetaDataMapPtr()) {
  return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path,
                                          std::make_shared<SyncObjectProperties>(st, metaData, std::string()));
}

// The item as the back end sees it (the recorded size for reads).
SyncObjectInfo::Ptr Examine(KLocalFileOps& ops, const std::string& path) {
  // The type is not known yet, hence SYNCITEM_TYPE_INVALID; the lookup finds it. A missing path is
  // no error here, and callers test the returned pointer and fall back to a plain item.
  KFileOpSession::Ptr session =
      ops.CreateSession(std::make_shared<SyncObjectInfo>(SYNCITEM_TYPE_INVALID, SyncObjectInfo::PATH_RELATIVE, path));
  KOpResultGetAttribute::Ptr got =
      session->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                             KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                             KFileOpSession::COMPRESS_OFF);
  return got->GetSyncObjectInfo();
}

// Prints the type even when the item carries no properties, and then ends the line, so that each
// item gives at least one complete line.
void PrintInfo(const SyncObjectInfo::Ptr& info) {
  std::cout << "type=" << static_cast<int>(info->GetType());
  // The cast to a const object selects the const GetProperties, which yields the ConstPtr wanted
  // here.
  SyncObjectProperties::ConstPtr props = std::const_pointer_cast<const SyncObjectInfo>(info)->GetProperties();
  if (!props) {
    std::cout << "\n";
    return;
  }
  struct stat st;
  props->GetStructStat(&st);
  char mode[16];
  // Octal with the file type bits included, so a regular file with permissions 0644 shows 100644.
  // A 32-bit value needs at most 11 octal digits, which fits the buffer.
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
  std::cout << " mode=" << mode << " uid=" << st.st_uid << " gid=" << st.st_gid << " size=" << st.st_size
            << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " nlink=" << st.st_nlink
            << " ino=" << st.st_ino
            << " used=" << props->GetUsed();
  if (!props->GetLinkTarget().empty()) std::cout << " target=" << props->GetLinkTarget();
  std::cout << "\n";
  // Values are printed in hex because they may hold newlines or other bytes that would break the
  // one-entry-per-line form.
  if (props->GetMetaData()) {
    for (const auto& entry : *props->GetMetaData()) {
      std::cout << "meta " << entry.first.GetNamespace() << " " << entry.first.GetName() << "=" << Hex(entry.second)
                << "\n";
    }
  }
}

// Base 0 lets the prefix choose the radix: "0644" is octal (420), "0x1a4" is the same number in
// hex, and "644" is decimal 644. Modes therefore need their leading zero. Text that is not a
// number throws.
long long Number(const std::string& text) { return std::stoll(text, nullptr, 0); }

}  // namespace

TESTTOOL_COMMAND(localfs, kUsage) {
  std::vector<std::string> configArgs;
  KFileOps::Copy copy = KFileOps::COPY_SLAVE;
  size_t i = 0;
  // Stops at the first word that does not begin with two dashes, so options are recognised only
  // before ROOT.
  for (; i < args.size() && args[i].compare(0, 2, "--") == 0; ++i) {
    if (args[i] == "--xattr") {
      configArgs.push_back("--enable_xattr");
    } else if (args[i] == "--no-fsync") {
      configArgs.push_back("--no_fsync");
    } else if (args[i] == "--master") {
      copy = KFileOps::COPY_MASTER;
    } else if (args[i] == "--walk") {
      // Set through a static call, before the KLocalFileOps below is constructed.
      KLocalAnchor::_SetMode(KLocalAnchor::MODE_WALK);
    } else if ((args[i] == "--throttle-disk-write" || args[i] == "--throttle-disk-read") && i + 1 < args.size()) {
      configArgs.push_back(args[i] == "--throttle-disk-write" ? "--throttle_disk_write_throughput"
                                                               : "--throttle_disk_read_iops");
      // Consumes the value as well, so the loop does not take it for the next word. An option with
      // no word after it fails the bounds test above and ends in the usage text.
      configArgs.push_back(args[++i]);
    } else {
      return testtool::Usage(kUsage);
    }
  }
  // ROOT, OP and PATH are required for every operation.
  if (args.size() < i + 3) return testtool::Usage(kUsage);
  const std::string root = args[i];
  const std::string op = args[i + 1];
  const std::string path = args[i + 2];
  // Holds only what follows PATH, so rest[0] is the first argument specific to the operation, and
  // the size checks below count from there.
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 3, args.end());

  KSyncConfig config;
  const KConfigResult configured = testsupport::ConfigureEngine(config, configArgs);
  // The tool names no master and slave; every other refusal is reported.
  if (configured.GetResultValue() == KConfigResult::kError && configured.GetArgument() != "!master || !slave") {
    std::cerr << configured.GetArgument() << ": " << configured.GetReason() << "\n";
    return 26;
  }
  KLocalFileOps ops(root, root, KSyncThrottle::Create(config, KBlockingAPIBoost::Create()), copy, config);

  // Used by mkdir, which has no UID or GID argument. All bits set is the id that chown takes as
  // "leave unchanged"; a plain zero would name the superuser.
  struct stat none = {};
  none.st_uid = static_cast<uid_t>(-1);
  none.st_gid = static_cast<gid_t>(-1);
  // Each call opens a new session. Operations made of several calls, such as put and get, must
  // keep the returned one and reuse it.
  const auto session = [&](SyncObjectInfo::Ptr info) { return ops.CreateSession(std::move(info)); };
  // An item with the type the operation claims and no properties; nothing is looked up on disk.
  const auto plain = [&](SyncItemType type) {
    return std::make_shared<SyncObjectInfo>(type, SyncObjectInfo::PATH_RELATIVE, path);
  };

  if (op == "stat") {
    KOpResultGetAttribute::Ptr got =
        session(plain(SYNCITEM_TYPE_INVALID))
            ->GetAttributes(KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                            KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON,
                            KFileOpSession::COMPRESS_OFF);
    // A missing path is accepted by this lookup, so it is told apart by this line and not by the
    // result alone.
    if (got->GetNotFound()) std::cout << "notfound\n";
    if (got->GetSyncObjectInfo()) PrintInfo(got->GetSyncObjectInfo());
    return Finish(got);
  }
  if (op == "list") {
    const bool props = !rest.empty() && rest[0] == "props";
    // The callback prints the entries while the listing runs, so lines may already be out when the
    // final result reports a failure.
    KOpResultGetDirectoryListing::Ptr listed = session(plain(SYNCITEM_TYPE_DIRECTORY))
        ->GetDirectoryListing(
            [](const std::string& name, const SyncObjectInfo::Ptr& info) {
              std::cout << "entry " << name << " path=" << info->GetPath() << " ";
              PrintInfo(info);
            },
            KFileOpSession::NOT_FOUND_OK_OFF, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
            props ? KFileOpSession::INCLUDE_PROPS_ON : KFileOpSession::INCLUDE_PROPS_OFF,
            KFileOpSession::COMPRESS_OFF);
    return Finish(listed);
  }
  if (op == "hash" || op == "get") {
    SyncObjectInfo::Ptr info = Examine(ops, path);
    // Keeps the operation going when nothing was found, so that the hash or read reports its own
    // result.
    if (!info) info = plain(SYNCITEM_TYPE_FILE);
    KFileOpSession::Ptr s = session(info);
    if (op == "hash") {
      KOpResultHashFile::Ptr hashed = s->HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
      std::cout << "hash " << hashed->GetHash() << " length=" << hashed->GetHashedLength() << "\n";
      return Finish(hashed);
    }
    if (rest.empty()) return testtool::Usage(kUsage);
    const int64_t chunk = rest.size() > 1 ? Number(rest[1]) : -1;
    int64_t offset = rest.size() > 2 ? Number(rest[2]) : 0;
    const int64_t length = rest.size() > 3 ? Number(rest[3]) : -1;
    // Opened before the first read, which creates or empties OUTFILE even if that read then fails.
    std::ofstream out(rest[0], std::ios::binary);
    int64_t total = 0;
    for (;;) {
      KOpResultGetFile::Ptr got = s->GetFile(offset, chunk, KFileOpSession::COMPRESS_OFF);
      if (!got->GetSuccess()) return Finish(got);
      out.write(reinterpret_cast<const char*>(got->GetResultData().get()), got->GetResultLength());
      offset += got->GetResultLength();
      total += got->GetResultLength();
      // LENGTH is tested only after a whole piece is written: with CHUNK 4096 and LENGTH 5000, two
      // full pieces give 8192 bytes. The test for an empty piece prevents an endless loop when a
      // read succeeds without data.
      if (got->GetComplete() || got->GetResultLength() == 0 || (length >= 0 && total >= length)) {
        std::cout << "read " << total << "\n";
        return Finish(got);
      }
    }
  }
  if (op == "put") {
    // The source is streamed in CHUNK pieces (buffer_size when none is
    // given), never held whole.
    if (rest.empty()) return testtool::Usage(kUsage);
    std::ifstream in(rest[0], std::ios::binary);
    if (!in) {
      std::cerr << rest[0] << ": cannot open\n";
      return 2;
    }
    // The size is needed up front, both to recognise the last piece and to pass it to each PutFile
    // call.
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    int64_t chunk = rest.size() > 1 ? Number(rest[1]) : config.GetReadWriteBufferSize();
    // A CHUNK of zero or less means one piece for the whole source. The minimum of 1 covers an
    // empty source.
    if (chunk <= 0) chunk = std::max<int64_t>(1, size);
    const int64_t offset = rest.size() > 2 ? Number(rest[2]) : 0;
    const bool truncate = rest.size() > 3 && rest[3] == "truncate";
    // Never larger than the source, so a huge CHUNK costs no memory, and never empty, so data()
    // points at real storage even for an empty source.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(chunk, std::max<int64_t>(1, size))));
    KFileOpSession::Ptr s = session(plain(SYNCITEM_TYPE_FILE));
    // Read again after CloseFile, so the span covers reading the source and closing as well as the
    // writes.
    const auto begin = std::chrono::steady_clock::now();
    int64_t done = 0;
    // Runs at least once, so an empty source still makes one PutFile call of zero bytes. A 10-byte
    // source with CHUNK 4 goes in pieces of 4, 4 and 2.
    do {
      const int64_t n = std::min<int64_t>(chunk, size - done);
      in.read(reinterpret_cast<char*>(buffer.data()), n);
      if (in.gcount() != n) {
        std::cerr << rest[0] << ": short read\n";
        return 2;
      }
      const bool last = done + n >= size;
      // Truncation is asked for only with the last piece, whose end is the final end of the data;
      // asking earlier would cut at an intermediate position.
      KOpResult::Ptr put = s->PutFile(buffer.data(), n, offset + done,
                                      truncate && last ? KFileOpSession::TRUNCATE_ON : KFileOpSession::TRUNCATE_OFF,
                                      std::string(), nullptr, size, KFileOpSession::FINAL_OFF,
                                      KFileOpSession::COMPRESS_OFF, KFileOpSession::HASH_MODE_NORMAL,
                                      KFileOpSession::SeekZero());
      if (!put->GetSuccess()) return Finish(put);
      done += n;
      std::cout << "wrote " << done << " used=" << put->GetStats().GetStorageUsedBytes() << "\n";
    } while (done < size);
    // Closing can fail after every write succeeded, so its result decides the exit status.
    KOpResult::Ptr closed = s->CloseFile();
    // The time of the writes alone, without the tool's start-up.
    std::cout << "seconds=" << std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() << "\n";
    return Finish(closed);
  }
  if (op == "truncate") {
    if (rest.empty()) return testtool::Usage(kUsage);
    static const unsigned char kNothing = 0;
    KFileOpSession::Ptr s = session(plain(SYNCITEM_TYPE_FILE));
    // A write of zero bytes at offset LENGTH with truncation on: for LENGTH 100 the data ends at
    // 100. kNothing only supplies a valid pointer.
    KOpResult::Ptr put = s->PutFile(&kNothing, 0, Number(rest[0]), KFileOpSession::TRUNCATE_ON, std::string(), nullptr,
                                    0, KFileOpSession::FINAL_OFF, KFileOpSession::COMPRESS_OFF,
                                    KFileOpSession::HASH_MODE_NORMAL, KFileOpSession::SeekZero());
    if (!put->GetSuccess()) return Finish(put);
    std::cout << "wrote 0 used=" << put->GetStats().GetStorageUsedBytes() << "\n";
    KOpResult::Ptr closed = s->CloseFile();
    // Nothing is timed here; the fixed line keeps the output in the same form as that of put.
    std::cout << "seconds=0\n";
    return Finish(closed);
  }
  if (op == "setattr") {
    if (rest.size() < 5) return testtool::Usage(kUsage);
    struct stat st = {};
    st.st_mode = static_cast<mode_t>(Number(rest[1]));
    st.st_uid = static_cast<uid_t>(Number(rest[2]));
    st.st_gid = static_cast<gid_t>(Number(rest[3]));
    st.st_mtime = Number(rest[4]);
    MetaDataMapPtr metaData = std::make_shared<MetaDataMap>();
    for (size_t k = 5; k < rest.size(); ++k) {
      // Splits at the first equals sign, so "user.a=b=c" sets user.a to "b=c". The hex: form
      // carries bytes an argument cannot hold, such as NUL. A repeated name keeps the last value.
      const size_t eq = rest[k].find('=');
      if (eq == std::string::npos) return testtool::Usage(kUsage);
      std::string value = rest[k].substr(eq + 1);
      if (value.compare(0, 4, "hex:") == 0) value = Unhex(value.substr(4));
      (*metaData)[MetaDataName("xattr", rest[k].substr(0, eq))] = value;
    }
    return Finish(session(plain(SYNCITEM_TYPE_FILE))->SetAttributes(Number(rest[0]),
                                                                     Info(SYNCITEM_TYPE_FILE, path, st, metaData)));
  }
  if (op == "mkdir") {
    if (rest.empty()) return testtool::Usage(kUsage);
    struct stat st = none;
    // The directory bit is added here, so MODE gives only permissions: 0755 becomes 040755.
    st.st_mode = static_cast<mode_t>(S_IFDIR | Number(rest[0]));
    KOpResultCreateDirectory::Ptr made = session(Info(SYNCITEM_TYPE_DIRECTORY, path, st))->CreateOneDirectory();
    std::cout << "existed=" << made->DidDirectoryAlreadyExist() << "\n";
    return Finish(made);
  }
  if (op == "rmdir") return Finish(session(plain(SYNCITEM_TYPE_DIRECTORY))->RemoveDirectory());
  if (op == "rm") return Finish(session(plain(SYNCITEM_TYPE_FILE))->RemoveFile());
  if (op == "unlink") return Finish(session(plain(SYNCITEM_TYPE_SYMLINK))->RemoveLink());
  if (op == "rename") {
    if (rest.empty()) return testtool::Usage(kUsage);
    // Uses the item's real type where it can be found, since the command line does not say whether
    // PATH is a file, directory or link.
    SyncObjectInfo::Ptr info = Examine(ops, path);
    return Finish(session(info ? info : plain(SYNCITEM_TYPE_FILE))->Rename(rest[0]));
  }
  if (op == "symlink" || op == "link") {
    // A symbolic link also takes two times, hence five arguments against three for a hard link.
    if (rest.size() < (op == "symlink" ? 5u : 3u)) return testtool::Usage(kUsage);
    struct stat st = {};
    st.st_uid = static_cast<uid_t>(Number(rest[1]));
    st.st_gid = static_cast<gid_t>(Number(rest[2]));
    if (op == "symlink") {
      st.st_atime = Number(rest[3]);
      st.st_mtime = Number(rest[4]);
      return Finish(session(Info(SYNCITEM_TYPE_SYMLINK, path, st))->CreateSoftLink(rest[0]));
    }
    return Finish(session(Info(SYNCITEM_TYPE_FILE, path, st))->CreateHardLink(rest[0]));
  }
  if (op == "writable") {
    KOpResultIsDirectoryWritable::Ptr w = session(plain(SYNCITEM_TYPE_DIRECTORY))->IsDirectoryWritable();
    // The answer is in this line; the exit status follows the success of the operation's result.
    std::cout << "writable=" << w->GetIsWritable() << "\n";
    return Finish(w);
  }
  if (op == "make-writable") return Finish(session(plain(SYNCITEM_TYPE_DIRECTORY))->MakeDirectoryWritable());
  // An unknown OP is noticed only here, after the configuration was applied, so a refused setting
  // is reported first.
  return testtool::Usage(kUsage);
}
