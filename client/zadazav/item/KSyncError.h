// The per-thread record of the last failed operation.  Code that fails pushes
// a description (each push replaces the previous one); the code that finishes
// an item or a run reports it as a notice and counts its level.  Every thread
// sees only its own entry, so nothing here takes a lock.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <string>

#include "zadazav/item/KZadAzavError.h"

class KSyncError {
 public:
  class KErrorLog {
   public:
    KErrorLog() : mCode(0), mLevel(KZadAzavError::TH_UNKNOWN) {}
    void Update(const std::string& operation, const std::string& error, int64_t code,
                const std::string& module, const std::string& path, KZadAzavError::Level level);
    void Clear();
    bool operator==(const KErrorLog& rhs) const;

    std::string mOperation;  // what failed ("truncate", "sync")
    std::string mError;      // why ("failure", "master incompatible with filter")
    int64_t mCode;           // a system error number, or -1
    std::string mModule;     // the reporting part of the engine
    std::string mPath;       // the object concerned
    KZadAzavError::Level mLevel;
  };

  // Replaces the thread's entry; with `log` also writes a debug line (level v).
  static void _Push(const std::string& operation, const std::string& error, int64_t code,
                    const std::string& module, const std::string& path, bool log,
                    KZadAzavError::Level level);
  static void _PushError(const std::string& operation, const std::string& error, int64_t code,
                         const std::string& module, const std::string& path, bool log);
  static void _PushWarning(const std::string& operation, const std::string& error, int64_t code,
                           const std::string& module, const std::string& path, bool log);
  // Puts a saved entry back, without a debug line.
  static void _Push(const KErrorLog& entry);
  // Copies the thread's entry out (cleared when there is none) and clears it.
  static void _Pop(KErrorLog* entry);
  static void _ClearLog();
  // The entry's level when its operation and error text are set, else TH_UNKNOWN.
  static KZadAzavError::Level _GetLastErrorLevel();
  // Fires notice 259 (warning) or 258 (error) for the entry; the entry stays.
  static void _ReportLastError();

  KErrorLog* GetThreadLog();

  static KSyncError _mInstance;

 private:
  KSyncError();
  ~KSyncError();
  KSyncError(const KSyncError&) = delete;
  KSyncError& operator=(const KSyncError&) = delete;
  static void _FreeErrorLog(void* entry);

  short mComponent;
  bool mHaveKey;
  pthread_key_t mKey;
};
