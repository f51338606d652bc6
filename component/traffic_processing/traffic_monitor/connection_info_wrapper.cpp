/*
 * Wraps the connection's result-code calls so that callers get plain values and failures arrive as
 * exceptions. On top of these, GetRemoteHost and GetServerAddress combine the stored remote name
 * with the remote endpoint, which EndpointAddress reduces to a bare address. The name is tried
 * first for the host text, but for the server address only on proxy connections.
 */
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"

namespace traffic_processing::traffic_monitor {

namespace {

// The check that GetRemoteHost shares with the endpoint text of the IP tools.
constexpr const char* kIpToolsFile = "helpers/ip_tools";
constexpr std::int32_t kNoHostTextLine = 52;

// Selector 0 gives the stored remote name, which in ConnectionState may come from a higher kind,
// such as a request host of kind 2.
const uvo::types::string_t* NameOfKind0(IConnectionInfoEx* connection) noexcept {
  const std::int32_t kind = kRemoteNameHost;
  return connection->GetRemoteName(&kind);
}

}  // namespace

helpers::IpAddress EndpointAddress(const helpers::IpEndpoint& endpoint) noexcept {
  helpers::IpAddress a;
  if (endpoint.family == 4) {
    // An IPv4 address fills the first half of the value and the second half is 0.
    a.value = {endpoint.v4.address, 0};
    a.family = 4;
  } else if (endpoint.family == 6) {
    a.value = endpoint.v6.address;
    a.family = 6;
  }
  return a;
}

bool ConnectionInfoWrapper::IsSsl(IConnectionInfoEx* connection) {
  bool tls = false;
  uvo::check_result(connection->IsTls(&tls), kFile, kTlsLine);
  return tls;
}

bool ConnectionInfoWrapper::IsProxyConnection(IConnectionInfoEx* connection) {
  bool proxy = false;
  uvo::check_result(connection->IsProxyConnection(&proxy), kFile, kProxyConnectionLine);
  return proxy;
}

std::uint32_t ConnectionInfoWrapper::GetSessionId(IConnectionInfoEx* connection) {
  std::uint32_t id = 0;
  uvo::check_result(connection->GetSessionId(&id), kFile, kSessionIdLine);
  return id;
}

helpers::IpEndpoint ConnectionInfoWrapper::GetRemoteAddress(IConnectionInfoEx* connection) {
  helpers::IpEndpoint endpoint{};
  // If the call succeeds without filling the endpoint, family 0 marks it as holding no address.
  endpoint.family = 0;
  uvo::check_result(connection->GetRemoteAddress(&endpoint), kFile, kRemoteAddressLine);
  return endpoint;
}

uvo::ref_ptr<uvo::IPropertyBag> ConnectionInfoWrapper::GetPropertyBag(IConnectionInfoEx* connection) {
  uvo::ref_ptr<uvo::IPropertyBag> bag;
  uvo::check_result(connection->GetPropertyBag(bag.put()), kFile, kPropertyBagLine);
  // A success without a bag is no bag: report it as the lookup failure it is.
  if (!bag) throw uvo::CheckResultFailedException(kFile, kPropertyBagLine, uvo::eNotFound);
  return bag;
}

uvo::types::string_t ConnectionInfoWrapper::GetRemoteHost(IConnectionInfoEx* connection) {
  const uvo::types::string_t* name = NameOfKind0(connection);
  // Returned by value because the pointer leads into the connection's own string, which a later
  // SetRemoteName can change.
  if (name && !name->empty()) return *name;
  // Reached only without a name; a failing address query throws from here.
  uvo::types::string_t text = helpers::IpAddressToString(EndpointAddress(GetRemoteAddress(connection)));
  if (text.empty()) throw uvo::CheckFailedException(kIpToolsFile, kNoHostTextLine);
  return text;
}

std::optional<helpers::IpAddress> ConnectionInfoWrapper::GetServerAddress(IConnectionInfoEx* connection) {
  // A proxy connection never falls back to its remote address: a missing name or one that is no
  // literal gives an absent result.
  if (IsProxyConnection(connection)) {
    const uvo::types::string_t* name = NameOfKind0(connection);
    if (!name || name->empty()) return std::nullopt;
    return helpers::ParseIpAddress(name->view());
  }
  // Present even if the endpoint's family is neither 4 nor 6, so callers must check the family
  // too.
  return EndpointAddress(GetRemoteAddress(connection));
}

}  // namespace traffic_processing::traffic_monitor
