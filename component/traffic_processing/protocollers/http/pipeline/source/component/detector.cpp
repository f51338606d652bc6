#include "component/traffic_processing/protocollers/http/pipeline/component/detector.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/source/component/detector_processor_makers.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace detector_detail {

ProcessorMakers& DetectorProcessorMakers() noexcept {
  static ProcessorMakers makers;
  return makers;
}

}  // namespace detector_detail

namespace {

namespace tm = traffic_monitor;
namespace parser = http_parser;

// The answers of both checks, and so the values the states hold.
constexpr std::uint32_t kDetected = parser::kDetected;
constexpr std::uint32_t kUndecided = parser::kNeedMoreData;
constexpr std::uint32_t kExcluded = parser::kNotHttp;

constexpr std::uint32_t kFromClient = 0;

// Plain-text ports where clients are expected to speak HTTP, so an incomplete request line is
// worth waiting for. On any other plain port holding the bytes back could stall a protocol
// that only happens to start like a method name.
constexpr std::uint16_t kHttpPorts[] = {80, 8080, 3128};

bool IsHttpPort(std::uint16_t port) noexcept {
  return std::find(std::begin(kHttpPorts), std::end(kHttpPorts), port) != std::end(kHttpPorts);
}

}  // namespace

class Detector : public uvo::object::Ifaces<tm::IProtocolDetector>, private uvo::TracerProvider {
 public:
  Detector(uvo::ref_ptr<uvo::ITracer> tracer, tm::IConnectionInfoEx* connection,
           std::shared_ptr<const Http1ProcessorSettings> http1_settings,
           std::shared_ptr<const Http1ProcessorServices> http1_services,
           std::shared_ptr<const Http2Settings> http2_settings,
           std::shared_ptr<const Http2ProcessorServices> http2_services)
      : uvo::TracerProvider(tracer.get()),
        connection_(connection),
        request_detector_(parser::RequestDetector::Create()),
        http1_settings_(std::move(http1_settings)),
        http1_services_(std::move(http1_services)),
        http2_settings_(std::move(http2_settings)),
        http2_services_(std::move(http2_services)) {}

