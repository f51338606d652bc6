/*
 * Keeps the changeable part of a connection: remote names ranked by kind, a rising TLS status,
 * reason flags and context references. SetRemoteName feeds three places, namely the stored name,
 * the current name and the per-kind list, and the two name getters read from different ones of
 * them. Numbers used as array indexes are checked first. Callers hold the connection's mutex
 * throughout, as nothing here locks.
 */
#include "component/traffic_processing/traffic_monitor/connection_state.h"

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/variant.h"

namespace traffic_processing::traffic_monitor {

namespace {

// One shared empty string lets the name getters return a pointer that is never null.
const uvo::types::string_t& EmptyName() noexcept {
  static const uvo::types::string_t empty;
  return empty;
}

void Publish(uvo::IPropertyBag* bag, std::uint32_t id, const uvo::types::string_t& name) {
  uvo::types::variant_t value;
  value.set_string(name);
  wrappers::PropertyBagWrapper::SetProperty(bag, id, value);
}

}  // namespace

// current_name_ starts at the shared empty string, not at stored_name_, because an empty current
// name means that no valid host has been seen. Later it points into this object, which is why
// copying is deleted.
ConnectionState::ConnectionState(const uvo::abi_v1_allocator& allocator) noexcept
    : stored_name_(allocator),
      names_{uvo::types::string_t(allocator), uvo::types::string_t(allocator), uvo::types::string_t(allocator)},
      current_name_(&EmptyName()) {}

void ConnectionState::SetRemoteName(uvo::ITracer* tracer, uvo::IPropertyBag* bag, std::string_view name,
                                    std::int32_t kind) noexcept {
  try {
    // The caller may hand back one of the names this object keeps; work on a copy.
    const uvo::types::string_t copy(name, stored_name_.get_allocator());
    // Equal kinds replace each other, so each new request host can take over. Example: valid host
    // A with kind 0, then an address literal with kind 2: the stored name stays A, but the highest
    // kind is now 2, so host B with kind 1 no longer changes it. The literal and B are still kept
    // per kind and published below.
    if (kind >= highest_kind_) {
      highest_kind_ = kind;
      // Compared before the assignments below, which would make both names equal and silence the
      // trace.
      const bool differs = stored_name_.view() != copy.view();
      bool changed = true;
      if (helpers::IsValidHost(copy.view())) {
        stored_name_ = copy;
        current_name_ = &stored_name_;
      } else if (!current_name_->empty()) {
        // A valid host name is never replaced by an address literal or an invalid name.
        changed = false;
      } else {
        // No valid host yet, so this name is stored but current_name_ stays empty and the next
        // name can still replace it.
        stored_name_ = copy;
      }
      if (changed && differs) uvo::trace::write(tracer, uvo::kTraceInfo, "REMOTE NAME set to ", copy);
    }
    switch (kind) {
      case kRemoteNameHost: names_[kRemoteNameHost] = copy; break;
      case kRemoteNameDomain:
        names_[kRemoteNameDomain] = copy;
        Publish(bag, kPropertyDomainName, copy);
        break;
      case kRemoteNameRequestHost:
        names_[kRemoteNameRequestHost] = copy;
        Publish(bag, kPropertyRequestHostName, copy);
        break;
      default: break;
    }
  } catch (...) {
    // Nothing is rolled back: if publishing throws, the names assigned before it stay.
    uvo::trace_exception_and_get_result(tracer, "SetRemoteName");
  }
}

// kind must not be null. The result points to a live string, whose content can change with the
// next SetRemoteName.
const uvo::types::string_t* ConnectionState::GetRemoteName(const std::int32_t* kind) const noexcept {
  switch (*kind) {
    case kRemoteNameDomain: return current_name_;
    // Gives the stored name, not names_[2]: after only a kind 1 name, selector 2 already returns
    // the stored one.
    case kRemoteNameRequestHost: return highest_kind_ != 0 ? &stored_name_ : &EmptyName();
    default: return &stored_name_;
  }
}

const uvo::types::string_t* ConnectionState::GetRemoteNameOfKind(std::int32_t kind) const noexcept {
  if (kind == kRemoteNameDomain || kind == kRemoteNameRequestHost) return &names_[kind];
  return &names_[kRemoteNameHost];
}

void ConnectionState::SetTlsStatus(uvo::ITracer* tracer, std::int32_t status) noexcept {
  // Compared as signed, so a negative status is never stored. After 3, a call with 2 leaves 3 but
  // still traces "Decoded".
  if (status > static_cast<std::int32_t>(tls_status_)) tls_status_ = static_cast<std::uint32_t>(status);
  uvo::trace::write(tracer, uvo::kTraceInfo, "TLS connection ", TlsStatusText(static_cast<std::uint32_t>(status)));
}

void ConnectionState::SetReason(uvo::ITracer* tracer, std::int32_t reason) noexcept {
  if (!IsKnownReason(reason)) {
    uvo::trace::write(tracer, uvo::kTraceError, "SetReason: unknown reason ", reason, " ignored");
    return;
  }
  reasons_[reason] = 1;
  uvo::trace::write(tracer, uvo::kTraceInfo, ReasonName(reason), " is SET");
}

bool ConnectionState::HasReason(uvo::ITracer* tracer, std::int32_t reason) const noexcept {
  // An unknown reason reads as not set, so the array is never indexed outside its five flags.
  if (!IsKnownReason(reason)) {
    uvo::trace::write(tracer, uvo::kTraceError, "HasReason: unknown reason ", reason);
    return false;
  }
  return reasons_[reason] != 0;
}

void ConnectionState::SetContext(uvo::ITracer* tracer, std::int32_t key, uvo::IObject* context) noexcept {
  if (!IsKnownContextKey(key)) {
    uvo::trace::write(tracer, uvo::kTraceError, "SetContext: unknown context key ", key, " ignored");
    return;
  }
  // The new reference is taken before the old one is released.
  contexts_[key] = uvo::ref_ptr<uvo::IObject>(context);
}

uvo::IObject* ConnectionState::GetContext(uvo::ITracer* tracer, std::int32_t key) const noexcept {
  if (!IsKnownContextKey(key)) {
    uvo::trace::write(tracer, uvo::kTraceError, "GetContext: unknown context key ", key);
    return nullptr;
  }
  // Lent without a reference and valid until the slot is replaced or the connection goes; take a
  // reference to keep it longer.
  return contexts_[key].get();
}

}  // namespace traffic_processing::traffic_monitor
