// Manifest files: names, header and trailer values, object records written to
// and read from a manifest, and the local file helpers.
//
//   manifest names PREFIX              the four manifest file names, one a line
//   manifest header [STEP...]          a new header after the steps (generation,
//                                      fatal, success, hash, check_hash, resume);
//                                      prints its values as key=value lines
//   manifest trailer ERRORS WARNINGS   the trailer's values as key=value lines
//   manifest write FILE [KEY...]       a manifest holding the example objects, or
//                                      one file object per KEY, written as given
//                                      (in any order, as damaged files hold them)
//   manifest read FILE                 each object record read back, one a line;
//                                      keys must be canonical and unique
//   manifest exists|remove PATH        the helper's result code
//   manifest rename FROM TO            the result code of the rename
//
// A failure prints "error: VALUE ERRNO DESCRIPTION" and exits 1.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "KManifest/KManifest.h"
#include "KManifest/KRecordStore.h"
#include "TestTool.h"
#include "zadazav/item/ObjectRecord.h"
#include "zadazav/manifest/KSyncLocalFile.h"
#include "zadazav/manifest/KSyncManifest.h"

namespace {

const char* kUsage =
    "manifest names PREFIX | manifest header [STEP...] | manifest trailer ERRORS WARNINGS | "
    "manifest write FILE [KEY...] | manifest read FILE | manifest exists|remove PATH | manifest rename FROM TO";

int Error(const KStatus& status) {
  std::printf("error: %d %d %s\n", static_cast<int>(status.GetStatusValue()), status.GetErrno(),
              status.GetDescription().c_str());
  return 1;
}

void PrintValues(const KRecordStore::KeyValueMap& values) {
  for (const auto& entry : values) {
    std::string text;
    entry.second->Get(&text);
    std::printf("%s=%s\n", entry.first.c_str(), text.c_str());
  }
}

int Header(const testtool::Args& args) {
  KSyncManifest::Header header;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& step = args[i];
    if (step == "generation")
      header.IncrementGeneration();
    else if (step == "fatal")
      header.IncrementFatalCount();
    else if (step == "success")
      header.IncrementTotalSuccessCount(), header.IncrementConsecutiveSuccessCount();
    else if (step == "hash")
      header.IncrementTotalHashSuccessCount();
    else if (step == "check_hash")
      header.SetWasCheckHash(true);
    else if (step == "resume")
      header.IncrementConsecutiveResumeCount(), header.SetWasResume(true);
    else
      return testtool::Usage(kUsage);
  }
  PrintValues(*header.Marshal());
  return 0;
}

SyncObjectInfo::Ptr Object(SyncItemType type, const std::string& path, int64_t size, uint16_t mode,
                           int64_t mtime) {
  SyncObjectInfo::Ptr info = SyncObjectInfo::_GetEmptyObjectInfo(type, SyncObjectInfo::PATH_RELATIVE, path);
  struct stat st;
  info->GetProperties()->GetStructStat(&st);
  st.st_size = size;
  st.st_mode = mode;
  st.st_uid = 501;
  st.st_gid = 20;
  st.st_mtime = mtime;
  info->GetProperties()->SetStructStat(st);
  return info;
}

