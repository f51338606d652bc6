// Every filter-facing interface called through its table slots, as a host compiled elsewhere
// does, on the test host's implementations; and every interface id.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/async_response_sender.h"
#include "testhost/async_session_controller.h"
#include "testhost/clock.h"
#include "testhost/connection_info.h"
#include "testhost/filter_session.h"
#include "testhost/fixed_message.h"
#include "testhost/scripted_callback.h"
#include "testhost/scripted_filter.h"
#include "testhost/scripted_filter_factory.h"
#include "tests/connection/slot_call.h"
#include "tests/filter_api/message_util.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace tm = traffic_processing::traffic_monitor;
using slot_call::Call;
using testhost::SessionOp;

// The object's table for I; the query's reference is given back at once (the test holds one).
template <class I, class O>
void* Iface(O* object) {
  // The query writes through this untyped pointer, and callers use it as a table address for slot
  // calls, so the interface type is gone from here on.
  void* p = nullptr;
  EXPECT_EQ(object->QueryInterface(I::iid, &p), uvo::sOk);
  // After this release the returned pointer is borrowed: it stays valid only while the caller's
  // own ref_ptr keeps the object alive.
  object->Release();
  return p;
}

// Slots 0 to 2 of any table: AddRef and Release answer the new count, QueryInterface answers
// the object for id 0 and refuses an unknown id.
void CheckObjectSlots(void* iface) {
  // AddRef answers the raised count and Release must then answer one less. With a single holder
  // that is 2 and then 1, so the pair leaves the count as it was.
  const auto before = Call<std::uint32_t>(iface, 0);
  EXPECT_EQ(Call<std::uint32_t>(iface, 1), before - 1);
  void* p = nullptr;
  EXPECT_EQ(Call<uvo::result_t>(iface, 2, uvo::iid_t{0}, &p), uvo::sOk);
  // The next line dereferences p, so a null has to stop here. ASSERT returns from this helper
  // only; the test that called it goes on with its own checks.
  ASSERT_NE(p, nullptr);
  static_cast<uvo::IObject*>(p)->Release();
  // The pointer just released is cleared, so that the refused query does not start from a stale
  // address.
  p = nullptr;
  EXPECT_EQ(Call<uvo::result_t>(iface, 2, uvo::iid_t{0x7E57BAD0}, &p), uvo::eNoInterface);
}

// Code compiled elsewhere carries these numbers inside it and passes them to QueryInterface. An id
// changed in a header would still agree with itself throughout this build, so the ids are compared
// with literals, and only a literal can show the change.
TEST(FilterApiIds, AreTheHostsOnes) {
  EXPECT_EQ(pl::IRequestFilterFactory::iid, 0x33E592A7u);
  EXPECT_EQ(pl::IResponseFilterFactory::iid, 0x2883E317u);
  EXPECT_EQ(pl::IRequestFilterSession::iid, 0x1897598Au);
  EXPECT_EQ(pl::IResponseFilterSession::iid, 0x03F1283Au);
  EXPECT_EQ(pl::IRequestSessionController::iid, 0xCA3CCDD0u);
  EXPECT_EQ(pl::IRequestSessionExclusiveController::iid, 0x2719E665u);
  EXPECT_EQ(pl::IRequestSessionControllerPing::iid, 0xF6E4E19Fu);
  EXPECT_EQ(pl::IResponseSessionController::iid, 0x3BBF84E0u);
  EXPECT_EQ(pl::IResponseSessionDataInjector::iid, 0xDD56C8E6u);
  EXPECT_EQ(pl::IAsyncRequestSessionController::iid, 0x4F8C3971u);
  EXPECT_EQ(pl::IAsyncResponseSessionController::iid, 0x9AEBA76Au);
  EXPECT_EQ(pl::IAsyncResponseSender::iid, 0x19BFF327u);
  EXPECT_EQ(uvo::IShutdown::iid, 0xFE614BF3u);
  EXPECT_EQ(pl::IClock::iid, 0x919CBDECu);
  EXPECT_EQ(tm::IConnectionInfo::iid, 0xB13A55BCu);
  EXPECT_EQ(traffic_processing::protocollers::IUrl::iid, 0x63643518u);
  // The interfaces without an id of their own inherit IObject's.
  EXPECT_EQ(pl::IHttpFilter::iid, 0u);
  // An inherited id of 0 names IObject, so a query cannot ask for these interfaces. The slot tests
  // reach the filter, the callback and the messages by static_cast for that reason, not through
  // Iface.
  EXPECT_EQ(pl::IProcessingNotificationsCallback::iid, 0u);
  EXPECT_EQ(pl::IBasicSessionController::iid, 0u);
  EXPECT_EQ(pl::ISessionController::iid, 0u);
  EXPECT_EQ(pl::IAsyncSessionController::iid, 0u);
  EXPECT_EQ(http::IRequestMessage::iid, 0u);
  EXPECT_EQ(http::IResponseMessage::iid, 0u);
}

