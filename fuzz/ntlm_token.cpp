// NTLM token readers: the input is split and parsed as an "Authorization" value (its token
// decoded when the scheme is NTLM or Negotiate), then every NTLM reader runs on the decoded
// token and on the input itself as a message, each from an exact-size copy. Views must stay
// inside their input, a security buffer inside its message, and a name equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/auth_value.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/ntlm_message.h"
#include "component/uvo/text/base64_decode.h"

namespace {

namespace epa = traffic_processing::protocollers::http::pipeline::service_filters::epa;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void ReadMessage(std::span<const std::uint8_t> input) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() ? input.size() : 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  const std::span<const std::uint8_t> message(copy.get(), input.size());

  epa::IsNtlmNegotiateMessage(message);
  epa::IsNtlmAuthenticateMessage(message);
  for (std::size_t at = 12; at <= 52; at += 8) {
    const std::span<const std::uint8_t> buffer = epa::GetSecurityBuffer(message, at);
    Check(buffer.empty() || (buffer.data() >= message.data() && buffer.data() + buffer.size() <= message.data() + message.size()));
    epa::DecodeNtlmString(buffer, true);
    epa::DecodeNtlmString(buffer, false);
  }
  epa::GetNtlmV2TargetName(message);
  const uvo::types::string_t name = epa::GetNtlmUserName(message);
  const epa::NtlmUser user = epa::SplitDomainUser(name.view());
  Check(Inside(user.user, name.view()) && Inside(user.domain, name.view()));
  Check(epa::IsSameNtlmUser(name.view(), name.view()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const epa::AuthValueSplit split = epa::SplitAuthValue(value);
  if (split.valid) {
    Check(Inside(split.scheme, value) && Inside(split.separator, value) && Inside(split.token, value));
    Check(split.scheme.data() + split.scheme.size() == split.separator.data());
  }
  try {
    const epa::ParsedAuthValue parsed = epa::ParseAuthValue(value);
    Check(!parsed.valid || split.valid);
    epa::GetNegotiateType(parsed);
    if (parsed.valid) ReadMessage(parsed.decoded_bytes());
  } catch (const uvo::text::bad_base64_character_exception&) {
  } catch (const std::out_of_range&) {
  }
  ReadMessage({data, size});
  return 0;
}