// The example file of the object-record format, a directory holding it with a
// metadata entry, and a symbolic link; in manifest order.
int Write(const std::string& path) {
  KSyncManifest::Header header("https://dav.example/slave");
  header.SetSoftwareVersion("6.0.1610");
  header.IncrementGeneration();
  KRecordStore::WriteSequential writer(KManifest::PathLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(path, header.Marshal().get());
  if (!status.GetSuccess()) return Error(status);

  SyncObjectInfo::Ptr file = Object(SYNCITEM_TYPE_FILE, "docs/a.txt", 10, 0100644, 1500000000);
  SyncObjectInfo::Ptr link = Object(SYNCITEM_TYPE_SYMLINK, "docs/b", 6, 0120755, 1500000001);
  link->GetProperties()->SetLinkTarget("a.txt");
  SyncObjectInfo::Ptr dir = Object(SYNCITEM_TYPE_DIRECTORY, "docs", 0, 040700, 1500000002);
  (*dir->GetProperties()->GetMetaData())[MetaDataName("v2", "color")] = "blue, green";
  for (const SyncObjectInfo::Ptr& info : {file, link, dir}) {
    status = writer.Write(SyncObjectRecord::_Marshal(*info, ""));
    if (!status.GetSuccess()) return Error(status);
  }
  KSyncManifest::Trailer trailer;
  trailer.SetWarningCount(3);
  status = writer.Close(trailer.Marshal().get());
  if (!status.GetSuccess()) return Error(status);
  std::printf("wrote 3 records\n");
  return 0;
}

// An order under which no key sorts before another: the writer takes the keys
// in whatever order they come.
class AnyOrder : public KRecordStore::PrimaryKeyLess {
 public:
  class Impl : public KRecordStore::PrimaryKeyLess::Impl {
   public:
    bool operator()(const std::string&, const std::string&) const override { return false; }
    bool operator()(const KRecordStore::Record&, const KRecordStore::Record&) const override { return false; }
    boost::shared_ptr<KRecordStore::PrimaryKeyLess::Impl> Clone() const override {
      return boost::make_shared<Impl>();
    }
  };
  AnyOrder() : KRecordStore::PrimaryKeyLess(boost::make_shared<Impl>()) {}
};

// One regular file object per key, in the order given, with valid CRCs and digest.
int WriteKeys(const std::string& path, const std::vector<std::string>& keys) {
  KSyncManifest::Header header("https://dav.example/slave");
  KRecordStore::WriteSequential writer(AnyOrder(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(path, header.Marshal().get());
  if (!status.GetSuccess()) return Error(status);
  int64_t mtime = 1500000000;
  for (const std::string& key : keys) {
    // The key is given to the record as it is (an object would canonicalise its path).
    status = writer.Write(SyncObjectRecord::_Marshal(*Object(SYNCITEM_TYPE_FILE, "x", 1, 0100644, mtime++), key));
    if (!status.GetSuccess()) return Error(status);
  }
  KSyncManifest::Trailer trailer;
  status = writer.Close(trailer.Marshal().get());
  if (!status.GetSuccess()) return Error(status);
  std::printf("wrote %zu records\n", keys.size());
  return 0;
}

int Read(const std::string& path) {
  KRecordStore::ReadSequential reader(KManifest::PathLess(), KRecordStore::Record::CRC_INPUT_OPTIONAL);
  reader.SetUniqueKeys(true);
  boost::shared_ptr<KRecordStore::KeyValueMap> headerValues;
  KStatus status = reader.Open(path, &headerValues);
  if (!status.GetSuccess()) return Error(status);
  boost::shared_ptr<KSyncManifest::Header> header;
  status = KSyncManifest::Header::_Unmarshal(*headerValues, &header);
  if (!status.GetSuccess()) return Error(status);
  std::printf("header generation %u\n", header->GetGeneration());
  for (;;) {
    boost::shared_ptr<const KRecordStore::Record> record;
    status = reader.Read(&record);
    if (!status.GetSuccess()) return Error(status);
    if (!record) break;
    SyncObjectInfo::Ptr info;
    status = SyncObjectRecord::_Unmarshal(*record, &info);
    if (!status.GetSuccess()) return Error(status);
    std::printf("%s\n", info->ToKString().c_str());
  }
  boost::shared_ptr<KRecordStore::KeyValueMap> trailerValues;
  reader.Close(&trailerValues);
  boost::shared_ptr<KSyncManifest::Trailer> trailer;
  status = KSyncManifest::Trailer::_Unmarshal(*trailerValues, &trailer);
  if (!status.GetSuccess()) return Error(status);
  std::printf("trailer errors %llu warnings %llu\n", static_cast<unsigned long long>(trailer->GetErrorCount()),
              static_cast<unsigned long long>(trailer->GetWarningCount()));
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(manifest, "manifest names PREFIX | header [STEP...] | trailer E W | write FILE [KEY...] | read FILE | "
                           "exists|remove PATH | rename FROM TO") {
  if (args.empty()) return testtool::Usage(kUsage);
  const std::string& what = args[0];
  if (what == "names" && args.size() == 2) {
    for (const std::string* suffix : {&KSyncManifest::_currentSuffix, &KSyncManifest::_newSuffix,
                                      &KSyncManifest::_previousSuffix, &KSyncManifest::_mergeSuffix})
      std::printf("%s\n", (args[1] + *suffix).c_str());
    return 0;
  }
  if (what == "header") return Header(args);
  if (what == "trailer" && args.size() == 3) {
    KSyncManifest::Trailer trailer;
    trailer.SetErrorCount(std::stoull(args[1]));
    trailer.SetWarningCount(std::stoull(args[2]));
    PrintValues(*trailer.Marshal());
    return 0;
  }
  if (what == "write" && args.size() == 2) return Write(args[1]);
  if (what == "write" && args.size() > 2) return WriteKeys(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  if (what == "read" && args.size() == 2) return Read(args[1]);
  if (what == "exists" && args.size() == 2) {
    std::printf("%d\n", KSyncLocalFile::Exists(args[1], " manifest exists"));
    return 0;
  }
  if (what == "remove" && args.size() == 2) {
    std::printf("%d\n", KSyncLocalFile::RemoveIfExists(args[1], " remove manifest"));
    return 0;
  }
  if (what == "rename" && args.size() == 3) {
    std::printf("%d\n", KSyncLocalFile::Rename(args[1], args[2], " rename manifest"));
    return 0;
  }
  return testtool::Usage(kUsage);
}
