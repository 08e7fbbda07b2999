// The attribute primitives of the session (fetch and change one object's
// attributes, with the retry frame of KSyncSessionFrame.h) and the new slave
// information that a write or an attribute update is to leave on the slave.
#include "KCommandFramework/events/KNotice.h"
#include "platform/kassert.h"
#include "zadazav/config/KSyncConfig.h"
#include "zadazav/session/KSyncSession.h"
#include "zadazav/session/KSyncSessionEvents.h"
#include "zadazav/session/KSyncSessionFrame.h"

typedef KSyncSession::KSyncSessionInfo Info;

namespace {

// attribute fetch: path, detail ("" when the endpoint did not say, "slave"
// for the fresh slave read of new slave information, or the other path an
// answer named)
const long long kGetAttributesBase = 197000;
const long long kGetAttributesNumber = 1;
// attribute change: one empty field
const long long kChangeAttributesBase = 27000;

}  // namespace

int32_t Info::GetAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                            KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                            KFileOpSession::AttributesHashes hashes, KFileOpSession::IncludeProps includeProps,
                            KOpResult::EventPtr* eventOut) {
  return FetchAttributes(ops, info, out, notFoundOk, doNotLog, false, hashes, includeProps, eventOut);
}

int32_t Info::GetAttributesExpectingAbsence(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                                            KFileOpSession::AttributesHashes hashes,
                                            KFileOpSession::IncludeProps includeProps,
                                            KOpResult::EventPtr* eventOut) {
  return FetchAttributes(ops, info, out, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF, true,
                         hashes, includeProps, eventOut);
}

int32_t Info::FetchAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, SyncObjectInfo::Ptr* out,
                              KFileOpSession::NotFoundOk notFoundOk, KFileOpSession::DoNotLog doNotLog,
                              bool quietFirst, KFileOpSession::AttributesHashes hashes,
                              KFileOpSession::IncludeProps includeProps, KOpResult::EventPtr* eventOut,
                              bool* foreign) {
  kassert(info);
  kassert(out);
  if (foreign) *foreign = false;
  // Only the first attempt may ask for a compressed answer.
  KFileOpSession::Compress compress =
      mConfig->GetShouldCompressPropfind() ? KFileOpSession::COMPRESS_ON : KFileOpSession::COMPRESS_OFF;
  KOpResult::EventPtr held;
  const int32_t status = ksyncframe::Run(
      *this, ops, info, "get attributes", held,
      [&](KFileOpSession& session, KOpResult::EventPtr& event, KOpRetrySuggest& suggest) -> int32_t {
        KOpResultGetAttribute::Ptr result;
        if (quietFirst)
          result = session.GetAttributes(notFoundOk, KFileOpSession::DO_NOT_LOG_ON, hashes, includeProps, compress);
        if (!result || result->GetStatus() != 0)
          result = session.GetAttributes(notFoundOk, doNotLog, hashes, includeProps, compress);
        event = ksyncframe::Held(*result);
        *out = result->GetSyncObjectInfo();
        if (foreign) *foreign = false;
        if (result->GetStatus() != 0) {
          if (foreign) *foreign = result->GetAnswerIsForeign();
          compress = KFileOpSession::COMPRESS_OFF;
          suggest = result->GetRetrySuggest();
          return -1;
        }
        // An answer about another object is outside data: a failure, never
        // taken for the object's attributes.
        const SyncObjectInfo::Ptr& answer = *out;
        if (answer && answer->GetPath() != info->GetPath()) {
          event = ksyncframe::Valid(KNotice::_CarryVariant(kGetAttributesBase, KTranslationNone, kGetAttributesNumber,
                                                           ksyncsession::Origin(__LINE__),
                                                           {info->GetPath(), answer->GetPath()}));
          out->reset();
          if (foreign) *foreign = true;
          suggest = OP_RETRY_NEVER;
          return -1;
        }
        if (result->GetNotFound()) event.reset();
        return 0;
      });
  if (status == -1 && !held) {
    // The failure came without a description: write one at once and hand it
    // on like any other.
    held = ksyncframe::Valid(KNotice::_CarryVariant(kGetAttributesBase, KTranslationNone, kGetAttributesNumber,
                                                    ksyncsession::Origin(__LINE__), {info->GetPath(), ""}));
    kdesire_fail("!\"error path with no error\"", KASSERT_FILE, __LINE__, __func__, 0);
  }
  if (status != 0 && held) {
    if (eventOut)
      *eventOut = held;
    else
      ErrorOccurred(*info, held, doNotLog);
  }
  return status;
}

int32_t Info::ChangeAttributes(KFileOps& ops, const SyncObjectInfo::Ptr& info, int64_t mask) {
  return ksyncframe::Plain(*this, ops, info, "change attributes",
                           {kChangeAttributesBase, {""}, kChangeAttributesBase, {""}}, __LINE__,
                           [&](KFileOpSession& session) { return session.SetAttributes(mask, info); });
}

// ------------------------------------------------------ new slave information

