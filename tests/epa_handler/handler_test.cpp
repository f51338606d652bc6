// The EPA handler over the recording back end, with curl's real NTLM messages.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/uvo/text/utf.h"
#include "tests/epa_handler/epa_world.h"

namespace {

using namespace epa_test;
using Strings = std::vector<std::string>;
using Key = testhost::AuthFailureCounterImpl::Key;

constexpr const char* kHandlerFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/http_epa_handler";
constexpr const char* kPrincipal = "HTTP/server.example:8443";
// curl widens each UTF-8 byte of "Jörg" to one unit, so the message carries "JÃ¶rg".
constexpr const char* kCurlUser = "Dom\\J\xC3\x83\xC2\xB6rg";

// Mirrors how the handler traces a value: by size alone. A header value counts its scheme, so
// Basic with the 20 characters of user:password gives <26 bytes>; a challenge is counted without
// its scheme.
std::string Length(const std::string& value) { return "<" + std::to_string(value.size()) + " bytes>"; }
std::string Traced(const std::string& text) { return std::string("conn.epa\t") + kPrincipal + ": " + text; }

class EpaHandler : public testing::Test, public EpaWorld {};

// The messages of one exchange: curl's and the server's, and what the back end answers.
struct Exchange {
  // The fields hold whole header values, scheme included; Answer takes the scheme off for the back
  // end, while the expectations compare the header with the full value.
  std::string negotiate = CapturedValue("curl_ntlm_negotiate.txt");
  std::string challenge = CapturedValue("server_ntlm_v2_challenge.txt");
  std::string authenticate = CapturedValue("curl_ntlm_v2_authenticate.txt");
  std::string own_negotiate = MessageValue("NTLM", "ntlm_negotiate.bin");
  // Another AUTHENTICATE of the same user.
  std::string own_authenticate = CapturedValue("curl_ntlm_v1_authenticate.txt");
};

TEST_F(EpaHandler, AWholeNtlmExchangeWithCurlsMessages) {
  const Exchange x;
  // The order matters: the first token answers the NEGOTIATE and the second stays for the
  // AUTHENTICATE.
  Answer({x.own_negotiate, x.own_authenticate});

  // NEGOTIATE: a handler is made and the token replaced.
  const auto first = RequestWith(x.negotiate);
  // Creation reads the request through a const reference; the header changes in ProcessRequest, so
  // the same object must be handed over again.
  const auto handler = Create(*first);
  ASSERT_TRUE(handler);
  handler->ProcessRequest(*first);
  EXPECT_EQ(first->GetField("Authorization"), x.own_negotiate);
  // The challenge is kept for the next token.
  EXPECT_EQ(handler->ProcessResponse(*ResponseWith(401, {x.challenge}), counter_.get()), 0u);
  // AUTHENTICATE: checked, then replaced.
  const auto second = RequestWith(x.authenticate);
  handler->ProcessRequest(*second);
  EXPECT_EQ(second->GetField("Authorization"), x.own_authenticate);
  // The answer ends the handshake and clears the count of this process, host and port.
  EXPECT_EQ(handler->ProcessResponse(*ResponseWith(200), counter_.get()), 1u);
  EXPECT_EQ(counter_->resets(), (std::vector<Key>{{4242, "/usr/bin/client", "server.example", 8443}}));
  EXPECT_TRUE(counter_->failures().empty());

  // One NTLM context for the connection's name, bound to the server's certificate.
  ASSERT_EQ(log_->contexts.size(), 1u);
  EXPECT_FALSE(log_->contexts[0].spnego);
  EXPECT_EQ(log_->contexts[0].channel_binding, ExpectedBinding(tls_->certificate(), EVP_sha256()));
  // 21 bytes of prefix and 32 of SHA-256.
  EXPECT_EQ(log_->contexts[0].channel_binding.size(), 53u);
  EXPECT_EQ(log_->contexts[0].service_principal_name, kPrincipal);
  // The first token without a challenge, the second from the server's; all under impersonation.
  ASSERT_EQ(log_->tokens.size(), 2u);
  EXPECT_EQ(log_->tokens[0].challenge, "");
  EXPECT_EQ(log_->tokens[1].challenge, TokenOf(x.challenge));
  EXPECT_TRUE(log_->contexts[0].impersonating && log_->tokens[0].impersonating && log_->tokens[1].impersonating);
  // One impersonation for the context and one for each of the two tokens; each has ended by now.
  EXPECT_EQ(control_->starts(), 3);
  EXPECT_EQ(control_->ends(), 3);
  EXPECT_EQ(control_->foreign_ends(), 0);
  EXPECT_FALSE(control_->IsImpersonating());

  // The digest itself depends on the certificate file, so its record is checked by its beginning
  // and then used as its own expectation. It carries the outer prefix, conn, and not the
  // handler's.
  const std::string digest = Infos().at(0);
  EXPECT_EQ(digest.rfind("conn\tCertificate digest: ", 0), 0u) << digest;
  // Comparing the whole list pins the order and rules out further info records. The telemetry
  // entries have no prefix because the aggregator was given tracer_ itself.
  EXPECT_EQ(Infos(), (Strings{
                         digest,
                         Traced("AuthHandler to be created. Negotiate message: NtlmSsp"),
                         "Add telemetry event",
                         Traced("Set new header value: " + Length(x.own_negotiate)),
                         Traced("Server challenge message received: " + Length(TokenOf(x.challenge))),
                         "Add telemetry event",
                         Traced(std::string("Generated ntlm username: ") + kCurlUser + ", origin ntlm username: " +
                                kCurlUser),
                         Traced("Set new header value: " + Length(x.own_authenticate)),
                         Traced("EPA handled successfully"),
                     }));
  EXPECT_TRUE(tracer_->texts(uvo::kTraceError).empty());
  EXPECT_TRUE(errors_->reports().empty());

  // Both requests make one telemetry entry.
  timer_->Fire();
  const auto metrics = sink_->metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].counter, 2u);
  ASSERT_EQ(metrics[0].properties.size(), 3u);
  EXPECT_EQ(metrics[0].properties[0].value, "NTLM");
  EXPECT_EQ(metrics[0].properties[1].value, "0x0000029c");  // 668, sha256WithRSAEncryption
  EXPECT_EQ(metrics[0].properties[2].value, "0x00000001");
}

