// The access proxies, operation by operation and kind by kind, against a recording data
// session: a kind that may not use an operation is refused with eAccessDenied and nothing is
// called; everything else is forwarded with its arguments unchanged, or answered from the
// exchange and the connection. Each row runs through the interface the operation belongs to,
// once by name and once through its raw slot number (the host's ABI).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_access_proxy.h"
#include "tests/data_session/harness.h"
#include "tests/session_proxies/recording_controller.h"

namespace {

using namespace session_test;
using proxy_test::ControllerCall;
using proxy_test::RecordingRequestController;
using proxy_test::RecordingResponseController;

// Calls slot `slot` of the interface's table directly, as a host compiled elsewhere does.
template <class I, class... A>
uvo::result_t CallSlot(I* iface, int slot, A... args) {
  using Fn = uvo::result_t (*)(I*, A...);
  // The first pointer-sized word of the object holds the address of its function table, which is
  // read here as an array of untyped pointers.
  void** table = *reinterpret_cast<void***>(iface);
  // The object goes in as an ordinary first argument, so this relies on an ABI that passes it to a
  // virtual method the same way. The argument types are taken from the values passed, so they must
  // already match the method's parameters; Op sees to that.
  return reinterpret_cast<Fn>(table[slot])(iface, args...);
}

using Invoke = std::function<uvo::result_t(void* iface, bool raw)>;

// Packs one operation with its arguments so a row can run it by name or by slot. The
// type_identity_t wrapper keeps the arguments out of type deduction: A comes from the method's
// signature alone, and a literal such as the 7 given to InjectData converts to the parameter's
// type. The slot is not derived from the method, so a row must state the two consistently.
template <class I, class... A>
Invoke Op(uvo::result_t (I::*method)(A...) noexcept, int slot, std::type_identity_t<A>... args) {
  // The arguments are captured by value. For pointers that means only the address, so targets such
  // as the fixture's out slot must outlive the rows.
  return [=](void* p, bool raw) {
    // The void pointer carries no type, so it must already point at interface I. A row's iid and
    // the interface of its method therefore have to agree.
    I* iface = static_cast<I*>(p);
    return raw ? CallSlot(iface, slot, args...) : (iface->*method)(args...);
  };
}

// Addresses that stand for the objects a filter passes; the recording session never reads them.
template <class T>
T* Fake(int n) {
  // Each type T has its own array, and different n give different addresses within it, so a
  // swapped argument shows up in the comparison. n must stay below 16.
  static char storage[16];
  return reinterpret_cast<T*>(storage + n);
}

// The constructor supplies defaults for the last two members, so a row for a plain forwarded
// operation can stop after its expected call.
struct Row {
  Row(const char* name, uvo::iid_t iid, Invoke call, std::set<std::uint32_t> refused,
      std::function<std::vector<ControllerCall>()> forwarded, uvo::result_t answer = uvo::sOk,
      std::function<const void*(std::uint32_t kind)> out = nullptr)
      : name(name), iid(iid), call(std::move(call)), refused(std::move(refused)), forwarded(std::move(forwarded)),
        answer(answer), out(std::move(out)) {}

  const char* name;
  // RunTable queries the proxy for this iid and hands the result to the call, so it decides which
  // function table a raw slot number indexes.
  uvo::iid_t iid;  // the interface the operation belongs to
  Invoke call;
  // For a kind in this set the row's answer and forwarded call are ignored: RunTable expects
  // eAccessDenied and an empty recording. An empty set means all three kinds may use the
  // operation.
  std::set<std::uint32_t> refused;  // kinds answered eAccessDenied
  // The call forwarded, or none (getters, reserved slots).
  std::function<std::vector<ControllerCall>()> forwarded;
  // Expected only from the kinds that are not refused. The reserved slots use it to require
  // eNotImplemented.
  uvo::result_t answer;
  // For getters: what must have been handed out for the kind (null: not a getter).
  std::function<const void*(std::uint32_t kind)> out;
};

// Returns a borrowed pointer: the reference from QueryInterface is given back at once, which keeps
// the count unchanged. The caller must hold the object some other way for as long as it uses the
// result.
void* Query(uvo::IObject* object, uvo::iid_t iid) {
  void* p = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &p), uvo::sOk) << std::hex << iid;
  static_cast<uvo::IObject*>(p)->Release();
  return p;
}

