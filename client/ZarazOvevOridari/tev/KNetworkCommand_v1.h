// KNetworkCommand_v1: the daemon's client of the Tev management server's web
// services. The service set-up registers one instance with the command
// processor; modules ask for Tev by processing commands ("LoadConfig",
// "RegisterClient", ...) and hear the answers as commands ("ConfigLoaded",
// "Registration", ...) processed on the worker thread that made the call.
//
// Module:
//  - Every command but "ConfigChanged" runs on a detached worker thread of its
//    own (Process returns at once with true); the worker calls the handler of
//    the command's name (the table kHandlers in KNetworkCommand_v1.cpp). A
//    name the module takes but has no handler for yet is accepted and ignored.
//  - "ConfigChanged" runs on the calling thread: it hands the proxy, the proxy
//    authentication scheme, "ipc_progress" and "ssl_verify_peer" to the
//    transport, and starts the Tev tether (when "ping_server" is set) and
//    renews its connection (when the preferences changed) through the hooks
//    the tether installs (_SetTetherHooks).
//  - Init sets "cmd_server" in memory to the default Tev command service when
//    it is absent.
//  - The module counts its workers. Destroy interrupts their transfers and
//    waits for them for at most one second; a worker that ends after Destroy
//    publishes nothing. Workers run on an instance of their own that shares
//    only that count, so one still running after the module was deleted
//    touches nothing the deletion freed.
//
// Calls: WS makes one call (KNetworkCommand_v1WS.cpp): "https://", the
// server address of a configuration key, the service path and the system's
// credentials ("system_id" as stored, "system_key" unscrambled and escaped);
// the answer is decoded by Parse (JSON, else a YAML server message, else
// key=value pairs). A call that fails leaves "status" "5000" and "code" (the
// transport status; "2001" without a connection; "0" without a server
// address or for an answer without "status"). A handler is a member taking
// the worker's copy of the command; a new one is a member and one row of
// kHandlers.
//
// Local-only settings: "configuration_override_path" (a file answering
// "config/info_v3" in place of Tev), "configuration_stash_path" (a file that
// receives every such answer, 0600, replaced whole), "ssl_verify_peer" and
// the self-upgrade's "upgrade_installer", "upgrade_pid_file",
// "upgrade_marker_file", "upgrade_signing_key" and "upgrade_max_package_size",
// and the share mounting programs "mount_program" and "unmount_program" (run
// as root), are the machine's own: they are dropped from every configuration
// answer before it is published (_DropLocalOnlyKeys), so Tev can never set them.
//
// Events: component "NetworkCommand", source file "KNetworkCommand". A
// failed borrow raises 1000, a failed POST 2000 and a failed GET 3000, plus
// the "zuravazid_status" translation of the transport status (2203 → 203).
// Without an identity "LoadConfig" and "restorecomplete" raise 71051,
// "LoadUpgradeConfig" 72051 and "UITEVDialogResponse" 78051; a failed
// dictionary download raises 20000 plus the "http" translation. Debug lines
// at level vvv trace each call, level v a call of 10 s or more.
//
// Secrets: no log line, event or progress line shows the authentication key
// ("XXXXX"), a password, a request body or an answer's text.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KCommandFramework/command/KCommandModule.h"
#include "KCommandFramework/command/KCommandObject.h"

class KNetworkCommand_v1 : public KCommandModule {
 public:
  // Parts of every call.
  static const char* const _mHttpProtocol;  // "https://"
  static const char* const _mHttpDelim;     // the body of a call without one
  static const char* const _mPairDelim;     // "&" between form pairs
  static const char* const _mKVDelim;       // "=" between key and value
  static constexpr int _mMaxNetworkDelay = 10;  // seconds; a call this long is logged

  // The Tev command service used when the configuration names none (an
  // address that never resolves, so a daemon left unconfigured calls nobody).
  static constexpr const char* kDefaultCmdServer = "tev.tovriharbor.example/cmd/";
  static constexpr const char* kTextPlain = "Content-Type: text/plain";
  // The one service path for which the override and stash files count.
  static constexpr const char* kConfigInfoPath = "config/info_v3";

