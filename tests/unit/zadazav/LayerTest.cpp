// The delegate, read-only and reject-all layers over the scripted in-memory
// back end: one table of the twenty session operations, each called with
// distinctive arguments, and what each layer does with it.
#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "support/ScriptedOps.h"
#include "support/EventCapture.h"
#include "zadazav/fileops/layers/KDelegateOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/fileops/layers/KRejectAllOps.h"

using namespace testsupport;

namespace {

struct Counters {
  int listed = 0;
  int retried = 0;
  int accounted = 0;
};

struct Operation {
  std::string name;
  std::function<KOpResult::Ptr(KFileOpSession&, Counters&)> call;
  std::string backEndCall;  // what the back end sees when the call passes
  std::string message;      // what a refusal passes to the hook after the path
  std::type_index resultType;
  bool readOnlyRefuses;
};

SyncObjectInfo::Ptr Info(const std::string& path) {
  return SyncObjectInfo::_GetEmptyObjectInfo(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, path);
}

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::vector<Operation> Operations() {
  typedef KFileOpSession S;
  const std::string otherInfoText = Info("other")->ToKString("", false);
  return {
      {"CreateSoftLink", [](S& s, Counters&) { return s.CreateSoftLink("tgt"); }, "CreateSoftLink(tgt)", "tgt",
       typeid(KOpResult), true},
      {"CreateHardLink", [](S& s, Counters&) { return s.CreateHardLink("hard"); }, "CreateHardLink(hard)", "hard",
       typeid(KOpResult), true},
      {"RemoveLink", [](S& s, Counters&) { return s.RemoveLink(); }, "RemoveLink()", "", typeid(KOpResult), true},
      {"GetAttributes",
       [](S& s, Counters&) {
         return s.GetAttributes(S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_OFF, S::ATTRIBUTES_HASHES_ON, S::INCLUDE_PROPS_OFF,
                                S::COMPRESS_ON);
       },
       "GetAttributes(10101)", "", typeid(KOpResultGetAttribute), false},
      {"SetAttributes", [](S& s, Counters&) { return s.SetAttributes(6, Info("other")); }, "SetAttributes(6,other)",
       otherInfoText, typeid(KOpResult), true},
      {"CreateDirectory", [](S& s, Counters&) { return s.CreateDirectory(Info("newdir")); }, "CreateDirectory(newdir)",
       "", typeid(KOpResultCreateDirectory), true},
      {"CreateOneDirectory", [](S& s, Counters&) { return s.CreateOneDirectory(); }, "CreateOneDirectory()", "",
       typeid(KOpResultCreateDirectory), true},
      {"RemoveDirectory", [](S& s, Counters&) { return s.RemoveDirectory(); }, "RemoveDirectory()", "",
       typeid(KOpResult), true},
      {"GetDirectoryListing",
       [](S& s, Counters& c) {
         return s.GetDirectoryListing([&c](const std::string&, const SyncObjectInfo::Ptr&) { ++c.listed; },
                                      S::NOT_FOUND_OK_ON, S::DO_NOT_LOG_ON, S::ATTRIBUTES_HASHES_OFF,
                                      S::INCLUDE_PROPS_OFF, S::COMPRESS_ON);
       },
       "GetDirectoryListing(11001)", "", typeid(KOpResultGetDirectoryListing), false},
      {"GetFile", [](S& s, Counters&) { return s.GetFile(5, 10, S::COMPRESS_ON); }, "GetFile(5,10,1)", "",
       typeid(KOpResultGetFile), false},
      {"PutFile",
       [](S& s, Counters&) {
         return s.PutFile(Bytes("xyz"), 3, 7, S::TRUNCATE_ON, "h", Info("p"), 9, S::FINAL_ON, S::COMPRESS_OFF,
                          S::HASH_MODE_NONE, S::SeekZero(4096));
       },
       "PutFile(xyz,7,1,h,p,9,101,4096)", "", typeid(KOpResult), true},
      {"PatchFile",
       [](S& s, Counters&) {
         return s.PatchFile(Bytes("pp"), 2, 4, 6, S::TRUNCATE_OFF, "hh", nullptr, 10, S::FINAL_OFF, S::COMPRESS_ON,
                            S::HASH_MODE_NORMAL, S::SeekZero(0));
       },
       "PatchFile(pp,4,6,0,hh,-,10,010,0)", "", typeid(KOpResult), true},
      {"MultiPutFile",
       [](S& s, Counters&) {
         std::vector<KOpPutExtent> extents{KOpPutExtent(0, Bytes("ab"), 2), KOpPutExtent(8, Bytes("cd"), 2)};
         return s.MultiPutFile(extents, 0, 10, S::TRUNCATE_ON, Info("m"), 10, S::FINAL_ON, S::COMPRESS_ON,
                               S::HASH_MODE_NONE, S::SeekZero(8));
       },
       "MultiPutFile(ab@0;cd@8;,0,10,1,m,10,111,8)", "", typeid(KOpResult), true},
      {"RemoveFile", [](S& s, Counters&) { return s.RemoveFile(); }, "RemoveFile()", "", typeid(KOpResult), true},
      {"HashFile",
       [](S& s, Counters& c) {
         return s.HashFile(
             -1, S::COMPRESS_ON,
             [&c](const SyncObjectInfo&, const KOpResult&, int attempt) {
               c.retried += attempt;
               return false;
             },
             [&c](const unsigned char*, int64_t length, int64_t, S::Truncate, int64_t, S::Final) {
               c.accounted += static_cast<int>(length);
               return std::make_shared<KOpResult>(true, 0, OP_RETRY_NONE);
             });
       },
       "HashFile(-1,1)", "", typeid(KOpResultHashFile), false},
      {"TruncateFile", [](S& s, Counters&) { return s.TruncateFile(42); }, "TruncateFile(42)", "", typeid(KOpResult),
       true},
      {"CloseFile", [](S& s, Counters&) { return s.CloseFile(); }, "CloseFile()", "", typeid(KOpResult), false},
      {"Rename", [](S& s, Counters&) { return s.Rename("new/path"); }, "Rename(new/path)", "new/path",
       typeid(KOpResult), true},
      {"IsDirectoryWritable", [](S& s, Counters&) { return s.IsDirectoryWritable(); }, "IsDirectoryWritable()", "",
       typeid(KOpResultIsDirectoryWritable), false},
      {"MakeDirectoryWritable", [](S& s, Counters&) { return s.MakeDirectoryWritable(); }, "MakeDirectoryWritable()",
       "", typeid(KOpResult), true},
  };
}

// The session's object: a listing entry for the pass-through of listings.
SyncObjectInfo::Ptr SessionInfo() { return Info("dir/obj"); }

void ScriptEntries(FakeSession& session) { session.mEntries = {{"e1", Info("dir/obj/e1")}}; }

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EventLog::_Get().Take();
    mBackEnd = std::make_shared<FakeOps>("https://user:secret@store.example/dav/root", "https://store.example/dav/root",
                                         KFileOps::COPY_SLAVE);
    mBackEnd->mScript = ScriptEntries;
  }
  KSynthesizeOpResult::FailureHook Hook() {
    return [this](const std::string& text) { mHookTexts.push_back(text); };
  }
  // A refusal as every refusing layer makes it.
  void ExpectRefusal(const Operation& op, const KOpResult::Ptr& result, long long code, const std::string& path) {
    SCOPED_TRACE(op.name);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::type_index(typeid(*result)), op.resultType);
    EXPECT_TRUE(result->GetComplete());
    EXPECT_EQ(result->GetStatus(), -1);
    EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
    EXPECT_FALSE(result->GetSuccess());
    ASSERT_TRUE(result->GetEvent());
    EXPECT_EQ(result->GetEvent()->mEventCode, code);
    EXPECT_FALSE(result->GetEvent()->mEngineeringOnly);
    ASSERT_EQ(mHookTexts.size(), 1u);
    EXPECT_EQ(mHookTexts[0], op.name + " " + path + (op.message.empty() ? "" : " " + op.message));
    mHookTexts.clear();
    std::vector<testsupport::Fired> fired = testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take());
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, code);
    EXPECT_EQ(fired[0].fields, (std::vector<std::string>{path, op.name}));
  }

  std::shared_ptr<FakeOps> mBackEnd;
  std::vector<std::string> mHookTexts;
};

