#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/auth_value.h"

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/ntlm_message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/spnego_init_token_parser.h"
#include "component/uvo/text/base64_decode.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// End of the run of blanks or of non-blanks that starts at pos.
std::size_t RunEnd(std::string_view text, std::size_t pos, bool blanks) noexcept {
  while (pos < text.size() && IsBlank(text[pos]) == blanks) ++pos;
  return pos;
}

}  // namespace

AuthValueSplit SplitAuthValue(std::string_view value) noexcept {
  AuthValueSplit split;
  if (value.empty()) return split;
  // First part (empty when the value starts with a separator), then one separator run.
  const std::size_t scheme_end = RunEnd(value, 0, false);
  if (scheme_end == value.size()) return split;
  const std::size_t token_begin = RunEnd(value, scheme_end, true);
  const std::size_t token_end = RunEnd(value, token_begin, false);
  split.scheme = value.substr(0, scheme_end);
  split.separator = value.substr(scheme_end, token_begin - scheme_end);
  split.token = value.substr(token_begin, token_end - token_begin);
  split.valid = true;
  return split;
}

ParsedAuthValue ParseAuthValue(std::string_view value) {
  const AuthValueSplit split = SplitAuthValue(value);
  ParsedAuthValue parsed;
  parsed.scheme = split.scheme;
  parsed.separator = split.separator;
  parsed.token = split.token;
  if (!split.valid || !IsNtlmOrNegotiate(split.scheme)) return parsed;
  parsed.decoded = uvo::text::base64_decode<uvo::text::standard_alphabet>(split.token);
  parsed.valid = true;
  return parsed;
}

bool IsNtlmOrNegotiate(std::string_view scheme) noexcept { return scheme == "Negotiate" || scheme == "NTLM"; }

NegotiateType GetNegotiateType(const ParsedAuthValue& parsed) noexcept {
  if (!parsed.valid || !IsNtlmOrNegotiate(parsed.scheme)) return NegotiateType::kNone;
  if (IsNtlmNegotiateMessage(parsed.decoded_bytes())) return NegotiateType::kNtlmNegotiate;
  if (IsSpnegoInitToken(parsed.decoded_bytes())) return NegotiateType::kSpnegoInit;
  return NegotiateType::kNone;
}

NegotiateType GetNegotiateTypeOfValue(std::string_view value) { return GetNegotiateType(ParseAuthValue(value)); }

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