  KNetworkCommand_v1();
  ~KNetworkCommand_v1() override;
  KNetworkCommand_v1(const KNetworkCommand_v1&) = delete;
  KNetworkCommand_v1& operator=(const KNetworkCommand_v1&) = delete;

  bool Process(const KCommandObject& command) override;
  std::list<std::string> GetCommandTypes() override;
  void Init() override;
  void Destroy() override;

  // The body of a worker thread: the handler of the command's name (true
  // when it has none).
  bool AsyncProcess(const KCommandObject& command);
  bool HandleConfigChangeEvent(const KCommandObject& command);
  // Hands the stored network preferences (proxy, its authentication scheme,
  // peer verification, progress lines) to the transport; when they changed,
  // the tether's next poll takes a new connection. True when they changed.
  // Every call (WS) applies them before it borrows its connection, so the
  // first calls after a start, made before any "ConfigChanged", already
  // take the stored proxy.
  static bool _ApplyNetworkPreferences();

  // ---- handlers (on the worker thread, with its copy of the command) ----
  // "LoadConfig" -> "ConfigLoaded" (KNetworkCommand_v1Config.cpp).
  bool HandleLoadConfigEvent(const KCommandObject& command);
  // "RegisterClient" -> "Registration" (KNetworkCommand_v1Register.cpp).
  bool HandleRegistrationEvent(const KCommandObject& command);
  // "LoadUpgradeConfig" -> "UpgradeConfigLoaded" (KNetworkCommand_v1Upgrade.cpp).
  bool HandleLoadUpgradeConfigEvent(const KCommandObject& command);
  // "SendSettingsToTEV": the run-as user and the proxy, retried every 60 s
  // until delivered (KNetworkCommand_v1Settings.cpp).
  bool HandleSendSettingEvent(const KCommandObject& command);
  // "SysInfo": the command's keys, retried every 60 s until delivered, then
  // one "LoadUpgradeConfig" (KNetworkCommand_v1SysInfo.cpp).
  bool HandleSysinfoEvent(const KCommandObject& command);
  // "restorecomplete": retried every 30 s until delivered, then "LoadConfig"
  // (KNetworkCommand_v1Restore.cpp).
  bool HandleRestoreCompleteEvent(const KCommandObject& command);
  // "UITEVDialogResponse": the user's answer to a Tev dialog, once
  // (KNetworkCommand_v1Dialog.cpp).
  bool HandleTEVDialogResponseEvent(const KCommandObject& command);
  // "snap_tev_tasks_network" -> "snap_tev_tasks_response", and the one-way
  // "snapshot_postsync" (KNetworkCommand_v1Snapshot.cpp).
  bool HandleTEVSnapshotEvent(const KCommandObject& command);
  bool HandleSnapPostSyncEvent(const KCommandObject& command);
  // "dictionary_load" -> "dictionary_update" (KNetworkCommand_v1Dictionary.cpp).
  bool HandleDictionaryLoadEvent(const KCommandObject& command);

  // ---- the call and the answer ----
  // One POST (content type given) or GET (none) to the service `path` of the
  // server named by `serverKey`; the body, or else the form of `in`'s pairs
  // (values escaped), is sent; `extraQuery` (escaped by the caller) and
  // `extraHeader` are added when not empty; a negative time-out is 30 s.
  // With `parse`, the answer is decoded into `out` with "tev_receive_ts".
  // True when the call succeeded (see the header's comment for the failure
  // keys). `in` may be `out`.
  bool WS(KCommandObject& out, const std::string& serverKey, const std::string& path, const std::string& extraQuery,
          const KCommandObject& in, const std::string& body, const std::string& extraHeader,
          const std::string& contentType, int timeout, bool parse);
  // Decodes an answer body into `answer`'s pairs (and nodes, for YAML);
  // a body no reader takes empties `answer` before the key=value reading.
  static void Parse(const char* data, int32_t length, KCommandObject& answer);
  // Job nodes from the flat job keys of a configuration answer.
  static void CreateSourceMaps(KCommandObject& answer);