// Runs each row six times, for three kinds by two ways of calling, with a new proxy each time. The
// out parameter must be the same variable whose address the rows captured, since that is how a
// pointer written by the proxy becomes visible here.
template <class Proxy, class Controller>
void RunTable(const std::vector<Row>& rows, std::function<uvo::ref_ptr<typename Proxy::Object>(std::uint32_t)> make,
              Controller& controller, void*& out) {
  for (const Row& row : rows) {
    for (std::uint32_t kind : {0u, 1u, 2u}) {
      for (bool raw : {false, true}) {
        SCOPED_TRACE(testing::Message() << row.name << ", kind " << kind << (raw ? ", raw slot" : ""));
        auto proxy = make(kind);
        // Clearing comes after the proxy is made, so whatever its creation might call is not
        // counted against the operation.
        controller.Clear();
        // A filler that differs from the expected objects, so a getter that answers success
        // without writing its slot fails the comparison below.
        out = Fake<void>(15);
        const bool refused = row.refused.count(kind) != 0;
        EXPECT_EQ(row.call(Query(proxy->object(), row.iid), raw), refused ? uvo::eAccessDenied : row.answer);
        // Getters and reserved slots have no forwarded call and so expect an empty recording, just
        // like a refused kind.
        const std::vector<ControllerCall> expected =
            refused || !row.forwarded ? std::vector<ControllerCall>{} : row.forwarded();
        // Compares the whole recording, so an extra call, a repeated one or a changed argument
        // fails as well.
        EXPECT_EQ(controller.calls(), expected);
        // Only rows that name an expected object look at the slot. ForceAwait and ResponseAsync
        // also take its address but leave this unset, so whatever is in the slot afterwards is
        // neither compared nor released.
        if (row.out) {
          const void* want = row.out(kind);
          EXPECT_EQ(out, want);
          // Gives back the reference that came with the object; without this each run of a getter
          // would leave one behind on an object shared by the later runs.
          if (out) static_cast<uvo::IObject*>(out)->Release();
        }
      }
    }
  }
}

// The proxies are built directly over a recording controller instead of a started session, so each
// forwarded call can be seen. The harness supplies only the connection, the exchange and the
// tracer.
class RequestProxyTable : public ::testing::Test {
 protected:
  uvo::ref_ptr<pl::RequestSessionAccessProxy::Object> Make(std::uint32_t kind) {
    return pl::RequestSessionAccessProxy::Create(host.tracer.get(), {host.connection.get(), &controller, nullptr},
                                                 host.exchange, kind);
  }

  RequestHarness host;
  RecordingRequestController controller;
  // This slot and the two values below are members because the rows keep their addresses, and
  // RunTable reads the slot after each call.
  void* out = nullptr;
  std::int32_t partial = 0;
  std::uint32_t flags = 0;
};

