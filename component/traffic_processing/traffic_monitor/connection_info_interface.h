#pragma once
// The host's connection object as the module reads and updates it: IConnectionInfoEx (the
// module), IConnectionInfo (what filters get) and tcp::IConnectionInfo (TCP-level consumers).
// Slot order is the host's ABI.
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/helpers/process_categorizer.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace uvo {
struct IPropertyBag;
}

namespace traffic_processing::traffic_monitor {

// TLS status: it only ever grows.
constexpr std::uint32_t kTlsNone = 0;
constexpr std::uint32_t kTlsFound = 1;
constexpr std::uint32_t kTlsDecoded = 2;
constexpr std::uint32_t kTlsSkipped = 3;

// "Decoded" for 2, "Skipped" for 3, "Found" for anything else.
const char* TlsStatusText(std::uint32_t status) noexcept;

// Reasons: flags set once and never cleared.
constexpr std::int32_t kReasonProxyConnection = 0;
constexpr std::int32_t kReasonTrustedRequest = 1;
constexpr std::int32_t kReasonSslDecodeImpossible = 2;
constexpr std::int32_t kReasonNoServerSide = 3;
constexpr std::int32_t kReasonConnectionError = 4;
constexpr std::int32_t kReasonCount = 5;

constexpr bool IsKnownReason(std::int32_t reason) noexcept { return reason >= 0 && reason < kReasonCount; }
// The reason's name; null for a value outside 0 to 4.
const char* ReasonName(std::int32_t reason) noexcept;

// Remote-name kinds; a higher kind overrides a lower one. The module sets kind 2 with the host
// of each HTTP request; kinds 0 and 1 come from the host.
constexpr std::int32_t kRemoteNameHost = 0;
constexpr std::int32_t kRemoteNameDomain = 1;
constexpr std::int32_t kRemoteNameRequestHost = 2;

// Per-connection context slots.
constexpr std::int32_t kContextTlsInfo = 0;
constexpr std::int32_t kContextEpaHandler = 3;
constexpr std::int32_t kContextHttp2Upgrade = 4;
constexpr std::int32_t kContextCount = 5;

constexpr bool IsKnownContextKey(std::int32_t key) noexcept { return key >= 0 && key < kContextCount; }

// Property-bag ids under which the names of kinds 1 and 2 are published (narrow strings).
constexpr std::uint32_t kPropertyDomainName = 0x79930677;
constexpr std::uint32_t kPropertyRequestHostName = 0x25DA730C;

struct ValuePair {
  std::uint64_t first;
  std::uint64_t second;
};

// The browser detector's record for the client process, as the host defines it.
using BrowserCategory = helpers::BrowserCategory;

// Where the HTTP/2 frame dumper writes a connection's frames. A host object, not counted;
// name and kind are NUL-terminated and valid for the call only. Direction 0 is towards the
// server, 1 towards the client.
struct IDumpSink {
  virtual void DumpIn(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
                      const std::uint8_t* end) = 0;
  virtual void DumpOut(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
                       const std::uint8_t* end) = 0;

 protected:
  ~IDumpSink() = default;
};

// Operations that fill an out argument return a result code; the others return their value.
// One table answers both ids, so IConnectionInfoEx only continues this table.
struct IConnectionInfo : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xB13A55BC;
  virtual uvo::result_t GetValuePair(ValuePair* out) noexcept = 0;                   // 3
  virtual uvo::result_t GetRemoteAddress(helpers::IpEndpoint* out) noexcept = 0;     // 4
  virtual uvo::result_t IsProxyConnection(bool* out) noexcept = 0;                   // 5
  virtual uvo::result_t IsTls(bool* out) noexcept = 0;                               // 6
  virtual uvo::result_t GetSessionId(std::uint32_t* out) noexcept = 0;               // 7
  // The bag with a reference added.
  virtual uvo::result_t GetPropertyBag(uvo::IPropertyBag** out) noexcept = 0;        // 8
  virtual std::uint32_t GetValue32() noexcept = 0;                                   // 9
  virtual helpers::IpEndpoint GetLocalAddressValue() noexcept = 0;                   // 10
  virtual helpers::IpEndpoint GetRemoteAddressValue() noexcept = 0;                  // 11
  virtual std::uint64_t GetValueA() noexcept = 0;                                    // 12
  virtual std::uint64_t GetValueB() noexcept = 0;                                    // 13

 protected:
  ~IConnectionInfo() = default;
};

