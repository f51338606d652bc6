// The proxies a data session hands out: the header view each kind gets, getters that never
// report success without an object, and what a filter meets when it keeps its session object
// past the message.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/data_session/harness.h"

namespace {

using namespace session_test;
namespace tm = traffic_processing::traffic_monitor;

template <class I>
uvo::ref_ptr<I> QueryAs(uvo::IObject* object) {
  void* p = nullptr;
  if (uvo::failed(object->QueryInterface(I::iid, &p))) return nullptr;
  return uvo::ref_ptr<I>::adopt(static_cast<I*>(p));
}

// A field that is not set also reads as success with an empty string. The refused kinds below rely
// on this: the call must answer sOk and the text must be "".
std::string Field(http::IMessageHeader& header, const char* name) {
  uvo::types::string_t value;
  EXPECT_EQ(header.GetField(name, value), uvo::sOk);
  return std::string(value.view());
}

TEST(ProxyViews, TheHeaderViewOfEachKind) {
  // Each kind gets its own harness, so the access log starts empty and a check made for one kind
  // cannot show up under another.
  for (std::uint32_t kind : {0u, 1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "request kind " << kind);
    RequestHarness h;
    h.Start();
    pl::IRequestFilterSession* session = h.session->GetFilterSession(kind);
    http::IRequestMessageHeader* header = nullptr;
    ASSERT_EQ(session->GetRequestHeader(&header), uvo::sOk);
    // Takes over the reference the getter handed out. It is declared after the harness, so it is
    // released before the harness goes away.
    auto held = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(header);
    const uvo::result_t answer = header->SetField("X-Test", "1");
    // For kind 2 the write goes through the access check, which logs one entry, and the new value
    // reads back. For kinds 0 and 1 the refusal comes before the access object is asked, so its
    // log stays empty and the head is unchanged.
    if (kind == 2) {
      EXPECT_EQ(answer, uvo::sOk);
      EXPECT_EQ(h.request_access->checks(), std::vector<std::string>{"field X-Test"});
      EXPECT_EQ(Field(*header, "X-Test"), "1");
    } else {
      EXPECT_EQ(answer, uvo::eAccessDenied);
      EXPECT_TRUE(h.request_access->checks().empty());
      EXPECT_EQ(Field(*header, "X-Test"), "");
    }
  }
  // Kind 1 is left out because a response session has no filter session for it; the end of the
  // test checks that.
  for (std::uint32_t kind : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << "response kind " << kind);
    ResponseHarness h;
    h.Start();
    pl::IResponseFilterSession* session = h.session->GetFilterSession(kind);
    http::IResponseMessageHeader* header = nullptr;
    ASSERT_EQ(session->GetResponseHeader(&header), uvo::sOk);
    auto held = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(header);
    EXPECT_EQ(header->SetField("X-Test", "1"), kind == 2 ? uvo::sOk : uvo::eAccessDenied);
    // The log must match the answer: one entry for the permitted write of kind 2, none for the
    // refused write of kind 0.
    EXPECT_EQ(h.response_access->checks(), kind == 2 ? std::vector<std::string>{"field X-Test"} : std::vector<std::string>{});
    // The request's head is read-only for every response filter.
    http::IRequestMessageHeader* request = nullptr;
    ASSERT_EQ(session->GetRequestHeader(&request), uvo::sOk);
    auto held_request = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(request);
    // This holds for kind 2 as well, whose response head was writable just above. The empty
    // request log shows that the refusal happened without asking the request's access object.
    EXPECT_EQ(request->SetField("X-Test", "1"), uvo::eAccessDenied);
    EXPECT_TRUE(h.request_access->checks().empty());
  }
  ResponseHarness h;
  h.Start();
  EXPECT_EQ(h.session->GetFilterSession(1), nullptr);  // kind 1 observes responses without a session
  // Kind 3 lies outside the range 0 to 2 and gives null as well.
  EXPECT_EQ(h.session->GetFilterSession(3), nullptr);
}