TEST_F(RequestProxyTable, EveryOperationForEveryKind) {
  using S = pl::IRequestFilterSession;
  using C = pl::IRequestSessionController;
  using X = pl::IRequestSessionExclusiveController;
  using P = pl::IRequestSessionControllerPing;
  // Set before the table runs; the GetFlags row must carry it into the fixture's flags, which
  // start at 0.
  host.exchange.flags = 0x5;
  auto* message = Fake<http::IRequestMessage>(1);
  auto* response = Fake<http::IResponseMessage>(2);
  auto* sink = Fake<pl::IHttpFilter>(3);
  auto* object = Fake<uvo::IObject>(4);
  auto* completion = Fake<pl::IAsyncResponseCompletion>(5);
  // Asks the connection itself for the interface the getter returns, so both sides compare a
  // pointer to the same interface and not two different bases of one object.
  const void* connection = Query(static_cast<traffic_processing::traffic_monitor::IConnectionInfoEx*>(host.connection.get()),
                                   traffic_processing::traffic_monitor::IConnectionInfo::iid);
  // Builds the expected call as a function that owns copies of the name and arguments, so the row
  // can produce it afresh for each run.
  auto call = [](std::string op, std::vector<const void*> args = {}) {
    return [op, args] { return std::vector<ControllerCall>{{op, args}}; };
  };
  // Differs for each proxy, so the GetController row reads it by reference when the check runs and
  // not when the table is built.
  pl::IRequestSessionController* controller_out = nullptr;
  // The first three slots of each interface belong to the IObject methods, so its own operations
  // start at 3. The refused sets read by kind: Block with {0} is forwarded for kinds 1 and 2,
  // while ReplaceMessage with {0, 1} is forwarded for kind 2 alone.
  const std::vector<Row> rows = {
      {"GetConnectionInfo", S::iid, Op(&S::GetConnectionInfo, 3, reinterpret_cast<traffic_processing::traffic_monitor::IConnectionInfo**>(&out)),
       {}, nullptr, uvo::sOk, [&](std::uint32_t) { return connection; }},
      {"GetController", S::iid, Op(&S::GetController, 4, reinterpret_cast<C**>(&out)), {}, nullptr, uvo::sOk,
       [&](std::uint32_t) -> const void* { return controller_out; }},
      {"GetRequestHeader", S::iid, Op(&S::GetRequestHeader, 5, reinterpret_cast<http::IRequestMessageHeader**>(&out)),
       {}, nullptr, uvo::sOk,
       [&](std::uint32_t kind) -> const void* {
         // Only kind 2 gets the head that can be written through the access check; kinds 0 and 1
         // share the guarded one.
         return kind == 2 ? host.exchange.request_header_with_access.get() : host.exchange.guarded_request_header.get();
       }},
      {"GetUrl", S::iid, Op(&S::GetUrl, 6, reinterpret_cast<traffic_processing::protocollers::IUrl**>(&out)), {},
       nullptr, uvo::sOk, [&](std::uint32_t) -> const void* { return host.exchange.filter_url.get(); }},
      {"GetFlags", S::iid, Op(&S::GetFlags, 7, &flags), {}, nullptr},
      {"PassToLinkedResponseFilter", S::iid, Op(&S::PassToLinkedResponseFilter, 8, object), {},
       call("PassToLinkedResponseFilter", {object})},
      {"reserved slot 9", S::iid, Op(&S::Reserved7, 9), {}, nullptr, uvo::eNotImplemented},
      {"reserved slot 10", S::iid, Op(&S::Reserved8, 10), {}, nullptr, uvo::eNotImplemented},
      {"Block", C::iid, Op(&C::Block, 3, &partial), {0}, call("Block", {&partial})},
      {"Detach", C::iid, Op(&C::Detach, 4), {}, call("Detach")},
      {"Hold", C::iid, Op(&C::Hold, 5), {0}, call("Hold")},
      {"ReplaceMessage", C::iid, Op(&C::ReplaceMessage, 6, message, &partial, sink), {0, 1},
       call("ReplaceMessage", {message, &partial, sink})},
      {"ResponseWith", C::iid, Op(&C::ResponseWith, 7, response), {0}, call("ResponseWith", {response})},
      {"ForceAwait", C::iid, Op(&C::ForceAwait, 8, reinterpret_cast<pl::IAsyncRequestSessionController**>(&out)),
       {0, 1}, call("ForceAwait", {&out})},
      {"HoldForExlusiveProcessing", X::iid, Op(&X::HoldForExlusiveProcessing, 3), {},
       call("HoldForExlusiveProcessing")},
      {"ResponseAsync", X::iid, Op(&X::ResponseAsync, 4, completion, reinterpret_cast<pl::IAsyncResponseSender**>(&out)),
       {0, 1}, call("ResponseAsync", {completion, &out})},
      {"KeepAlive", P::iid, Op(&P::KeepAlive, 3), {}, call("KeepAlive")},
  };
  RunTable<pl::RequestSessionAccessProxy>(
      rows,
      [&](std::uint32_t kind) {
        auto proxy = Make(kind);
        // Refreshed for each new proxy before the operation runs. GetController must answer this
        // same pointer, that is, the controller interface of the proxy itself and not the
        // recording controller behind it.
        controller_out = static_cast<C*>(Query(proxy->object(), C::iid));
        return proxy;
      },
      controller, out);
  // GetFlags writes through its own pointer and not the shared slot, so its result is checked
  // once, after the whole table.
  EXPECT_EQ(flags, 0x5u);
}

