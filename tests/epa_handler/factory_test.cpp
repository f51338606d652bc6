// The handler factory: which requests get a handler, its principal name and channel binding,
// and the failures of what the connection must provide.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler_factory.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/ssl/connection_info_wrapper.h"
#include "tests/epa_handler/epa_world.h"

namespace {

using namespace epa_test;
using Strings = std::vector<std::string>;
using Answer = testhost::TlsConnectionInfoImpl::Answer;

// TEST_F needs a class derived from testing::Test; the world comes in as a second base. The tables
// of failures below use plain TEST and make an EpaWorld per row instead.
class EpaHandlerFactory : public testing::Test, public EpaWorld {
 protected:
  const std::string negotiate_ = CapturedValue("curl_ntlm_negotiate.txt");
  const std::string spnego_ = CapturedValue("curl_spnego_krb5.txt");
};

TEST_F(EpaHandlerFactory, WithoutABackEndThereIsNeverAHandler) {
  const auto bare = epa::HttpEpaHandlerFactory::Create(nullptr, agregator_, {}, {});
  for (const std::string& value : {negotiate_, spnego_}) {
    EXPECT_EQ(bare->CreateHandler(outer_.get(), *RequestWith(value), connection_.get()), nullptr);
  }
  // Zero queries show that the missing back end is noticed before the certificate or the process
  // is looked at.
  EXPECT_EQ(tls_->queries(), 0);
  EXPECT_EQ(process_->id_queries(), 0);
}

TEST_F(EpaHandlerFactory, OnlyAnOpeningMessageGetsAHandler) {
  struct Row {
    std::string authorization;
    bool handler;
    bool spnego;
  } rows[] = {
      {"", false, false},
      {kBasic, false, false},
      {MessageValue("NTLM", "ntlm_auth_v2.bin"), false, false},  // an AUTHENTICATE opens nothing
      {CapturedValue("curl_ntlm_v2_authenticate.txt"), false, false},
      {"ntlm " + TokenOf(negotiate_), false, false},  // the scheme is exact
      {"NTLM", false, false},
      {"NTLM TlRMTVNT", false, false},  // cut inside the signature
      {negotiate_, true, false},
      {"Negotiate " + TokenOf(negotiate_), true, false},  // a raw NTLM NEGOTIATE under Negotiate
      {spnego_, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.authorization);
    log_->contexts.clear();
    const auto handler = Create(*RequestWith(row.authorization));
    EXPECT_EQ(static_cast<bool>(handler), row.handler);
    // The count also shows that a refused request never got as far as the back end.
    ASSERT_EQ(log_->contexts.size(), row.handler ? 1u : 0u);
    if (row.handler) {
      EXPECT_EQ(log_->contexts[0].spnego, row.spnego);
    }
  }
}

// The principal is HTTP/ and the host name, or the address when there is no name, then the port
// unless it is 443: port 80 gives HTTP/server.example:80. An IPv6 address loses its brackets, so
// [2001:db8::7]:8443 gives HTTP/2001:db8::7:8443.
TEST_F(EpaHandlerFactory, AnNtlmPrincipalNamesTheConnectionAndItsPortUnless443) {
  struct Row {
    const char* endpoint;
    const char* name;  // of the remote host; none when empty
    const char* principal;
  } rows[] = {
      {"10.0.0.7:8443", "server.example", "HTTP/server.example:8443"},
      {"10.0.0.7:443", "server.example", "HTTP/server.example"},
      {"10.0.0.7:80", "server.example", "HTTP/server.example:80"},
      {"10.0.0.7:443", "", "HTTP/10.0.0.7"},
      {"[2001:db8::7]:8443", "", "HTTP/2001:db8::7:8443"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.principal);
    // The world's connection already has a host name, so each row starts from a new one. It gets
    // just what the factory needs here: no TLS status and no domain name are set, and a handler is
    // still made.
    auto connection = testhost::make<testhost::ConnectionInfoImpl>();
    connection->SetProcess(process_.get());
    connection->SetContext(tm::kContextTlsInfo, tls_.get());
    connection->SetRemoteEndpoint(*testhost::EndpointFromText(row.endpoint));
    if (*row.name) connection->SetRemoteName(row.name, tm::kRemoteNameHost);
    log_->contexts.clear();
    const auto handler = uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(
        factory_->CreateHandler(outer_.get(), *RequestWith(negotiate_), connection.get()));
    ASSERT_TRUE(handler);
    ASSERT_EQ(log_->contexts.size(), 1u);
    EXPECT_EQ(log_->contexts[0].service_principal_name, row.principal);
  }
}

TEST_F(EpaHandlerFactory, ASpnegoPrincipalIsTheTicketsServiceOrElseTheConnections) {
  ASSERT_TRUE(Create(*RequestWith(spnego_)));
  ASSERT_EQ(log_->contexts.size(), 1u);
  EXPECT_EQ(log_->contexts[0].service_principal_name, "HTTP/www.test.example");
  EXPECT_TRUE(log_->contexts[0].spnego);
  // Record 0 is the certificate digest, so the creation message is at index 1.
  EXPECT_EQ(Infos().at(1), "conn.epa\tHTTP/www.test.example: AuthHandler to be created. Negotiate message: Spnego");
  EXPECT_TRUE(errors_->reports().empty());

  // A ticket with one name-string: the handler is named after the connection, and the
  // reader's failure is reported once with that name.
  ASSERT_TRUE(Create(*RequestWith(MessageValue("Negotiate", "spnego_one_name.der"))));
  ASSERT_EQ(log_->contexts.size(), 2u);
  EXPECT_EQ(log_->contexts[1].service_principal_name, "HTTP/server.example:8443");
  EXPECT_TRUE(log_->contexts[1].spnego);
  const auto reports = errors_->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, uvo::eNotFound);
  // The position tells which check of the parser raised; it has to follow when code above that
  // check moves.
  EXPECT_EQ(reports[0].line, 62);
  EXPECT_EQ(reports[0].source_file,
            "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/"
            "spnego_init_token_parser");
  bool named = false;
  for (const std::string& info : Infos()) {
    // rfind with position 0 tests for a prefix. Both conditions must hold within one record, so a
    // report without the name is not made up for by another record.
    named |= info.rfind("Report error: ", 0) == 0 && info.find("tp.epa.spn=HTTP/server.example:8443") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

// The signature NID leads to the digest by different routes. RSA with SHA-256 is bound with
// SHA-256; 795 is on the list the world gave the factory and selects SHA-384; PSS has one NID for
// different hashes, so the parameters decide.
TEST_F(EpaHandlerFactory, TheBindingFollowsTheServerCertificate) {
  struct Row {
    const char* certificate;
    const EVP_MD* (*md)();
    int signature_nid;
  } rows[] = {
      {"server_rsa_sha256.pem", EVP_sha256, NID_sha256WithRSAEncryption},
      {"server_ecdsa_sha384.pem", EVP_sha384, NID_ecdsa_with_SHA384},  // on the SHA-384 list
      {"server_pss_sha512.pem", EVP_sha512, NID_rsassaPss},  // by the hash of its parameters
  };
  const std::string own = MessageValue("NTLM", "ntlm_negotiate.bin");
  // One token serves the three rows, because the log keeps its last answer.
  EpaWorld::Answer({own});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.certificate);
    SetCertificate(row.certificate);
    log_->contexts.clear();
    // Together with the size check below, this shows that a timer tick sends the current row's
    // entry and not those of earlier rows.
    sink_->Clear();
    const auto request = RequestWith(negotiate_);
    const auto handler = Create(*request);
    ASSERT_TRUE(handler);
    ASSERT_EQ(log_->contexts.size(), 1u);
    EXPECT_EQ(log_->contexts[0].channel_binding, ExpectedBinding(tls_->certificate(), row.md()));
    // The certificate's own signature NID (not its hash) goes into the telemetry.
    handler->ProcessRequest(*request);
    timer_->Fire();
    const auto metrics = sink_->metrics();
    ASSERT_EQ(metrics.size(), 1u);
    char hex[16];
    // NID 668 becomes 0x0000029c and 795 becomes 0x0000031b; ten characters and the terminator fit
    // the buffer.
    std::snprintf(hex, sizeof hex, "0x%08x", row.signature_nid);  // the property trace form
    EXPECT_EQ(metrics[0].properties.at(1).value, hex);
  }
}