// A URL object whose QueryInterface answers what the test says.
class QueryAnswer final : public traffic_processing::protocollers::IUrl {
 public:
  // The code and the object are set independently, so the pair (sOk, false) makes a query that
  // claims success and still hands out null.
  QueryAnswer(uvo::result_t code, bool with_object) : code_(code), with_object_(with_object) {}
  // The counting never deletes anything, because the test keeps this object on the stack. The
  // count starts at 1 for the test itself.
  std::uint32_t AddRef() noexcept override { return ++refs_; }
  std::uint32_t Release() noexcept override { return --refs_; }
  // The out slot is written whatever the code is, and a reference is added only when an object is
  // handed out. The requested iid plays no part.
  uvo::result_t QueryInterface(uvo::iid_t, void** out) noexcept override {
    *out = with_object_ ? static_cast<IUrl*>(this) : nullptr;
    if (with_object_) AddRef();
    return code_;
  }
  uvo::result_t GetNative(uvo::types::basic_string_t<char>*) noexcept override { return uvo::sOk; }
  uvo::result_t GetTechnical(uvo::types::basic_string_t<char>*) noexcept override { return uvo::sOk; }
  uvo::result_t GetUserFriendly(uvo::types::basic_string_t<char16_t>*) noexcept override { return uvo::sOk; }

 private:
  uvo::result_t code_;
  bool with_object_;
  std::uint32_t refs_ = 1;
};