// Same arrangement as the request table. Proxies are created here for kind 1 too, although a
// response session hands out none for that kind, so the access rules are covered for all three
// values.
class ResponseProxyTable : public ::testing::Test {
 protected:
  // The two response heads are passed in here, whereas the request proxy takes its heads from the
  // exchange. The recording controller is given twice because it fills two separate roles, and so
  // both kinds of call end up in one recording.
  uvo::ref_ptr<pl::ResponseSessionAccessProxy::Object> Make(std::uint32_t kind) {
    return pl::ResponseSessionAccessProxy::Create(
        host.tracer.get(),
        {host.connection.get(), host.response_guarded.get(), host.response_full.get(), &controller, &controller},
        host.exchange, kind);
  }

  ResponseHarness host;
  RecordingResponseController controller;
  void* out = nullptr;
  std::int32_t partial = 0;
  std::uint32_t flags = 0;
};

TEST_F(ResponseProxyTable, EveryOperationForEveryKind) {
  using S = pl::IResponseFilterSession;
  using C = pl::IResponseSessionController;
  using D = pl::IResponseSessionDataInjector;
  host.exchange.flags = 0x1;
  auto* message = Fake<http::IResponseMessage>(1);
  auto* sink = Fake<pl::IHttpFilter>(3);
  auto* callback = Fake<pl::IProcessingNotificationsCallback>(4);
  const std::uint8_t bytes[] = {'a', 'b'};
  // A real counted object and not a fake address, because RunTable releases what the getter hands
  // out.
  auto linked = testhost::make<testhost::ClockImpl>();
  // The recording controller hands out this object when asked for the linked filter object. It is
  // the one getter in the table that is also forwarded, so its row checks both the call and the
  // result.
  controller.SetLinked(linked.get());
  const void* connection = Query(static_cast<traffic_processing::traffic_monitor::IConnectionInfoEx*>(host.connection.get()),
                                   traffic_processing::traffic_monitor::IConnectionInfo::iid);
  auto call = [](std::string op, std::vector<const void*> args = {}) {
    return [op, args] { return std::vector<ControllerCall>{{op, args}}; };
  };
  // Recorded arguments are stored as pointers, so the position 7 and the length 2 are compared as
  // pointers with those numeric values.
  const void* number7 = reinterpret_cast<const void*>(7);
  const void* number2 = reinterpret_cast<const void*>(2);
  C* controller_out = nullptr;
  const std::vector<Row> rows = {
      {"GetConnectionInfo", S::iid,
       Op(&S::GetConnectionInfo, 3, reinterpret_cast<traffic_processing::traffic_monitor::IConnectionInfo**>(&out)), {},
       nullptr, uvo::sOk, [&](std::uint32_t) { return connection; }},
      {"GetController", S::iid, Op(&S::GetController, 4, reinterpret_cast<C**>(&out)), {}, nullptr, uvo::sOk,
       [&](std::uint32_t) -> const void* { return controller_out; }},
      {"GetResponseHeader", S::iid, Op(&S::GetResponseHeader, 5, reinterpret_cast<http::IResponseMessageHeader**>(&out)),
       {}, nullptr, uvo::sOk,
       [&](std::uint32_t kind) -> const void* {
         // Kind 2 gets the full response head and the others the guarded one. The request head in
         // the next row is the guarded one for all kinds.
         return kind == 2 ? host.response_full.get() : host.response_guarded.get();
       }},
      {"GetRequestHeader", S::iid, Op(&S::GetRequestHeader, 6, reinterpret_cast<http::IRequestMessageHeader**>(&out)),
       {}, nullptr, uvo::sOk, [&](std::uint32_t) -> const void* { return host.exchange.guarded_request_header.get(); }},
      {"GetUrl", S::iid, Op(&S::GetUrl, 7, reinterpret_cast<traffic_processing::protocollers::IUrl**>(&out)), {},
       nullptr, uvo::sOk, [&](std::uint32_t) -> const void* { return host.exchange.filter_url.get(); }},
      {"GetFlags", S::iid, Op(&S::GetFlags, 8, &flags), {}, nullptr},
      {"GetLinkedFilterObject", S::iid, Op(&S::GetLinkedFilterObject, 9, reinterpret_cast<uvo::IObject**>(&out)), {},
       call("GetLinkedFilterObject", {&out}), uvo::sOk,
       [&](std::uint32_t) -> const void* { return static_cast<uvo::IObject*>(linked.get()); }},
      {"SetProcessingNotificationsCallback", S::iid, Op(&S::SetProcessingNotificationsCallback, 10, callback), {},
       call("SetProcessingNotificationsCallback", {callback})},
      {"reserved slot 11", S::iid, Op(&S::Reserved9, 11), {}, nullptr, uvo::eNotImplemented},
      {"Block", C::iid, Op(&C::Block, 3, &partial), {0}, call("Block", {&partial})},
      {"Detach", C::iid, Op(&C::Detach, 4), {}, call("Detach")},
      {"Hold", C::iid, Op(&C::Hold, 5), {0}, call("Hold")},
      {"ReplaceMessage", C::iid, Op(&C::ReplaceMessage, 6, message, &partial, sink), {0, 1},
       call("ReplaceMessage", {message, &partial, sink})},
      {"ForceAwait", C::iid, Op(&C::ForceAwait, 7, reinterpret_cast<pl::IAsyncResponseSessionController**>(&out)),
       {0, 1}, call("ForceAwait", {&out})},
      {"InjectData", D::iid, Op(&D::InjectData, 3, 7, bytes, bytes + 2), {}, call("InjectData", {number7, bytes, bytes + 2})},
      {"CutData", D::iid, Op(&D::CutData, 4, 7, 2), {}, call("CutData", {number7, number2})},
  };
  RunTable<pl::ResponseSessionAccessProxy>(
      rows,
      [&](std::uint32_t kind) {
        auto proxy = Make(kind);
        controller_out = static_cast<C*>(Query(proxy->object(), C::iid));
        return proxy;
      },
      controller, out);
  EXPECT_EQ(flags, 0x1u);
}