// Each failure of the handler, with its EPA properties and one error report.
TEST(EpaHandlerFailures, EachWithItsPropertiesAndOneReport) {
  using Steps = std::function<void(EpaWorld&, pl::IHttpEpaHandler&)>;
  struct Row {
    const char* name;
    Steps steps;  // the last one fails
    std::int32_t line;
    uvo::result_t code;
    const char* scheme;  // the handler's, when it failed
    const char* message;  // exception text, when it has one
    bool host_example = false;  // the server is host.example on 443, the fixtures' target
  };
  const Exchange x;
  // Uses up the first queued token and leaves the handler with the scheme NTLM. The exchange is
  // captured by value, so the steps hold copies.
  const auto start = [x](EpaWorld& w, pl::IHttpEpaHandler& h) { h.ProcessRequest(*w.RequestWith(x.negotiate)); };
  // Brings the handler to the point where the next request must be an AUTHENTICATE.
  const auto challenged = [x, start](EpaWorld& w, pl::IHttpEpaHandler& h) {
    start(w, h);
    h.ProcessResponse(*w.ResponseWith(401, {x.challenge}), w.counter_.get());
  };
  const Row rows[] = {
      {"a client that switched to Basic",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         start(w, h);
         h.ProcessRequest(*w.RequestWith(EpaWorld::kBasic));
       },
       259, 0xA5539001, "NTLM", "Unexpected HTTP auth header value: <26 bytes>"},
      {"a first token of another type",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // Replaces the tokens queued by the loop below, so the first generated token is an
         // AUTHENTICATE and start itself raises.
         w.Answer({MessageValue("NTLM", "ntlm_auth_v2.bin")});
         start(w, h);
       },
       292, 0xA5539002, "NTLM", "New negotiate message mismatched"},
      {"an answer before any token",
       [](EpaWorld& w, pl::IHttpEpaHandler& h) { h.ProcessResponse(*w.ResponseWith(200), w.counter_.get()); }, 346,
       0xA5539003, "", "Client authenticate message wasn't generated yet"},
      {"a 401 of other schemes only",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // After a generated token a 401 must bring a challenge of the same scheme; the Negotiate
         // token doesn't count for a handler that speaks NTLM.
         start(w, h);
         h.ProcessResponse(*w.ResponseWith(401, {"Negotiate oRQwEqADCgEBoQsGCSqGSIb3EgECAg==", "Basic realm=\"x\""}),
                           w.counter_.get());
       },
       360, 0xA5539004, "NTLM", "No expected HTTP authenticate scheme prefix was found in HTTP response."},
      {"a 403 whose scheme is written in lower case, or has no token",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // A 403 is searched for a challenge as a 401 is. The match needs the exact scheme
         // followed by a token, so neither header counts.
         start(w, h);
         h.ProcessResponse(*w.ResponseWith(403, {"ntlm " + TokenOf(x.challenge), "NTLM"}), w.counter_.get());
       },
       360, 0xA5539004, "NTLM", "No expected HTTP authenticate scheme prefix was found in HTTP response."},
      {"an AUTHENTICATE for another service",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // The message is made for HTTP/host.example, while this connection's principal is
         // HTTP/server.example:8443.
         challenged(w, h);
         h.ProcessRequest(*w.RequestWith(MessageValue("NTLM", "ntlm_auth_v2.bin")));
       },
       307, 0xA5539006, "NTLM", "NTLM SPN mismatch with host domain name"},
      {"a token for another user (not cut at the first non-ASCII letter)",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // This row runs as host.example on 443, so the principal check passes and the user check
         // is reached. A comparison that stopped at the first non-ASCII letter would find the two
         // names alike.
         w.Answer({x.own_negotiate, MessageValue("NTLM", "ntlm_auth_jurgen.bin")});
         challenged(w, h);
         h.ProcessRequest(*w.RequestWith(MessageValue("NTLM", "ntlm_auth_jorg.bin")));
       },
       321, 0xA5539007, "NTLM", "NTLM user name mismatch with process user name", true},
      {"a second NEGOTIATE where the AUTHENTICATE belongs",
       [=](EpaWorld& w, pl::IHttpEpaHandler& h) {
         // With the challenge in hand the handler wants an AUTHENTICATE. The row gives no text, so
         // the message comparison is skipped.
         challenged(w, h);
         h.ProcessRequest(*w.RequestWith(x.negotiate));
       },
       301, uvo::eExceptionHasNoResult, "NTLM", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EpaWorld w;
    const std::string host = row.host_example ? "host.example" : "server.example";
    const std::string principal = row.host_example ? "HTTP/host.example" : kPrincipal;
    // Done before Create, because the principal is formed when the handler is made; on 443 it
    // loses the port.
    if (row.host_example) {
      w.connection_->SetRemoteEndpoint(*testhost::EndpointFromText("10.0.0.7:443"));
      w.connection_->SetRemoteName(host, tm::kRemoteNameHost);
      w.connection_->SetRemoteName(host, tm::kRemoteNameDomain);
    }
    // The default tokens; steps that need others call Answer again, which replaces the queue.
    w.Answer({x.own_negotiate, x.own_authenticate});
    const auto handler = w.Create(*w.RequestWith(x.negotiate));
    ASSERT_TRUE(handler);
    std::exception_ptr failure;
    try {
      row.steps(w, *handler);
    } catch (...) {
      // Kept and rethrown below, so the exception is first traced and then examined by type. The
      // trace record it makes falls under the secret check of the world's destructor.
      failure = std::current_exception();
      // As the EPA steps trace it.
      uvo::trace_exception_and_get_result(w.tracer_.get(), "ProcessHttpAuthorizations");
    }
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const uvo::exception& e) {
      EXPECT_STREQ(e.file(), kHandlerFile);
      EXPECT_EQ(e.line(), row.line);
      EXPECT_EQ(e.result(), row.code);
      if (row.message) {
        // The two exception families keep their text differently: this one as UTF-16 from
        // message(), the other in its data block. A failed cast yields null and selects the
        // second.
        const auto* tp = dynamic_cast<const traffic_processing::Exception*>(&e);
        const std::string text = tp ? std::string(uvo::text::utf16_to_utf8(tp->message()).view())
                                    : std::string(e.data()->message.view());
        EXPECT_EQ(text, row.message);
      }
      EXPECT_EQ(PropertyInt(e, "tp.epa.cert_algo_nid"), NID_sha256WithRSAEncryption);
      // This is the type the handler was created for; it stays 1 even where the failing message
      // was Basic or an AUTHENTICATE.
      EXPECT_EQ(PropertyInt(e, "tp.epa.negotiate_type"), 1);
      EXPECT_EQ(PropertyText(e, "tp.epa.auth_scheme"), row.scheme);
      EXPECT_EQ(PropertyText(e, "tp.epa.domain"), host);
      EXPECT_EQ(PropertyText(e, "tp.epa.spn"), principal);
      if (row.line == 292) {
        // PropertyInt gives -1 for a missing property, so 0 means it was set: an AUTHENTICATE is
        // no opening message.
        EXPECT_EQ(PropertyInt(e, "tp.epa.gen_negotiate_type"), 0);
      }
      if (row.line == 307) {
        // This is the principal in the client's message; tp.epa.spn above is the connection's.
        EXPECT_EQ(PropertyText(e, "tp.epa.original_spn"), "HTTP/host.example");
      }
      const auto reports = w.errors_->reports();
      // One report, although the exception was also traced after it left the handler.
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].code, e.result());
      EXPECT_EQ(reports[0].source_file, kHandlerFile);
      EXPECT_EQ(reports[0].line, row.line);
      EXPECT_EQ(reports[0].connection, w.connection_.get());
    } catch (...) {
      ADD_FAILURE() << "not a framework exception";
    }
  }
}