TEST_F(LayerTest, DelegateSessionPassesEveryOperationThroughUnchanged) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    KFileOpSession::Ptr inner = mBackEnd->CreateSession(SessionInfo());
    KDelegateOpSession delegate(inner);
    Counters counters;
    KOpResult::Ptr result = op.call(delegate, counters);
    EXPECT_EQ(mBackEnd->mLog->Last(), op.backEndCall);
    EXPECT_EQ(result.get(), mBackEnd->mLastSession->mLast.get());  // the very object
  }
}

TEST_F(LayerTest, DelegatePassesCallbacksThrough) {
  KDelegateOpSession delegate(mBackEnd->CreateSession(SessionInfo()));
  Counters counters;
  for (const Operation& op : Operations()) {
    if (op.name == "GetDirectoryListing" || op.name == "HashFile") op.call(delegate, counters);
  }
  EXPECT_EQ(counters.listed, 1);
  EXPECT_EQ(counters.retried, 7);
  EXPECT_EQ(counters.accounted, 3);
}

TEST_F(LayerTest, ReadOnlyRefusesEveryWriteAndPassesTheReads) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    KFileOpSession::Ptr session = readOnly->CreateSession(SessionInfo());
    mBackEnd->mLog->calls.clear();
    Counters counters;
    KOpResult::Ptr result = op.call(*session, counters);
    if (op.readOnlyRefuses) {
      EXPECT_TRUE(mBackEnd->mLog->calls.empty()) << mBackEnd->mLog->Last();
      ExpectRefusal(op, result, 280003, "dir/obj");
    } else {
      EXPECT_EQ(mBackEnd->mLog->Last(), op.backEndCall);
      EXPECT_EQ(result.get(), mBackEnd->mLastSession->mLast.get());
      EXPECT_TRUE(mHookTexts.empty());
    }
  }
}