// Checks that the interfaces of one proxy behave as a single object: from any of them each of the
// others is reachable, at the same address whichever one was asked, and the other proxy's
// interfaces are not.
TEST(ProxyQueries, EachInterfaceAnswersTheSameObject) {
  RequestHarness request;
  RecordingRequestController rc;
  ResponseHarness response;
  RecordingResponseController sc;
  auto rp = pl::RequestSessionAccessProxy::Create(request.tracer.get(), {request.connection.get(), &rc, nullptr},
                                                  request.exchange, 2);
  // The two response heads may be null here because the test only queries interfaces and never
  // calls a getter.
  auto sp = pl::ResponseSessionAccessProxy::Create(response.tracer.get(), {response.connection.get(), nullptr, nullptr, &sc, &sc},
                                                   response.exchange, 0);
  struct Case {
    uvo::IObject* object;
    std::vector<uvo::iid_t> ids;
    // Ids that must be refused. Each proxy's list includes ids that the other proxy supports, so
    // mixing up the request and response sides would be noticed.
    std::vector<uvo::iid_t> foreign;
  };
  const Case cases[] = {
      {rp->object(), {0, 0x1897598A, 0xCA3CCDD0, 0x2719E665, 0xF6E4E19F}, {0x03F1283A, 0x3BBF84E0, 0xFE614BF3, 0x4F8C3971}},
      {sp->object(), {0, 0x03F1283A, 0x3BBF84E0, 0xDD56C8E6}, {0x1897598A, 0xCA3CCDD0, 0x2719E665, 0xFE614BF3}},
  };
  for (const Case& c : cases) {
    // AddRef returns the new count, so adding and releasing at once reads it without changing it.
    const auto before = static_cast<uvo::IObject*>(c.object)->AddRef();
    static_cast<uvo::IObject*>(c.object)->Release();
    for (uvo::iid_t from : c.ids) {
      auto* iface = static_cast<uvo::IObject*>(Query(c.object, from));
      // Covers each ordered pair, 25 for the first proxy and 16 for the second, including an
      // interface asked for itself.
      for (uvo::iid_t id : c.ids) EXPECT_EQ(Query(iface, id), Query(c.object, id)) << std::hex << from << " " << id;
      for (uvo::iid_t id : c.foreign) {
        void* p = nullptr;
        EXPECT_EQ(iface->QueryInterface(id, &p), uvo::eNoInterface) << std::hex << id;
        // A refused query must also write null, so a caller that ignores the code does not go on
        // with a stale pointer.
        EXPECT_EQ(p, nullptr);
      }
    }
    // The same add and release as at the start, so an equal number means that none of the queries
    // in between left a reference behind or gave back one too many.
    EXPECT_EQ(static_cast<uvo::IObject*>(c.object)->AddRef(), before);  // every reference given back
    static_cast<uvo::IObject*>(c.object)->Release();
  }
  // The session's own object is the first interface.
  EXPECT_EQ(Query(rp->object(), 0), Query(rp->object(), pl::IRequestFilterSession::iid));
}

