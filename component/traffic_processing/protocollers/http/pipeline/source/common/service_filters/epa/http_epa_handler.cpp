// The EPA handler of one connection.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler.h"

#include <string>
#include <string_view>

#include "component/statistics/statistics_agregator.h"
#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/ntlm_message.h"
#include "component/traffic_processing/wrappers/uvo/scoped_impersonation.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "component/uvo/trace/prefix_tracer.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {
namespace {

using uvo::types::string_t;
using wrappers::ScopedImpersonation;

constexpr std::string_view kAuthorization = "Authorization";
constexpr std::string_view kWwwAuthenticate = "WWW-Authenticate";
constexpr std::int32_t kDomainSelector = 1;
constexpr std::uint16_t kUnauthorized = 401;
// 403 differs from 401 in this bit alone.
constexpr std::uint16_t kForbiddenBit = 2;

uvo::ref_ptr<uvo::ITracer> NewPrefixTracer(uvo::ITracer* target, const string_t& prefix) {
  return uvo::ref_ptr<uvo::ITracer>::adopt(uvo::trace::PrefixTracerObject::Create(target, prefix));
}

// "<outer>.epa\t<principal>: ": the connection's prefix (without its closing tab) with "epa"
// added, on the connection's own target, then the principal name nearest the text.
uvo::ref_ptr<uvo::ITracer> MakeHandlerTracer(uvo::ITracer* tracer, const string_t& principal) {
  if (!tracer) return nullptr;
  uvo::ITracer* target = tracer;
  string_t prefix;
  if (const auto outer = uvo::try_query_interface<uvo::trace::IPrefixTracer>(tracer)) {
    if (const string_t* text = outer->GetPrefix()) prefix = *text;
    if (uvo::ITracer* inner = outer->GetTracer()) target = inner;
    if (!prefix.empty() && prefix.view().back() == '\t') prefix = string_t(prefix.view().substr(0, prefix.size() - 1));
    if (!prefix.empty()) prefix.push_back('.');
  }
  prefix.append(std::string_view("epa\t"));
  const auto epa = NewPrefixTracer(target, prefix);
  string_t principal_prefix(principal);
  principal_prefix.append(std::string_view(": "));
  return NewPrefixTracer(epa.get(), principal_prefix);
}

uvo::exception EpaFailure(std::int32_t line, std::string_view message, uvo::result_t code) {
  uvo::exception failure(HttpEpaHandler::kFile, line);
  failure.set_message(message);
  failure.set_result_property("uvo.result", code);
  return failure;
}

// Credentials are written as their length.
uvo::types::u16string_t LengthMessage(std::string_view text, std::size_t length) {
  return AsciiMessage(std::string(text) + "<" + std::to_string(length) + " bytes>");
}

}  // namespace

HttpEpaHandler::HttpEpaHandler(Parameters&& parameters)
    : TracerProvider(MakeHandlerTracer(parameters.tracer, parameters.service_principal_name).get()),
      service_principal_name_(std::move(parameters.service_principal_name)),
      process_(parameters.process),
      negotiate_type_(parameters.negotiate_type),
      certificate_signature_nid_(parameters.certificate_signature_nid),
      agregator_(std::move(parameters.agregator)),
      connection_(parameters.connection) {
  try {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "AuthHandler to be created. Negotiate message: ",
                      negotiate_type_ == NegotiateType::kNtlmNegotiate ? "NtlmSsp" : "Spnego");
    ScopedImpersonation impersonation(process_.get());
    context_ = parameters.back_end->CreateContext(negotiate_type_ != NegotiateType::kNtlmNegotiate,
                                                  parameters.channel_binding, service_principal_name_.view());
  } catch (uvo::exception& failure) {
    ReportFailure(failure);
    throw;
  }
}

HttpEpaHandler::~HttpEpaHandler() = default;

void HttpEpaHandler::ReportFailure(uvo::exception& failure) const {
  failure.set_int_property(kEpaCertAlgoNidProperty, static_cast<std::uint32_t>(certificate_signature_nid_),
                           statistics::kCertAlgoNidTypeId);
  failure.set_int_property(kEpaNegotiateTypeProperty, static_cast<std::uint32_t>(negotiate_type_),
                           statistics::kNegotiateTypeTypeId);
  failure.set_text_property(kEpaAuthSchemeProperty, auth_scheme_.view(), statistics::kAuthSchemeTypeId);
  const string_t* domain = connection_->GetRemoteName(&kDomainSelector);
  failure.set_text_property(kEpaDomainProperty, domain ? domain->view() : std::string_view());
  failure.set_text_property(kEpaSpnProperty, service_principal_name_.view());
  agregator_->ReportError(connection_);
}

void HttpEpaHandler::ProcessRequest(http_parser::IRequestHeader& request) {
  try {
    Request(request);
  } catch (uvo::exception& failure) {
    ReportFailure(failure);
    throw;
  }
}