TEST_F(LayerTest, RejectAllRefusesEverythingAndCallsNoCallback) {
  auto reject =
      std::make_shared<KRejectAllOps>("", "", true, '/', URL_TYPE_WEBDAV, 0xff, nullptr, KFileOps::COPY_MASTER, Hook());
  Counters counters;
  for (const Operation& op : Operations()) {
    KFileOpSession::Ptr session = reject->CreateSession(SessionInfo());
    ExpectRefusal(op, op.call(*session, counters), 300003, "dir/obj");
  }
  EXPECT_EQ(counters.listed, 0);
  EXPECT_EQ(counters.retried, 0);
  EXPECT_EQ(counters.accounted, 0);
}

TEST_F(LayerTest, RefusalPayloadsAreEmpty) {
  auto reject = std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0, nullptr, KFileOps::COPY_MASTER,
                                                KSynthesizeOpResult::FailureHook());
  KFileOpSession::Ptr session = reject->CreateSession(SessionInfo());
  KOpResultGetAttribute::Ptr attributes = session->GetAttributes(
      KFileOpSession::NOT_FOUND_OK_ON, KFileOpSession::DO_NOT_LOG_OFF, KFileOpSession::ATTRIBUTES_HASHES_OFF,
      KFileOpSession::INCLUDE_PROPS_ON, KFileOpSession::COMPRESS_OFF);
  EXPECT_FALSE(attributes->GetSyncObjectInfo());
  EXPECT_FALSE(attributes->GetNotFound());  // a failure, not a missing object
  KOpResultGetFile::Ptr file = session->GetFile(0, 10, KFileOpSession::COMPRESS_OFF);
  EXPECT_FALSE(file->GetResultData());
  EXPECT_EQ(file->GetResultLength(), 0);
  EXPECT_EQ(file->GetResultOffset(), 0);
  KOpResultHashFile::Ptr hash = session->HashFile(-1, KFileOpSession::COMPRESS_OFF, nullptr, nullptr);
  EXPECT_FALSE(hash->IsHashSet());
  EXPECT_EQ(hash->GetHashedLength(), 0);
  EXPECT_FALSE(session->CreateDirectory(nullptr)->DidDirectoryAlreadyExist());
  EXPECT_FALSE(session->IsDirectoryWritable()->GetIsWritable());
  EXPECT_EQ(hash->GetStats().GetStorageUsedBytes(), -1);
  testsupport::EventLog::_Get().Take();
}