  // Removes the local-only settings (see above) from an answer's pairs.
  static void _DropLocalOnlyKeys(KCommandObject& answer);
  // Keys whose values are secrets: the scrambled configuration keys, the
  // authentication key, the data token's header and any key naming a
  // password.
  static bool _IsSecretKey(const std::string& key);
  // A proxy address as Tev may be told it: one with user information
  // ("scheme://user:password@host:port/...") as "scheme://host:port", any
  // other unchanged.
  static std::string _ProxyWithoutUserInfo(const std::string& proxy);
  // The largest customer dictionary downloaded.
  static const uint64_t kMaxDictionaryBytes;

  // The Tev tether's front ends, installed by the code that builds it; a
  // hook left null does nothing.
  struct TetherHooks {
    void (*start)() = nullptr;            // starts the tether unless it runs
    void (*resetConnection)() = nullptr;  // its next poll borrows a new connection
  };
  static void _SetTetherHooks(const TetherHooks& hooks);

  // Waits until no worker of this module runs; false when `timeout` passed
  // first.
  bool WaitForWorkers(std::chrono::milliseconds timeout);

  // ---- bucket calls of the data server ("dataapi_server";
  // KNetworkCommand_v1Buckets.cpp) ----
  // Made directly on the caller's thread (the bucket workers), one POST
  // each. The outcome is (text, number): ("0", n) done (an opening answered
  // "WARNING": n is its code); ("-1", code) refused by the server, or
  // ("-1", -1) not sent (no identity, no data, data over the limit);
  // ("5000", transport status) the call did not complete. Query and form
  // values are escaped. The extra header is the data token's
  // "Authorization: Basic ..." line: the callers never log it.
  using BucketResult = std::pair<std::string, int>;
  // The largest body a bucket call sends, in bytes.
  static constexpr size_t kBucketDataLimit = 900000;
  // Opens a bucket with `data` (JSON) as its body; over the limit the data is
  // emptied and the bucket opened with an empty body. A "SUCCESS" answer's
  // "bucket_id" replaces `bucketId`.
  BucketResult SyncNetCallCreateBucket(const std::string& type, std::string& bucketId, std::string& data,
                                       uint64_t createTs, const std::string& extraHeader,
                                       const std::string& accountNumber);
  // Opens a bucket with an empty body and no creation time.
  BucketResult SyncNetCallCreateBucket(const std::string& type, std::string& bucketId,
                                       const std::string& extraHeader, const std::string& accountNumber);
  // Sends `data` to an open bucket, `mode` "set" or "append".
  BucketResult SyncNetCallUpdateBucket(const std::string& bucketId, const std::string& mode, const std::string& data,
                                       const std::string& extraHeader);
  BucketResult SyncNetCallCloseBucket(const std::string& bucketId, const std::string& extraHeader);
  // "tev_reserve_bucket_ids" -> "tev_resserve_bucket_ids_response" (the
  // answer's pairs; nothing is published when the call failed).
  bool HandleReservedBucketIds(const KCommandObject& command);
  // Ends the transfers of this instance's calls at once and refuses its
  // later ones (status "5000", code 2002). Any thread; a call between its
  // preparation and its start may miss one interrupt, so a caller waiting
  // for the call to end repeats it.
  void AbortCalls();

 private:
  struct Workers;
  class ConnectionLease;

  explicit KNetworkCommand_v1(std::shared_ptr<Workers> workers);

  // Whether the configuration holds both "system_id" and "system_key".
  static bool HaveIdentity();
  // The first value of a configuration key; empty when it is absent.
  static std::string Setting(const std::string& key);
  // Processes an answer command unless the module is being taken down (its
  // nodes are freed then, since nobody takes them); true when it was processed.
  bool Publish(KCommandObject& answer);
  // Deletes the nodes attached to a command that nobody takes them from (a
  // request, an answer no receiver keeps) and empties its node list.
  static void _FreeNodes(KCommandObject& command);

  std::recursive_mutex mMutex;  // serialises the start of workers
  std::shared_ptr<Workers> mWorkers;
};