// Slot 3 of a factory has two results, the code and the filter pointer. The request factory is
// scripted with sFalse and a filter, the response factory with a failing code and no filter, so
// both results are seen to pass through the table independently.
TEST(FilterApiSlots, Factories) {
  auto filter = testhost::make<testhost::ScriptedFilterImpl>();
  auto request_session = testhost::make<testhost::RequestFilterSessionImpl>();
  auto request = testhost::make<testhost::ScriptedRequestFilterFactoryImpl>(uvo::sFalse);
  request->SetFilter(uvo::ref_ptr<pl::IHttpFilter>(filter.get()));
  // The cast to the interface comes before the conversion to void*. An object with several bases
  // may hold this interface's table at another address than its own start, and a void* can no
  // longer be adjusted.
  void* iface = static_cast<pl::IRequestFilterFactory*>(request.get());
  CheckObjectSlots(iface);
  pl::IHttpFilter* out = nullptr;
  pl::IRequestFilterSession* session = request_session.get();
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, session, &out), uvo::sFalse);
  EXPECT_EQ(out, filter.get());
  // The factory recorded the very pointer that was passed, which shows that the first argument
  // arrived in its place beside the out pointer.
  ASSERT_EQ(request->sessions(), std::vector<pl::IRequestFilterSession*>{session});
  // The factory's filter comes with a reference for the caller, given back here; the local ref_ptr
  // still holds its own.
  out->Release();

  auto response = testhost::make<testhost::ScriptedResponseFilterFactoryImpl>(0x80000046u);
  iface = static_cast<pl::IResponseFilterFactory*>(response.get());
  CheckObjectSlots(iface);
  out = nullptr;
  // The null is cast to the interface pointer type because a bare nullptr would have a type of its
  // own instead of the one the slot's parameter has.
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, static_cast<pl::IResponseFilterSession*>(nullptr), &out), 0x80000046u);
  EXPECT_EQ(out, nullptr);
  // One call is the direct one above; the object slot checks must not have reached the factory
  // method.
  EXPECT_EQ(response->calls(), 1);
}

// The two scripted results differ, 7 for data and 0x80000040 for the end, so exchanged slots 3 and
// 4 would show up in the codes as well as in the recorded runs and ends.
TEST(FilterApiSlots, FilterAndCallback) {
  auto filter = testhost::make<testhost::ScriptedFilterImpl>();
  filter->SetResult(7);
  filter->SetEndResult(0x80000040u);
  void* iface = static_cast<pl::IHttpFilter*>(filter.get());
  CheckObjectSlots(iface);
  const std::string text = "body";
  // The range is a begin and end pointer pair into text, the end being one past the last byte: 4
  // bytes for "body". It owns nothing, so text has to outlive the call.
  const pl::DataRange run{reinterpret_cast<const std::uint8_t*>(text.data()),
                          reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()};
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, &run), 7u);
  // The reason crosses the table by address, like the range, so it needs a named variable.
  const pl::EndOfDataReason reason = pl::EndOfDataReason::Terminated;
  EXPECT_EQ(Call<uvo::result_t>(iface, 4, &reason), 0x80000040u);
  EXPECT_EQ(filter->runs(), std::vector<std::string>{"body"});
  EXPECT_EQ(filter->ends(), std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Terminated});
  // The reason is read as a 32-bit number on the other side of the table, so the values are fixed
  // at compile time; reordering the enumerators would break this build.
  static_assert(static_cast<std::int32_t>(pl::EndOfDataReason::Complete) == 0);
  static_assert(static_cast<std::int32_t>(pl::EndOfDataReason::Terminated) == 1);

  auto callback = testhost::make<testhost::ScriptedCallbackImpl>();
  callback->SetResult(uvo::sFalse);
  iface = static_cast<pl::IProcessingNotificationsCallback*>(callback.get());
  CheckObjectSlots(iface);
  // Both values of the flag are sent, since a single one could match by chance if the argument
  // were lost on the way.
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, true), uvo::sFalse);
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, false), uvo::sFalse);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  // The one-element vectors above have no such comma.
  EXPECT_EQ(callback->calls(), (std::vector<bool>{true, false}));
}

