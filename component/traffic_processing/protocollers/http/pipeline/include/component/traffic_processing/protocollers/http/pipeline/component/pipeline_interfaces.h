#pragma once
// What the Pipeline and Pipeline2 offer to the host and to filter components: filter
// registration, the filter lists, the detector factory and the settings. Slot order is the
// host's ABI.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// The host's settings record; the layout is shared with the host.
struct PipelineSettings {
  std::uint8_t request_errors;   // non-zero: request-side errors go to the host's callbacks
  std::uint8_t response_errors;  // the same for response-side errors
  std::uint32_t hold_time_limit;       // milliseconds a filter may hold a message
  std::uint32_t hold_size_limit;       // bytes up to which a message may be held
  std::uint32_t decoder_factor_limit;  // compression-factor limit of the content decoders
  std::uint32_t accept_encoding_mode;  // 0 keep, 1 decodable codings, other: the list below
  uvo::types::vector_t<uvo::types::string_t> codings;
};
static_assert(offsetof(PipelineSettings, hold_time_limit) == 4);
static_assert(offsetof(PipelineSettings, accept_encoding_mode) == 16);
static_assert(offsetof(PipelineSettings, codings) == 24);

// What a host gets without settings of its own.
inline PipelineSettings DefaultPipelineSettings() {
  return PipelineSettings{.request_errors = 0,
                          .response_errors = 1,
                          .hold_time_limit = 1000,
                          .hold_size_limit = 16 * 1024 * 1024,
                          .decoder_factor_limit = 129,
                          .accept_encoding_mode = 1,
                          .codings = {}};
}

struct IPipelineFilters : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x4D1D6489;
  virtual uvo::result_t RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                              std::uint32_t* id) noexcept = 0;                        // 3
  virtual uvo::result_t UnregisterRequestFilter(std::uint32_t id) noexcept = 0;                      // 4
  virtual uvo::result_t RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                               std::uint32_t* id) noexcept = 0;                       // 5
  virtual uvo::result_t UnregisterResponseFilter(std::uint32_t id) noexcept = 0;                     // 6
  virtual uvo::result_t RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                              const FilterDescriptor& response,
                                              IResponseFilterFactory* response_factory,
                                              std::uint32_t* id) noexcept = 0;                        // 7
  virtual uvo::result_t UnregisterLinkedFilters(std::uint32_t id) noexcept = 0;                      // 8

 protected:
  ~IPipelineFilters() = default;
};

struct IFilterInfoListAccess : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x579F15BC;
  // A new shared reference to the lists of the Pipeline.
  virtual std::shared_ptr<IFilterInfoList> GetFilterInfoList() noexcept = 0;  // 3

 protected:
  ~IFilterInfoListAccess() = default;
};

struct ISettings : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xB013BFF1;
  // Detectors created afterwards see the new settings.
  virtual uvo::result_t SetSettings(const PipelineSettings* settings) noexcept = 0;  // 3
  // Not offered: answers eNotImplemented.
  virtual uvo::result_t GetSettings(PipelineSettings* settings) noexcept = 0;  // 4

 protected:
  ~ISettings() = default;
};

// An optional binding of an HTTP filter to a TLS filter of the host; the layout is shared with
// the host, which alone knows what the two fields mean.
struct TlsFilterBinding {
  std::uint64_t first;   // handed to the binding service by value
  std::uint64_t second;  // handed to the binding service by address
  std::uint8_t present;  // 0: no binding asked for
};
static_assert(offsetof(TlsFilterBinding, present) == 16);

// Registration with an optional TLS-filter binding. A cookie carries the binding id in its upper
// and the registration id in its lower 32 bits.
struct IPipelineFilters2 : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x8EFC98ED;
  virtual uvo::result_t RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                              const TlsFilterBinding* binding,
                                              std::uint64_t* cookie) noexcept = 0;                     // 3
  virtual uvo::result_t UnregisterRequestFilter(std::uint64_t cookie) noexcept = 0;                   // 4
  virtual uvo::result_t RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                               const TlsFilterBinding* binding,
                                               std::uint64_t* cookie) noexcept = 0;                    // 5
  virtual uvo::result_t UnregisterResponseFilter(std::uint64_t cookie) noexcept = 0;                  // 6
  virtual uvo::result_t RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                              const FilterDescriptor& response,
                                              IResponseFilterFactory* response_factory,
                                              const TlsFilterBinding* binding,
                                              std::uint64_t* cookie) noexcept = 0;                     // 7
  virtual uvo::result_t UnregisterLinkedFilters(std::uint64_t cookie) noexcept = 0;                   // 8

 protected:
  ~IPipelineFilters2() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline

namespace traffic_processing::protocollers::http {

// What the Interceptor hands to whoever holds it.
struct IInterceptor : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x83B10D3F;
  virtual uvo::result_t GetPipelineFilters(pipeline::IPipelineFilters** out) noexcept = 0;    // 3
  virtual uvo::result_t GetPipelineFilters2(pipeline::IPipelineFilters2** out) noexcept = 0;  // 4

 protected:
  ~IInterceptor() = default;
};

struct IInterceptor2 : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xB0B210DA;
  virtual uvo::result_t GetPipelineFilters2(pipeline::IPipelineFilters2** out) noexcept = 0;  // 3

 protected:
  ~IInterceptor2() = default;
};

}  // namespace traffic_processing::protocollers::http
