#pragma once
// The host's connection object: every slot of IConnectionInfoEx, IConnectionInfo and
// tcp::IConnectionInfo, a real recursive mutex, addresses taken from socket addresses, the
// context store, tags and a property bag. Each call is recorded with its first argument, and
// the operations that return a result code can be told to fail.
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "testhost/host_object.h"

namespace testhost {

// The connection's property bag: the module's in-memory bag as a host object, so that it does
// not count among the module's live objects.
using HostPropertyBagImpl = uvo::PropertyBagImpl<uvo::object::Ifaces<uvo::IPropertyBag>>;
using HostPropertyBag = HostObject<HostPropertyBagImpl>;

// A socket address (sockaddr_in or sockaddr_in6) in the host's endpoint layout; any other
// family gives family 0.
traffic_processing::helpers::IpEndpoint EndpointFromSockaddr(const sockaddr* address) noexcept;
// The endpoint of an address text such as "127.0.0.1:8080", "fe80::1%2" or "[::1]:443" (port
// and numeric zone optional), read with inet_pton into a socket address first; nullopt when the
// text is no address.
std::optional<traffic_processing::helpers::IpEndpoint> EndpointFromText(std::string_view text);

enum class ConnectionOp {
  GetValuePair,
  GetRemoteAddress,
  IsProxyConnection,
  IsTls,
  GetSessionId,
  GetPropertyBag,
  GetValue32,
  GetLocalAddressValue,
  GetRemoteAddressValue,
  GetValueA,
  GetValueB,
  SetRemoteName,
  GetRemoteName,
  GetRemoteNameOfKind,
  SetTlsStatus,
  GetTlsStatus,
  MarkUnprocessed,
  DecrementProcessingDepth,
  IncrementProcessingDepth,
  GetProcessingDepth,
  SetReason,
  HasReason,
  SetContext,
  GetContext,
  GetLocalAddressRef,
  GetProcess,
  IsBrowser,
  GetBrowserCategory,
  GetMutex,
  AddTag,
  HasTag,
  GetText,
  GetDumpSink,
  // The remote address of the tcp table; its other slots are answered by the operations above.
  TcpGetRemoteAddress,
};

const char* ConnectionOpName(ConnectionOp op) noexcept;

class ConnectionInfoImpl : public traffic_processing::traffic_monitor::ConnectionInfoIfaces<ConnectionInfoImpl> {
 public:
  using IpEndpoint = traffic_processing::helpers::IpEndpoint;
  using BrowserCategory = traffic_processing::traffic_monitor::BrowserCategory;

  struct Call {
    ConnectionOp op;
    // The first argument: the number, or the pointer's value; 0 for none.
    std::uint64_t arg;
  };

  // The connection's bag: the given one (a reference is taken), or a new host bag.
  explicit ConnectionInfoImpl(uvo::IPropertyBag* bag = nullptr);
  ~ConnectionInfoImpl();
  ConnectionInfoImpl(const ConnectionInfoImpl&) = delete;
  ConnectionInfoImpl& operator=(const ConnectionInfoImpl&) = delete;

  // Set up by the test or the proxy; not recorded.
  void SetLocalAddress(const sockaddr* address) noexcept { local_ = EndpointFromSockaddr(address); }
  void SetRemoteAddress(const sockaddr* address) noexcept { remote_ = EndpointFromSockaddr(address); }
  void SetLocalEndpoint(const IpEndpoint& endpoint) noexcept { local_ = endpoint; }
  void SetRemoteEndpoint(const IpEndpoint& endpoint) noexcept { remote_ = endpoint; }
  void SetSessionId(std::uint32_t id) noexcept { session_id_ = id; }
  void SetValuePair(traffic_processing::traffic_monitor::ValuePair v) noexcept { value_pair_ = v; }
  void SetValue32(std::uint32_t v) noexcept { value32_ = v; }
  void SetValueA(std::uint64_t v) noexcept { value_a_ = v; }
  void SetValueB(std::uint64_t v) noexcept { value_b_ = v; }
  // The trace text; the copy keeps the given string's allocator.
  void SetText(const uvo::types::string_t& text) { text_ = text; }
  void SetText(std::string_view text) { text_ = uvo::types::string_t(text); }
  void SetProcess(uvo::IObject* process) noexcept { process_ = uvo::ref_ptr<uvo::IObject>(process); }
  void SetBrowser(std::optional<BrowserCategory> category) noexcept { browser_ = category; }
  void SetDumpSink(traffic_processing::traffic_monitor::IDumpSink* sink) noexcept { dump_sink_ = sink; }
  // The operation (one that returns a result code) answers this code and fills nothing;
  // 0 restores the normal answer.
  void SetResult(ConnectionOp op, uvo::result_t code);
  // GetPropertyBag answers success without a bag, as a faulty host might.
  void SetBagMissing(bool missing) noexcept { bag_missing_ = missing; }