// Request and response are read through the same slots: 3 for the header, 4 for the body size, 5
// for the body. Slot 6 is tried on the response alone and answers head and body as one run of
// bytes.
TEST(FilterApiSlots, Messages) {
  auto request_header = message_util::RequestHeaderObject("POST /x HTTP/1.1\r\nHost: h\r\n\r\n");
  auto request = testhost::make<testhost::FixedRequestMessageImpl>(request_header.get(), "abc");
  void* iface = static_cast<http::IRequestMessage*>(request.get());
  CheckObjectSlots(iface);
  http::IRequestMessageHeader* header = nullptr;
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, &header), uvo::sOk);
  EXPECT_EQ(header, request_header.get());
  // The getter hands out a reference of its own, separate from the one request_header holds, so it
  // is given back here.
  header->Release();
  std::uint64_t size = 0;
  EXPECT_EQ(Call<uvo::result_t>(iface, 4, &size), uvo::sOk);
  // The size counts the body alone: 3 for "abc", with nothing added for the head.
  EXPECT_EQ(size, 3u);
  http::ByteVector body;
  EXPECT_EQ(Call<uvo::result_t>(iface, 5, &body), uvo::sOk);
  EXPECT_EQ(message_util::Text(body), "abc");

  auto response_header = message_util::ResponseHeaderObject("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  auto response = testhost::make<testhost::FixedResponseMessageImpl>(response_header.get(), "ok");
  iface = static_cast<http::IResponseMessage*>(response.get());
  CheckObjectSlots(iface);
  http::IResponseMessageHeader* rheader = nullptr;
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, &rheader), uvo::sOk);
  EXPECT_EQ(rheader, response_header.get());
  rheader->Release();
  EXPECT_EQ(Call<uvo::result_t>(iface, 4, &size), uvo::sOk);
  EXPECT_EQ(size, 2u);
  // body still holds "abc" from the request. The text is "ok" only if the slot replaces the
  // vector's content; appending would give "abcok". The raw message below relies on the same rule.
  EXPECT_EQ(Call<uvo::result_t>(iface, 5, &body), uvo::sOk);
  EXPECT_EQ(message_util::Text(body), "ok");
  EXPECT_EQ(Call<uvo::result_t>(iface, 6, &body), uvo::sOk);
  EXPECT_EQ(message_util::Text(body), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

// One row per slot: the call and the operation it must reach.
struct SlotRow {
  // Used for the trace text only. The lambda in call carries its own slot number, so the two must
  // be kept equal by hand.
  std::size_t slot;
  // Gets the table that RunSlots was given, makes the slot call and gives back any object the slot
  // handed out.
  std::function<uvo::result_t(void*)> call;
  SessionOp op;
  // The default lets a row leave the code out when the slot succeeds; only reserved slots and the
  // missing linked object name another one.
  uvo::result_t answer = uvo::sOk;
};

// Checks the object slots, then runs the rows in order. Each row must give its expected code and
// add exactly one record to the session's log, with the expected operation. Row order matters to
// callers, which afterwards find a call's arguments by counting back from the end of the log.
void RunSlots(void* iface, const testhost::FilterSessionState& state, const std::vector<SlotRow>& rows) {
  CheckObjectSlots(iface);
  for (const SlotRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "slot " << row.slot << " " << testhost::SessionOpName(row.op));
    // The log grows across several RunSlots on one session, so each row is measured against the
    // length just before it and not against zero.
    const std::size_t before = state.calls().size();
    EXPECT_EQ(row.call(iface), row.answer);
    const auto calls = state.calls();
    // A slot that reaches no operation, or two, fails here. The assertion also keeps back() from
    // being called on an empty log.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().op, row.op);
  }
}

