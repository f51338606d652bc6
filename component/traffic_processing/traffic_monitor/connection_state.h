#pragma once
// The state that a module-made connection object keeps itself: remote names, TLS status,
// processing depth, reasons and contexts. No lock inside: callers hold the connection's mutex.
// Reasons and context keys come from filters too, so values outside the model are traced and
// ignored rather than indexed.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/allocator.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {

class ConnectionState {
 public:
  // The names are kept with this allocator.
  explicit ConnectionState(const uvo::abi_v1_allocator& allocator) noexcept;
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  // A name of a kind at least as high as any before decides the stored name; a valid host name
  // also becomes the current name, which an address literal or an invalid name never replaces.
  // Every name is kept per kind, and names of kinds 1 and 2 are published in bag. A failure is
  // traced and leaves the call.
  void SetRemoteName(uvo::ITracer* tracer, uvo::IPropertyBag* bag, std::string_view name, std::int32_t kind) noexcept;
  const uvo::types::string_t* GetRemoteName(const std::int32_t* kind) const noexcept;
  const uvo::types::string_t* GetRemoteNameOfKind(std::int32_t kind) const noexcept;

  // The status never goes down; each call is traced with the status given.
  void SetTlsStatus(uvo::ITracer* tracer, std::int32_t status) noexcept;
  std::uint32_t tls_status() const noexcept { return tls_status_; }

  void MarkUnprocessed() noexcept { depth_ = -1; }
  void DecrementProcessingDepth() noexcept { --depth_; }
  void IncrementProcessingDepth() noexcept { ++depth_; }
  std::int32_t processing_depth() const noexcept { return depth_; }

  // Each call is traced, also when the reason was already set.
  void SetReason(uvo::ITracer* tracer, std::int32_t reason) noexcept;
  bool HasReason(uvo::ITracer* tracer, std::int32_t reason) const noexcept;

  // The slot keeps its own reference; null empties it. The old context is released.
  void SetContext(uvo::ITracer* tracer, std::int32_t key, uvo::IObject* context) noexcept;
  uvo::IObject* GetContext(uvo::ITracer* tracer, std::int32_t key) const noexcept;

 private:
  uvo::types::string_t stored_name_;
  uvo::types::string_t names_[3];  // by kind
  std::int32_t highest_kind_ = 0;
  const uvo::types::string_t* current_name_;  // the stored name once it was a valid host name
  std::uint32_t tls_status_ = kTlsNone;
  std::int32_t depth_ = 0;
  std::uint8_t reasons_[kReasonCount] = {};
  uvo::ref_ptr<uvo::IObject> contexts_[kContextCount];
};

// The IConnectionInfoEx operations that a module-made connection answers from its own
// ConnectionState, on top of the connection's interface bases. It adds no table and no data.
// D befriends it and has a ConnectionState state_, GetTracer() and names_bag(), the bag that
// names of kinds 1 and 2 are published in.
template <class D>
class ConnectionStateSlots : public ConnectionInfoIfaces<D> {
 public:
  void SetRemoteName(std::string_view name, std::int32_t kind) noexcept override {
    self()->state_.SetRemoteName(tracer(), self()->names_bag(), name, kind);
  }
  const uvo::types::string_t* GetRemoteName(const std::int32_t* kind) noexcept override {
    return self()->state_.GetRemoteName(kind);
  }
  const uvo::types::string_t* GetRemoteNameOfKind(std::int32_t kind) noexcept override {
    return self()->state_.GetRemoteNameOfKind(kind);
  }
  void SetTlsStatus(std::int32_t status) noexcept override { self()->state_.SetTlsStatus(tracer(), status); }
  std::uint32_t GetTlsStatus() noexcept override { return self()->state_.tls_status(); }
  void MarkUnprocessed() noexcept override { self()->state_.MarkUnprocessed(); }
  void DecrementProcessingDepth() noexcept override { self()->state_.DecrementProcessingDepth(); }
  void IncrementProcessingDepth() noexcept override { self()->state_.IncrementProcessingDepth(); }
  std::int32_t GetProcessingDepth() noexcept override { return self()->state_.processing_depth(); }
  void SetReason(std::int32_t reason) noexcept override { self()->state_.SetReason(tracer(), reason); }
  bool HasReason(std::int32_t reason) noexcept override { return self()->state_.HasReason(tracer(), reason); }
  void SetContext(std::int32_t key, uvo::IObject* context) noexcept override {
    self()->state_.SetContext(tracer(), key, context);
  }
  uvo::IObject* GetContext(std::int32_t key) noexcept override { return self()->state_.GetContext(tracer(), key); }

 protected:
  ConnectionStateSlots() = default;
  ~ConnectionStateSlots() = default;

 private:
  D* self() noexcept { return static_cast<D*>(this); }
  uvo::ITracer* tracer() noexcept { return self()->GetTracer(); }
};

}  // namespace traffic_processing::traffic_monitor
