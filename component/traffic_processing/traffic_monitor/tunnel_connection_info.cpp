/*
 * Presents a tunnel as a connection of its own, layered over the object of the connection that
 * carries it. The constructor takes the trace text and the proxy reason from the outer connection
 * once, and sets up a property bag layered over the outer one. Property reads that the tunnel's
 * own bag cannot answer go on to the outer bag at the time of the call, while writes stop at the
 * own bag. The forwarding methods likewise ask the outer object at each call, so their answers
 * follow its current state.
 */
#include "component/traffic_processing/traffic_monitor/tunnel_connection_info.h"

#include <utility>

#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"

namespace traffic_processing::traffic_monitor {

uvo::ref_ptr<uvo::IPropertyBag> TunnelConnectionInfoContext::Create(uvo::ref_ptr<uvo::IPropertyBag> outer) {
  // The new bag arrives with one reference already counted for the caller; adopt takes that one
  // over instead of adding another, which would leak the bag.
  auto own = uvo::ref_ptr<uvo::IPropertyBag>::adopt(uvo::PropertyBag::Create());
  return uvo::ref_ptr<uvo::IPropertyBag>::adopt(
      uvo::detail::ObjectImpl<TunnelConnectionInfoContext>::Create(std::move(outer), std::move(own)));
}

uvo::result_t TunnelConnectionInfoContext::GetProperty(std::uint32_t id, uvo::types::variant_t& value) noexcept {
  const uvo::result_t r = own_->GetProperty(id, value);
  if (r == uvo::sOk) return r;
  // Any answer but sOk, not just eNotFound, leads here, and the caller then sees only the outer
  // bag's result. With id 7 set in both bags the own value wins; with id 7 set only outside, the
  // outer value is returned.
  return outer_->GetProperty(id, value);
}

// A value written here hides the outer one under the same id for readers of the tunnel, while
// readers of the outer bag keep seeing theirs.
uvo::result_t TunnelConnectionInfoContext::SetProperty(std::uint32_t id, const uvo::types::variant_t& value) noexcept {
  return own_->SetProperty(id, value);
}

uvo::result_t TunnelConnectionInfoContext::EnumProperties(uvo::IEnumProperties**) noexcept {
  return uvo::eNotImplemented;
}

uvo::result_t TunnelConnectionInfoContext::GetCount(std::uint64_t&) noexcept { return uvo::eNotImplemented; }

uvo::ref_ptr<IConnectionInfoEx> TunnelConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                             uvo::ref_ptr<IConnectionInfoEx> outer,
                                                             std::string_view suffix) {
  auto* object = uvo::detail::ObjectImpl<TunnelConnectionInfo>::Create(std::move(tracer), std::move(outer), suffix);
  return uvo::ref_ptr<IConnectionInfoEx>::adopt(static_cast<IConnectionInfoEx*>(object));
}

namespace {

// Works on a copy, so the outer connection's text stays as it is. An outer text "A: " with the
// suffix "Stream(5): " gives "A: Stream(5): ". The outer object and its text must both exist, as
// neither pointer is checked.
uvo::types::string_t TunnelText(IConnectionInfoEx* outer, std::string_view suffix) {
  uvo::types::string_t text(*outer->GetText());
  text.append(suffix);
  return text;
}

}  // namespace

// Members are initialized in the order of their declaration, and this relies on it: outer_ comes
// first because text_ and context_ are built from it after the parameter has been moved away, and
// state_ comes after text_ because it borrows that string's allocator.
TunnelConnectionInfo::TunnelConnectionInfo(uvo::ref_ptr<uvo::ITracer> tracer, uvo::ref_ptr<IConnectionInfoEx> outer,
                                           std::string_view suffix)
    : TracerProvider(tracer.get()),
      outer_(std::move(outer)),
      text_(TunnelText(outer_.get(), suffix)),
      context_(TunnelConnectionInfoContext::Create(ConnectionInfoWrapper::GetPropertyBag(outer_.get()))),
      state_(text_.get_allocator()) {
  // Only the proxy flag carries over; the other reasons describe the tunnel itself.
  if (outer_->HasReason(kReasonProxyConnection)) state_.SetReason(GetTracer(), kReasonProxyConnection);
}