// The proxy's methods are noexcept, so an exception thrown by the session has to be turned into a
// result code inside the proxy; letting it escape would end the process.
TEST(ProxyFailures, AnExceptionComesBackAsItsCodeWithItsTrace) {
  RequestHarness host;
  RecordingRequestController controller;
  // Kind 1 may use both Hold and Block, so the calls reach the controller and its exceptions
  // instead of being refused first.
  auto proxy = pl::RequestSessionAccessProxy::Create(host.tracer.get(), {host.connection.get(), &controller, nullptr},
                                                     host.exchange, 1);
  auto* c = static_cast<pl::IRequestSessionController*>(Query(proxy->object(), pl::IRequestSessionController::iid));
  controller.ThrowOn("Hold", [] { throw std::bad_alloc(); });
  // A standard bad_alloc maps to the fixed out-of-memory code, while the project's own exception
  // below carries its code with it, so 0x8000004B comes back unchanged.
  EXPECT_EQ(c->Hold(), uvo::eOutOfMemory);
  controller.ThrowOn("Block", [] { throw traffic_processing::Exception("file", 1, 0x8000004B); });
  EXPECT_EQ(c->Block(nullptr), 0x8000004Bu);
  const std::vector<std::string> errors = host.Traces(uvo::kTraceError);
  // One error trace for each of the two exceptions. This has to be an ASSERT, since the entries
  // are indexed right after it.
  ASSERT_EQ(errors.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests that the trace begins with
  // the operation's name and a space.
  EXPECT_EQ(errors[0].rfind("Hold ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Block ", 0), 0u) << errors[1];
  // A failure the session answers is passed on as it is.
  controller.SetAnswer("Detach", uvo::eInvalidState);
  EXPECT_EQ(c->Detach(), uvo::eInvalidState);
}

}  // namespace