  uvo::result_t Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                       std::uint32_t* verdict) noexcept override {
    try {
      // HTTP/2 first: a connection whose first bytes could be either is HTTP/2.
      if (http2_state_ != kExcluded) {
        http2_state_ = CheckHttp2(direction, begin, end);
        if (http2_state_ == kDetected) {
          uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP2 detected");
          *verdict = tm::kVerdictDetected;
          return uvo::sOk;
        }
      }
      if (http1_state_ != kExcluded) {
        // Assigned only once the check returns: a failed connection call leaves the state as it was.
        const std::uint32_t state = CheckHttp1(direction, begin, end);
        http1_state_ = state;
        if (state == kDetected) {
          uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP1 detected");
          *verdict = tm::kVerdictDetected;
          return uvo::sOk;
        }
      }
      *verdict = http1_state_ == kExcluded && http2_state_ == kExcluded ? tm::kVerdictNotThisProtocol
                                                                         : tm::kVerdictHold;
      return uvo::sOk;
    } catch (...) {
      return uvo::trace_exception_and_get_result(GetTracer(), "Detect");
    }
  }

  uvo::result_t CreateProtocolProcessor(tm::IConnectionController* controller,
                                        tm::IProtocolProcessor** out) noexcept override {
    try {
      uvo::ref_ptr<tm::IConnectionController> held_controller(controller);
      // The processor owns the connection from here on, whatever the outcome.
      uvo::ref_ptr<tm::IConnectionInfoEx> connection = std::move(connection_);
      const detector_detail::ProcessorMakers& makers = detector_detail::DetectorProcessorMakers();
      tm::IProtocolProcessor* processor = nullptr;
      if (http1_state_ == kDetected) {
        makers.http1(&processor, uvo::ref_ptr<uvo::ITracer>(GetTracer()), http1_settings_, http1_services_,
                     std::move(connection), std::move(held_controller));
      } else {
        makers.http2(&processor, uvo::ref_ptr<uvo::ITracer>(GetTracer()), http2_settings_, http2_services_,
                     std::move(upgrade_), std::move(connection), std::move(held_controller));
      }
      *out = processor;
      return uvo::sOk;
    } catch (...) {
      return uvo::trace_exception_and_get_result(GetTracer(), "CreateProtocolProcessor");
    }
  }

 protected:
  ~Detector() = default;

 private:
  std::uint32_t CheckHttp2(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
    // An h2c upgrade left its context on the connection: HTTP/2 whatever the bytes. Only an
    // object that answers for the context counts; the slot hands it out without a reference.
    if (auto context =
            uvo::try_query_interface<INextProtoHttp2Context>(connection_->GetContext(kNextProtoHttp2ContextKey))) {
      upgrade_ = std::move(context);
      return kDetected;
    }
    upgrade_.reset();
    if (direction != kFromClient) return MatchServerPreface(begin, end);
    return MatchPreface(begin, end);
  }

  // An HTTP/2 server may send its SETTINGS frame as soon as the connection opens, so its bytes
  // can come before the client's preface. Only bytes that cannot begin that frame exclude
  // HTTP/2; while they can, the client's preface decides.
  std::uint32_t MatchServerPreface(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    const std::size_t n = std::min(server_head_.size() - server_held_, static_cast<std::size_t>(end - begin));
    std::copy_n(begin, n, server_head_.data() + server_held_);
    server_held_ += n;
    return CanBeginServerPreface() ? kUndecided : kExcluded;
  }

  bool CanBeginServerPreface() const noexcept {
    const std::uint8_t* h = server_head_.data();
    const std::size_t held = server_held_;
    if (held >= 4 && h[3] != parser::kSettingsFrame) return false;
    if (held >= 5 && (h[4] & parser::kFlagAck) != 0) return false;
    // Stream 0; the reserved bit is ignored.
    if (held >= 6 && (h[5] & 0x7F) != 0) return false;
    for (std::size_t i = 6; i < held; ++i) {
      if (h[i] != 0) return false;
    }
    if (held >= 3) {
      const std::uint32_t length = (std::uint32_t{h[0]} << 16) | (std::uint32_t{h[1]} << 8) | h[2];
      if (length % parser::kSettingsEntrySize != 0) return false;
    }
    return true;
  }

  // The client's bytes so far against the connection preface: a preface split over several
  // deliveries is matched on the octets held from the earlier ones and the new ones together.
  // No more than the preface's length is ever held; what follows it decides nothing.
  std::uint32_t MatchPreface(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    if (preface_held_ == 0) {
      const std::uint32_t r = parser::MatchHttp2Preface(begin, end);
      // A proper beginning is shorter than the preface, so all of it fits.
      if (r == kUndecided) Hold(begin, end);
      return r;
    }
    Hold(begin, end);
    return parser::MatchHttp2Preface(preface_.data(), preface_.data() + preface_held_);
  }

  void Hold(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    const std::size_t n = std::min(preface_.size() - preface_held_, static_cast<std::size_t>(end - begin));
    std::copy_n(begin, n, preface_.data() + preface_held_);
    preface_held_ += n;
  }

  std::uint32_t CheckHttp1(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
    if (direction != kFromClient) return kExcluded;
    const auto r = static_cast<std::uint32_t>(
        request_detector_->Detect(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end)));
    if (r != kUndecided) return r;
    if (tm::ConnectionInfoWrapper::IsSsl(connection_.get())) return kUndecided;
    const helpers::IpEndpoint remote = tm::ConnectionInfoWrapper::GetRemoteAddress(connection_.get());
    // An endpoint of another family has no port to judge by; such a connection is not one
    // that HTTP/1 detection waits for.
    if (remote.family == 4) return IsHttpPort(remote.v4.port) ? kUndecided : kExcluded;
    if (remote.family == 6) return IsHttpPort(remote.v6.port) ? kUndecided : kExcluded;
    return kExcluded;
  }

  uvo::ref_ptr<tm::IConnectionInfoEx> connection_;
  std::shared_ptr<parser::IRequestDetector> request_detector_;
  std::shared_ptr<const Http1ProcessorSettings> http1_settings_;
  std::shared_ptr<const Http1ProcessorServices> http1_services_;
  std::shared_ptr<const Http2Settings> http2_settings_;
  std::shared_ptr<const Http2ProcessorServices> http2_services_;
  std::uint32_t http1_state_ = kUndecided;
  std::uint32_t http2_state_ = kUndecided;
  uvo::ref_ptr<INextProtoHttp2Context> upgrade_;
  std::array<std::uint8_t, parser::kClientConnectionPrefaceSize> preface_{};
  std::size_t preface_held_ = 0;
  std::array<std::uint8_t, parser::kFrameHeaderSize> server_head_{};
  std::size_t server_held_ = 0;
};

uvo::ref_ptr<tm::IProtocolDetector> CreateDetector(uvo::ref_ptr<uvo::ITracer> tracer,
                                                   tm::IConnectionInfoEx* connection,
                                                   std::shared_ptr<const Http1ProcessorSettings> http1_settings,
                                                   std::shared_ptr<const Http1ProcessorServices> http1_services,
                                                   std::shared_ptr<const Http2Settings> http2_settings,
                                                   std::shared_ptr<const Http2ProcessorServices> http2_services) {
  auto* object = uvo::detail::ObjectImpl<Detector>::Create(std::move(tracer), connection, std::move(http1_settings),
                                                          std::move(http1_services), std::move(http2_settings),
                                                          std::move(http2_services));
  return uvo::ref_ptr<tm::IProtocolDetector>::adopt(static_cast<tm::IProtocolDetector*>(object));
}

}  // namespace traffic_processing::protocollers::http::pipeline