TEST_F(EpaHandler, AnAuthenticateForThisServiceAndUserIsRewritten) {
  // A server on 443 named host.example: the principal name of ntlm_auth_v2.bin's target.
  connection_->SetRemoteEndpoint(*testhost::EndpointFromText("10.0.0.7:443"));
  connection_->SetRemoteName("host.example", tm::kRemoteNameHost);
  connection_->SetRemoteName("host.example", tm::kRemoteNameDomain);
  const Exchange x;
  const std::string authenticate = MessageValue("NTLM", "ntlm_auth_v2.bin");
  Answer({x.own_negotiate, authenticate});
  const auto handler = Create(*RequestWith(x.negotiate));
  ASSERT_TRUE(handler);
  handler->ProcessRequest(*RequestWith(x.negotiate));
  handler->ProcessResponse(*ResponseWith(401, {x.challenge}), counter_.get());
  const auto second = RequestWith(authenticate);
  handler->ProcessRequest(*second);
  // Equal to what was sent, so the header alone can't show a replacement; the two trace records
  // below do.
  EXPECT_EQ(second->GetField("Authorization"), authenticate);
  const Strings infos = Infos();
  ASSERT_GE(infos.size(), 2u);
  EXPECT_EQ(infos[infos.size() - 2],
            "conn.epa\tHTTP/host.example: Generated ntlm username: DOM\\alice, origin ntlm username: DOM\\alice");
  EXPECT_EQ(infos.back(), "conn.epa\tHTTP/host.example: Set new header value: " + Length(authenticate));
}