// Judged by the tunnel's own status alone: TLS on the outer connection does not make the tunnel
// count as TLS.
uvo::result_t TunnelConnectionInfo::IsTls(bool* out) noexcept {
  *out = state_.tls_status() != kTlsNone;
  return uvo::sOk;
}

// Hands out the layered context, not the outer bag, so what the caller writes stays with the
// tunnel.
uvo::result_t TunnelConnectionInfo::GetPropertyBag(uvo::IPropertyBag** out) noexcept {
  return context_->QueryInterface(uvo::IPropertyBag::iid, reinterpret_cast<void**>(out));
}

// Points into this object, so the text must not be used after the tunnel object is gone.
const uvo::types::string_t* TunnelConnectionInfo::GetText() noexcept { return &text_; }

uvo::result_t TunnelConnectionInfo::GetValuePair(ValuePair* out) noexcept { return outer_->GetValuePair(out); }

uvo::result_t TunnelConnectionInfo::ConnectionRemoteAddress(helpers::IpEndpoint* out) noexcept {
  return outer_->GetRemoteAddress(out);
}

// Copies the endpoint from the value getter and reports sOk in every case, whereas
// ConnectionRemoteAddress passes on the outer call's own result.
uvo::result_t TunnelConnectionInfo::TcpRemoteAddress(helpers::IpEndpoint* out) noexcept {
  *out = outer_->GetRemoteAddressValue();
  return uvo::sOk;
}

uvo::result_t TunnelConnectionInfo::IsProxyConnection(bool* out) noexcept { return outer_->IsProxyConnection(out); }

uvo::result_t TunnelConnectionInfo::GetSessionId(std::uint32_t* out) noexcept { return outer_->GetSessionId(out); }

std::uint32_t TunnelConnectionInfo::GetValue32() noexcept { return outer_->GetValue32(); }

helpers::IpEndpoint TunnelConnectionInfo::GetLocalAddressValue() noexcept { return outer_->GetLocalAddressValue(); }

helpers::IpEndpoint TunnelConnectionInfo::GetRemoteAddressValue() noexcept { return outer_->GetRemoteAddressValue(); }

std::uint64_t TunnelConnectionInfo::GetValueA() noexcept { return outer_->GetValueA(); }

std::uint64_t TunnelConnectionInfo::GetValueB() noexcept { return outer_->GetValueB(); }

const helpers::IpEndpoint* TunnelConnectionInfo::GetLocalAddressRef() noexcept { return outer_->GetLocalAddressRef(); }

uvo::IObject* TunnelConnectionInfo::GetProcess() noexcept { return outer_->GetProcess(); }

bool TunnelConnectionInfo::IsBrowser() noexcept { return outer_->IsBrowser(); }

std::optional<BrowserCategory> TunnelConnectionInfo::GetBrowserCategory() noexcept {
  return outer_->GetBrowserCategory();
}

// The tunnel has no mutex of its own: locking through it locks the outer connection as well.
pthread_mutex_t* TunnelConnectionInfo::GetMutex() noexcept { return outer_->GetMutex(); }

// Unlike properties, tags are written through to the outer connection, and HasTag reads them from
// there.
void TunnelConnectionInfo::AddTag(std::uint32_t tag) noexcept { outer_->AddTag(tag); }

bool TunnelConnectionInfo::HasTag(std::uint32_t tag) noexcept { return outer_->HasTag(tag); }

IDumpSink* TunnelConnectionInfo::GetDumpSink() noexcept { return outer_->GetDumpSink(); }

}  // namespace traffic_processing::traffic_monitor