TEST_F(LayerTest, SetAttributesWithoutInfoReportsTheSessionsOwnObject) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  auto reject =
      std::make_shared<KRejectAllOps>("", "", false, '/', URL_TYPE_LOCAL, 0, nullptr, KFileOps::COPY_MASTER, Hook());
  for (const KFileOps::Ptr& ops : {KFileOps::Ptr(readOnly), KFileOps::Ptr(reject)}) {
    ops->CreateSession(SessionInfo())->SetAttributes(2, nullptr);
    ASSERT_EQ(mHookTexts.size(), 1u);
    EXPECT_EQ(mHookTexts[0], "SetAttributes dir/obj " + SessionInfo()->ToKString("", false));
    mHookTexts.clear();
  }
  testsupport::EventLog::_Get().Take();
}

TEST_F(LayerTest, EndpointRefusalsNameTheURLWithoutCredentials) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, Hook());
  KOpResult::Ptr result = readOnly->InitializeDirectory();
  EXPECT_TRUE(mBackEnd->mLog->calls.empty());  // the wrapped root is not looked at
  EXPECT_EQ(result->GetStatus(), -1);
  EXPECT_EQ(result->GetRetrySuggest(), OP_RETRY_NEVER);
  ASSERT_EQ(mHookTexts.size(), 1u);
  EXPECT_EQ(mHookTexts[0], "InitializeDirectory https://store.example/dav/root");

  auto reject = std::make_shared<KRejectAllOps>("http://bob:pw@h.example/x", "http://h.example/x", true, '/',
                                                URL_TYPE_WEBDAV, 0xff, nullptr, KFileOps::COPY_MASTER, Hook());
  mHookTexts.clear();
  EXPECT_EQ(reject->InitializeDirectory()->GetStatus(), -1);
  KOpResult::Ptr used = reject->ClientUsed(Bytes("ab"), 2, 0, KFileOpSession::TRUNCATE_OFF, 2, KFileOpSession::FINAL_ON,
                                           KFileOpSession::SeekZero(0));
  EXPECT_FALSE(used->GetSuccess());
  EXPECT_EQ(mHookTexts,
            (std::vector<std::string>{"InitializeDirectory http://h.example/x", "ClientUsed http://h.example/x"}));
  for (const testsupport::Fired& fired : testsupport::EventLog::Notices(testsupport::EventLog::_Get().Take())) {
    for (const std::string& field : fired.fields) EXPECT_EQ(field.find("secret"), std::string::npos) << field;
    for (const std::string& field : fired.fields) EXPECT_EQ(field.find("pw@"), std::string::npos) << field;
  }
}

TEST_F(LayerTest, RefusalWithoutHookStillFails) {
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, KSynthesizeOpResult::FailureHook());
  KOpResult::Ptr result = readOnly->CreateSession(SessionInfo())->RemoveFile();
  EXPECT_EQ(result->GetStatus(), -1);
  EXPECT_TRUE(result->GetEvent());
  testsupport::EventLog::_Get().Take();
}

