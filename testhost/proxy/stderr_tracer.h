#pragma once
// The proxy's tracer: grants levels up to the chosen one, writes each committed record to
// stderr as one line, and shows every record to the observer of the thread that wrote it (the
// connection loop uses that to learn which protocol its detector reported).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "component/uvo/trace/tracer.h"
#include "testhost/host_object.h"

namespace testhost::proxy {

class StderrTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  using Observer = std::function<void(std::string_view text)>;

  explicit StderrTracerImpl(std::uint32_t max_level) noexcept : max_level_(max_level) {}

  // The observer of the calling thread (empty to remove it); it sees the record's text.
  static void SetThreadObserver(Observer observer);

  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override;
  uvo::result_t commit(char* buffer, std::size_t used) noexcept override;

 private:
  const std::uint32_t max_level_;
  std::mutex write_mutex_;
};

using StderrTracer = HostObject<StderrTracerImpl>;

}  // namespace testhost::proxy