// Holds the arguments and out variables that the rows' lambdas use. They are members because the
// lambdas write to them through the fixture; gtest builds a new fixture for each test, so no value
// carries over from one test to the next.
class SessionSlotsTest : public ::testing::Test {
 protected:
  SessionSlotsTest() {
    connection_ = testhost::make<testhost::ConnectionInfoImpl>();
    request_header_ = message_util::RequestHeaderObject("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    response_header_ = message_util::ResponseHeaderObject("HTTP/1.1 204 No Content\r\n\r\n");
    message_ = testhost::make<testhost::FixedRequestMessageImpl>(request_header_.get(), "");
    response_ = testhost::make<testhost::FixedResponseMessageImpl>(response_header_.get(), "");
    sink_ = testhost::make<testhost::ScriptedFilterImpl>();
  }

  uvo::ref_ptr<testhost::ConnectionInfo> connection_;
  uvo::ref_ptr<http::IRequestMessageHeader> request_header_;
  uvo::ref_ptr<http::IResponseMessageHeader> response_header_;
  uvo::ref_ptr<testhost::FixedRequestMessage> message_;
  uvo::ref_ptr<testhost::FixedResponseMessage> response_;
  uvo::ref_ptr<testhost::ScriptedFilter> sink_;
  // Starts at -1, which is neither of the answers 0 and 1, so a slot that writes nothing can be
  // told from one that does.
  std::int32_t value_ = -1;
  std::uint32_t flags_ = 0;
  // One untyped pointer serves every getter, whatever interface it hands out. Released empties it
  // again after a row.
  void* out_ = nullptr;
};

// A getter's object: one reference for the caller.
uvo::result_t Released(uvo::result_t code, void*& out) {
  // The cast from void* holds because every interface table begins with IObject's three slots. out
  // is a reference, so it is read after the slot call in the first argument has filled it; a copy
  // could have been taken too early. A null means there is nothing to release.
  if (out) static_cast<uvo::IObject*>(out)->Release();
  out = nullptr;
  return code;
}

// One session object carries four interfaces, and all four write to the same log. The tables are
// run one after another on it, so the counts from the end of the log refer to the table run last.
TEST_F(SessionSlotsTest, RequestSessionAndItsControllers) {
  auto session = testhost::make<testhost::RequestFilterSessionImpl>(connection_.get());
  session->SetRequestHeader(request_header_.get());
  session->SetFlags(5);
  session->SetAnswer(1);
  struct Completion : uvo::object::Ifaces<pl::IAsyncResponseCompletion> {
    uvo::result_t OnRequestEnded(pl::IAsyncResponseSender*) noexcept override { return uvo::sOk; }
  };
  auto completion = testhost::make<Completion>();
  // Raw interface pointers are taken once here because a slot call does no conversion to the
  // parameter's type. Passing the implementation's pointer could hand over the wrong base address.
  pl::IAsyncResponseCompletion* c = completion.get();
  http::IRequestMessage* m = message_.get();
  http::IResponseMessage* r = response_.get();
  pl::IHttpFilter* s = sink_.get();

  // Getters that hand out an object go through Released. Slot 8 takes a plain IObject, so the
  // completion is cast to that base first.
  RunSlots(Iface<pl::IRequestFilterSession>(session.get()), *session,
           {
               {3, [&](void* i) { return Released(Call<uvo::result_t>(i, 3, &out_), out_); }, SessionOp::GetConnectionInfo},
               {4, [&](void* i) { return Released(Call<uvo::result_t>(i, 4, &out_), out_); }, SessionOp::GetController},
               {5, [&](void* i) { return Released(Call<uvo::result_t>(i, 5, &out_), out_); }, SessionOp::GetRequestHeader},
               {6, [&](void* i) { return Call<uvo::result_t>(i, 6, &out_); }, SessionOp::GetUrl},
               {7, [&](void* i) { return Call<uvo::result_t>(i, 7, &flags_); }, SessionOp::GetFlags},
               {8, [&](void* i) { return Call<uvo::result_t>(i, 8, static_cast<uvo::IObject*>(c)); },
                SessionOp::PassToLinkedResponseFilter},
               {9, [](void* i) { return Call<uvo::result_t>(i, 9); }, SessionOp::Reserved, uvo::eNotImplemented},
               {10, [](void* i) { return Call<uvo::result_t>(i, 10); }, SessionOp::Reserved, uvo::eNotImplemented},
           });
  EXPECT_EQ(flags_, 5u);
  const auto calls = session->calls();
  // Both reserved slots log the same operation and differ only in a, which holds the slot number.
  // That tells slot 9 from slot 10.
  EXPECT_EQ(calls[calls.size() - 2].a, 9u);
  EXPECT_EQ(calls.back().a, 10u);

  RunSlots(Iface<pl::IRequestSessionController>(session.get()), *session,
           {
               {3, [&](void* i) { return Call<uvo::result_t>(i, 3, &value_); }, SessionOp::Block},
               {4, [](void* i) { return Call<uvo::result_t>(i, 4); }, SessionOp::Detach},
               {5, [](void* i) { return Call<uvo::result_t>(i, 5); }, SessionOp::Hold},
               {6, [&](void* i) { return Call<uvo::result_t>(i, 6, m, &value_, s); }, SessionOp::ReplaceMessage},
               {7, [&](void* i) { return Call<uvo::result_t>(i, 7, r); }, SessionOp::ResponseWith},
               {8, [&](void* i) { return Released(Call<uvo::result_t>(i, 8, &out_), out_); }, SessionOp::ForceAwait},
           });
  // The 1 set by SetAnswer has come back through the out parameter that Block and ReplaceMessage
  // share.
  EXPECT_EQ(value_, 1);
  // Six rows were just run, for slots 3 to 8. Counting back, ForceAwait is last, ResponseWith
  // second and ReplaceMessage third from the end, so a row added after slot 6 moves this index.
  const auto replace = session->calls()[session->calls().size() - 3];
  EXPECT_EQ(replace.object, m);
  EXPECT_EQ(replace.second, s);

  // Slot 4 takes the completion as input and hands out an object, which is released like a
  // getter's.
  RunSlots(Iface<pl::IRequestSessionExclusiveController>(session.get()), *session,
           {
               {3, [](void* i) { return Call<uvo::result_t>(i, 3); }, SessionOp::HoldForExlusiveProcessing},
               {4, [&](void* i) { return Released(Call<uvo::result_t>(i, 4, c, &out_), out_); }, SessionOp::ResponseAsync},
           });
  RunSlots(Iface<pl::IRequestSessionControllerPing>(session.get()), *session,
           {{3, [](void* i) { return Call<uvo::result_t>(i, 3); }, SessionOp::KeepAlive}});

  // Every interface of the object answers the others.
  for (uvo::iid_t iid : {pl::IRequestFilterSession::iid, pl::IRequestSessionController::iid,
                         pl::IRequestSessionExclusiveController::iid, pl::IRequestSessionControllerPing::iid}) {
    // Every round starts from the ping table and asks for one of the four ids, its own included,
    // through slot 2.
    void* p = Iface<pl::IRequestSessionControllerPing>(session.get());
    void* q = nullptr;
    EXPECT_EQ(Call<uvo::result_t>(p, 2, iid, &q), uvo::sOk);
    static_cast<uvo::IObject*>(q)->Release();
  }
}

// Same scheme as for the request, with the tables laid out differently. This session has a slot
// for each of the two headers, which moves GetUrl from 6 to 7 and GetFlags from 7 to 8.
TEST_F(SessionSlotsTest, ResponseSessionAndItsControllers) {
  auto session = testhost::make<testhost::ResponseFilterSessionImpl>(connection_.get());
  session->SetResponseHeader(response_header_.get());
  session->SetRequestHeader(request_header_.get());
  auto callback = testhost::make<testhost::ScriptedCallbackImpl>();
  pl::IProcessingNotificationsCallback* cb = callback.get();
  http::IResponseMessage* r = response_.get();
  pl::IHttpFilter* s = sink_.get();
  const std::uint8_t bytes[] = {'x', 'y'};

  RunSlots(Iface<pl::IResponseFilterSession>(session.get()), *session,
           {
               {3, [&](void* i) { return Released(Call<uvo::result_t>(i, 3, &out_), out_); }, SessionOp::GetConnectionInfo},
               {4, [&](void* i) { return Released(Call<uvo::result_t>(i, 4, &out_), out_); }, SessionOp::GetController},
               {5, [&](void* i) { return Released(Call<uvo::result_t>(i, 5, &out_), out_); }, SessionOp::GetResponseHeader},
               {6, [&](void* i) { return Released(Call<uvo::result_t>(i, 6, &out_), out_); }, SessionOp::GetRequestHeader},
               {7, [&](void* i) { return Call<uvo::result_t>(i, 7, &out_); }, SessionOp::GetUrl},
               {8, [&](void* i) { return Call<uvo::result_t>(i, 8, &flags_); }, SessionOp::GetFlags},
               {9, [&](void* i) { return Call<uvo::result_t>(i, 9, &out_); }, SessionOp::GetLinkedFilterObject,
                uvo::eNotFound},
               {10, [&](void* i) { return Call<uvo::result_t>(i, 10, cb); }, SessionOp::SetProcessingNotificationsCallback},
               {11, [](void* i) { return Call<uvo::result_t>(i, 11); }, SessionOp::Reserved, uvo::eNotImplemented},
           });
  // No linked object was found and the other objects were given back, so nothing is left in the
  // shared pointer.
  EXPECT_EQ(out_, nullptr);

  // This controller has no ResponseWith, so ForceAwait sits in slot 7 here and in slot 8 on the
  // request's.
  RunSlots(Iface<pl::IResponseSessionController>(session.get()), *session,
           {
               {3, [&](void* i) { return Call<uvo::result_t>(i, 3, &value_); }, SessionOp::Block},
               {4, [](void* i) { return Call<uvo::result_t>(i, 4); }, SessionOp::Detach},
               {5, [](void* i) { return Call<uvo::result_t>(i, 5); }, SessionOp::Hold},
               {6, [&](void* i) { return Call<uvo::result_t>(i, 6, r, &value_, s); }, SessionOp::ReplaceMessage},
               {7, [&](void* i) { return Released(Call<uvo::result_t>(i, 7, &out_), out_); }, SessionOp::ForceAwait},
           });
  // The numbers are written as std::uint64_t because a plain literal would be passed as an int,
  // narrower than the slot's parameter. The injected bytes are a begin and end pair, bytes to
  // bytes + 2.
  RunSlots(Iface<pl::IResponseSessionDataInjector>(session.get()), *session,
           {
               {3, [&](void* i) { return Call<uvo::result_t>(i, 3, std::uint64_t{4}, bytes, bytes + 2); },
                SessionOp::InjectData},
               {4, [](void* i) { return Call<uvo::result_t>(i, 4, std::uint64_t{1}, std::uint64_t{9}); },
                SessionOp::CutData},
           });
  const auto calls = session->calls();
  // The last two records are the injection (4 and "xy") and the cut (1 and 9). The differing
  // numbers show that no argument was dropped or exchanged.
  EXPECT_EQ(calls[calls.size() - 2].a, 4u);
  EXPECT_EQ(calls[calls.size() - 2].data, "xy");
  EXPECT_EQ(calls.back().a, 1u);
  EXPECT_EQ(calls.back().b, 9u);
}

// The asynchronous objects log operations of another type than the sessions do, so the slots are
// called directly here and the whole log is compared at the end, which checks the order too.
TEST_F(SessionSlotsTest, AsynchronousControllersAndSender) {
  http::IRequestMessage* m = message_.get();
  http::IResponseMessage* r = response_.get();
  pl::IHttpFilter* s = sink_.get();
  std::int32_t value = -1;
  using testhost::AsyncOp;

  auto request = testhost::make<testhost::AsyncRequestSessionControllerImpl>();
  void* iface = Iface<pl::IAsyncRequestSessionController>(request.get());
  CheckObjectSlots(iface);
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, &value), uvo::sOk);
  // Block has overwritten the initial -1.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Call<uvo::result_t>(iface, 4), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 5), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 6, m, &value, s), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 7, r), uvo::sOk);
  // IShutdown is a second table on the same object. Calling it changes what the first table
  // answers.
  void* shutdown = Iface<uvo::IShutdown>(request.get());
  CheckObjectSlots(shutdown);
  EXPECT_EQ(Call<uvo::result_t>(shutdown, 3), uvo::sOk);
  // The same slot answered sOk before the shutdown, even though Block and Detach had already been
  // called. It is the shutdown, not an earlier decision, that ends this test controller.
  EXPECT_EQ(Call<uvo::result_t>(iface, 5), uvo::eInvalidState);
  // Seven entries: the refused Resume is logged as well, after Shutdown.
  EXPECT_EQ(request->ops(), (std::vector<AsyncOp>{AsyncOp::Block, AsyncOp::Detach, AsyncOp::Resume, AsyncOp::ReplaceMessage,
                                                  AsyncOp::ResponseWith, AsyncOp::Shutdown, AsyncOp::Resume}));

  // The response controller has no ResponseWith, so its own slots end with ReplaceMessage at 6.
  auto response = testhost::make<testhost::AsyncResponseSessionControllerImpl>();
  iface = Iface<pl::IAsyncResponseSessionController>(response.get());
  CheckObjectSlots(iface);
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, &value), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 4), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 5), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(iface, 6, r, &value, s), uvo::sOk);
  EXPECT_EQ(Call<uvo::result_t>(Iface<uvo::IShutdown>(response.get()), 3), uvo::sOk);
  EXPECT_EQ(response->ops(), (std::vector<AsyncOp>{AsyncOp::Block, AsyncOp::Detach, AsyncOp::Resume,
                                                   AsyncOp::ReplaceMessage, AsyncOp::Shutdown}));

  auto sender = testhost::make<testhost::AsyncResponseSenderImpl>();
  iface = Iface<pl::IAsyncResponseSender>(sender.get());
  CheckObjectSlots(iface);
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, r), uvo::sOk);
  // The test sender accepts a second response and counts it, so a test can detect a double send by
  // asking for sends().
  EXPECT_EQ(Call<uvo::result_t>(iface, 3, r), uvo::sOk);
  EXPECT_EQ(sender->sends(), 2);
  EXPECT_EQ(sender->delivered().get(), r);
  EXPECT_EQ(Call<uvo::result_t>(Iface<uvo::IShutdown>(sender.get()), 3), uvo::sOk);
  EXPECT_TRUE(sender->shut_down());
}

// Covers the clock's one slot of its own, first in real time and then at a set time. The expected
// values fix the unit, since a millisecond must be 10,000 ticks of 100 ns.
TEST(FilterApiSlots, Clock) {
  auto clock = testhost::make<testhost::ClockImpl>();
  void* iface = Iface<pl::IClock>(clock.get());
  CheckObjectSlots(iface);
  // Real time by default: after 2020-01-01 (132,223,104,000,000,000 ticks).
  EXPECT_GT(Call<std::uint64_t>(iface, 3), 132'223'104'000'000'000ull);
  // Set takes the clock off real time, or the exact comparisons below could not hold. 1,000,000
  // less 50 times 10,000 is 500,000, and Step(3) adds bare ticks to give 500,003.
  clock->Set(1'000'000);
  clock->StepMilliseconds(-50);
  EXPECT_EQ(Call<std::uint64_t>(iface, 3), 500'000u);
  clock->Step(3);
  EXPECT_EQ(Call<std::uint64_t>(iface, 3), 500'003u);
}

}  // namespace
