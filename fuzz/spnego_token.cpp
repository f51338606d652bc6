// SPNEGO initial tokens: the framing check and the Kerberos service principal, on any bytes.
// A framework exception is the expected failure; a name that is read has its slash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/spnego_init_token_parser.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace epa = traffic_processing::protocollers::http::pipeline::service_filters::epa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> token(data, size);
  epa::IsSpnegoInitToken(token);
  try {
    const uvo::types::string_t principal = epa::GetKerberosServicePrincipal(token);
    if (principal.view().find('/') == std::string_view::npos) std::abort();
  } catch (const uvo::exception&) {
  }
  return 0;
}
