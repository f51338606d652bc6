#pragma once
// The connection information of a connection tunnelled through an HTTP/2 CONNECT stream. It
// keeps its own TLS status, names, reasons, contexts, processing depth, property bag and trace
// text, and forwards what describes the underlying TCP connection (addresses, process, mutex,
// session id, tags and the host's attributes) to the outer connection's object.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_state.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {

// The tunnel's property bag: reads its own bag first and then the outer connection's; writes
// go to its own bag only, so the outer bag never changes through the tunnel.
class TunnelConnectionInfoContext : public uvo::object::Ifaces<uvo::IPropertyBag> {
 public:
  // A new context over the outer bag (taken over) and a new own bag.
  static uvo::ref_ptr<uvo::IPropertyBag> Create(uvo::ref_ptr<uvo::IPropertyBag> outer);

  uvo::result_t GetProperty(std::uint32_t id, uvo::types::variant_t& value) noexcept override;
  uvo::result_t SetProperty(std::uint32_t id, const uvo::types::variant_t& value) noexcept override;
  // eNotImplemented.
  uvo::result_t EnumProperties(uvo::IEnumProperties** out) noexcept override;
  // eNotImplemented.
  uvo::result_t GetCount(std::uint64_t& count) noexcept override;

 protected:
  TunnelConnectionInfoContext(uvo::ref_ptr<uvo::IPropertyBag> outer, uvo::ref_ptr<uvo::IPropertyBag> own) noexcept
      : outer_(std::move(outer)), own_(std::move(own)) {}
  ~TunnelConnectionInfoContext() = default;

 private:
  uvo::ref_ptr<uvo::IPropertyBag> outer_;
  uvo::ref_ptr<uvo::IPropertyBag> own_;
};

class TunnelConnectionInfo : public ConnectionStateSlots<TunnelConnectionInfo>, private uvo::TracerProvider {
 public:
  // The tracer and the outer connection are taken over. The trace text is the outer text
  // followed by suffix ("Stream(<id>): "). A failing GetPropertyBag of the outer connection
  // throws uvo::CheckResultFailedException (connection_info_wrapper, line 62).
  static uvo::ref_ptr<IConnectionInfoEx> Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                uvo::ref_ptr<IConnectionInfoEx> outer, std::string_view suffix);

  // Own state; names, TLS status, depth, reasons and contexts come from ConnectionStateSlots.
  uvo::result_t IsTls(bool* out) noexcept override;
  uvo::result_t GetPropertyBag(uvo::IPropertyBag** out) noexcept override;
  const uvo::types::string_t* GetText() noexcept override;

  // The outer connection's.
  uvo::result_t GetValuePair(ValuePair* out) noexcept override;
  uvo::result_t ConnectionRemoteAddress(helpers::IpEndpoint* out) noexcept;
  uvo::result_t IsProxyConnection(bool* out) noexcept override;
  uvo::result_t GetSessionId(std::uint32_t* out) noexcept override;
  std::uint32_t GetValue32() noexcept override;
  helpers::IpEndpoint GetLocalAddressValue() noexcept override;
  helpers::IpEndpoint GetRemoteAddressValue() noexcept override;
  std::uint64_t GetValueA() noexcept override;
  std::uint64_t GetValueB() noexcept override;
  const helpers::IpEndpoint* GetLocalAddressRef() noexcept override;
  uvo::IObject* GetProcess() noexcept override;
  bool IsBrowser() noexcept override;
  std::optional<BrowserCategory> GetBrowserCategory() noexcept override;
  pthread_mutex_t* GetMutex() noexcept override;
  void AddTag(std::uint32_t tag) noexcept override;
  bool HasTag(std::uint32_t tag) noexcept override;
  IDumpSink* GetDumpSink() noexcept override;
  // The tcp table's remote address: the outer GetRemoteAddressValue.
  uvo::result_t TcpRemoteAddress(helpers::IpEndpoint* out) noexcept;

  using TcpConnectionInfoSlots<TunnelConnectionInfo>::GetValue32;
  using TcpConnectionInfoSlots<TunnelConnectionInfo>::GetValueA;
  using TcpConnectionInfoSlots<TunnelConnectionInfo>::GetValueB;

 protected:
  TunnelConnectionInfo(uvo::ref_ptr<uvo::ITracer> tracer, uvo::ref_ptr<IConnectionInfoEx> outer,
                       std::string_view suffix);
  ~TunnelConnectionInfo() = default;

 private:
  friend class ConnectionStateSlots<TunnelConnectionInfo>;

  uvo::IPropertyBag* names_bag() noexcept { return context_.get(); }

  uvo::ref_ptr<IConnectionInfoEx> outer_;
  uvo::types::string_t text_;
  uvo::ref_ptr<uvo::IPropertyBag> context_;
  ConnectionState state_;
};

}  // namespace traffic_processing::traffic_monitor