// Nothing the connection lacks is read through a null pointer.
TEST(EpaHandlerFactoryFailures, WhatTheConnectionLacksRaisesAndMakesNoHandler) {
  using Setup = std::function<void(EpaWorld&)>;
  constexpr const char* kTls =
      "component/traffic_processing/protocollers/ssl/include/component/traffic_processing/protocollers/ssl/"
      "connection_info_wrapper";
  // Each setup takes one thing away from a complete world. File and position together identify the
  // check that must raise.
  struct Row {
    const char* name;
    Setup setup;
    const char* file;
    std::int32_t line;
    uvo::result_t code;  // of a failed query; 0 for an assertion
  } rows[] = {
      {"no TLS information", [](EpaWorld& w) { w.connection_->SetContext(tm::kContextTlsInfo, nullptr); }, kTls, 18, 0},
      {"an object that is no TLS information",
       [](EpaWorld& w) { w.connection_->SetContext(tm::kContextTlsInfo, w.process_.get()); }, kTls, 18, 0},
      {"a failed holder query", [](EpaWorld& w) { w.tls_->SetAnswer(Answer::kFail, 0x80000045); }, kTls, 25,
       0x80000045},
      {"success without a holder", [](EpaWorld& w) { w.tls_->SetAnswer(Answer::kNoHolder); }, kTls, 27, 0},
      {"a holder without a certificate", [](EpaWorld& w) { w.tls_->SetAnswer(Answer::kNullCertificate); }, kTls, 33,
       0},
      {"no client process", [](EpaWorld& w) { w.connection_->SetProcess(nullptr); },
       epa::HttpEpaHandlerFactory::kFile, 58, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EpaWorld w;
    row.setup(w);
    // Built outside the try block, so that trouble with the fixture isn't taken for the expected
    // exception.
    const auto request = w.RequestWith(CapturedValue("curl_ntlm_negotiate.txt"));
    try {
      w.Create(*request);
      ADD_FAILURE() << "a handler was made";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
      EXPECT_EQ(e.result(), row.code);
    } catch (const uvo::CheckFailedException& e) {
      // A row that expects a result code must not end up here: 0x80000045 of the failed holder
      // query has to arrive through the handler above.
      EXPECT_EQ(row.code, 0u);
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
    }
    EXPECT_TRUE(w.log_->contexts.empty());
  }
}

// A handler that cannot be made reports why, with the EPA properties.
TEST(EpaHandlerFactoryFailures, AContextThatCannotBeMadeIsReported) {
  using Setup = std::function<void(EpaWorld&)>;
  // contexts counts the calls the back end noted. It is 0 when impersonation fails first, and 1
  // for the failing back end, which records its arguments before it throws.
  struct Row {
    const char* name;
    Setup setup;
    const char* file;
    std::int32_t line;
    uvo::result_t code;
    std::size_t contexts;
  } rows[] = {
      {"a refused impersonation", [](EpaWorld& w) { w.control_->FailStarts(0x80000045); },
       "component/traffic_processing/wrappers/private_include/detail/wrappers/app_ctrl/process_event_control", 16,
       0x80000045, 0},
      {"a process without event control", [](EpaWorld& w) { w.process_->SetEventControl(nullptr); },
       "component/traffic_processing/wrappers/source/uvo/scoped_impersonation", 21, uvo::eNotImplemented, 0},
      {"a failing back end", [](EpaWorld& w) { w.log_->fail_context = true; }, kBackEndFile, 1,
       uvo::eExceptionHasNoResult, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EpaWorld w;
    row.setup(w);
    // Taken once the world and its setup are complete, so the comparison below covers the failed
    // creation alone.
    const auto live = uvo::detail::module_object_count();
    try {
      w.Create(*w.RequestWith(CapturedValue("curl_ntlm_negotiate.txt")));
      ADD_FAILURE() << "a handler was made";
    } catch (const uvo::exception& e) {
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
      EXPECT_EQ(e.result(), row.code);
      EXPECT_EQ(PropertyText(e, "tp.epa.spn"), "HTTP/server.example:8443");
      // The scheme is still empty because no request has been processed.
      EXPECT_EQ(PropertyText(e, "tp.epa.auth_scheme"), "");
      EXPECT_EQ(PropertyInt(e, "tp.epa.negotiate_type"), 1);
      EXPECT_EQ(PropertyInt(e, "tp.epa.cert_algo_nid"), NID_sha256WithRSAEncryption);
    }
    // Compared after the catch block, when the exception object is gone as well; an object left
    // behind by the failed creation would show as a higher count.
    EXPECT_EQ(uvo::detail::module_object_count(), live);
    EXPECT_EQ(w.log_->contexts.size(), row.contexts);
    EXPECT_EQ(w.errors_->reports().size(), 1u);
    // An impersonation that was started must end even when the back end throws in the middle of
    // it.
    EXPECT_EQ(w.control_->ends(), w.control_->starts());
  }
}

TEST_F(EpaHandlerFactory, WithoutATracerNothingIsTraced) {
  // Create would replace the null tracer by outer_.
  const auto handler = uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(
      factory_->CreateHandler(nullptr, *RequestWith(negotiate_), connection_.get()));
  ASSERT_TRUE(handler);
  EpaWorld::Answer({MessageValue("NTLM", "ntlm_negotiate.bin")});
  handler->ProcessRequest(*RequestWith(negotiate_));
  // The aggregator traces through a tracer of its own, so the trace needn't be empty; what may not
  // appear is a record with the handler's prefix.
  for (const std::string& info : Infos()) EXPECT_EQ(info.find("epa\t"), std::string::npos) << info;
}

}  // namespace
