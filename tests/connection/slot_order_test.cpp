/*
 * Checks that each interface operation sits at its expected place in the virtual table, by calling
 * it through a bare slot number and asking the recording host object which operation was reached.
 * A connection offers two tables, the main one shared by IConnectionInfo and IConnectionInfoEx and
 * a separate tcp one, both backed by the same object; the controller has its own. Because a raw
 * call has no compile-time signature check, the return and argument types written at each call
 * must match the real operation exactly. Further tests cover reference counting, scripted
 * failures, the connection's mutex and the conversion of socket addresses.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "tests/connection/slot_call.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using slot_call::Call;
using testhost::ConnectionOp;
using testhost::ControllerOp;
using traffic_processing::helpers::IpEndpoint;

// Only the address of this sink matters here: slot 35 must return the pointer that was set.
struct DumpSink : tm::IDumpSink {
  void DumpIn(std::uint32_t, const char*, const char*, const std::uint8_t*, const std::uint8_t*) override {}
  void DumpOut(std::uint32_t, const char*, const char*, const std::uint8_t*, const std::uint8_t*) override {}
};

// The family is compared first because it selects which of v4 and v6 is meaningful. Every family
// other than 4 is compared through the v6 fields, including the zone.
bool SameEndpoint(const IpEndpoint& a, const IpEndpoint& b) {
  if (a.family != b.family) return false;
  if (a.family == 4) return a.v4.address == b.v4.address && a.v4.port == b.v4.port;
  return a.v6.address.low == b.v6.address.low && a.v6.address.high == b.v6.address.high &&
         a.v6.zone == b.v6.zone && a.v6.port == b.v6.port;
}

class ConnectionSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One IPv4 and one IPv6 endpoint, so an operation that mixes up local and remote cannot pass.
    // They must be set before MakeConnection, which copies them into the host object.
    remote_ = *testhost::EndpointFromText("192.0.2.1:443");
    local_ = *testhost::EndpointFromText("[2001:db8::5%4]:8080");
    c_ = MakeConnection();
    void* p = nullptr;
    ASSERT_EQ(c_->QueryInterface(tm::IConnectionInfoEx::iid, &p), uvo::sOk);
    ex_ = p;
    ASSERT_EQ(c_->QueryInterface(traffic_processing::tcp::IConnectionInfo::iid, &p), uvo::sOk);
    tcp_ = p;
    // Gives back the two references taken by the queries above. ex_ and tcp_ are borrowed from
    // here on and stay valid only while c_ holds the object.
    c_->Release();
    c_->Release();
  }

  // Each value is different, so a slot that returns its neighbour's data is noticed by value as
  // well as by recorded operation.
  uvo::ref_ptr<testhost::ConnectionInfo> MakeConnection() {
    auto c = testhost::make<testhost::ConnectionInfoImpl>();
    c->SetRemoteEndpoint(remote_);
    c->SetLocalEndpoint(local_);
    c->SetValuePair({1, 2});
    c->SetSessionId(77);
    c->SetValue32(0x32);
    c->SetValueA(0xA0A0A0A0A0ull);
    c->SetValueB(0xB0B0B0B0B0ull);
    c->SetText("T: ");
    c->SetProcess(process_.get());
    c->SetBrowser(tm::BrowserCategory{5, 6});
    c->SetDumpSink(&sink_);
    return c;
  }

  // The last call the host recorded.
  testhost::ConnectionInfoImpl::Call Last(testhost::ConnectionInfoImpl* c = nullptr) {
    auto calls = (c ? c : c_.get())->calls();
    EXPECT_FALSE(calls.empty());
    // EXPECT does not leave the function, so the empty case needs a made-up record; calling back()
    // on an empty list would be undefined.
    return calls.empty() ? testhost::ConnectionInfoImpl::Call{ConnectionOp::GetValuePair, ~0ull} : calls.back();
  }

  // Calls the slot on the current connection and notes the one operation it reached.
  template <class R, class... A>
  R Slot(void* iface, std::size_t slot, A... args) {
    // The length is taken immediately before the call, so operations a row performs directly on
    // the host, as preparation or to check the result, are not counted.
    const std::size_t before = current_->calls().size();
    // A void result cannot be stored, so this case needs its own branch to run Note after the
    // call.
    if constexpr (std::is_void_v<R>) {
      Call<void>(iface, slot, args...);
      Note(before);
    } else {
      R r = Call<R>(iface, slot, args...);
      Note(before);
      return r;
    }
  }
  void Note(std::size_t before) {
    // Appends everything recorded since the mark. A slot that reaches no operation, or more than
    // one, therefore gives a size other than 1 in the caller.
    auto calls = current_->calls();
    for (std::size_t k = before; k < calls.size(); ++k) reached_.push_back(calls[k].op);
  }

  // Must be the object behind the interface passed to Slot, otherwise the calls are looked up in
  // the wrong history.
  testhost::ConnectionInfoImpl* current_ = nullptr;
  std::vector<ConnectionOp> reached_;
  uvo::ref_ptr<testhost::ConnectionController> process_ = testhost::make<testhost::ConnectionControllerImpl>();
  DumpSink sink_;
  // Declared after process_ and sink_, so the connection is destroyed before the objects it was
  // given.
  uvo::ref_ptr<testhost::ConnectionInfo> c_;
  IpEndpoint remote_{};
  IpEndpoint local_{};
  void* ex_ = nullptr;
  void* tcp_ = nullptr;
};

// Slots 0 to 2 hold AddRef, Release and QueryInterface, so the interface's own operations begin at
// 3. Each row names a slot, the operation expected there and a lambda that makes the call with
// exact types and checks the outcome. The order of rows is part of the test, since slots must
// follow one another without gaps.
TEST_F(ConnectionSlotsTest, EveryOperationReachesItsSlot) {
  struct Row {
    std::size_t slot;
    ConnectionOp op;
    std::function<void(void*, testhost::ConnectionInfoImpl&)> call;
  };
  // Slot 15 takes the kind by address, while slot 16 takes it by value.
  const std::int32_t kind1 = 1;
  IpEndpoint e{};
  bool flag = false;
  std::uint32_t u32 = 0;
  tm::ValuePair pair{};
  uvo::IPropertyBag* bag = nullptr;
  const Row rows[] = {
      {3, ConnectionOp::GetValuePair, [&](void* i, auto&) {
         EXPECT_EQ((Slot<uvo::result_t>(i, 3, &pair)), uvo::sOk);
         EXPECT_EQ(pair.first, 1u);
         EXPECT_EQ(pair.second, 2u);
       }},
      {4, ConnectionOp::GetRemoteAddress, [&](void* i, auto&) {
         // Cleared first, so a call that returns sOk without filling the endpoint fails the
         // comparison.
         e.family = 0;
         EXPECT_EQ((Slot<uvo::result_t>(i, 4, &e)), uvo::sOk);
         EXPECT_TRUE(SameEndpoint(e, remote_));
       }},
      {5, ConnectionOp::IsProxyConnection, [&](void* i, auto& h) {
         h.SetReason(tm::kReasonProxyConnection);
         flag = false;
         EXPECT_EQ((Slot<uvo::result_t>(i, 5, &flag)), uvo::sOk);
         EXPECT_TRUE(flag);
       }},
      {6, ConnectionOp::IsTls, [&](void* i, auto& h) {
         h.SetTlsStatus(tm::kTlsDecoded);
         flag = false;
         EXPECT_EQ((Slot<uvo::result_t>(i, 6, &flag)), uvo::sOk);
         EXPECT_TRUE(flag);
       }},
      {7, ConnectionOp::GetSessionId, [&](void* i, auto&) {
         EXPECT_EQ((Slot<uvo::result_t>(i, 7, &u32)), uvo::sOk);
         EXPECT_EQ(u32, 77u);
       }},
      {8, ConnectionOp::GetPropertyBag, [&](void* i, auto& h) {
         EXPECT_EQ((Slot<uvo::result_t>(i, 8, &bag)), uvo::sOk);
         EXPECT_EQ(bag, h.bag());
         // The bag is handed out with a reference that belongs to the caller.
         bag->Release();
       }},
      {9, ConnectionOp::GetValue32, [&](void* i, auto&) { EXPECT_EQ((Slot<std::uint32_t>(i, 9)), 0x32u); }},
      {10, ConnectionOp::GetLocalAddressValue,
       [&](void* i, auto&) { EXPECT_TRUE(SameEndpoint(Slot<IpEndpoint>(i, 10), local_)); }},
      {11, ConnectionOp::GetRemoteAddressValue,
       [&](void* i, auto&) { EXPECT_TRUE(SameEndpoint(Slot<IpEndpoint>(i, 11), remote_)); }},
      {12, ConnectionOp::GetValueA, [&](void* i, auto&) { EXPECT_EQ((Slot<std::uint64_t>(i, 12)), 0xA0A0A0A0A0ull); }},
      {13, ConnectionOp::GetValueB, [&](void* i, auto&) { EXPECT_EQ((Slot<std::uint64_t>(i, 13)), 0xB0B0B0B0B0ull); }},
      {14, ConnectionOp::SetRemoteName, [&](void* i, auto& h) {
         // Call derives the function type from the arguments as written, so the view and the
         // integer width are spelled out; a plain literal would be passed as a character pointer.
         Slot<void>(i, 14, std::string_view("name.example"), std::int32_t{1});
         EXPECT_EQ(h.GetRemoteNameOfKind(1)->view(), "name.example");
       }},
      {15, ConnectionOp::GetRemoteName, [&](void* i, auto& h) {
         h.SetRemoteName("one.example", 1);
         EXPECT_EQ((Slot<const uvo::types::string_t*>(i, 15, &kind1))->view(), "one.example");
       }},
      {16, ConnectionOp::GetRemoteNameOfKind, [&](void* i, auto& h) {
         h.SetRemoteName("two.example", 2);
         EXPECT_EQ((Slot<const uvo::types::string_t*>(i, 16, std::int32_t{2}))->view(), "two.example");
       }},
      {17, ConnectionOp::SetTlsStatus, [&](void* i, auto& h) {
         Slot<void>(i, 17, std::int32_t{3});
         EXPECT_EQ(h.GetTlsStatus(), 3u);
       }},
      {18, ConnectionOp::GetTlsStatus, [&](void* i, auto& h) {
         h.SetTlsStatus(1);
         EXPECT_EQ((Slot<std::uint32_t>(i, 18)), 1u);
       }},
      {19, ConnectionOp::MarkUnprocessed, [&](void* i, auto& h) {
         // From a new connection at depth 0, marking and decrementing both end at -1. Only the
         // recorded operation tells slot 19 from slot 20.
         Slot<void>(i, 19);
         EXPECT_EQ(h.GetProcessingDepth(), -1);
       }},
      {20, ConnectionOp::DecrementProcessingDepth, [&](void* i, auto& h) {
         Slot<void>(i, 20);
         EXPECT_EQ(h.GetProcessingDepth(), -1);
       }},
      {21, ConnectionOp::IncrementProcessingDepth, [&](void* i, auto& h) {
         Slot<void>(i, 21);
         EXPECT_EQ(h.GetProcessingDepth(), 1);
       }},
      {22, ConnectionOp::GetProcessingDepth, [&](void* i, auto& h) {
         h.IncrementProcessingDepth();
         h.IncrementProcessingDepth();
         EXPECT_EQ((Slot<std::int32_t>(i, 22)), 2);
       }},
      {23, ConnectionOp::SetReason, [&](void* i, auto& h) {
         Slot<void>(i, 23, std::int32_t{4});
         EXPECT_TRUE(h.HasReason(4));
       }},
      {24, ConnectionOp::HasReason, [&](void* i, auto& h) {
         h.SetReason(3);
         EXPECT_TRUE((Slot<bool>(i, 24, std::int32_t{3})));
       }},
      {25, ConnectionOp::SetContext, [&](void* i, auto& h) {
         // Cast to the base interface because the pointer is passed on unconverted: the callee
         // reads the address as an IObject.
         Slot<void>(i, 25, std::int32_t{3}, static_cast<uvo::IObject*>(process_.get()));
         EXPECT_EQ(h.GetContext(3), process_.get());
       }},
      {26, ConnectionOp::GetContext, [&](void* i, auto& h) {
         h.SetContext(4, process_.get());
         EXPECT_EQ((Slot<uvo::IObject*>(i, 26, std::int32_t{4})), process_.get());
       }},
      {27, ConnectionOp::GetLocalAddressRef,
       [&](void* i, auto&) { EXPECT_TRUE(SameEndpoint(*Slot<const IpEndpoint*>(i, 27), local_)); }},
      {28, ConnectionOp::GetProcess, [&](void* i, auto&) { EXPECT_EQ((Slot<uvo::IObject*>(i, 28)), process_.get()); }},
      {29, ConnectionOp::IsBrowser, [&](void* i, auto&) { EXPECT_TRUE((Slot<bool>(i, 29))); }},
      {30, ConnectionOp::GetBrowserCategory, [&](void* i, auto&) {
         // The optional comes back by value. Naming the full type lets the compiler use the
         // matching return convention, which a raw pointer-sized result would not.
         auto category = Slot<std::optional<tm::BrowserCategory>>(i, 30);
         // ASSERT leaves only this lambda; the loop still goes on to check which operation was
         // reached.
         ASSERT_TRUE(category.has_value());
         EXPECT_EQ(category->value, 5u);
         EXPECT_EQ(category->kind, 6u);
       }},
      {31, ConnectionOp::GetMutex, [&](void* i, auto& h) {
         pthread_mutex_t* m = Slot<pthread_mutex_t*>(i, 31);
         EXPECT_EQ(m, h.GetMutex());
       }},
      {32, ConnectionOp::AddTag, [&](void* i, auto& h) {
         Slot<void>(i, 32, std::uint32_t{9});
         EXPECT_TRUE(h.HasTag(9));
       }},
      {33, ConnectionOp::HasTag, [&](void* i, auto& h) {
         h.AddTag(8);
         EXPECT_TRUE((Slot<bool>(i, 33, std::uint32_t{8})));
       }},
      {34, ConnectionOp::GetText,
       [&](void* i, auto&) { EXPECT_EQ((Slot<const uvo::types::string_t*>(i, 34))->view(), "T: "); }},
      {35, ConnectionOp::GetDumpSink, [&](void* i, auto&) { EXPECT_EQ((Slot<tm::IDumpSink*>(i, 35)), &sink_); }},
  };
  // Counts along with the rows to catch a missing, repeated or misplaced one.
  std::size_t expected_slot = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(testhost::ConnectionOpName(row.op));
    EXPECT_EQ(row.slot, expected_slot++);
    // Filters reach the same table through IConnectionInfo.
    auto h = MakeConnection();
    void* iface = nullptr;
    ASSERT_EQ(h->QueryInterface(tm::IConnectionInfo::iid, &iface), uvo::sOk);
    // Balances the query; h keeps the object alive, so iface stays valid for the rest of this
    // pass. Building a connection per row keeps depth, names and tags from carrying over.
    h->Release();
    current_ = h.get();
    // Must happen before the row runs, because Slot only appends.
    reached_.clear();
    row.call(iface, *h);
    ASSERT_EQ(reached_.size(), 1u);
    EXPECT_EQ(reached_[0], row.op) << "slot " << row.slot << " reached " << testhost::ConnectionOpName(reached_[0]);
  }
  // The 33 rows cover slots 3 to 35, which leaves the counter at 36. A row dropped from the end
  // would otherwise go unnoticed.
  EXPECT_EQ(expected_slot, 36u);
}

// The tcp table returns values through output pointers with a result code, even where the main
// table returns them directly, as with GetValue32. Slot 5 is the exception in the record: it has
// an operation of its own, TcpGetRemoteAddress.
TEST_F(ConnectionSlotsTest, TcpTableAnswersFromTheConnectionOperations) {
  c_->ClearCalls();
  c_->SetReason(tm::kReasonProxyConnection);
  c_->SetTlsStatus(tm::kTlsFound);
  // The setters above are recorded too, so the history is emptied before the calls that are
  // counted.
  c_->ClearCalls();
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  bool flag = false;
  IpEndpoint e{};

  EXPECT_EQ((Call<uvo::result_t>(tcp_, 3, &u32)), uvo::sOk);
  EXPECT_EQ(u32, 0x32u);
  EXPECT_EQ(Last().op, ConnectionOp::GetValue32);
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 4, &e)), uvo::sOk);
  EXPECT_TRUE(SameEndpoint(e, local_));
  EXPECT_EQ(Last().op, ConnectionOp::GetLocalAddressValue);
  // Removes the local address left by slot 4, so slot 5 has to fill the endpoint itself. The flag
  // is reset below for the same reason.
  e = {};
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 5, &e)), uvo::sOk);
  EXPECT_TRUE(SameEndpoint(e, remote_));
  EXPECT_EQ(Last().op, ConnectionOp::TcpGetRemoteAddress);
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 6, &flag)), uvo::sOk);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Last().op, ConnectionOp::IsProxyConnection);
  flag = false;
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 7, &flag)), uvo::sOk);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Last().op, ConnectionOp::IsTls);
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 8, &u64)), uvo::sOk);
  EXPECT_EQ(u64, 0xA0A0A0A0A0ull);
  EXPECT_EQ(Last().op, ConnectionOp::GetValueA);
  EXPECT_EQ((Call<uvo::result_t>(tcp_, 9, &u64)), uvo::sOk);
  EXPECT_EQ(u64, 0xB0B0B0B0B0ull);
  EXPECT_EQ(Last().op, ConnectionOp::GetValueB);
  // Slots 3 to 9 make seven calls, each reaching exactly one host operation.
  EXPECT_EQ(c_->calls().size(), 7u);
}

TEST_F(ConnectionSlotsTest, QueryInterfaceAndCounting) {
  // IObject, IConnectionInfo and IConnectionInfoEx answer the same table; tcp its own.
  for (uvo::iid_t iid : {uvo::iid_t{0}, tm::IConnectionInfo::iid, tm::IConnectionInfoEx::iid}) {
    void* p = nullptr;
    // Slot 2 is QueryInterface. Asking from the tcp side must lead back to the main table,
    // whichever of the three ids is used.
    EXPECT_EQ((Call<uvo::result_t>(tcp_, 2, iid, &p)), uvo::sOk);
    EXPECT_EQ(p, ex_);
    // Slot 1 is Release and returns the reference the query added.
    Call<std::uint32_t>(p, 1);
  }
  void* p = nullptr;
  EXPECT_EQ((Call<uvo::result_t>(ex_, 2, traffic_processing::tcp::IConnectionInfo::iid, &p)), uvo::sOk);
  EXPECT_EQ(p, tcp_);
  EXPECT_NE(tcp_, ex_);
  Call<std::uint32_t>(p, 1);
  EXPECT_EQ((Call<uvo::result_t>(ex_, 2, uvo::iid_t{0x12345678}, &p)), uvo::eNoInterface);

  // Adding a reference through one table and releasing it through the other must bring the count
  // back, which shows that both share one counter.
  const std::uint32_t refs = c_->refs();
  EXPECT_EQ((Call<std::uint32_t>(tcp_, 0)), refs + 1);
  EXPECT_EQ((Call<std::uint32_t>(ex_, 1)), refs);
}

TEST_F(ConnectionSlotsTest, ScriptedFailuresFillNothing) {
  // A scripted failure code is returned unchanged and the endpoint is not written: family keeps
  // its 0. Setting the result to 0 restores the normal answer, and the IPv4 remote endpoint gives
  // family 4.
  c_->SetResult(ConnectionOp::GetRemoteAddress, 0x80000040);
  IpEndpoint e{};
  e.family = 0;
  EXPECT_EQ((Call<uvo::result_t>(ex_, 4, &e)), 0x80000040u);
  EXPECT_EQ(e.family, 0u);
  c_->SetResult(ConnectionOp::GetRemoteAddress, 0);
  EXPECT_EQ((Call<uvo::result_t>(ex_, 4, &e)), uvo::sOk);
  EXPECT_EQ(e.family, 4u);
}

TEST_F(ConnectionSlotsTest, MutexIsRecursiveAndExcludesOtherThreads) {
  pthread_mutex_t* m = c_->GetMutex();
  ASSERT_EQ(pthread_mutex_lock(m), 0);
  // The second lock from the same thread succeeds only with a recursive mutex, and it then takes
  // two unlocks to free it.
  ASSERT_EQ(pthread_mutex_lock(m), 0);
  int other = -1;
  // The attempt needs a thread of its own, since this one already owns the mutex. Joining at once
  // makes it well-defined to read the result here.
  std::thread([&] { other = pthread_mutex_trylock(m); }).join();
  EXPECT_NE(other, 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);
  std::thread([&] {
    other = pthread_mutex_trylock(m);
    // The thread that took the lock has to release it before it ends.
    if (other == 0) pthread_mutex_unlock(m);
  }).join();
  EXPECT_EQ(other, 0);
}

TEST(HostEndpoints, FromSocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(8080);
  in.sin_addr.s_addr = htonl(0xC0000201);
  IpEndpoint v4 = testhost::EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&in));
  EXPECT_EQ(v4.family, 4u);
  EXPECT_EQ(v4.v4.address, 0xC0000201u);
  EXPECT_EQ(v4.v4.port, 8080u);
  EXPECT_EQ(traffic_processing::helpers::IpEndpointToString(v4).view(), "192.0.2.1:8080");

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(443);
  in6.sin6_scope_id = 3;
  // The last two groups, 1 and 2, fill the lowest 32 bits of the low half, giving 0x00010002; fe80
  // takes the top 16 bits of the high half.
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1:2", &in6.sin6_addr), 1);
  IpEndpoint v6 = testhost::EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&in6));
  EXPECT_EQ(v6.family, 6u);
  EXPECT_EQ(v6.v6.address.high, 0xfe80000000000000u);
  EXPECT_EQ(v6.v6.address.low, 0x0000000000010002u);
  EXPECT_EQ(v6.v6.zone, 3u);
  EXPECT_EQ(v6.v6.port, 443u);
  EXPECT_EQ(traffic_processing::helpers::IpEndpointToString(v6).view(), "[fe80::1:2%3]:443");

  sockaddr other{};
  other.sa_family = AF_UNIX;
  // Address families other than the two internet ones yield family 0, an endpoint without an
  // address.
  EXPECT_EQ(testhost::EndpointFromSockaddr(&other).family, 0u);
}

TEST(ControllerSlots, EveryOperationReachesItsSlot) {
  auto c = testhost::make<testhost::ConnectionControllerImpl>();
  // The cast selects the interface whose table is tested. Slot calls read the table pointer at
  // exactly this address, which need not be where the whole object begins.
  void* i = static_cast<tm::IConnectionController*>(c.get());
  const std::uint8_t bytes[] = {'x', 'y'};
  // Each operation is given its own result, 1 to 6, so a swapped slot already shows in the
  // returned code.
  c->SetResult(ControllerOp::SendData, 1);
  EXPECT_EQ((Call<uvo::result_t>(i, 3, std::uint32_t{1}, bytes, bytes + 2)), 1u);
  c->SetResult(ControllerOp::Close, 2);
  EXPECT_EQ((Call<uvo::result_t>(i, 4, std::uint32_t{0})), 2u);
  c->SetResult(ControllerOp::Terminate, 3);
  EXPECT_EQ((Call<uvo::result_t>(i, 5)), 3u);
  c->SetResult(ControllerOp::SwitchToDetect, 4);
  // Two ranges given as begin and end pointers, the end not included: the first holds x, the
  // second y.
  EXPECT_EQ((Call<uvo::result_t>(i, 6, bytes, bytes + 1, bytes + 1, bytes + 2)), 4u);
  c->SetResult(ControllerOp::SwitchToRetranslate, 5);
  EXPECT_EQ((Call<uvo::result_t>(i, 7)), 5u);
  c->SetResult(ControllerOp::Flush, 6);
  EXPECT_EQ((Call<uvo::result_t>(i, 8, std::uint32_t{1})), 6u);
  const std::vector<ControllerOp> expected = {ControllerOp::SendData,       ControllerOp::Close,
                                              ControllerOp::Terminate,      ControllerOp::SwitchToDetect,
                                              ControllerOp::SwitchToRetranslate, ControllerOp::Flush};
  // Compares the whole sequence, so an extra or repeated operation fails as well.
  EXPECT_EQ(c->ops(), expected);
  auto calls = c->calls();
  EXPECT_EQ(calls[0].data0, "xy");
  EXPECT_EQ(calls[0].direction, 1u);
  EXPECT_EQ(calls[3].data0, "x");
  EXPECT_EQ(calls[3].data1, "y");
  EXPECT_EQ(calls[5].direction, 1u);
  EXPECT_EQ(c->sent(1), "xy");
  void* p = nullptr;
  EXPECT_EQ((Call<uvo::result_t>(i, 2, tm::IConnectionController::iid, &p)), uvo::sOk);
  EXPECT_EQ(p, i);
  // Gives back the reference from the query above; c still owns its own.
  c->Release();
}

}  // namespace
