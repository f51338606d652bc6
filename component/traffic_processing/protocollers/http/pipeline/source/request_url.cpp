#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/helpers/url_tools.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/util/url/compose_url.h"
#include "component/uvo/util/url/url_components.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace traffic_processing::protocollers::http::pipeline {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHost = "Host"sv;
constexpr std::string_view kScheme = ":scheme"sv;
constexpr std::string_view kProtocol = ":protocol"sv;
constexpr std::string_view kConnect = "CONNECT"sv;
constexpr std::string_view kHttp = "http"sv;
constexpr std::string_view kHttps = "https"sv;
constexpr std::string_view kSeparator = "://"sv;

// The endpoint text's failure, shared with the IP tools.
constexpr const char* kIpToolsFile = "helpers/ip_tools";
constexpr std::int32_t kNoEndpointTextLine = 52;

bool EqualNoCase(std::string_view a, std::string_view b) noexcept { return http_parser::EqualsIgnoreCase(a, b); }

// The port a URL of that scheme leaves out; 0 for any other scheme.
std::uint16_t DefaultPort(std::string_view scheme) noexcept {
  if (EqualNoCase(scheme, kHttp)) return 80;
  if (EqualNoCase(scheme, kHttps)) return 443;
  return 0;
}

// An IPv6 host is bracketed even without a port, so that its colons never read as one.
void AppendIpv6Host(uvo::types::string_t& url, const helpers::IpEndpoint::V6& v6, bool with_zone_and_port) {
  helpers::IpText text;
  text.append('[');
  helpers::detail::AppendIpv6Text(text, v6.address, with_zone_and_port ? v6.zone : 0, 0);
  text.append(']');
  if (with_zone_and_port && v6.port != 0) {
    text.append(':');
    text.append_decimal(v6.port);
  }
  url += text.view();
}

// The remote endpoint as the URL's host. The port is left out only where it is the scheme's
// own and only when asked to.
void AppendEndpointHost(uvo::types::string_t& url, traffic_monitor::IConnectionInfoEx* connection,
                        std::string_view scheme, bool drop_default_port) {
  const helpers::IpEndpoint endpoint = traffic_monitor::ConnectionInfoWrapper::GetRemoteAddress(connection);
  const std::uint16_t default_port = drop_default_port ? DefaultPort(scheme) : 0;
  if (endpoint.family == 4) {
    helpers::IpEndpoint host = endpoint;
    if (default_port != 0 && endpoint.v4.port == default_port) host.v4.port = 0;
    url += helpers::IpEndpointToString(host);
  } else if (endpoint.family == 6) {
    const bool is_default = default_port != 0 && endpoint.v6.port == default_port;
    AppendIpv6Host(url, endpoint.v6, !is_default);
  } else {
    throw uvo::CheckFailedException(kIpToolsFile, kNoEndpointTextLine);
  }
}

bool IsAbsoluteForm(std::string_view target) {
  if (target.empty() || IsPathTarget(target)) return false;
  uvo::network::url_components_t parts;
  helpers::ParseUrl(target.data(), target.data() + target.size(), parts);
  return !parts.scheme.empty();
}

// Every target that is not a path gets its own '/' after the host, so that none can run into it.
bool NeedsSlash(std::string_view before, std::string_view target) noexcept {
  return !target.empty() && !before.empty() && before.back() != '/' && target.front() != '/';
}

// The bytes that end an authority, and those a bare host name cannot hold: the '@' of user
// information, the '[' of an IPv6 literal and the ':' of a port.
enum : std::uint8_t { kHostByte = 0, kAuthorityEnd = 1, kNotBare = 2 };
constexpr std::array<std::uint8_t, 256> kAuthorityBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  kinds['/'] = kinds['?'] = kinds['#'] = kAuthorityEnd;
  kinds['@'] = kinds['['] = kinds[':'] = kNotBare;
  return kinds;
}();

// BareAuthorityHost's reading of the authority that starts at `host`, right after "://".
std::optional<std::string_view> BareHostAt(const char* host, const char* end) noexcept {
  const char* stop = host;
#if defined(__SSE2__)
  // Sixteen bytes a step while they lie in the text: the first byte that is not a host byte.
  while (end - stop >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop));
    const auto is = [&block](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('/'), is('?')), _mm_or_si128(is('#'), is('@'))),
                                         _mm_or_si128(is('['), is(':')));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (found != 0) {
      stop += __builtin_ctz(found);
      break;
    }
    stop += 16;
  }
#endif
  std::uint8_t kind = kHostByte;
  while (stop != end && (kind = kAuthorityBytes[static_cast<unsigned char>(*stop)]) == kHostByte) ++stop;
  if (kind == kNotBare || stop == host) return std::nullopt;
  return std::string_view(host, static_cast<std::size_t>(stop - host));
}

