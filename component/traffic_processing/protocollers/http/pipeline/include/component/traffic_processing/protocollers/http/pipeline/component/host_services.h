#pragma once
// Host services that the Pipeline, the Interceptor and Pipeline2 fetch. Most are only passed
// on to the processors and sessions, which declare the operations they call; the rest are the
// host's registration, start/stop, configuration and TLS-binding services. Slot order is the
// host's ABI.
#include <cstddef>
#include <cstdint>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/charset_converter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/uvo/rtl/allocator.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace uvo::serialization {
struct object_holder_t;
}

namespace traffic_processing::protocollers::http::pipeline {

namespace detail {
// A host service that the module holds and passes on before anything calls it.
template <uvo::iid_t Id>
struct PassedOnService : uvo::IObject {
  static constexpr uvo::iid_t iid = Id;

 protected:
  ~PassedOnService() = default;
};
}  // namespace detail

using IAutoExclusionProvider = detail::PassedOnService<0x3A474935>;  // queried for IAutoExclusion
// Whether a connection upgraded to web sockets is left to itself: nothing of the upgrade is
// recorded for the web-socket handlers. `process` is the connection's client process object,
// `url` the native text of the request URL, `protocol` the response's first
// "sec-websocket-protocol" value, `extensions` its "sec-websocket-extensions" tokens.
struct IWebSocketSkip : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x53F9DFBF;
  virtual bool IsWebSocketSkipped(uvo::IObject* process, const uvo::types::string_t& url,
                                  const uvo::types::string_t& protocol,
                                  const uvo::types::vector_t<uvo::types::string_t>& extensions) noexcept = 0;  // 3

 protected:
  ~IWebSocketSkip() = default;
};
// Whether the host forbids filters to hold a message. The data sessions ask once per message
// and keep the answer; true refuses every Hold of that message. `process` is the connection's
// client process object, passed on unchanged.
struct IHoldVeto : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x650ABA75;
  virtual bool IsRequestHoldVetoed(uvo::IObject* process, const http_parser::IRequestHeader& request) noexcept = 0;  // 3
  virtual bool IsResponseHoldVetoed(uvo::IObject* process, const http_parser::IRequestHeader& request,
                                    const http_parser::IResponseHeader& response) noexcept = 0;  // 4

 protected:
  ~IHoldVeto() = default;
};
using IStreamSkipCallbacks = detail::PassedOnService<0x06F278C6>;
using ITcpListenerFactoryProvider = detail::PassedOnService<0x4ED33B88>;      // queried for ITcpListenerFactory
using ITunnelDetectorFactoryProvider = detail::PassedOnService<0x848EAAED>;   // queried for IProtocolDetectorFactory
using IHttp1ReservedService = detail::PassedOnService<0x4727F798>;  // held by the HTTP/1 side, not used
// The host's clock.
struct IClock : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x919CBDEC;
  // 100-nanosecond ticks since 1601-01-01 (UTC).
  virtual std::uint64_t Now() noexcept = 0;  // 3

 protected:
  ~IClock() = default;
};
using IInterceptorReservedService = detail::PassedOnService<0xFA8FEDD1>;  // held by the Interceptor, not used

// Excludes a host from interception after repeated authentication failures.
struct IAutoExclusion : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xBBD236B6;
  virtual uvo::result_t Reserved() noexcept = 0;  // 3, never called
  // The process is the connection's client process object, passed on unchanged; what the three
  // numbers mean is the host's (the module passes kAutoExclusionArguments).
  virtual uvo::result_t Exclude(uvo::IObject* process, const uvo::types::string_t& host, std::uint16_t port,
                                std::uint32_t first, std::uint32_t second, std::uint32_t third) noexcept = 0;  // 4

 protected:
  ~IAutoExclusion() = default;
};

struct AutoExclusionArguments {
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t third;
};
// What the module asks for when the channel-binding failures of a host reach the threshold.
constexpr AutoExclusionArguments kAutoExclusionArguments{5, 8, 0};

// A boolean configuration value and whether the store has it.
struct ConfigurationBool {
  bool value;
  bool found;
};