TEST(ProxyGetters, NeverSuccessWithoutAnObject) {
  struct Row {
    const char* name;
    // Runs before Start, so the session begins with the exchange's URL already replaced or
    // removed.
    std::function<void(RequestHarness&, QueryAnswer&)> setup;
    uvo::result_t answer;
  };
  const Row rows[] = {
      {"the query fails", [](RequestHarness& h, QueryAnswer& url) { h.exchange.filter_url = uvo::ref_ptr<traffic_processing::protocollers::IUrl>(&url); },
       uvo::eBadCast},
      {"the query answers success without an object",
       [](RequestHarness& h, QueryAnswer& url) { h.exchange.filter_url = uvo::ref_ptr<traffic_processing::protocollers::IUrl>(&url); },
       uvo::eNoInterface},
      {"the exchange has no URL", [](RequestHarness& h, QueryAnswer&) { h.exchange.filter_url.reset(); }, uvo::eNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestHarness h;
    // Only the first row makes the query fail. In the second it answers sOk with a null object,
    // and the getter must turn that into eNoInterface. In the third the exchange holds no URL, so
    // this object is not involved.
    QueryAnswer url(row.answer == uvo::eBadCast ? uvo::eBadCast : uvo::sOk, false);
    row.setup(h, url);
    h.Start();
    // Starts as a non-null pointer, so the null expected afterwards proves that the getter wrote
    // the slot even though it failed.
    traffic_processing::protocollers::IUrl* out = &url;
    EXPECT_EQ(h.session->GetFilterSession(0)->GetUrl(&out), row.answer);
    EXPECT_EQ(out, nullptr);
    // The URL object is declared after the harness and so is destroyed first. The exchange must
    // drop its reference here, or it would release an object that no longer exists.
    h.exchange.filter_url.reset();
  }
}

TEST(ProxyAfterTheSession, EveryOperationAnswersInvalidStateAndWritesNull) {
  RequestHarness request;
  request.Start();
  ResponseHarness response;
  response.Start();
  std::vector<uvo::ref_ptr<pl::IRequestFilterSession>> requests;
  // These pointers are the filters' own references: three request proxies here and two response
  // proxies below, five in all.
  for (std::uint32_t kind : {0u, 1u, 2u}) requests.emplace_back(request.session->GetFilterSession(kind));
  std::vector<uvo::ref_ptr<pl::IResponseFilterSession>> responses;
  for (std::uint32_t kind : {0u, 2u}) responses.emplace_back(response.session->GetFilterSession(kind));
  // Taken after the filters have their references, so it is the baseline both for the sessions
  // going away and for the final release.
  const std::uint32_t live = uvo::detail::module_object_count();
  {
    // The session is destroyed with its connection's mutex held, and the inner block ends the lock
    // before any proxy is called.
    HostLock lock(request.connection->GetMutex());
    request.session.reset();
  }
  {
    HostLock lock(response.connection->GetMutex());
    response.session.reset();
  }
  // The proxies outlive their sessions only through the filters' references.
  EXPECT_EQ(uvo::detail::module_object_count(), live);
  // A non-null value that is never dereferenced; it only marks an out slot that nobody has
  // written.
  void* garbage = reinterpret_cast<void*>(0x10);
  // Fills the slot with the marker and returns it, so that it can wrap an argument in place. A
  // call that fails without writing null leaves the marker behind and is caught by the null
  // checks.
  auto out = [&garbage]<class T>(T** slot) {
    *slot = static_cast<T*>(garbage);
    return slot;
  };
  for (const auto& s : requests) {
    auto c = QueryAs<pl::IRequestSessionController>(s.get());
    auto x = QueryAs<pl::IRequestSessionExclusiveController>(s.get());
    auto p = QueryAs<pl::IRequestSessionControllerPing>(s.get());
    // Querying a proxy for its other interfaces still works once the session is gone; only the
    // operations are refused.
    ASSERT_TRUE(c && x && p);
    tm::IConnectionInfo* connection;
    pl::IRequestSessionController* controller;
    http::IRequestMessageHeader* header;
    traffic_processing::protocollers::IUrl* url;
    pl::IAsyncRequestSessionController* async;
    pl::IAsyncResponseSender* sender;
    // Starts non-zero for the same reason as the marker: the failing getter has to write 0 itself.
    std::uint32_t flags = 7;
    EXPECT_EQ(s->GetConnectionInfo(out(&connection)), uvo::eInvalidState);
    EXPECT_EQ(s->GetController(out(&controller)), uvo::eInvalidState);
    EXPECT_EQ(s->GetRequestHeader(out(&header)), uvo::eInvalidState);
    EXPECT_EQ(s->GetUrl(out(&url)), uvo::eInvalidState);
    EXPECT_EQ(s->GetFlags(&flags), uvo::eInvalidState);
    EXPECT_TRUE(!connection && !controller && !header && !url && flags == 0);
    // Null arguments are enough from here on, since the expected answer is about the missing
    // session and not about the arguments.
    EXPECT_EQ(s->PassToLinkedResponseFilter(nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->Block(nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->Detach(), uvo::eInvalidState);
    EXPECT_EQ(c->Hold(), uvo::eInvalidState);
    EXPECT_EQ(c->ReplaceMessage(nullptr, nullptr, nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->ResponseWith(nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->ForceAwait(out(&async)), uvo::eInvalidState);
    EXPECT_EQ(x->HoldForExlusiveProcessing(), uvo::eInvalidState);
    EXPECT_EQ(x->ResponseAsync(nullptr, out(&sender)), uvo::eInvalidState);
    EXPECT_EQ(p->KeepAlive(), uvo::eInvalidState);
    // These two slots are checked apart from the others because only ForceAwait and ResponseAsync
    // fill them.
    EXPECT_TRUE(!async && !sender);
  }
  for (const auto& s : responses) {
    auto c = QueryAs<pl::IResponseSessionController>(s.get());
    auto d = QueryAs<pl::IResponseSessionDataInjector>(s.get());
    ASSERT_TRUE(c && d);
    tm::IConnectionInfo* connection;
    pl::IResponseSessionController* controller;
    http::IResponseMessageHeader* header;
    http::IRequestMessageHeader* request_header;
    traffic_processing::protocollers::IUrl* url;
    uvo::IObject* linked;
    pl::IAsyncResponseSessionController* async;
    std::uint32_t flags = 7;
    const std::uint8_t x[] = {'x'};
    EXPECT_EQ(s->GetConnectionInfo(out(&connection)), uvo::eInvalidState);
    EXPECT_EQ(s->GetController(out(&controller)), uvo::eInvalidState);
    EXPECT_EQ(s->GetResponseHeader(out(&header)), uvo::eInvalidState);
    EXPECT_EQ(s->GetRequestHeader(out(&request_header)), uvo::eInvalidState);
    EXPECT_EQ(s->GetUrl(out(&url)), uvo::eInvalidState);
    EXPECT_EQ(s->GetFlags(&flags), uvo::eInvalidState);
    EXPECT_EQ(s->GetLinkedFilterObject(out(&linked)), uvo::eInvalidState);
    EXPECT_TRUE(!connection && !controller && !header && !request_header && !url && !linked && flags == 0);
    EXPECT_EQ(s->SetProcessingNotificationsCallback(nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->Block(nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->Detach(), uvo::eInvalidState);
    EXPECT_EQ(c->Hold(), uvo::eInvalidState);
    EXPECT_EQ(c->ReplaceMessage(nullptr, nullptr, nullptr), uvo::eInvalidState);
    EXPECT_EQ(c->ForceAwait(out(&async)), uvo::eInvalidState);
    // A well-formed one-byte range, so the answer cannot be blamed on bad data.
    EXPECT_EQ(d->InjectData(0, x, x + 1), uvo::eInvalidState);
    EXPECT_EQ(d->CutData(0, 1), uvo::eInvalidState);
    EXPECT_FALSE(async);
  }
  requests.clear();
  responses.clear();
  // Clearing the two vectors gives back the last references, so exactly 3 + 2 objects must go. A
  // smaller drop would mean that one of the calls or queries above had kept a reference.
  EXPECT_EQ(uvo::detail::module_object_count(), live - 5);
}

}  // namespace