TEST_F(EpaHandler, AClientWithoutUserNameIsNotCheckedAgainstTheNewToken) {
  const Exchange x;
  // Another user than the client's: with the full message the user check would raise, as in the
  // failure table. The empty name skips it.
  Answer({x.own_negotiate, MessageValue("NTLM", "ntlm_auth_jurgen.bin")});
  const auto handler = Create(*RequestWith(x.negotiate));
  handler->ProcessRequest(*RequestWith(x.negotiate));
  handler->ProcessResponse(*ResponseWith(401, {x.challenge}), counter_.get());
  // 63 bytes: too short for the fixed fields, so the user name reads empty.
  const auto second = RequestWith(MessageValue("NTLM", "ntlm_auth_jorg.bin", 63));
  // The cut message yields no principal to compare either: the connection is not the fixtures'
  // host.example, and still no mismatch is raised.
  EXPECT_NO_THROW(handler->ProcessRequest(*second));
  EXPECT_EQ(second->GetField("Authorization"), MessageValue("NTLM", "ntlm_auth_jurgen.bin"));
}

TEST_F(EpaHandler, AnyOtherAnswerToAGeneratedTokenIsSuccess) {
  const Exchange x;
  // One token is enough for three handlers, since the log keeps its last answer.
  Answer({x.own_negotiate});
  // Unlike 401 and 403, these statuses aren't searched for a challenge, though the header is
  // there. ProcessResponse answers 1 when the handshake is over and 0 while it goes on.
  for (int status : {407, 500, 200}) {
    SCOPED_TRACE(status);
    const auto handler = Create(*RequestWith(x.negotiate));
    handler->ProcessRequest(*RequestWith(x.negotiate));
    // A 407 names the proxy's scheme: it is no challenge of the server's.
    EXPECT_EQ(handler->ProcessResponse(*ResponseWith(status, {x.challenge}), counter_.get()), 1u);
  }
  EXPECT_EQ(counter_->resets().size(), 3u);
}

