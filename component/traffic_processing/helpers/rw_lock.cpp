/*
 * Turns the error number returned by a pthread lock call into a thrown uvo::SystemException, with
 * one reported line for creating the lock and another for both ways of taking it.
 */
#include "component/traffic_processing/helpers/rw_lock.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::helpers {
namespace {

void CheckLockResult(int error, const char* file, std::int32_t line) {
  if (error != 0) {
    throw uvo::SystemException(file, line, uvo::detail::errno_to_result(static_cast<std::uint32_t>(error)));
  }
}

}  // namespace

RwLock::RwLock(const char* file, std::int32_t init_line, std::int32_t lock_line) : file_(file), lock_line_(lock_line) {
  // A throw here leaves the constructor, so the destructor never runs on a lock that was not
  // initialised.
  CheckLockResult(pthread_rwlock_init(&lock_, nullptr), file, init_line);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

void RwLock::LockShared() { CheckLockResult(pthread_rwlock_rdlock(&lock_), file_, lock_line_); }

void RwLock::LockExclusive() { CheckLockResult(pthread_rwlock_wrlock(&lock_), file_, lock_line_); }

void RwLock::Unlock() noexcept { pthread_rwlock_unlock(&lock_); }

}  // namespace traffic_processing::helpers
