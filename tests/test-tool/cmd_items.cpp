// The sync item model from the shell: item types of real objects, client-used
// values, metadata keys, and the tree node's forward-only state.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "TestTool.h"
#include "zadazav/item/KClientUsed.h"
#include "zadazav/item/KMetaData.h"
#include "zadazav/item/KSyncItemType.h"
#include "zadazav/item/KSyncSessionItem.h"

namespace {
const char kItemsUsage[] =
    "items type PATH | items client-used TEXT | items meta-key NAMESPACE NAME | items state-back";
}  // namespace

TESTTOOL_COMMAND(items, kItemsUsage) {
  if (args.size() == 2 && args[0] == "type") {
    // The item type of the object itself (a link is not followed).
    struct stat st;
    if (lstat(args[1].c_str(), &st) != 0) {
      std::perror(args[1].c_str());
      return 1;
    }
    std::printf("%s\n", ToString(SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode))).c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "client-used") {
    // "version block_size used" and the text form, or the parse error.
    KClientUsed value;
    KStatus status = KClientUsed::_Unmarshal(args[1], &value);
    if (!status.GetSuccess()) {
      std::printf("error %d/%d: %s\n", static_cast<int>(status.GetStatusValue()), status.GetErrno(),
                  status.GetDescription().c_str());
      return 1;
    }
    std::printf("%lld %lld %lld\n%s\n", static_cast<long long>(value.GetVersion()),
                static_cast<long long>(value.GetBlockSize()), static_cast<long long>(value.GetUsedRaw()),
                value.Marshal().c_str());
    return 0;
  }
  if (args.size() == 3 && args[0] == "meta-key") {
    // The stored key bytes, exactly, with no line end.
    const std::string key = MetaDataName(args[1], args[2]).Marshal();
    std::fwrite(key.data(), 1, key.size(), stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "state-back") {
    // A node set to a lower state: the process ends through the assertion.
    KSyncSessionTree::SyncItemPtr node =
        KSyncSessionTree::SyncItem::_Create("a/b", KSyncSessionTree::ZADAZAV_NOTES_ON);
    node->SetState(KSyncSessionTree::ZADAZAV_STATE_COMPLETE, "first, ");
    node->SetState(KSyncSessionTree::ZADAZAV_STATE_WITH_META, "second, ");
    return 0;
  }
  return testtool::Usage(kItemsUsage);
}
