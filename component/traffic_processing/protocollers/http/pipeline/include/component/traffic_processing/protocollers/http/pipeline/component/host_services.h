#pragma once
// Host services that the Pipeline, the Interceptor and Pipeline2 fetch. Most are only passed
// on to the processors and sessions, which declare the operations they call; the rest are the
// host's registration, start/stop, configuration and TLS-binding services. Slot order is the
// host's ABI.
#include <cstddef>
#include <cstdint>

#include "component/uvo/rtl/object.h"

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

using IHttpAuthFailureCounter = detail::PassedOnService<0x680F79B3>;
using ICharsetConverterFactory = detail::PassedOnService<0xF512278B>;
using IAutoExclusionProvider = detail::PassedOnService<0x3A474935>;  // queried for IAutoExclusion
using IAutoExclusion = detail::PassedOnService<0xBBD236B6>;
using IWebSocketSkip = detail::PassedOnService<0x53F9DFBF>;
using IHoldVeto = detail::PassedOnService<0x650ABA75>;
using IStreamSkipCallbacks = detail::PassedOnService<0x06F278C6>;
using IWebStatisticsSink = detail::PassedOnService<0x3BB82695>;
using ITcpListenerFactoryProvider = detail::PassedOnService<0x4ED33B88>;      // queried for ITcpListenerFactory
using ITunnelDetectorFactoryProvider = detail::PassedOnService<0x848EAAED>;   // queried for IProtocolDetectorFactory
using IStatisticsRecordAllocator = detail::PassedOnService<0x9CCA5603>;
using IHttp1ReservedService = detail::PassedOnService<0x4727F798>;  // held by the HTTP/1 side, not used
// The host's clock.
struct IClock : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x919CBDEC;
  // 100-nanosecond ticks since 1601-01-01 (UTC).
  virtual std::uint64_t Now() noexcept = 0;  // 3

 protected:
  ~IClock() = default;
};
using IErrorStatistics = detail::PassedOnService<0xDBAFC853>;
using IInterceptorReservedService = detail::PassedOnService<0xFA8FEDD1>;  // held by the Interceptor, not used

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
