// The factory proxy that Pipeline2 registers: when the wrapped factory is asked, and what a
// faulty session or connection gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/http_filter_factory_proxy.h"
#include "recording_factory.h"
#include "testhost/connection_info.h"
#include "testhost/filter_session.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;
using testhost::ConnectionOp;

// One row's connection. The tags matter only against the binding number given to the proxy, which
// is 5 in the TLS rows below.
struct Connection {
  bool tls;
  std::vector<std::uint32_t> tags;
};

// Members are initialised in declaration order, so baseline_ is read once the tracer and the
// factory exist. Whatever they add to the module's object count is already in it, and later
// differences come from what a test creates.
class FilterFactoryProxyTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::ConnectionInfo> MakeConnection(const Connection& c) {
    auto connection = testhost::make<testhost::ConnectionInfoImpl>();
    // A plain connection keeps the status it was made with; only the decoded state is set
    // explicitly.
    if (c.tls) connection->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
    for (std::uint32_t tag : c.tags) connection->AddTag(tag);
    return connection;
  }

  std::vector<std::string> InfoTraces() const { return tracer_->texts(uvo::kTraceInfo); }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testtools::FilterFactory> factory_ = testhost::make<testtools::FilterFactoryImpl>();
  const std::uint32_t baseline_ = uvo::detail::module_object_count();
};

// With binding 5, tags {3, 5} contain it and the wrapped factory is asked, while {7} or no tags
// lead to a skip. On a plain connection the tags make no difference.
TEST_F(FilterFactoryProxyTest, RunsOnPlainAndOnDecodedTlsConnectionsOnly) {
  const struct {
    const char* name;
    Connection connection;
    bool asked;
  } cases[] = {
      {"TLS tagged with the binding", {true, {3, 5}}, true},
      {"TLS tagged otherwise", {true, {7}}, false},
      {"TLS without tags", {true, {}}, false},
      {"plain, tagged otherwise", {false, {7}}, true},
      {"plain without tags", {false, {}}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    tracer_->Clear();
    // The recorded sessions have to start empty in each row, because the list is compared with
    // exactly one session further down.
    factory_->Reset(uvo::sOk);
    auto connection = MakeConnection(k.connection);
    auto session = testhost::make<testhost::RequestFilterSessionImpl>(connection.get());
    auto proxy = pl::HttpRequestFilterFactoryProxy::Create(tracer_.get(), 5, factory_.get());
    // The connection and the session are alive here as well, so the difference of one is the proxy
    // alone.
    EXPECT_EQ(uvo::detail::module_object_count(), baseline_ + 1);

    pl::IHttpFilter* filter = nullptr;
    const uvo::result_t r = proxy->CreateFilter(session.get(), &filter);
    if (k.asked) {
      EXPECT_EQ(r, uvo::sOk);
      EXPECT_EQ(factory_->request_sessions(), (std::vector<const void*>{session.get()}));
      EXPECT_TRUE(InfoTraces().empty());
    } else {
      // A skipped filter is reported with sFalse, not with an error code, and the reason goes to
      // the info trace.
      EXPECT_EQ(r, uvo::sFalse);
      EXPECT_TRUE(factory_->request_sessions().empty());
      EXPECT_EQ(InfoTraces(), (std::vector<std::string>{"No SSL filter DECODE"}));
    }
    EXPECT_EQ(session->connection_requests(), 1);
    // The connection information is released in every case.
    EXPECT_EQ(connection->refs(), 2u);
  }
  // Checked after the loop, when the last row's proxy has gone out of scope.
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
}

// One proxy serves all three answers, so an earlier sFalse or error must not influence a later
// call. The codes come back unchanged, errors included.
TEST_F(FilterFactoryProxyTest, PassesTheWrappedFactorysAnswerOn) {
  auto connection = MakeConnection({false, {}});
  auto session = testhost::make<testhost::ResponseFilterSessionImpl>(connection.get());
  auto proxy = pl::HttpResponseFilterFactoryProxy::Create(tracer_.get(), 0, factory_.get());
  for (uvo::result_t answer : {uvo::sOk, uvo::sFalse, uvo::eAccessDenied}) {
    factory_->Reset(answer);
    pl::IHttpFilter* filter = nullptr;
    EXPECT_EQ(proxy->CreateFilter(session.get(), &filter), answer);
    EXPECT_EQ(factory_->response_sessions(), (std::vector<const void*>{session.get()}));
  }
}

// The wrapped factory would answer sOk, so eUnexpected can come only from the proxy. The
// eAccessDenied of the session or of the TLS query is replaced by it, not handed on.
TEST_F(FilterFactoryProxyTest, NoConnectionOrTlsAnswerIsUnexpected) {
  const struct {
    const char* name;
    uvo::result_t session_result;
    bool without_connection;
    uvo::result_t tls_result;
  } cases[] = {
      {"session fails", uvo::eAccessDenied, false, uvo::sOk},
      {"session succeeds without a connection", uvo::sOk, true, uvo::sOk},
      {"TLS query fails", uvo::sOk, false, uvo::eAccessDenied},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    factory_->Reset(uvo::sOk);
    auto connection = MakeConnection({false, {}});
    connection->SetResult(ConnectionOp::IsTls, k.tls_result);
    auto session = testhost::make<testhost::RequestFilterSessionImpl>(connection.get());
    // In the second row the session reports success yet gives no connection, so the proxy has to
    // check the pointer as well as the code.
    session->SetResult(k.session_result, k.without_connection);
    auto proxy = pl::HttpRequestFilterFactoryProxy::Create(tracer_.get(), 5, factory_.get());
    pl::IHttpFilter* filter = nullptr;
    EXPECT_EQ(proxy->CreateFilter(session.get(), &filter), uvo::eUnexpected);
    EXPECT_TRUE(factory_->request_sessions().empty());
    // The local pointer and the session account for two references; a third would mean the failure
    // path kept the one it was given.
    EXPECT_EQ(connection->refs(), 2u);
  }
  // No session at all: nothing to ask.
  auto proxy = pl::HttpRequestFilterFactoryProxy::Create(tracer_.get(), 5, factory_.get());
  pl::IHttpFilter* filter = nullptr;
  EXPECT_EQ(proxy->CreateFilter(nullptr, &filter), uvo::eUnexpected);
  EXPECT_TRUE(factory_->request_sessions().empty());
}

TEST_F(FilterFactoryProxyTest, HoldsTheWrappedFactoryForItsLifetime) {
  // Taken before the proxy exists, so that its single reference shows as a difference of one.
  const std::uint32_t refs = factory_->refs();
  auto proxy = pl::HttpRequestFilterFactoryProxy::Create(tracer_.get(), 5, factory_.get());
  EXPECT_EQ(factory_->refs(), refs + 1);
  void* p = nullptr;
  ASSERT_EQ(proxy->QueryInterface(pl::IRequestFilterFactory::iid, &p), uvo::sOk);
  // QueryInterface hands out a counted reference. Without this Release the proxy would outlive the
  // reset below and the last two expectations would fail.
  static_cast<pl::IRequestFilterFactory*>(p)->Release();
  // A request proxy does not offer the response interface, although the factory it wraps serves
  // both sides.
  EXPECT_EQ(proxy->QueryInterface(pl::IResponseFilterFactory::iid, &p), uvo::eNoInterface);
  proxy.reset();
  EXPECT_EQ(factory_->refs(), refs);
  EXPECT_EQ(uvo::detail::module_object_count(), baseline_);
}

}  // namespace