TEST_F(EpaHandler, LaterSpnegoTokensAreNotChecked) {
  const std::string spnego = CapturedValue("curl_spnego_krb5.txt");
  const std::string later = "Negotiate oRQwEqADCgEBoQsGCSqGSIb3EgECAg==";
  Answer({spnego, later});
  const auto handler = Create(*RequestWith(spnego));
  ASSERT_TRUE(handler);
  handler->ProcessRequest(*RequestWith(spnego));
  EXPECT_EQ(handler->ProcessResponse(*ResponseWith(401, {"Negotiate oYIBAAAA"}), counter_.get()), 0u);
  // This token differs from the opening one and from the one generated next; under NTLM such a
  // message would have its type, principal and user compared.
  const auto second = RequestWith("Negotiate YIIBAAAA");
  handler->ProcessRequest(*second);
  EXPECT_EQ(second->GetField("Authorization"), later);
  ASSERT_EQ(log_->tokens.size(), 2u);
  EXPECT_EQ(log_->tokens[1].challenge, "oYIBAAAA");
  EXPECT_TRUE(log_->contexts.at(0).spnego);
  // The server's last token goes to the client as it came: the handler only reads answers.
  EXPECT_EQ(handler->ProcessResponse(*ResponseWith(200, {"Negotiate oRQwEqADCgEAoQsGCSqGSIb3EgECAg=="}), counter_.get()),
            1u);
}

// A timer that will not start is a telemetry failure, not a failed authorization.
TEST_F(EpaHandler, ATelemetryFailureIsTracedAndTheRequestGoesOn) {
  // Set before the request is processed, since that is when telemetry first asks for the timer.
  timer_->FailStarts(0x80000040);
  const Exchange x;
  Answer({x.own_negotiate});
  const auto request = RequestWith(x.negotiate);
  const auto handler = Create(*request);
  EXPECT_NO_THROW(handler->ProcessRequest(*request));
  EXPECT_EQ(request->GetField("Authorization"), x.own_negotiate);
  const Strings errors = tracer_->texts(uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  // The beginning is pinned and the source name searched for; the rest of the exception text is
  // free to change.
  EXPECT_EQ(errors[0].rfind(Traced("ReportHeatbeat 0x80000040"), 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("scoped_repeated_timer"), std::string::npos) << errors[0];
  // The failure stays in the trace: it is not reported to the error statistics, and the token is
  // generated all the same.
  EXPECT_TRUE(errors_->reports().empty());
  EXPECT_EQ(log_->tokens.size(), 1u);
}

// The prefix is the outer one less a trailing tab, then a dot, epa and a tab. With an empty outer
// prefix or a plain tracer there is nothing to join, so the dot is dropped too.
TEST_F(EpaHandler, TheTracePrefixNamesTheConnectionAndThePrincipal) {
  struct Row {
    const char* outer;  // null: the host's tracer itself, no prefix tracer
    const char* expected;
  } rows[] = {
      {"conn\t", "conn.epa\t"},
      {"conn", "conn.epa\t"},  // no tab to take off
      {"", "epa\t"},
      {nullptr, "epa\t"},
  };
  const Exchange x;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    tracer_->Clear();
    uvo::ref_ptr<uvo::ITracer> tracer(tracer_.get());
    if (row.outer) {
      tracer = uvo::ref_ptr<uvo::ITracer>::adopt(uvo::trace::PrefixTracerObject::Create(
          tracer_.get(), uvo::types::string_t(std::string_view(row.outer))));
    }
    const auto handler = Create(*RequestWith(x.negotiate), tracer.get());
    ASSERT_TRUE(handler);
    const Strings infos = Infos();
    // Creation traces two info records, the digest and the message checked here; telemetry starts
    // with the first processed request.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1], std::string(row.expected) + kPrincipal + ": AuthHandler to be created. Negotiate message: NtlmSsp");
  }
}

}  // namespace
