// The module's counter in the host's place: registered as the 0x680F79B3 service and driven by
// the data sessions' EPA steps over a decrypted TLS connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"
#include "testhost/auto_exclusion.h"
#include "tests/auth_failure_counter/counter_world.h"

namespace {

using namespace epa_test;
namespace sf = traffic_processing::protocollers::http::pipeline::service_filters;
using Strings = std::vector<std::string>;

class EpaContract : public testing::Test, public CounterWorld {
 protected:
  // The host's registry offers the counter as its service; the pipeline looks it up there.
  void UseCounter(const CounterSettings& settings) {
    const auto counter = MakeCounter(settings);
    host_->Register<pl::IHttpAuthFailureCounter>(counter.get());
    counter_service_ = uvo::LookupService<pl::IHttpAuthFailureCounter>(host_->Params());
  }

  std::shared_ptr<hp::IRequestHeader> RequestStep(const std::string& authorization) {
    auto request = RequestWith(authorization);
    sf::ProcessHttpAuthorizations(outer_.get(), *request, connection_.get(), counter_service_.get());
    last_request_ = request;
    return request;
  }
  bool ResponseStep(int status, const std::vector<std::string>& challenges = {}) {
    return sf::ProcessHttpAuthorizationsResponse(outer_.get(), *last_request_, *ResponseWith(status, challenges),
                                                 connection_.get(), counter_service_.get());
  }
  uvo::IObject* Stored() { return connection_->GetContext(tm::kContextEpaHandler); }
  // One NTLM exchange that the server rejects after the AUTHENTICATE.
  bool RejectedExchange() {
    Answer({own_negotiate_, own_authenticate_});
    RequestStep(negotiate_);
    EXPECT_FALSE(ResponseStep(401, {challenge_}));
    RequestStep(authenticate_);
    EXPECT_EQ(last_request_->GetField("Authorization"), own_authenticate_);
    return ResponseStep(401, {"NTLM"});
  }

  uvo::ref_ptr<testhost::ServiceRegistry> host_ = testhost::make<testhost::ServiceRegistryImpl>();
  uvo::ref_ptr<pl::IHttpAuthFailureCounter> counter_service_;
  std::shared_ptr<hp::IRequestHeader> last_request_;
  const std::string negotiate_ = CapturedValue("curl_ntlm_negotiate.txt");
  const std::string challenge_ = CapturedValue("server_ntlm_v2_challenge.txt");
  const std::string authenticate_ = CapturedValue("curl_ntlm_v2_authenticate.txt");
  const std::string own_negotiate_ = MessageValue("NTLM", "ntlm_negotiate.bin");
  const std::string own_authenticate_ = CapturedValue("curl_ntlm_v1_authenticate.txt");
};

TEST_F(EpaContract, RejectedExchangesAreCountedUpToTheExclusion) {
  UseCounter({2, 16});
  Answer({own_negotiate_, own_authenticate_});
  // The steps find the factory behind the counter, store its handler and rebind the token.
  const auto first = RequestStep(negotiate_);
  ASSERT_NE(Stored(), nullptr);
  EXPECT_EQ(first->GetField("Authorization"), own_negotiate_);
  // The server offers NTLM again, without a token: the handler's failure is counted.
  EXPECT_FALSE(ResponseStep(401, {challenge_}));
  RequestStep(authenticate_);
  EXPECT_FALSE(ResponseStep(401, {"NTLM"}));
  EXPECT_EQ(Stored(), nullptr);
  EXPECT_FALSE(FailureKey({4242, "/usr/bin/client", "server.example", 8443}).Reached(*counter_service_));

  // The second rejection reaches the threshold; the session then excludes the host.
  EXPECT_TRUE(RejectedExchange());
  EXPECT_TRUE(FailureKey({4242, "/usr/bin/client", "server.example", 8443}).Reached(*counter_service_));
  const auto exclusion = testhost::make<testhost::AutoExclusionImpl>();
  sf::AddToAutoExcludes(outer_.get(), exclusion.get(), connection_.get(), "server.example");
  const auto calls = exclusion->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].process, process_.get());
  EXPECT_EQ(calls[0].host, "server.example");
  EXPECT_EQ(calls[0].port, 8443);
  const Strings infos = Infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), "conn\tFailed channel binding authorizations: 1 for host: server.example:8443"),
            infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "conn\tFailed channel binding authorizations: 2 for host: server.example:8443"),
            infos.end());
  // Each failure was reported once to the error statistics.
  EXPECT_EQ(errors_->reports().size(), 2u);
}

TEST_F(EpaContract, AHandshakeThatSucceedsClearsTheCount) {
  UseCounter({2, 16});
  EXPECT_FALSE(RejectedExchange());
  Answer({own_negotiate_, own_authenticate_});
  RequestStep(negotiate_);
  ResponseStep(401, {challenge_});
  RequestStep(authenticate_);
  EXPECT_FALSE(ResponseStep(200));
  EXPECT_EQ(Stored(), nullptr);
  // Cleared: the next rejection counts 1 again and stays below the threshold.
  EXPECT_FALSE(RejectedExchange());
}

TEST_F(EpaContract, ATelemetryFailureCountsNothing) {
  UseCounter({1, 16});
  timer_->FailStarts(0x80000040);
  Answer({own_negotiate_});
  const auto request = RequestStep(negotiate_);
  EXPECT_EQ(request->GetField("Authorization"), own_negotiate_);
  EXPECT_NE(Stored(), nullptr);
  EXPECT_FALSE(FailureKey({4242, "/usr/bin/client", "server.example", 8443}).Reached(*counter_service_));
  EXPECT_TRUE(errors_->reports().empty());
}

TEST_F(EpaContract, ASwitchToBasicIsCountedAndItsPasswordNeverTraced) {
  UseCounter({1, 16});
  Answer({own_negotiate_});
  RequestStep(negotiate_);
  ResponseStep(401, {challenge_});
  const auto basic = RequestStep(kBasic);
  // The request goes on as the client sent it.
  EXPECT_EQ(basic->GetField("Authorization"), kBasic);
  EXPECT_EQ(Stored(), nullptr);
  EXPECT_TRUE(FailureKey({4242, "/usr/bin/client", "server.example", 8443}).Reached(*counter_service_));
  const Strings errors = tracer_->texts(uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unexpected HTTP auth header value: <26 bytes>"), std::string::npos) << errors[0];
}

TEST_F(EpaContract, AConnectionWithoutTlsInformationIsCountedLikeAnyHandlerFailure) {
  UseCounter({1, 16});
  connection_->SetContext(tm::kContextTlsInfo, nullptr);
  const auto request = RequestStep(negotiate_);
  EXPECT_EQ(request->GetField("Authorization"), negotiate_);
  EXPECT_EQ(Stored(), nullptr);
  EXPECT_TRUE(FailureKey({4242, "/usr/bin/client", "server.example", 8443}).Reached(*counter_service_));
  const Strings errors = tracer_->texts(uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("connection_info_wrapper(18)"), std::string::npos) << errors[0];
}

}  // namespace
