// Change lists: write a change-list file from raw texts and read one back.
//
//   changelist write FILE OFFSET:LENGTH[:DUMP_OFFSET] ...
//       the texts are stored as they are, in offset order (so they may be
//       refused on reading)
//   changelist read FILE
//       prints "OFFSET LENGTH DUMP|- final|more" per change, then "end" or
//       "error: VALUE ERRNO DESCRIPTION" (exit 1)
#include <cstdio>
#include <string>

#include <boost/make_shared.hpp>

#include "KManifest/KChangeList.h"
#include "KManifest/KRecordStore.h"
#include "TestTool.h"

namespace {

const char* kUsage = "changelist write FILE OFFSET:LENGTH[:DUMP] ... | changelist read FILE";

int Failed(const KStatus& status) {
  std::printf("error: %d %d %s\n", static_cast<int>(status.GetStatusValue()), status.GetErrno(),
              status.GetDescription().c_str());
  return 1;
}

int Write(const testtool::Args& args) {
  KRecordStore::WriteSequential writer(KChangeList::OffsetLess(), KRecordStore::Record::CRC_OUTPUT_ENABLED);
  KStatus status = writer.Open(args[1], nullptr);
  for (size_t i = 2; i < args.size() && status.GetSuccess(); ++i) {
    const std::string& spec = args[i];
    const size_t a = spec.find(':');
    if (a == std::string::npos) return testtool::Usage(kUsage);
    const size_t b = spec.find(':', a + 1);
    boost::shared_ptr<KRecordStore::Record> record =
        boost::make_shared<KRecordStore::Record>(spec.substr(0, a));
    record->SetValue(KChangeList::_lengthKey, spec.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    if (b != std::string::npos) record->SetValue(KChangeList::_dumpOffsetKey, spec.substr(b + 1));
    status = writer.Write(record);
  }
  KStatus closed = writer.Close();
  if (!status.GetSuccess()) return Failed(status);
  if (!closed.GetSuccess()) return Failed(closed);
  std::printf("wrote %zu changes\n", args.size() - 2);
  return 0;
}

int Read(const testtool::Args& args) {
  KChangeList::Reader reader(args[1]);
  KStatus status = reader.Open();
  if (!status.GetSuccess()) return Failed(status);
  while (!reader.GetEOF()) {
    KChangeList::Change change;
    status = reader.Read(&change);
    if (!status.GetSuccess()) return Failed(status);
    const boost::optional<int64_t> dump = change.GetDumpOffset();
    std::printf("%lld %lld %s %s\n", static_cast<long long>(change.GetOffset()),
                static_cast<long long>(change.GetLength()),
                dump ? std::to_string(*dump).c_str() : "-",
                change.GetFinal() == KChangeList::FINAL_YES ? "final" : "more");
  }
  status = reader.Close();
  if (!status.GetSuccess()) return Failed(status);
  std::printf("end\n");
  return 0;
}

}  // namespace

TESTTOOL_COMMAND(changelist, "changelist write FILE OFFSET:LENGTH[:DUMP] ... | changelist read FILE") {
  if (args.size() >= 2 && args[0] == "write") return Write(args);
  if (args.size() == 2 && args[0] == "read") return Read(args);
  return testtool::Usage(kUsage);
}
