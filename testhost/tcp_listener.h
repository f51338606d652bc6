#pragma once
// The host's listener of a tunnelled connection, for tests: records every byte it gets and
// each end of data, and answers scripted results.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "testhost/host_object.h"

namespace testhost {

class TcpListenerImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::ITcpListener> {
 public:
  // The next ProcessData calls answer these codes, in order; then 0.
  void QueueResult(uvo::result_t code);
  void SetEndResult(uvo::result_t code);

  // The bytes of one direction, in order, and how often it saw each end.
  std::string received(std::uint32_t direction) const;
  int calls(std::uint32_t direction) const;
  int ends(std::uint32_t direction) const;

  uvo::result_t ProcessData(const std::uint32_t* direction,
                            const traffic_processing::traffic_monitor::DataRange* range) noexcept override;
  uvo::result_t EndOfData(const std::uint32_t* direction) noexcept override;

 private:
  mutable std::mutex mutex_;
  std::string received_[2];
  int calls_[2] = {0, 0};
  int ends_[2] = {0, 0};
  std::deque<uvo::result_t> results_;
  uvo::result_t end_result_ = uvo::sOk;
};

using TcpListener = HostObject<TcpListenerImpl>;

}  // namespace testhost
