#pragma once
// The authentication back end the EPA handler needs: it builds NTLM and SPNEGO tokens with the
// client process's credentials, bound to a given channel. The handler calls it only while the
// thread impersonates the client. The module has none of its own; the handler factory is given
// one, or none (then it creates no handler).
#include <cstddef>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// One security context: the handshake of one connection.
class IHttpEpaAuthContext {
 public:
  virtual ~IHttpEpaAuthContext() = default;
  // The next token as base64 text, from the token text of the server's last challenge (empty
  // for the first message). Failures are raised.
  virtual uvo::types::string_t GenerateToken(const char* challenge, std::size_t length) = 0;
};

class IHttpEpaAuthProvider {
 public:
  virtual ~IHttpEpaAuthProvider() = default;
  // `spnego`: a Negotiate (SPNEGO) context rather than raw NTLM. Failures are raised.
  virtual std::unique_ptr<IHttpEpaAuthContext> CreateContext(bool spnego, const ChannelBinding& channel_binding,
                                                             std::string_view service_principal_name) = 0;
};

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
