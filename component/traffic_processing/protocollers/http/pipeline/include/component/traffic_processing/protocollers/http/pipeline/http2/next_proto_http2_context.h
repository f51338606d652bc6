#pragma once
// Left on the connection (context key 4) by the HTTP/1 side when an "h2c" upgrade switches the
// connection to HTTP/2; it carries the client's HTTP/2 settings and the upgraded request's
// exchange, which becomes stream 1. Its presence is proof of HTTP/2.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

constexpr std::int32_t kNextProtoHttp2ContextKey = 4;

using Http2SettingsList = uvo::types::vector_t<http_parser::SettingsEntry>;

struct INextProtoHttp2Context : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xEE6F3FDE;
  // The client's settings in payload order, values as sent (the HTTP/2 side checks them); empty
  // when "HTTP2-Settings" was absent or invalid.
  virtual const Http2SettingsList& GetSettings() noexcept = 0;  // 3
  virtual std::uint8_t HasUpgradedRequest() noexcept = 0;       // 4
  // The upgraded request's exchange; the HTTP/2 side moves its members out.
  virtual ExchangeContext& GetExchangeContext() noexcept = 0;   // 5

 protected:
  ~INextProtoHttp2Context() = default;
};

class NextProtoHttp2Context : public uvo::object::Ifaces<INextProtoHttp2Context> {
 public:
  const Http2SettingsList& GetSettings() noexcept override { return settings_; }
  std::uint8_t HasUpgradedRequest() noexcept override { return upgraded_request_; }
  ExchangeContext& GetExchangeContext() noexcept override { return exchange_; }

 protected:
  NextProtoHttp2Context(Http2SettingsList settings, ExchangeContext&& exchange) noexcept;
  ~NextProtoHttp2Context() = default;

 private:
  Http2SettingsList settings_;
  std::uint8_t upgraded_request_ = 1;
  ExchangeContext exchange_;
};

// The context of an upgraded request: `value` is its first "HTTP2-Settings" value (RFC 7540
// section 3.2.1, URL-safe base64 of a SETTINGS payload). An invalid value is traced and gives
// an empty list; the upgrade goes on. The exchange is moved out of `source`, which keeps only
// its flags and state. Fails only when memory runs out.
uvo::ref_ptr<NextProtoHttp2Context> CreateNextProtoHttp2Context(uvo::ITracer* tracer, const std::uint8_t* value_begin,
                                                                const std::uint8_t* value_end,
                                                                ExchangeContext& source);

}  // namespace traffic_processing::protocollers::http::pipeline