struct IConfigurationStore : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x9CAA2097;
  // `key` is not NUL-terminated.
  virtual ConfigurationBool GetBool(const char* key, std::size_t length) noexcept = 0;  // 3

 protected:
  ~IConfigurationStore() = default;
};

// Under which key the Interceptor registers its detector factory; the values are the host's.
struct TcpFilterRegistrationKey {
  std::uint32_t kind;
  std::uint32_t priority;
};
constexpr TcpFilterRegistrationKey kHttpFilterRegistrationKey{0x6887F24E, 100};

// Takes web-statistics records. The sink copies what it keeps: the record stays the caller's,
// whose holder destroys and frees it.
struct IWebStatisticsSink : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x3BB82695;
  virtual uvo::result_t SendRecord(const uvo::serialization::object_holder_t* record) noexcept = 0;  // 3

 protected:
  ~IWebStatisticsSink() = default;
};

// The allocator of the records given to IWebStatisticsSink.
struct IStatisticsRecordAllocator : uvo::IAllocator {
  static constexpr uvo::iid_t iid = 0x9CCA5603;

 protected:
  ~IStatisticsRecordAllocator() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline

namespace traffic_processing::traffic_monitor {
struct IProtocolDetectorFactory;
}

namespace traffic_processing::protocollers::http::pipeline {

// Made by ITcpFilterRegistration; nobody queries for it.
struct ITcpFilterRegistrationScope : uvo::IObject {
  virtual uvo::result_t Register(const TcpFilterRegistrationKey* key, traffic_monitor::IProtocolDetectorFactory* factory,
                                 std::uint32_t* cookie) noexcept = 0;  // 3
  virtual uvo::result_t Unregister(std::uint32_t cookie) noexcept = 0;  // 4

 protected:
  ~ITcpFilterRegistrationScope() = default;
};

struct ITcpFilterRegistration : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xA9BC44E4;
  virtual uvo::result_t CreateScope(ITcpFilterRegistrationScope** out) noexcept = 0;  // 3

 protected:
  ~ITcpFilterRegistration() = default;
};

struct IStartStop : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x797F4ADC;
  virtual uvo::result_t Start() noexcept = 0;  // 3
  virtual uvo::result_t Stop() noexcept = 0;   // 4

 protected:
  ~IStartStop() = default;
};

// Binds HTTP filters to TLS filters; a bound filter runs on TLS connections only where the
// connection carries the binding id as a tag.
struct ITlsFilterBinding : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x84B5CC2C;
  virtual uvo::result_t Bind(const std::uint64_t* second, std::uint64_t first, std::uint32_t* binding_id) noexcept = 0;  // 3
  virtual uvo::result_t Unbind(std::uint32_t binding_id) noexcept = 0;  // 4

 protected:
  ~ITlsFilterBinding() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline

namespace traffic_processing::statistics {
struct TelemetryMetric;
}

namespace traffic_processing::protocollers::http::pipeline {

// Repeated timers on a thread of the host's. Run is called once per period until Stop, and
// Stop does not return while a Run of that runnable is executing. The timer keeps a reference
// to the runnable while it runs. Slots the module never calls are placeholders.
struct ITimerService : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xCCD50778;
  virtual uvo::result_t Reserved3() noexcept = 0;                                                // 3
  virtual uvo::result_t Start(uvo::IRunnable* runnable, std::uint32_t period_ms) noexcept = 0;  // 4
  virtual uvo::result_t Reserved5() noexcept = 0;                                                // 5
  virtual uvo::result_t Reserved6() noexcept = 0;                                                // 6
  virtual uvo::result_t Stop(uvo::IRunnable* runnable) noexcept = 0;                             // 7

 protected:
  ~ITimerService() = default;
};

// The host's telemetry. The metric lives for the call only; the sink copies what it keeps.
struct ITelemetrySink : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xD7216191;
  virtual uvo::result_t Reserved3() noexcept = 0;                                         // 3
  // Called before each error report; what it does is the host's.
  virtual uvo::result_t OnErrorReport() noexcept = 0;                                     // 4
  virtual uvo::result_t Reserved5() noexcept = 0;                                         // 5
  virtual uvo::result_t Send(const statistics::TelemetryMetric* metric) noexcept = 0;     // 6

 protected:
  ~ITelemetrySink() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
