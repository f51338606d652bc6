/*
 * Builds the context that carries an h2c upgrade over to the HTTP/2 processor: the settings
 * decoded from the HTTP2-Settings value, and the exchange taken from the caller. A value that
 * cannot be decoded is traced and leaves an empty settings list, so the upgrade still goes on.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/base64_decode.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/next_proto_http2_context";
constexpr std::int32_t kLineSettingsLength = 22;

// The entries of a SETTINGS payload (RFC 9113 section 6.5.1), values as sent: the processor
// that applies them checks their ranges and answers a bad one as the peer would.
Http2SettingsList ReadSettings(const uvo::types::vector_t<std::uint8_t>& payload) {
  // An entry takes 6 bytes: 12 bytes give two entries, 13 are refused.
  if (payload.size() % hp::kSettingsEntrySize != 0) throw ConnectionError(kFile, kLineSettingsLength, hp::kFrameSizeError);
  Http2SettingsList settings;
  settings.reserve(payload.size() / hp::kSettingsEntrySize);
  for (std::size_t at = 0; at < payload.size(); at += hp::kSettingsEntrySize) {
    const std::uint8_t* p = payload.data() + at;
    hp::SettingsEntry entry;
    // Both numbers are in network byte order: 00 04 00 00 FF FF gives id 4 and value 65535. The
    // value's bytes are widened before the shift, as a high byte of 0x80 or more would not fit a
    // signed int.
    entry.id = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    entry.value = (std::uint32_t{p[2]} << 24) | (std::uint32_t{p[3]} << 16) | (std::uint32_t{p[4]} << 8) | p[5];
    settings.push_back(entry);
  }
  return settings;
}

}  // namespace

NextProtoHttp2Context::NextProtoHttp2Context(Http2SettingsList settings, ExchangeContext&& exchange) noexcept
    : settings_(std::move(settings)), exchange_(std::move(exchange)) {}

// The source exchange is moved from only after the decoding. A std::bad_alloc from that step
// therefore leaves it untouched, and is the one decoding error that reaches the caller.
uvo::ref_ptr<NextProtoHttp2Context> CreateNextProtoHttp2Context(uvo::ITracer* tracer, const std::uint8_t* value_begin,
                                                                const std::uint8_t* value_end,
                                                                ExchangeContext& source) {
  Http2SettingsList settings;
  try {
    // Strict URL-safe base64: no white space, nothing after padding, no cut-short group.
    const uvo::types::vector_t<std::uint8_t> payload = uvo::text::base64_decode<uvo::text::url_alphabet>(
        reinterpret_cast<const char*>(value_begin), reinterpret_cast<const char*>(value_end),
        uvo::text::detail::kBase64Strict);
    settings = ReadSettings(payload);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    uvo::trace_exception_and_get_result(tracer, "CreateNextProtoHttp2Context");
    uvo::trace::write(tracer, uvo::kTraceError, "Http2 settings are invalid");
    // The context is made in spite of the bad value, with no settings to apply.
    settings.clear();
  }
  return uvo::ref_ptr<NextProtoHttp2Context>::adopt(
      uvo::detail::ObjectImpl<NextProtoHttp2Context>::Create(std::move(settings), std::move(source)));
}

}  // namespace traffic_processing::protocollers::http::pipeline
