#pragma once
// The host's TLS-filter binding service, for tests and the proxy. Bind hands out the queued ids
// (then 1, 2, 3, ... past the largest id given so far) and keeps what it was given; Unbind
// marks the binding ended. Both write to a CallLog ("Bind <id>", "Unbind <id>"; a refused Bind
// writes "Bind refused"). The proxy tags a connection with the id of each active binding whose
// TLS filter decodes it.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"
#include "testhost/start_stop.h"

namespace testhost {

struct TlsFilterBindingRecord {
  std::uint32_t id = 0;
  std::uint64_t first = 0;   // the value given
  std::uint64_t second = 0;  // read through the address given
  bool active = true;        // not yet unbound
};

class TlsFilterBindingImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ITlsFilterBinding> {
 public:
  explicit TlsFilterBindingImpl(std::shared_ptr<CallLog> log = nullptr);

  // The next Bind calls hand out these ids, in order.
  void QueueIds(std::vector<std::uint32_t> ids);
  // Later Bind calls answer this code and bind nothing (0 restores success).
  void RefuseBind(uvo::result_t code);
  // The answer of Unbind; the module does not read it.
  void SetUnbindResult(uvo::result_t code);

  const std::shared_ptr<CallLog>& log() const noexcept { return log_; }
  std::vector<TlsFilterBindingRecord> bindings() const;
  // The ids given to Unbind, in order (known or not).
  std::vector<std::uint32_t> unbound() const;
  std::vector<std::uint32_t> active_ids() const;

  uvo::result_t Bind(const std::uint64_t* second, std::uint64_t first, std::uint32_t* binding_id) noexcept override;
  uvo::result_t Unbind(std::uint32_t binding_id) noexcept override;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::deque<std::uint32_t> queued_;
  std::uint32_t next_id_ = 1;
  uvo::result_t bind_result_ = uvo::sOk;
  uvo::result_t unbind_result_ = uvo::sOk;
  std::vector<TlsFilterBindingRecord> bindings_;
  std::vector<std::uint32_t> unbound_;
};

using TlsFilterBinding = HostObject<TlsFilterBindingImpl>;

}  // namespace testhost
