/*
 * Checks the handling of NTLM and Negotiate authorizations on decrypted TLS connections. The
 * request step takes a handler from the connection's context slot, or gets one from the counter's
 * factory and stores it, and the handler may rewrite the Authorization field. The response step
 * gives the answer to the stored handler; without one, a heuristic decides whether the server
 * rejected the token. Failures are counted by process, image path, host and port, and the
 * counter's threshold flag becomes the response step's result. The last tests cover excluding the
 * host once that flag is set.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/wrappers/app_ctrl/process.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/auth_failure_counter.h"
#include "testhost/auto_exclusion.h"
#include "testhost/client_process.h"
#include "testhost/connection_info.h"
#include "testhost/epa_handler.h"
#include "testhost/tracer.h"
#include "tests/service_filters/heads.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace sf = traffic_processing::protocollers::http::pipeline::service_filters;
namespace tm = traffic_processing::traffic_monitor;
namespace hp = traffic_processing::protocollers::http::http_parser;
using service_filters_test::Request;
using service_filters_test::Response;
using service_filters_test::Serialized;
using testhost::ConnectionOp;
using testhost::EpaFailure;
using Counter = testhost::AuthFailureCounterImpl;
using Strings = std::vector<std::string>;

// Scripted into the connection and process queries; an exception that reports a result must carry
// this one.
constexpr uvo::result_t kFail = 0x80000040;
// The client's token; no trace may show it.
constexpr std::string_view kToken = "TlRMTVNTUAABAAAAB4IIog==";
const std::string kNtlmRequest = "GET /a HTTP/1.1\r\nHost: www.example.com\r\nAuthorization: NTLM " + std::string(kToken) +
                                 "\r\n\r\n";
// The scheme is offered without a token, which counts as a rejection when the request has sent one
// for it.
constexpr std::string_view kNtlmChallenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Converts to the interface the steps take, so the tests pass and compare the same pointer type.
tm::IConnectionInfoEx* Ex(testhost::ConnectionInfo* c) { return c; }

// One connection of a decrypted TLS session with its client process, counter and handler.
struct World {
  // Sets up everything the handler path needs: decoded TLS, a process, a remote name, the feature
  // switched on and a factory with a handler. Each test then takes away or breaks one of these.
  World() {
    connection_->SetTlsStatus(tm::kTlsDecoded);
    connection_->SetProcess(process_.get());
    connection_->SetRemoteEndpoint(*testhost::EndpointFromText("10.0.0.7:8443"));
    connection_->SetRemoteName("server.example", 0);
    counter_->SetEpaEnabled(true);
    counter_->factory()->SetHandler(uvo::ref_ptr<pl::IHttpEpaHandler>(handler_.get()));
  }

  // Being in the destructor, the check also covers each World that a loop creates for a single
  // case.
  ~World() {
    // Rule for every case: traces show a token's length at most, never its bytes.
    for (const auto& record : tracer_->records()) {
      EXPECT_EQ(record.text.find(kToken), std::string::npos) << record.text;
    }
  }

  void RequestStep(const std::shared_ptr<hp::IRequestHeader>& request) {
    sf::ProcessHttpAuthorizations(tracer_.get(), *request, Ex(connection_.get()), counter_.get());
  }
  // The answer is always paired with request_, so a token has been sent unless the test has
  // altered that request.
  bool ResponseStep(std::string_view response) {
    return sf::ProcessHttpAuthorizationsResponse(tracer_.get(), *request_, *Response(response), Ex(connection_.get()),
                                                 counter_.get());
  }
  uvo::IObject* Stored() { return connection_->GetContext(tm::kContextEpaHandler); }
  void Store(uvo::IObject* handler) { connection_->SetContext(tm::kContextEpaHandler, handler); }
  // Storing null counts as well, so a factory that has no handler still gives 1. Store() passes
  // through the same connection call.
  int ContextStores() {
    int n = 0;
    for (const auto& call : connection_->calls()) n += call.op == ConnectionOp::SetContext && call.arg == 3;
    return n;
  }
  Strings Errors() { return tracer_->texts(uvo::kTraceError); }
  Strings Infos() { return tracer_->texts(uvo::kTraceInfo); }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ClientProcess> process_ = testhost::make<testhost::ClientProcessImpl>(4242, "/usr/bin/client");
  uvo::ref_ptr<testhost::AuthFailureCounter> counter_ = testhost::make<Counter>();
  uvo::ref_ptr<testhost::EpaHandler> handler_ = testhost::make<testhost::EpaHandlerImpl>();
  // The handler can rewrite this head, so each World parses its own copy.
  std::shared_ptr<hp::IRequestHeader> request_ = Request(kNtlmRequest);
};

// Inheriting World lets a test use the parts directly; tests that loop build a separate World per
// case to start with an empty slot and counter.
class EpaStepsTest : public ::testing::Test, public World {};

// The one failure counted, for the fixture's process and connection.
void ExpectOneFailure(const Counter& counter) {
  const auto failures = counter.failures();
  // A failed ASSERT leaves only this helper, but it keeps the index below from reaching into an
  // empty list.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], (Counter::Key{4242, "/usr/bin/client", "server.example", 8443}));
}

TEST(ReadAuthSchemeFlags, TruthTable) {
  struct Row {
    const char* value;
    bool ntlm, negotiate, token;
  } rows[] = {
      {"", false, false, false},
      {"NTLM", true, false, false},
      {"NTLM TlRM", true, false, true},
      {"Negotiate", false, true, false},
      {"Negotiate YII=", false, true, true},
      {"NTLM \t  TlRM", true, false, true},  // a run of blanks and tabs is one separator
      {"NTLM\tTlRM", true, false, true},
      {"NTLM ", true, false, true},          // a separator at the end gives an empty last part
      {" NTLM TlRM", false, false, false},   // ... and one at the start an empty first part
      {"\tNegotiate", false, false, false},
      {"ntlm TlRM", false, false, false},    // exact, case-sensitive
      {"NEGOTIATE x", false, false, false},
      {"NTLMx", false, false, false},
      {"Negotiate, NTLM", false, false, false},
      {"Basic dXNlcg==", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Fresh for each row, because reading a value only adds flags and never clears them.
    sf::AuthSchemeFlags flags;
    // The value is cut at runs of blanks and tabs. The first part must equal the scheme exactly,
    // and a second part, even an empty one, sets the token flag: "NTLM " has a token and "NTLM"
    // has none.
    sf::ReadAuthSchemeFlags(row.value, flags);
    EXPECT_EQ(flags.ntlm, row.ntlm);
    EXPECT_EQ(flags.negotiate, row.negotiate);
    EXPECT_EQ(flags.token, row.token);
  }
  // Values add up into one set.
  sf::AuthSchemeFlags flags;
  // Ntlm comes only from the first value and the token only from the third, so the check fails if
  // a later value resets what an earlier one set.
  sf::ReadAuthSchemeFlags("NTLM", flags);
  sf::ReadAuthSchemeFlags("Basic x", flags);
  sf::ReadAuthSchemeFlags("Negotiate YII=", flags);
  EXPECT_TRUE(flags.ntlm && flags.negotiate && flags.token);
}

// All conditions must hold together: status 401, a token sent under an exactly spelled scheme, and
// the same scheme offered back without a token. "NTLM TlRM" answered by "NTLM" is rejected, while
// an answer of "Negotiate abc" is not.
TEST(IsAuthorizationRejected, TruthTable) {
  struct Row {
    const char* authorization;  // null: no field
    int status;
    Strings challenges;
    bool rejected;
  } rows[] = {
      {"NTLM TlRM", 401, {"NTLM"}, true},
      {"Negotiate YII=", 401, {"Negotiate"}, true},
      {"NTLM TlRM", 401, {"Negotiate", "NTLM"}, true},
      {"NTLM TlRM", 401, {"NTLM", "Basic realm=\"x\""}, true},
      {"Negotiate YII=", 401, {"NTLM"}, false},       // another scheme
      {"NTLM TlRM", 401, {"Negotiate abc"}, false},   // the server's token: the handshake goes on
      {"Negotiate YII=", 401, {"Negotiate oYG="}, false},
      {nullptr, 401, {"NTLM"}, false},
      {"Basic dXNlcg==", 401, {"NTLM"}, false},
      {"ntlm TlRM", 401, {"NTLM"}, false},
      {"NTLM", 401, {"NTLM"}, false},                 // no token was sent
      {"NTLM TlRM", 401, {"Basic realm=\"x\""}, false},
      {"NTLM TlRM", 401, {}, false},
      {"NTLM TlRM", 403, {"NTLM"}, false},
      {"NTLM TlRM", 407, {"NTLM"}, false},
  };
  for (const Row& row : rows) {
    // A null authorization is replaced by text here, since a null char pointer must not be
    // streamed.
    SCOPED_TRACE(testing::Message() << (row.authorization ? row.authorization : "(none)") << " " << row.status);
    std::string request = "GET / HTTP/1.1\r\nHost: a\r\n";
    if (row.authorization) request += std::string("Authorization: ") + row.authorization + "\r\n";
    std::string response = "HTTP/1.1 " + std::to_string(row.status) + " X\r\n";
    // Each challenge becomes a field of its own, so several schemes have to be gathered from the
    // whole head.
    for (const std::string& c : row.challenges) response += "WWW-Authenticate: " + c + "\r\n";
    EXPECT_EQ(sf::IsAuthorizationRejected(*Request(request + "\r\n"), *Response(response + "\r\n")), row.rejected);
  }
}

TEST_F(EpaStepsTest, APlainConnectionAsksTheCounterNothing) {
  auto plain = testhost::make<testhost::ConnectionInfoImpl>();
  // The process is present, which leaves the missing TLS status as the reason for doing nothing.
  plain->SetProcess(process_.get());
  sf::ProcessHttpAuthorizations(tracer_.get(), *request_, Ex(plain.get()), counter_.get());
  EXPECT_FALSE(sf::ProcessHttpAuthorizationsResponse(tracer_.get(), *request_, *Response(kNtlmChallenge),
                                                     Ex(plain.get()), counter_.get()));
  // Zero calls means that even the question whether the feature is enabled comes after the TLS
  // check.
  EXPECT_EQ(counter_->calls(), 0);
  EXPECT_EQ(plain->context_refs(tm::kContextEpaHandler), 0u);
}

TEST_F(EpaStepsTest, WithEpaOffNothingIsCreatedAndTheHeuristicCounts) {
  counter_->SetEpaEnabled(false);
  RequestStep(request_);
  // With the feature off the factory is not even queried, and the slot is never written.
  EXPECT_EQ(counter_->factory_queries(), 0);
  EXPECT_EQ(ContextStores(), 0);
  // The server rejects the unbound token: counted once.
  EXPECT_FALSE(ResponseStep(kNtlmChallenge));
  ExpectOneFailure(*counter_);
  EXPECT_EQ(Infos(), Strings{"Failed channel binding authorizations: 1 for host: server.example:8443"});
  // Both counts are non-negative, so a sum of zero proves that each is zero.
  EXPECT_EQ(handler_->requests() + handler_->responses(), 0);
}

TEST_F(EpaStepsTest, TheFactoryHandlerIsStoredAndKeptForTheNextRequest) {
  handler_->SetAuthorization("NTLM rebound");
  RequestStep(request_);
  // The cast gives both sides the same base pointer type for the comparison.
  EXPECT_EQ(Stored(), static_cast<uvo::IObject*>(handler_.get()));
  EXPECT_EQ(request_->GetField("Authorization"), "NTLM rebound");
  const auto factory_calls = counter_->factory()->calls();
  ASSERT_EQ(factory_calls.size(), 1u);
  EXPECT_EQ(factory_calls[0].tracer, tracer_.get());
  EXPECT_EQ(factory_calls[0].request, request_.get());
  EXPECT_EQ(factory_calls[0].connection, Ex(connection_.get()));

  auto next = Request(kNtlmRequest);
  RequestStep(next);
  // The second request finds the handler in the slot: the factory stays at one call while the
  // handler reaches two.
  EXPECT_EQ(counter_->factory()->calls().size(), 1u);
  EXPECT_EQ(handler_->requests(), 2);
  EXPECT_TRUE(counter_->failures().empty());
}

TEST_F(EpaStepsTest, AFactoryWithoutAHandlerStoresNoneAndIsAskedAgain) {
  counter_->factory()->SetHandler(nullptr);
  const std::string before = Serialized(*request_);
  RequestStep(request_);
  // The null answer is written to the slot once, and a null slot reads as having no handler, so
  // the next request asks the factory again.
  EXPECT_EQ(ContextStores(), 1);
  EXPECT_EQ(Stored(), nullptr);
  EXPECT_EQ(Serialized(*request_), before);
  RequestStep(request_);
  EXPECT_EQ(counter_->factory()->calls().size(), 2u);
  // Having no handler to offer is a normal answer and not a failure of the authorization.
  EXPECT_TRUE(counter_->failures().empty());
}

TEST_F(EpaStepsTest, ARequestSideFailureIsCountedAndDropsTheHandler) {
  const struct {
    const char* name;
    // Takes the World as an argument because each case is run on one of its own.
    std::function<void(World&)> script;
    const char* traced;  // part of the error trace
  } cases[] = {
      {"handler throws a framework exception",
       [](World& t) { t.handler_->SetRequestFailure(EpaFailure::kFramework); }, "0xa5539001"},
      {"handler throws std::runtime_error",
       [](World& t) { t.handler_->SetRequestFailure(EpaFailure::kRuntimeError); }, "ProcessRequest"},
      {"stored handler throws",
       [](World& t) {
         // With the slot already filled the factory is bypassed, so this case covers a failure of
         // a kept handler.
         t.Store(t.handler_.get());
         t.handler_->SetRequestFailure(EpaFailure::kRuntimeError);
       },
       "ProcessRequest"},
      {"factory throws", [](World& t) { t.counter_->factory()->SetFailure(EpaFailure::kFramework); },
       "CreateHandler"},
      {"factory query fails",
       [](World& t) { t.counter_->SetFactoryQuery(Counter::FactoryQuery::kFail, kFail); },
       "Can't query interface"},
      {"factory query answers success with null",
       [](World& t) { t.counter_->SetFactoryQuery(Counter::FactoryQuery::kSuccessWithNull); },
       "Can't query interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    c.script(t);
    // A new value is scripted, so an unchanged head afterwards shows that a failed step leaves no
    // rewritten authorization behind.
    t.handler_->SetAuthorization("NTLM rebound");
    const std::string before = Serialized(*t.request_);
    t.RequestStep(t.request_);
    ExpectOneFailure(*t.counter_);
    EXPECT_EQ(t.Stored(), nullptr);
    EXPECT_EQ(Serialized(*t.request_), before);
    const Strings errors = t.Errors();
    // Exactly one error, because registering the failure succeeds here and is traced as
    // information.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ProcessHttpAuthorizations ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.traced), std::string::npos) << errors[0];
    // The next request starts afresh with the factory.
    const auto queries = t.counter_->factory_queries();
    // All three failure sources are reset, whichever one the case had set.
    t.handler_->SetRequestFailure(EpaFailure::kNone);
    t.counter_->factory()->SetFailure(EpaFailure::kNone);
    t.counter_->SetFactoryQuery(Counter::FactoryQuery::kHandOut);
    t.RequestStep(t.request_);
    EXPECT_EQ(t.counter_->factory_queries(), queries + 1);
    EXPECT_EQ(t.Stored(), static_cast<uvo::IObject*>(t.handler_.get()));
  }
}

TEST_F(EpaStepsTest, AFactoryQueryFailureIsTheFrameworkQueryException) {
  // A query that reports success but hands out null must raise the same exception as a failing
  // one, or the step would go on with a null factory.
  counter_->SetFactoryQuery(Counter::FactoryQuery::kSuccessWithNull);
  RequestStep(request_);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("rtl/objclient(43): Can't query interface. Properties:\nuvo.iid=0x3f59d94f"), std::string::npos) << Errors()[0];
}

TEST_F(EpaStepsTest, FailingQueriesBeforeTheHandlerEndTheStepQuietly) {
  // Case 0 fails the TLS query and case 1 the enabled query. Both come before any handler is
  // involved, so the error is traced but no failure is counted against the host.
  for (int failing = 0; failing < 2; ++failing) {
    SCOPED_TRACE(failing);
    World t;
    if (failing == 0) t.connection_->SetResult(ConnectionOp::IsTls, kFail);
    if (failing == 1) t.counter_->SetEpaEnabledFailure(EpaFailure::kFramework);
    t.RequestStep(t.request_);
    const Strings errors = t.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ProcessHttpAuthorizations ", 0), 0u) << errors[0];
    EXPECT_TRUE(t.counter_->failures().empty());
    EXPECT_EQ(t.counter_->factory_queries(), 0);
    EXPECT_EQ(t.ContextStores(), 0);
  }
  // On the response side the TLS query's failure reaches the caller.
  connection_->SetResult(ConnectionOp::IsTls, kFail);
  // The response step does not swallow this error, unlike the request step, so its caller must be
  // ready for the exception.
  try {
    ResponseStep(kNtlmChallenge);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 38);
    EXPECT_EQ(e.result(), kFail);
  }
}

TEST_F(EpaStepsTest, WithoutAClientProcessNothingIsCalledThroughIt) {
  // The failure key needs the process id and image path, so without a process a failure can be
  // traced but not registered.
  connection_->SetProcess(nullptr);
  handler_->SetRequestFailure(EpaFailure::kRuntimeError);
  RequestStep(request_);
  // Traced twice: the handler's failure, then the failed registration; the slot is emptied.
  const Strings errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].rfind("RegisterChannelBindingFailure ", 0), 0u) << errors[1];
  EXPECT_NE(errors[1].find("wrappers/app_ctrl/process(32)"), std::string::npos) << errors[1];
  EXPECT_TRUE(counter_->failures().empty());
  // The slot is emptied even though the registration failed, which keeps the broken handler from
  // being used again.
  EXPECT_EQ(Stored(), nullptr);

  // The response side passes it on.
  counter_->SetEpaEnabled(false);
  // With the slot empty the heuristic finds a rejection and tries to register it. The null process
  // is a failed check with no result value, hence the more general exception type.
  try {
    ResponseStep(kNtlmChallenge);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckFailedException& e) {
    EXPECT_STREQ(e.file(), traffic_processing::wrappers::ProcessWrapper::kFile);
    EXPECT_EQ(e.line(), 32);
  }
  EXPECT_TRUE(counter_->failures().empty());
}

TEST_F(EpaStepsTest, ARegistrationThatFailsInsideTheRequestStepIsTracedAndTheSlotEmptied) {
  // The slot is filled beforehand, so finding it empty at the end is a real change.
  Store(handler_.get());
  handler_->SetRequestFailure(EpaFailure::kFramework);
  counter_->SetRegisterFailure(EpaFailure::kRuntimeError);
  RequestStep(request_);
  const Strings errors = Errors();
  // The handler's error and the error of registering it are both traced, and neither leaves the
  // request step.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].rfind("RegisterChannelBindingFailure ", 0), 0u) << errors[1];
  EXPECT_EQ(Stored(), nullptr);
}

TEST(ProcessWrapper, EachQueryRaisesAtItsLine) {
  namespace w = traffic_processing::wrappers;
  auto process = testhost::make<testhost::ClientProcessImpl>(7, "/bin/x");
  const w::ProcessIdentity identity = w::ProcessWrapper::GetProcessIdentity(process.get());
  EXPECT_EQ(identity.id, 7u);
  EXPECT_EQ(std::string(identity.image_path.begin(), identity.image_path.end()), "/bin/x");
  EXPECT_EQ(w::ProcessWrapper::GetProcessId(process.get()), 7u);

  struct Case {
    uvo::result_t id_result, path_result;
    bool null_process;
    bool identity;
    std::int32_t line;
  } cases[] = {
      {kFail, 0, false, false, 24}, {0, 0, true, false, 24}, {kFail, 0, false, true, 32},
      {0, 0, true, true, 32},       {0, kFail, false, true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = testhost::make<testhost::ClientProcessImpl>(7, "/bin/x");
    p->SetIdResult(c.id_result);
    p->SetImagePathResult(c.path_result);
    // The real object is still created for the null case, so its query counters can show that
    // nothing was called on it.
    uvo::IObject* object = c.null_process ? nullptr : p.get();
    try {
      if (c.identity) {
        w::ProcessWrapper::GetProcessIdentity(object);
      } else {
        w::ProcessWrapper::GetProcessId(object);
      }
      ADD_FAILURE() << "no exception";
    } catch (const uvo::Exception& e) {
      EXPECT_STREQ(e.file(), "component/traffic_processing/wrappers/private_include/detail/wrappers/app_ctrl/process");
      EXPECT_EQ(e.line(), c.line);
      // The exception type tells the causes apart: a failing query has a result to report, a null
      // process has none.
      const bool check_result = dynamic_cast<const uvo::CheckResultFailedException*>(&e) != nullptr;
      EXPECT_EQ(check_result, !c.null_process);
      if (check_result) {
        EXPECT_EQ(e.result(), kFail);
      }
    }
    if (c.null_process) {
      EXPECT_EQ(p->id_queries() + p->image_path_queries(), 0);
    }
  }
}

TEST_F(EpaStepsTest, AHandlerAnswerOfOneEndsItsWork) {
  Store(handler_.get());
  // An answer of 0 keeps the handler for further responses and 1 removes it from the slot. Neither
  // is a failure, and the step returns false for both.
  handler_->SetResponseAnswer(0);
  EXPECT_FALSE(ResponseStep(kOk));
  EXPECT_EQ(Stored(), static_cast<uvo::IObject*>(handler_.get()));
  EXPECT_EQ(handler_->last_counter(), counter_.get());
  handler_->SetResponseAnswer(1);
  EXPECT_FALSE(ResponseStep(kOk));
  EXPECT_EQ(Stored(), nullptr);
  EXPECT_TRUE(counter_->failures().empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(EpaStepsTest, AHandlerThatFailsOnAResponseIsCountedAndDropped) {
  for (EpaFailure failure : {EpaFailure::kFramework, EpaFailure::kRuntimeError}) {
    SCOPED_TRACE(static_cast<int>(failure));
    World t;
    t.Store(t.handler_.get());
    t.handler_->SetResponseFailure(failure);
    // Called directly, the function returns false after a failure and empties the slot, but leaves
    // the counting to the response step.
    EXPECT_FALSE(sf::ProcessResponseByHandler(t.tracer_.get(), t.handler_.get(), *Response(kOk),
                                              Ex(t.connection_.get()), t.counter_.get()));
    EXPECT_EQ(t.Stored(), nullptr);
    ASSERT_EQ(t.Errors().size(), 1u);
    EXPECT_EQ(t.Errors()[0].rfind("ProcessResponseByHandler ", 0), 0u);

    // Through the response step: counted, and the counter's flag is the answer.
    t.Store(t.handler_.get());
    // The flag is set to tell the two results apart: the direct call gave false, and the step now
    // returns the counter's true.
    t.counter_->SetThresholdReached(true);
    EXPECT_TRUE(t.ResponseStep(kOk));
    // Exactly one failure after two failing calls proves that the direct call counted none.
    ExpectOneFailure(*t.counter_);
    EXPECT_EQ(t.Stored(), nullptr);
  }
}

TEST_F(EpaStepsTest, AHandlerThatEmptiesItsSlotDuringItsOwnCallSurvivesTheCall) {
  // With answer 1 the step empties a slot that the handler has already emptied, which has to be
  // harmless.
  for (std::uint32_t answer : {0u, 1u}) {
    SCOPED_TRACE(answer);
    World t;
    {
      // The connection holds the only reference: the step's own keeps the handler alive.
      auto handler = testhost::make<testhost::EpaHandlerImpl>();
      // The handler drops the connection's reference while its own method is running. Without a
      // reference held by the step, the object would be destroyed in the middle of the call.
      handler->EmptySlotDuringCalls(Ex(t.connection_.get()));
      handler->SetResponseAnswer(answer);
      t.Store(handler.get());
    }
    EXPECT_FALSE(t.ResponseStep(kOk));
    EXPECT_EQ(t.Stored(), nullptr);
    EXPECT_TRUE(t.Errors().empty());
  }
}

TEST_F(EpaStepsTest, AnObjectThatIsNoHandlerCountsAsNone) {
  // A process object can be stored in the slot but does not offer the handler interface, so the
  // step must treat it as absent and not call it.
  auto other = testhost::make<testhost::ClientProcessImpl>(1, "x");
  Store(other.get());
  // The heuristic decides instead.
  EXPECT_FALSE(ResponseStep(kNtlmChallenge));
  ExpectOneFailure(*counter_);
}

TEST_F(EpaStepsTest, TheHeuristicLeavesAcceptedAndContinuingAnswersAlone) {
  // One accepted answer, one challenge carrying the server's token and one for another scheme.
  // They run on the same connection with an empty slot, so the heuristic sees all three.
  for (std::string_view response :
       {kOk, std::string_view("HTTP/1.1 401 X\r\nWWW-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n\r\n"),
        std::string_view("HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n")}) {
    EXPECT_FALSE(ResponseStep(response)) << response;
  }
  EXPECT_TRUE(counter_->failures().empty());
}

TEST_F(EpaStepsTest, TheFailureKeyAndItsTrace) {
  struct Case {
    const char* endpoint;
    const char* name;  // kind 0; empty: the address is the host
    Counter::Key key;
    const char* trace;
  } cases[] = {
      {"10.0.0.7:8443", "server.example", {4242, "/usr/bin/client", "server.example", 8443},
       "Failed channel binding authorizations: 1 for host: server.example:8443"},
      {"10.0.0.7:8443", "", {4242, "/usr/bin/client", "10.0.0.7", 8443},
       "Failed channel binding authorizations: 1 for host: 10.0.0.7:8443"},
      {"[2001:db8::5]:9443", "", {4242, "/usr/bin/client", "2001:db8::5", 9443},
       "Failed channel binding authorizations: 1 for host: 2001:db8::5:9443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto tracer = testhost::make<testhost::TracerImpl>();
    auto counter = testhost::make<Counter>();
    // No TLS status is set here: registering a failure does not depend on it, only the steps that
    // lead to it do.
    auto connection = testhost::make<testhost::ConnectionInfoImpl>();
    connection->SetProcess(process_.get());
    connection->SetRemoteEndpoint(*testhost::EndpointFromText(c.endpoint));
    // Without a name the numeric address becomes the host. For IPv6 it has no brackets, so the
    // trace reads "2001:db8::5:9443" with the port after the last colon.
    if (*c.name) connection->SetRemoteName(c.name, 0);
    counter->SetThresholdReached(true);
    // The result is the counter's threshold flag, not whether the registration worked.
    EXPECT_TRUE(sf::RegisterChannelBindingFailure(tracer.get(), counter.get(), Ex(connection.get())));
    ASSERT_EQ(counter->failures().size(), 1u);
    EXPECT_EQ(counter->failures()[0], c.key);
    EXPECT_EQ(tracer->texts(uvo::kTraceInfo), Strings{c.trace});
  }
  // A failing remote-address query raises at its line.
  connection_->SetResult(ConnectionOp::GetRemoteAddress, kFail);
  // The address is needed for the key, so its failure is raised before the counter is touched.
  try {
    sf::RegisterChannelBindingFailure(tracer_.get(), counter_.get(), Ex(connection_.get()));
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 22);
  }
  EXPECT_TRUE(counter_->failures().empty());
}

TEST_F(EpaStepsTest, AtTheThresholdTheHostIsExcluded) {
  counter_->SetEpaEnabled(false);
  counter_->SetThresholdReached(true);
  // A true result tells the caller to exclude the host. This step also leaves the first
  // information trace, which is why two are expected further down.
  ASSERT_TRUE(ResponseStep(kNtlmChallenge));

  auto exclusion = testhost::make<testhost::AutoExclusionImpl>();
  // Clears the log of the response step, so the operations checked below belong to the exclusion
  // alone.
  connection_->ClearCalls();
  sf::AddToAutoExcludes(tracer_.get(), exclusion.get(), Ex(connection_.get()), "www.example.com");
  const Strings infos = Infos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1], "Blocked fully by filter ChannelBinding, adding to autoexcludes: www.example.com");
  const auto calls = exclusion->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].process, static_cast<uvo::IObject*>(process_.get()));
  EXPECT_EQ(calls[0].host, "www.example.com");
  EXPECT_EQ(calls[0].port, 8443);
  EXPECT_EQ(calls[0].first, 5u);
  EXPECT_EQ(calls[0].second, 8u);
  EXPECT_EQ(calls[0].third, 0u);
  EXPECT_EQ(exclusion->reserved_calls(), 0);
  // The port comes from the by-value query.
  const auto ops = connection_->ops();
  // Only the by-value query may appear. RegisterChannelBindingFailure uses the other one, so a
  // failure scripted for one does not affect both.
  EXPECT_NE(std::find(ops.begin(), ops.end(), ConnectionOp::GetRemoteAddressValue), ops.end());
  EXPECT_EQ(std::find(ops.begin(), ops.end(), ConnectionOp::GetRemoteAddress), ops.end());

  // IPv6, and a URL without a host.
  connection_->SetRemoteEndpoint(*testhost::EndpointFromText("[2001:db8::5]:9443"));
  sf::AddToAutoExcludes(tracer_.get(), exclusion.get(), Ex(connection_.get()), "");
  // An empty host is still passed on with its port, and the trace then ends after the colon.
  ASSERT_EQ(exclusion->calls().size(), 2u);
  EXPECT_EQ(exclusion->calls()[1].port, 9443);
  EXPECT_EQ(exclusion->calls()[1].host, "");
  EXPECT_EQ(Infos().back(), "Blocked fully by filter ChannelBinding, adding to autoexcludes: ");
}

TEST_F(EpaStepsTest, WithoutAnExclusionServiceOnlyAnErrorIsTraced) {
  // A null service is accepted: the intention is traced first, then the error, and nothing is
  // thrown.
  sf::AddToAutoExcludes(tracer_.get(), nullptr, Ex(connection_.get()), "www.example.com");
  EXPECT_EQ(Infos(), Strings{"Blocked fully by filter ChannelBinding, adding to autoexcludes: www.example.com"});
  EXPECT_EQ(Errors(), Strings{"No auto-exclusion service: the host is not excluded"});
}

TEST_F(EpaStepsTest, WithoutACounterNothingIsAsked) {
  // The fixture's connection is decrypted and its request carries a token, so the null counter
  // alone is what stops both steps before the slot is written.
  sf::ProcessHttpAuthorizations(tracer_.get(), *request_, Ex(connection_.get()), nullptr);
  EXPECT_FALSE(sf::ProcessHttpAuthorizationsResponse(tracer_.get(), *request_, *Response(kNtlmChallenge),
                                                     Ex(connection_.get()), nullptr));
  EXPECT_EQ(ContextStores(), 0);
}

}  // namespace