SyncObjectInfo::Ptr Info::GetNewSlaveInfo(const SyncItemPtr& item, SyncItemState dataState,
                                          const boost::optional<KClientUsed>& clientUsed, int64_t bytesChanged,
                                          int64_t* mask, NewSlaveAction action) {
  kassert_msg(item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES,
              "item->GetMasterState() == ZADAZAV_COPY_STATE_WITH_PROPERTIES");
  const SyncObjectInfo::Ptr master = item->GetMasterInfo();
  kassert(master && master->GetProperties());
  const KOpSysInfo::Ptr facts = mSlaveFO->GetSysInfo();

  // What the slave holds now: read afresh for a directory on a local slave
  // when the caller wants to know what differs, else as recorded.
  SyncObjectInfo::Ptr slave;
  if (mask && master->GetType() == SYNCITEM_TYPE_DIRECTORY && !facts->IsRemoteNetworkFileStore()) {
    if (GetAttributes(*mSlaveFO, master, &slave, KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF,
                      KFileOpSession::ATTRIBUTES_HASHES_OFF, KFileOpSession::INCLUDE_PROPS_ON, nullptr) == -1)
      KNotice::_FireVariant(kGetAttributesBase, KTranslationNone, kGetAttributesNumber,
                            ksyncsession::Origin(__LINE__, true), {master->GetPath(), "slave"});
  }
  if (!slave && item->GetHasSlaveInfo()) slave = item->GetSlaveInfo();
  const SyncObjectProperties::ConstPtr slaveProps = slave ? slave->GetProperties() : nullptr;

  const bool fromSlave = action == NEW_SLAVE_ACTION_COPY_EXISTING &&
                         item->GetSlaveState() != ZADAZAV_COPY_STATE_DOES_NOT_EXIST && slaveProps;
  SyncObjectInfo::Ptr fresh = std::make_shared<SyncObjectInfo>(fromSlave ? *slave : *master);
  {
    const SyncObjectProperties::Ptr& props = fresh->GetProperties();
    kassert(props);
    if (dataState != SYNCITEM_STATE_INVALID) props->SetDataState(dataState);
    const bool storesChildren = facts->GetSupportedProps() & SYNCPROP_CHILDREN;
    props->SetChildren(fresh->GetType() == SYNCITEM_TYPE_DIRECTORY && storesChildren
                           ? static_cast<int64_t>(item->GetSlaveChildrenCount())
                           : -1);
    props->SetUsed(slaveProps ? slaveProps->GetUsed() : -1);
    SetNewSlaveInfoChanges(*item, slaveProps, action, *fresh);
    SetNewSlaveInfoClientUsed(*item, slaveProps, action, clientUsed, *fresh);
    props->SetBytesChanged(bytesChanged);
  }
  fresh = FilterPutOrDeleteSlaveInfo(item, fresh,
                                     action == NEW_SLAVE_ACTION_FINAL || action == NEW_SLAVE_ACTION_RECORD
                                         ? KFileOps::FILTER_ACTION_WRITE_FINAL
                                         : KFileOps::FILTER_ACTION_WRITE_START);
  kassert(fresh && fresh->GetProperties());
  // The slave's extended attributes become the master's: those it holds
  // beyond them go with the write, when the master's were read at all (a
  // run without them leaves the slave's alone).  Recorded information names
  // none.
  const MetaDataMap* held = slaveProps ? slaveProps->PeekMetaData() : nullptr;
  const KOpSysInfo::Ptr masterFacts = mMasterFO->GetSysInfo();
  fresh->GetProperties()->SetMetaRemoved(
      fromSlave || action == NEW_SLAVE_ACTION_RECORD || !held || !masterFacts->GetCarriesXattrs()
          ? std::vector<MetaDataName>()
          : MetaDataXattrsBeyond(*held, fresh->GetProperties()->PeekMetaData()));

  if (mask) {
    int64_t wanted = facts->GetSupportedProps() & ~(fromSlave ? 0 : _NotCarried(master));
    if (slave) {
      wanted &= GetDifferenceMapRaw(slave, fresh, nullptr);
      // Metadata the master's endpoint does not read is no difference: the
      // slave keeps what it holds, and an unchanged rerun writes nothing.
      if (!(masterFacts->GetSupportedProps() & SYNCPROP_META)) wanted &= ~int64_t(SYNCPROP_META);
    } else {
      if (fresh->GetType() != SYNCITEM_TYPE_FILE) wanted &= ~int64_t(SYNCPROP_CHANGES | SYNCPROP_CLIENT_USED);
      if (fresh->GetType() != SYNCITEM_TYPE_DIRECTORY) wanted &= ~int64_t(SYNCPROP_CHILDREN);
      if (fresh->GetType() != SYNCITEM_TYPE_SYMLINK) wanted &= ~int64_t(SYNCPROP_LINK_TARGET);
    }
    // An owner the run may not set is not tried again on an item that is
    // there: the write that made it said so (an item written anew, or
    // replaced through its temporary, is given all its attributes, and the
    // back end counts the owner it may not give).
    if (slave && !GetSlaveMaySetOwner(fresh->GetProperties().get())) wanted &= ~int64_t(SYNCPROP_OWNER);
    *mask = wanted;
  }
  if (action == NEW_SLAVE_ACTION_RECORD) ForgetOwnerNotCarried(*fresh);

  if (item->GetType() == SYNCITEM_TYPE_SYMLINK) {
    const SyncObjectProperties::ConstPtr props = fresh->GetProperties();
    if (!props || props->GetLinkTarget().empty())
      kdesire_fail("item->GetType() != SYNCITEM_TYPE_SYMLINK || !setInfo->GetProperties()->GetLinkTarget().empty()",
                   KASSERT_FILE, __LINE__, __func__, 0);
  }
  return fresh;
}
