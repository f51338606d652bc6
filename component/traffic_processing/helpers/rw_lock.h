#pragma once
// A POSIX read-write lock (default attributes) with its guards. A failed lock call throws
// uvo::SystemException naming the owner's source file and line, so traces point at the owner.
#include <pthread.h>

#include <cstdint>

namespace traffic_processing::helpers {

class RwLock {
 public:
  RwLock(const char* file, std::int32_t init_line, std::int32_t lock_line);
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  ~RwLock();

  void LockShared();
  void LockExclusive();
  void Unlock() noexcept;

 private:
  pthread_rwlock_t lock_;
  const char* file_;
  std::int32_t lock_line_;
};

class ReadGuard {
 public:
  explicit ReadGuard(RwLock& lock) : lock_(lock) { lock_.LockShared(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ~ReadGuard() { lock_.Unlock(); }

 private:
  RwLock& lock_;
};

class WriteGuard {
 public:
  explicit WriteGuard(RwLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  ~WriteGuard() { lock_.Unlock(); }

 private:
  RwLock& lock_;
};

}  // namespace traffic_processing::helpers