struct IConnectionInfoEx : IConnectionInfo {
  static constexpr uvo::iid_t iid = 0xC178A544;
  virtual void SetRemoteName(std::string_view name, std::int32_t kind) noexcept = 0;  // 14
  // The name by selector: 0 the remote host name, 1 the domain name, 2 the request's host name
  // (empty until a name of kind 1 or 2 was set).
  virtual const uvo::types::string_t* GetRemoteName(const std::int32_t* kind) noexcept = 0;  // 15
  // The last name given with that kind; kinds other than 1 and 2 mean kind 0.
  virtual const uvo::types::string_t* GetRemoteNameOfKind(std::int32_t kind) noexcept = 0;  // 16
  virtual void SetTlsStatus(std::int32_t status) noexcept = 0;                          // 17
  virtual std::uint32_t GetTlsStatus() noexcept = 0;                                    // 18
  virtual void MarkUnprocessed() noexcept = 0;                                          // 19
  virtual void DecrementProcessingDepth() noexcept = 0;                                 // 20
  virtual void IncrementProcessingDepth() noexcept = 0;                                 // 21
  virtual std::int32_t GetProcessingDepth() noexcept = 0;                               // 22
  virtual void SetReason(std::int32_t reason) noexcept = 0;                             // 23
  virtual bool HasReason(std::int32_t reason) noexcept = 0;                             // 24
  // The connection keeps its own reference; null empties the slot.
  virtual void SetContext(std::int32_t key, uvo::IObject* context) noexcept = 0;       // 25
  // No reference added; null when empty.
  virtual uvo::IObject* GetContext(std::int32_t key) noexcept = 0;                      // 26
  virtual const helpers::IpEndpoint* GetLocalAddressRef() noexcept = 0;                 // 27
  // The client's process, a host object; no reference added.
  virtual uvo::IObject* GetProcess() noexcept = 0;                                      // 28
  virtual bool IsBrowser() noexcept = 0;                                                // 29
  virtual std::optional<BrowserCategory> GetBrowserCategory() noexcept = 0;             // 30
  // Recursive.
  virtual pthread_mutex_t* GetMutex() noexcept = 0;                                     // 31
  virtual void AddTag(std::uint32_t tag) noexcept = 0;                                  // 32
  // True when the list holds the tag or holds 0.
  virtual bool HasTag(std::uint32_t tag) noexcept = 0;                                  // 33
  // The text in front of the connection's traces.
  virtual const uvo::types::string_t* GetText() noexcept = 0;                           // 34
  virtual IDumpSink* GetDumpSink() noexcept = 0;                                        // 35

 protected:
  ~IConnectionInfoEx() = default;
};

}  // namespace traffic_processing::traffic_monitor

namespace traffic_processing::tcp {

// A table of its own; each operation fills its out argument and returns a result code.
struct IConnectionInfo : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x47B1367A;
  virtual uvo::result_t GetValue32(std::uint32_t* out) noexcept = 0;                // 3
  virtual uvo::result_t GetLocalAddress(helpers::IpEndpoint* out) noexcept = 0;     // 4
  virtual uvo::result_t GetRemoteAddress(helpers::IpEndpoint* out) noexcept = 0;    // 5
  virtual uvo::result_t IsProxyConnection(bool* out) noexcept = 0;                  // 6
  virtual uvo::result_t IsTls(bool* out) noexcept = 0;                              // 7
  virtual uvo::result_t GetValueA(std::uint64_t* out) noexcept = 0;                 // 8
  virtual uvo::result_t GetValueB(std::uint64_t* out) noexcept = 0;                 // 9

 protected:
  ~IConnectionInfo() = default;
};

}  // namespace traffic_processing::tcp

namespace traffic_processing::traffic_monitor {

// Bases for a class D that answers both tables. A member of D named GetRemoteAddress would take
// the slot of that signature in both tables, so the two remote-address slots go to
// D::ConnectionRemoteAddress (IConnectionInfo) and D::TcpRemoteAddress (tcp). The other tcp slots
// are answered by D's IConnectionInfoEx operations: GetValue32, GetLocalAddressValue, GetValueA and
// GetValueB; IsProxyConnection and IsTls of D serve both tables.
template <class D>
class ConnectionInfoExSlots : public IConnectionInfoEx {
 public:
  uvo::result_t GetRemoteAddress(helpers::IpEndpoint* out) noexcept final {
    return static_cast<D*>(this)->ConnectionRemoteAddress(out);
  }

 protected:
  ConnectionInfoExSlots() = default;
  ~ConnectionInfoExSlots() = default;
};

template <class D>
class TcpConnectionInfoSlots : public tcp::IConnectionInfo {
 public:
  uvo::result_t GetValue32(std::uint32_t* out) noexcept final {
    *out = self()->GetValue32();
    return uvo::sOk;
  }
  uvo::result_t GetLocalAddress(helpers::IpEndpoint* out) noexcept final {
    *out = self()->GetLocalAddressValue();
    return uvo::sOk;
  }
  uvo::result_t GetRemoteAddress(helpers::IpEndpoint* out) noexcept final { return self()->TcpRemoteAddress(out); }
  uvo::result_t GetValueA(std::uint64_t* out) noexcept final {
    *out = self()->GetValueA();
    return uvo::sOk;
  }
  uvo::result_t GetValueB(std::uint64_t* out) noexcept final {
    *out = self()->GetValueB();
    return uvo::sOk;
  }

 protected:
  TcpConnectionInfoSlots() = default;
  ~TcpConnectionInfoSlots() = default;

 private:
  D* self() noexcept { return static_cast<D*>(this); }
};

// The interface list of such a class: QueryInterface answers uvo::IObject, IConnectionInfo and
// IConnectionInfoEx with the IConnectionInfoEx table and tcp::IConnectionInfo with its own.
template <class D>
using ConnectionInfoIfaces =
    uvo::object::Ifaces<IConnectionInfo, TcpConnectionInfoSlots<D>, ConnectionInfoExSlots<D>>;

}  // namespace traffic_processing::traffic_monitor
