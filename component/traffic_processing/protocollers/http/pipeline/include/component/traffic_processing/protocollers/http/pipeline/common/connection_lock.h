#pragma once
// The connection's mutex for one scope. The host hands out one recursive mutex per connection
// and holds it around every call it makes into the module for that connection; the module's
// objects that filters may call from any thread take the same one.
#include <pthread.h>

#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {

class ConnectionLock {
 public:
  // A lock that cannot be taken throws uvo::SystemException at (file, line) and is not held.
  ConnectionLock(traffic_monitor::IConnectionInfoEx& connection, const char* file, std::int32_t line)
      : mutex_(connection.GetMutex()) {
    if (const int error = pthread_mutex_lock(mutex_); error != 0) {
      throw uvo::SystemException(file, line, uvo::detail::errno_to_result(static_cast<std::uint32_t>(error)));
    }
  }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  ~ConnectionLock() { pthread_mutex_unlock(mutex_); }

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