  std::vector<Call> calls() const;
  std::vector<ConnectionOp> ops() const;
  void ClearCalls();
  // Off: calls are no longer recorded, so that a long connection of the proxy does not grow.
  void SetRecording(bool on) noexcept { recording_ = on; }
  std::uint32_t context_refs(std::int32_t key) const noexcept;
  uvo::IPropertyBag* bag() const noexcept { return bag_; }

  // IConnectionInfo
  uvo::result_t GetValuePair(traffic_processing::traffic_monitor::ValuePair* out) noexcept override;
  uvo::result_t IsProxyConnection(bool* out) noexcept override;
  uvo::result_t IsTls(bool* out) noexcept override;
  uvo::result_t GetSessionId(std::uint32_t* out) noexcept override;
  uvo::result_t GetPropertyBag(uvo::IPropertyBag** out) noexcept override;
  std::uint32_t GetValue32() noexcept override;
  IpEndpoint GetLocalAddressValue() noexcept override;
  IpEndpoint GetRemoteAddressValue() noexcept override;
  std::uint64_t GetValueA() noexcept override;
  std::uint64_t GetValueB() noexcept override;
  // IConnectionInfoEx
  void SetRemoteName(std::string_view name, std::int32_t kind) noexcept override;
  const uvo::types::string_t* GetRemoteName(const std::int32_t* kind) noexcept override;
  const uvo::types::string_t* GetRemoteNameOfKind(std::int32_t kind) noexcept override;
  void SetTlsStatus(std::int32_t status) noexcept override;
  std::uint32_t GetTlsStatus() noexcept override;
  void MarkUnprocessed() noexcept override;
  void DecrementProcessingDepth() noexcept override;
  void IncrementProcessingDepth() noexcept override;
  std::int32_t GetProcessingDepth() noexcept override;
  void SetReason(std::int32_t reason) noexcept override;
  bool HasReason(std::int32_t reason) noexcept override;
  void SetContext(std::int32_t key, uvo::IObject* context) noexcept override;
  uvo::IObject* GetContext(std::int32_t key) noexcept override;
  const IpEndpoint* GetLocalAddressRef() noexcept override;
  uvo::IObject* GetProcess() noexcept override;
  bool IsBrowser() noexcept override;
  std::optional<BrowserCategory> GetBrowserCategory() noexcept override;
  pthread_mutex_t* GetMutex() noexcept override;
  void AddTag(std::uint32_t tag) noexcept override;
  bool HasTag(std::uint32_t tag) noexcept override;
  const uvo::types::string_t* GetText() noexcept override;
  traffic_processing::traffic_monitor::IDumpSink* GetDumpSink() noexcept override;

  // The two remote-address slots (IConnectionInfo and tcp).
  uvo::result_t ConnectionRemoteAddress(IpEndpoint* out) noexcept;
  uvo::result_t TcpRemoteAddress(IpEndpoint* out) noexcept;

  using TcpConnectionInfoSlots<ConnectionInfoImpl>::GetValue32;
  using TcpConnectionInfoSlots<ConnectionInfoImpl>::GetValueA;
  using TcpConnectionInfoSlots<ConnectionInfoImpl>::GetValueB;

 private:
  void record(ConnectionOp op, std::uint64_t arg = 0) const noexcept;
  template <class T>
  static std::uint64_t arg_of(T* p) noexcept {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  }
  // The scripted code of op, or 0.
  uvo::result_t scripted(ConnectionOp op) const noexcept;

  mutable std::mutex log_mutex_;
  mutable std::vector<Call> calls_;
  std::atomic<bool> recording_{true};
  std::map<ConnectionOp, uvo::result_t> results_;

  pthread_mutex_t mutex_;
  uvo::IPropertyBag* bag_ = nullptr;  // counted
  bool bag_missing_ = false;
  traffic_processing::traffic_monitor::ValuePair value_pair_{};
  IpEndpoint local_{};
  IpEndpoint remote_{};
  std::uint32_t session_id_ = 0;
  std::uint32_t value32_ = 0;
  std::uint64_t value_a_ = 0;
  std::uint64_t value_b_ = 0;
  // Names: the last one per kind; the stored name is that of the highest kind set so far.
  uvo::types::string_t names_[3];
  std::int32_t highest_kind_ = -1;
  uvo::types::string_t empty_;
  std::uint32_t tls_status_ = traffic_processing::traffic_monitor::kTlsNone;
  std::int32_t depth_ = 0;
  bool reasons_[traffic_processing::traffic_monitor::kReasonCount] = {};
  uvo::ref_ptr<uvo::IObject> contexts_[traffic_processing::traffic_monitor::kContextCount];
  std::vector<std::uint32_t> tags_;
  uvo::types::string_t text_;
  uvo::ref_ptr<uvo::IObject> process_;
  std::optional<BrowserCategory> browser_;
  traffic_processing::traffic_monitor::IDumpSink* dump_sink_ = nullptr;
};

using ConnectionInfo = HostObject<ConnectionInfoImpl>;

}  // namespace testhost