TEST_F(LayerTest, RejectAllEndpointFacts) {
  auto reject = std::make_shared<KRejectAllOps>("u", "r", true, '\\', URL_TYPE_VHDX, 0x2a, nullptr,
                                                KFileOps::COPY_SLAVE, nullptr);
  KOpSysInfo::Ptr facts = reject->GetSysInfo();
  EXPECT_TRUE(facts->IsRemoteNetworkFileStore());
  EXPECT_EQ(facts->GetSlashChar(), '\\');
  EXPECT_EQ(facts->GetType(), URL_TYPE_VHDX);
  EXPECT_EQ(facts->GetSupportedProps(), 0x2a);
  std::string out = "untouched";
  EXPECT_FALSE(facts->GetCanonicalPath("a", &out));
  EXPECT_EQ(out, "untouched");
  std::vector<std::string> paths{"old"};
  EXPECT_FALSE(facts->GetAddressablePaths("a", &paths));
  EXPECT_TRUE(paths.empty());

  EXPECT_EQ(reject->Initialize(NoShutdownList()), 0);
  SyncObjectInfo::Ptr info = Info("x");
  EXPECT_EQ(
      reject->FilterInfo(NoConfig(), *reject, *reject, KFileOps::FILTER_ACTION_WRITE_START, KFileOps::COPY_SLAVE, info),
      info);
  EXPECT_EQ(reject->CreateSession(info)->GetSyncObjectInfo(), info);  // shared, not copied
  EXPECT_FALSE(reject->GetInexpensiveHash(info, 1));
  EXPECT_TRUE(reject->GetLocalHash(info));
}

// ---- endpoint chain of the delegate layer ----------------------------------------

TEST_F(LayerTest, DelegateEndpointTakesOverTheWrappedFactsAndLinksOnInitialize) {
  auto delegate = std::make_shared<KDelegateOps>(mBackEnd);
  EXPECT_EQ(delegate->GetCopy(), KFileOps::COPY_SLAVE);
  EXPECT_EQ(delegate->GetURL(), mBackEnd->GetURL());
  EXPECT_EQ(delegate->GetRawURL(), mBackEnd->GetRawURL());
  EXPECT_FALSE(mBackEnd->GetParent());

  mBackEnd->mInitializeAnswer = -1;
  EXPECT_EQ(delegate->Initialize(NoShutdownList()), -1);  // failure values passed on
  EXPECT_EQ(mBackEnd->GetParent(), delegate);
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*delegate));
  EXPECT_FALSE(delegate->GetDescendsFrom(*mBackEnd));
  EXPECT_TRUE(delegate->GetDescendsFrom(*delegate));

  // Two layers: the back end descends from both.
  auto top = std::make_shared<KReadOnlyOps>(delegate, nullptr);
  EXPECT_EQ(top->Initialize(NoShutdownList()), -1);
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*top));
  EXPECT_TRUE(mBackEnd->GetDescendsFrom(*top, *delegate, KFileOps::COPY_MASTER));
  EXPECT_FALSE(top->GetDescendsFrom(*delegate, *mBackEnd, KFileOps::COPY_SLAVE));

  // The parent link is weak: it does not keep the layers alive.
  top.reset();
  delegate.reset();
  EXPECT_FALSE(mBackEnd->GetParent());
}