// Splits the URL and, when it holds user information, writes it again without. `hint` := what
// the split found of the authority of the text kept, where that is known. `authority`: where
// the authority starts, when the text is known to open with a web scheme and "://".
void RemoveUserInformation(uvo::types::string_t& url, BareHostHint& hint, std::size_t authority = 0) {
  const std::optional<std::string_view> host =
      authority != 0 ? BareHostAt(url.data() + authority, url.data() + url.size()) : BareAuthorityHost(url.view());
  if (host) {
    hint = {true, true, static_cast<std::size_t>(host->data() - url.data()), host->size()};
    return;
  }
  uvo::network::url_components_t parts;
  helpers::ParseUrl(url.data(), url.data() + url.size(), parts);
  if (parts.login.empty() && parts.password.empty()) {
    hint = {true, false, 0, 0};
    return;
  }
  parts.login = {};
  parts.password = {};
  uvo::types::string_t composed(url.get_allocator());
  uvo::network::compose_url(parts, composed);
  url = std::move(composed);
}

}  // namespace

std::optional<std::string_view> BareAuthorityHost(std::string_view url) noexcept {
  const char* const begin = url.data();
  const char* const end = begin + url.size();
  // The split's own rules: its first delimiter must be the ':' of "://"; before it, a "URL:"
  // marker is skipped and "mailto" has no authority.
  const char* colon = begin;
  while (colon != end && *colon != ':' && *colon != '?' && *colon != '/' && *colon != '@' && *colon != '#') ++colon;
  if (colon == end || *colon != ':' || end - colon < 3 || colon[1] != '/' || colon[2] != '/') return std::nullopt;
  const std::string_view scheme(begin, static_cast<std::size_t>(colon - begin));
  if (EqualNoCase(scheme, "url") || EqualNoCase(scheme, "mailto")) return std::nullopt;
  return BareHostAt(colon + 3, end);
}

uvo::types::string_t BuildRequestUrl(traffic_monitor::IConnectionInfoEx* connection,
                                     const http_parser::IRequestHeader& header, BareHostHint& hint) {
  const std::string_view target = header.GetTarget();
  uvo::types::string_t url;
  // Where the authority starts in a URL made here, which opens with a web scheme and "://".
  std::size_t authority = 0;
  if (IsAbsoluteForm(target)) {
    url = uvo::types::string_t(target);
  } else if (EqualNoCase(header.GetMethod(), kConnect) && !header.HasField(kProtocol)) {
    url += kHttps;
    url += kSeparator;
    url += target;
    authority = kHttps.size() + kSeparator.size();
  } else {
    // Only the two web schemes are taken from the client; anything else follows the
    // connection.
    std::string_view scheme = header.GetField(kScheme);
    if (DefaultPort(scheme) == 0) {
      scheme = traffic_monitor::ConnectionInfoWrapper::IsSsl(connection) ? kHttps : kHttp;
    }
    // One block for the whole URL; a remote endpoint's text takes at most kEndpointRoom.
    constexpr std::size_t kEndpointRoom = 64;
    // A value can only come from a field that is there: the presence check is for an empty one.
    const std::string_view host = header.GetField(kHost);
    const bool has_host = !host.empty() || header.HasField(kHost);
    url.reserve_extra(scheme.size() + kSeparator.size() + (host.empty() ? kEndpointRoom : host.size()) + 1 +
                      target.size());
    authority = scheme.size() + kSeparator.size();
    if (!host.empty()) {
      const bool slash = NeedsSlash(host, target);
      // Written in one step into the room just made.
      char* p = url.resize_extra_at(0, authority + host.size() + (slash ? 1 : 0) + target.size());
      std::memcpy(p, scheme.data(), scheme.size());
      p += scheme.size();
      std::memcpy(p, kSeparator.data(), kSeparator.size());
      p += kSeparator.size();
      std::memcpy(p, host.data(), host.size());
      p += host.size();
      if (slash) *p++ = '/';
      if (!target.empty()) std::memcpy(p, target.data(), target.size());
    } else {
      url += scheme;
      url += kSeparator;
      AppendEndpointHost(url, connection, scheme, !has_host);
      if (NeedsSlash(url.view(), target)) url += '/';
      url += target;
    }
  }
  RemoveUserInformation(url, hint, authority);
  return url;
}

uvo::types::string_t BuildRequestUrl(traffic_monitor::IConnectionInfoEx* connection,
                                     const http_parser::IRequestHeader& header) {
  BareHostHint hint;
  return BuildRequestUrl(connection, header, hint);
}

std::shared_ptr<InternalUrl> CreateRequestUrl(uvo::ITracer* tracer, helpers::UrlFormatterService* formatter,
                                              helpers::UrlTechnical2Service* technical2_service,
                                              traffic_monitor::IConnectionInfoEx* connection,
                                              const http_parser::IRequestHeader& header) {
  // The split's finding goes with the text: the response's start needs the host again.
  BareHostHint hint;
  uvo::types::string_t url = BuildRequestUrl(connection, header, hint);
  return InternalUrl::Create(uvo::ref_ptr<uvo::ITracer>(tracer), std::move(url), formatter, technical2_service, hint);
}

}  // namespace traffic_processing::protocollers::http::pipeline