std::uint32_t HttpEpaHandler::ProcessResponse(const http_parser::IResponseHeader& response,
                                              IHttpAuthFailureCounter* counter) {
  try {
    return Response(response, counter);
  } catch (uvo::exception& failure) {
    ReportFailure(failure);
    throw;
  }
}

void HttpEpaHandler::Request(http_parser::IRequestHeader& request) {
  const std::string_view value = request.GetField(kAuthorization);
  const ParsedAuthValue parsed = ParseAuthValue(value);
  if (!parsed.valid) {
    // A client that switched to another scheme sends a password here (Basic).
    throw traffic_processing::Exception(kFile, kUnexpectedAuthValueLine, kEpaUnexpectedAuthValue,
                                        LengthMessage("Unexpected HTTP auth header value: ", value.size()));
  }

  try {
    agregator_->ReportHeatbeat({certificate_signature_nid_, string_t(parsed.scheme),
                                static_cast<std::int32_t>(negotiate_type_), 0});
  } catch (const uvo::exception&) {
    // Telemetry that cannot be sent is no failed authorization.
    uvo::trace_exception_and_get_result(GetTracer(), "ReportHeatbeat");
  }

  string_t token;
  {
    ScopedImpersonation impersonation(process_.get());
    token = context_->GenerateToken(server_challenge_.data(), server_challenge_.size());
  }
  string_t new_value(parsed.scheme);
  new_value.append(parsed.separator);
  new_value.append(token.view());

  if (!generated_) {
    generated_ = true;
    auth_scheme_ = string_t(parsed.scheme);
    const NegotiateType generated_type = GetNegotiateTypeOfValue(new_value.view());
    if (generated_type != negotiate_type_) {
      uvo::exception failure = EpaFailure(kNegotiateMismatchLine, "New negotiate message mismatched", kEpaNegotiateMismatch);
      failure.set_int_property(kEpaGeneratedNegotiateTypeProperty, static_cast<std::uint32_t>(generated_type),
                               statistics::kNegotiateTypeTypeId);
      throw failure;
    }
  } else if (negotiate_type_ == NegotiateType::kNtlmNegotiate) {
    // The client's AUTHENTICATE: it must be meant for this server and this process's user.
    const auto message = parsed.decoded_bytes();
    if (!IsNtlmAuthenticateMessage(message)) throw uvo::CheckFailedException(kFile, kNotAuthenticateLine);
    const string_t target = GetNtlmV2TargetName(message);
    if (!target.empty() && target.view() != service_principal_name_.view()) {
      uvo::exception failure = EpaFailure(kSpnMismatchLine, "NTLM SPN mismatch with host domain name", kEpaSpnMismatch);
      failure.set_text_property(kEpaOriginalSpnProperty, target.view());
      throw failure;
    }
    const ParsedAuthValue generated = ParseAuthValue(new_value.view());
    const string_t generated_user = GetNtlmUserName(generated.decoded_bytes());
    const string_t client_user = GetNtlmUserName(message);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Generated ntlm username: ", generated_user,
                      ", origin ntlm username: ", client_user);
    if (!client_user.empty() && !IsSameNtlmUser(client_user.view(), generated_user.view())) {
      throw EpaFailure(kUserMismatchLine, "NTLM user name mismatch with process user name", kEpaUserMismatch);
    }
  }

  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Set new header value: <", new_value.size(), " bytes>");
  request.SetField(kAuthorization, new_value.view());
  server_challenge_.clear();
}

std::uint32_t HttpEpaHandler::Response(const http_parser::IResponseHeader& response,
                                       IHttpAuthFailureCounter* counter) {
  const std::uint16_t status = response.GetStatusCode();
  if ((status & ~kForbiddenBit) == kUnauthorized) {
    for (std::string_view challenge : http_parser::GetFieldTokens(response, kWwwAuthenticate)) {
      const AuthValueSplit split = SplitAuthValue(challenge);
      if (!split.valid || split.scheme != auth_scheme_.view()) continue;
      uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Server challenge message received: <", split.token.size(),
                        " bytes>");
      server_challenge_ = string_t(split.token);
      return 0;
    }
    throw traffic_processing::Exception(
        kFile, kNoChallengeLine, kEpaNoChallenge,
        AsciiMessage("No expected HTTP authenticate scheme prefix was found in HTTP response."));
  }
  if (!generated_) {
    throw traffic_processing::Exception(kFile, kNotGeneratedYetLine, kEpaNotGeneratedYet,
                                        AsciiMessage("Client authenticate message wasn't generated yet"));
  }
  // Any other answer to a generated token ends the handshake as a success.
  const AuthFailureKey key = GetAuthFailureKey(process_.get(), connection_);
  counter->ResetFailures(key.process.id, key.process.image_path, key.host.data(), key.host.size(), key.port);
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "EPA handled successfully");
  return 1;
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