TEST_F(LayerTest, DelegateEndpointForwardsEndpointOperations) {
  auto delegate = std::make_shared<KDelegateOps>(mBackEnd);
  auto readOnly = std::make_shared<KReadOnlyOps>(mBackEnd, nullptr);
  SyncObjectInfo::Ptr info = Info("a");
  KFileOpSession::Ptr session = delegate->CreateSession(info);
  EXPECT_EQ(session, mBackEnd->mLastSession);  // unwrapped
  EXPECT_EQ(delegate->GetSysInfo(), mBackEnd->mSysInfo);
  EXPECT_EQ(readOnly->GetSysInfo(), mBackEnd->mSysInfo);
  EXPECT_EQ(delegate->InitializeDirectory(), mBackEnd->mInitializeDirectoryAnswer);

  auto other = std::make_shared<FakeOps>("m", "m", KFileOps::COPY_MASTER);
  mBackEnd->mLog->calls.clear();
  for (const KFileOps::Ptr& layer : {KFileOps::Ptr(delegate), KFileOps::Ptr(readOnly)}) {
    EXPECT_EQ(layer->FilterInfo(NoConfig(), *other, *layer, KFileOps::FILTER_ACTION_DELETE, KFileOps::COPY_SLAVE, info),
              mBackEnd->mFiltered);
    EXPECT_TRUE(layer->GetInexpensiveHash(info, 77));
    EXPECT_TRUE(layer->GetLocalHash(info));
    KOpResult::Ptr used = layer->ClientUsed(Bytes("abcd"), 4, 8, KFileOpSession::TRUNCATE_ON, 12,
                                            KFileOpSession::FINAL_ON, KFileOpSession::SeekZero(512));
    EXPECT_EQ(used->GetStats().GetClientUsed(), KClientUsed(0, -1, 4));
  }
  const std::vector<std::string> once{"FilterInfo(3,1,a)", "GetInexpensiveHash(77)", "ClientUsed(4,8,1,12,1,512)"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(mBackEnd->mLog->calls, twice);
}

TEST_F(LayerTest, DelegateSessionKeepsItsOwnCopyOfTheObjectInfo) {
  KFileOpSession::Ptr inner = mBackEnd->CreateSession(SessionInfo());
  KDelegateOpSession delegate(inner);
  EXPECT_NE(delegate.GetSyncObjectInfo(), inner->GetSyncObjectInfo());
  EXPECT_NE(delegate.GetSyncObjectInfo()->GetProperties(), inner->GetSyncObjectInfo()->GetProperties());
  inner->GetSyncObjectInfo()->SetPath(SyncObjectInfo::PATH_RELATIVE, "moved");
  EXPECT_EQ(delegate.GetSyncObjectInfo()->GetPath(), "dir/obj");
  KDelegateOpSession copy(delegate);
  EXPECT_NE(copy.GetSyncObjectInfo(), delegate.GetSyncObjectInfo());
  EXPECT_EQ(copy.GetWrapped(), inner);
}

TEST_F(LayerTest, DelegateInformationHasItsOwnPermanentErrorFlag) {
  KDelegateOpSysInfo delegate(mBackEnd->mSysInfo);
  EXPECT_EQ(delegate.GetURL(), mBackEnd->mSysInfo->GetURL());
  EXPECT_EQ(delegate.GetRawURL(), mBackEnd->mSysInfo->GetRawURL());
  delegate.SetPermanentErrorOccurred();
  EXPECT_FALSE(mBackEnd->mSysInfo->GetPermanentErrorOccurred());
  KDelegateOpSysInfo other(mBackEnd->mSysInfo);
  mBackEnd->mSysInfo->SetPermanentErrorOccurred();
  EXPECT_FALSE(other.GetPermanentErrorOccurred());
  EXPECT_TRUE(other.IsRemoteNetworkFileStore());
  std::string canonical;
  EXPECT_TRUE(other.GetCanonicalPath("p", &canonical));
  EXPECT_EQ(canonical, "/canon/p");
  std::vector<std::string> paths;
  EXPECT_TRUE(other.GetAddressablePaths("q", &paths));
  EXPECT_EQ(paths, std::vector<std::string>{"/canon/q"});
}

TEST_F(LayerTest, LayersOverABackEndWithoutSessionsAnswerNoSession) {
  class NoSessions : public FakeOps {
   public:
    NoSessions() : FakeOps("u", "u", KFileOps::COPY_MASTER) {}
    KFileOpSession::Ptr CreateSession(SyncObjectInfo::Ptr) override { return nullptr; }
  };
  auto readOnly = std::make_shared<KReadOnlyOps>(std::make_shared<NoSessions>(), nullptr);
  EXPECT_FALSE(readOnly->CreateSession(Info("a")));
}

}  // namespace
