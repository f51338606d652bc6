/*
 * Drives a connection controller over a recording target and checks that calls are forwarded under
 * the connection's mutex, that a target's exception comes back as a result code, and that nothing
 * is forwarded after Shutdown. The fixture tests loop over one table of operations, so each rule
 * is checked for all six. Hooks run inside the target's operation, which lets a test probe the
 * mutex or block in mid-call. The last two tests build their own objects, since one destroys the
 * target early and the other compares reference counts before and after the controller's life.
 */
#include "component/traffic_processing/traffic_monitor/connection_controller.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/uvo/rtl/object.h"
#include "testhost/connection_info.h"
#include "testhost/internal_connection_controller.h"
#include "testhost/tracer.h"
#include "tests/connection/slot_call.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using testhost::ControllerOp;

constexpr uvo::result_t kTargetFailure = 0x80000046;
const std::uint8_t kBytes[] = {'a', 'b', 'c', 'd'};

// Whether another thread could take the mutex right now.
bool FreeForOthers(pthread_mutex_t* mutex) {
  // The probe needs a thread of its own: if the mutex is recursive, trylock on the thread that
  // already owns it would succeed and hide the lock. The join makes the plain int readable here
  // without a race.
  int error = 0;
  std::thread([&] {
    error = pthread_mutex_trylock(mutex);
    // A successful probe must unlock on the same thread that locked, otherwise the mutex would
    // stay owned by a finished thread.
    if (error == 0) pthread_mutex_unlock(mutex);
  }).join();
  return error == 0;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : controller_(
            tm::ConnectionController::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), connection_.get(), &target_)) {}

  // Reaches IShutdown through QueryInterface, because controller_ is held as
  // IConnectionController. The local reference is dropped on return, so repeated calls leave no
  // extra references behind.
  uvo::result_t Shutdown() {
    uvo::ref_ptr<uvo::IShutdown> shutdown;
    EXPECT_EQ(controller_->QueryInterface(uvo::IShutdown::iid, shutdown.put_void()), uvo::sOk);
    return shutdown->Shutdown();
  }
  pthread_mutex_t* mutex() { return connection_->GetMutex(); }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
  testhost::InternalConnectionController target_;
  // Declared last on purpose: members are initialised in declaration order, and Create uses the
  // tracer, connection and target above. Destruction runs in reverse, so this reference goes while
  // they still exist.
  uvo::ref_ptr<tm::IConnectionController> controller_;
};

struct OpCase {
  ControllerOp op;
  const char* name;
  std::function<uvo::result_t(tm::IConnectionController*)> call;
};

// A new forwarded operation needs a row here to be covered by the fixture tests. The name must
// equal the word the controller traces on failure, since a test compares the two.
const OpCase kOps[] = {
    {ControllerOp::SendData, "SendData",
     [](tm::IConnectionController* c) { return c->SendData(1, kBytes, kBytes + 3); }},
    {ControllerOp::Close, "Close", [](tm::IConnectionController* c) { return c->Close(1); }},
    {ControllerOp::Terminate, "Terminate", [](tm::IConnectionController* c) { return c->Terminate(); }},
    {ControllerOp::SwitchToDetect, "SwitchToDetect",
     [](tm::IConnectionController* c) { return c->SwitchToDetect(kBytes, kBytes + 1, kBytes + 2, kBytes + 4); }},
    {ControllerOp::SwitchToRetranslate, "SwitchToRetranslate",
     [](tm::IConnectionController* c) { return c->SwitchToRetranslate(); }},
    {ControllerOp::Flush, "Flush", [](tm::IConnectionController* c) { return c->Flush(1); }},
};

TEST_F(ControllerTest, EachOperationReachesTheTargetUnderTheConnectionMutex) {
  for (const OpCase& c : kOps) {
    SCOPED_TRACE(c.name);
    target_.Clear();
    bool held = false;
    // Runs while the target is executing the operation, so held records whether the controller had
    // the mutex at that moment and not merely before or after.
    target_.SetHook(c.op, [&] { held = !FreeForOthers(mutex()); });
    EXPECT_EQ(c.call(controller_.get()), uvo::sOk);
    ASSERT_EQ(target_.ops(), std::vector<ControllerOp>{c.op});
    EXPECT_TRUE(held);
    EXPECT_TRUE(FreeForOthers(mutex()));
    // The hook captures held by reference, and that variable dies with this iteration. Left
    // installed, it would write to a dead local when the same operation is called again below the
    // loop.
    target_.SetHook(c.op, nullptr);
  }
  // Arguments pass unchanged, pointers included.
  target_.Clear();
  // The ranges are chosen so that swapped pointers would show: the first is one byte long, the
  // second two. SendData below covers offsets 1 to 3, which is why its text is "bc".
  controller_->SwitchToDetect(kBytes, kBytes + 1, kBytes + 2, kBytes + 4);
  controller_->SendData(0, kBytes + 1, kBytes + 3);
  controller_->Flush(0);
  const auto seen = target_.calls();
  // An ASSERT, because the indexing below would run past the end if a call were missing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].begin0, kBytes);
  EXPECT_EQ(seen[0].end0, kBytes + 1);
  EXPECT_EQ(seen[0].begin1, kBytes + 2);
  EXPECT_EQ(seen[0].end1, kBytes + 4);
  EXPECT_EQ(seen[1].direction, 0u);
  EXPECT_EQ(seen[1].begin0, kBytes + 1);
  EXPECT_EQ(seen[1].data0, "bc");
  EXPECT_EQ(seen[2].direction, 0u);
}

TEST_F(ControllerTest, ThrowingTargetGivesItsCodeAndLeavesTheMutexFree) {
  for (const OpCase& c : kOps) {
    SCOPED_TRACE(c.name);
    tracer_->Clear();
    // The throw is used up by one call, so the repeated call at the end of the iteration can
    // succeed and show that the controller is still usable.
    target_.QueueThrow(c.op, kTargetFailure);
    EXPECT_EQ(c.call(controller_.get()), kTargetFailure);
    EXPECT_TRUE(FreeForOthers(mutex()));
    // Traced at 300 behind the operation's name.
    const auto records = tracer_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 300u);
    // rfind with start position 0 can match at the very beginning alone, so this is a prefix test.
    // The added space stops a longer word that begins with the name from matching.
    EXPECT_EQ(records[0].text.rfind(std::string(c.name) + " ", 0), 0u) << records[0].text;
    // The next call goes through.
    EXPECT_EQ(c.call(controller_.get()), uvo::sOk);
  }
}

TEST_F(ControllerTest, AfterShutdownNothingReachesTheTarget) {
  EXPECT_EQ(Shutdown(), uvo::sOk);
  target_.Clear();
  for (const OpCase& c : kOps) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(controller_.get()), uvo::eInvalidState);
  }
  EXPECT_TRUE(target_.calls().empty());
  EXPECT_TRUE(tracer_->records().empty());
  // A second Shutdown is not an error, unlike the forwarded operations, which give eInvalidState
  // by now.
  EXPECT_EQ(Shutdown(), uvo::sOk);
  EXPECT_TRUE(FreeForOthers(mutex()));
}

// A call in flight on one thread finishes on the target before Shutdown on another thread
// returns; a third thread's call after that reaches nothing, even with the target gone.
TEST(ConnectionController, ShutdownWaitsForARunningCallAndCutsOffLaterOnes) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  auto target = std::make_unique<testhost::InternalConnectionController>();
  auto controller =
      tm::ConnectionController::Create(uvo::ref_ptr<uvo::ITracer>(tracer.get()), connection.get(), target.get());
  uvo::ref_ptr<uvo::IShutdown> shutdown;
  ASSERT_EQ(controller->QueryInterface(uvo::IShutdown::iid, shutdown.put_void()), uvo::sOk);

  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  // Parks the sender inside the target, with the connection mutex held by the controller. The wait
  // gives up m but not the connection mutex, so this test can go on while Shutdown cannot.
  target->SetHook(ControllerOp::SendData, [&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });

  // Starts at a value other than sOk, so the check after the join cannot pass unless SendData's
  // result was stored.
  uvo::result_t first = 1;
  std::thread sender([&] { first = controller->SendData(1, kBytes, kBytes + 4); });
  {
    // Without this wait the closer could shut the controller down before the sender got in, and
    // SendData would be refused instead of being in flight.
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  std::atomic<bool> shut{false};
  std::thread closer([&] {
    EXPECT_EQ(shutdown->Shutdown(), uvo::sOk);
    shut = true;
  });
  // Shutdown waits on the connection mutex while the call runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A slow machine cannot make this fail: shut stays false until release is set, as long as
  // Shutdown waits for the running call.
  EXPECT_FALSE(shut.load());
  {
    // The flag changes under m so that the hook cannot test it, miss the notification and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  sender.join();
  closer.join();
  EXPECT_EQ(first, uvo::sOk);
  EXPECT_EQ(target->sent(1), "abcd");

  target.reset();  // the session is gone; a filter's thread still holds the controller
  uvo::result_t late = 0;
  std::thread filter([&] { late = controller->SendData(1, kBytes, kBytes + 4); });
  filter.join();
  EXPECT_EQ(late, uvo::eInvalidState);
}

TEST(ConnectionController, InterfacesTablesAndLifetime) {
  // Read before the host objects are made, yet the count expected below is live + 1: the
  // controller alone adds to it.
  const std::uint32_t live = uvo::detail::module_object_count();
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  testhost::InternalConnectionController target;
  const std::uint32_t connection_refs = connection->refs();
  const std::uint32_t tracer_refs = tracer->refs();
  {
    auto controller =
        tm::ConnectionController::Create(uvo::ref_ptr<uvo::ITracer>(tracer.get()), connection.get(), &target);
    EXPECT_EQ(uvo::detail::module_object_count(), live + 1);
    EXPECT_EQ(connection->refs(), connection_refs + 1);
    EXPECT_EQ(tracer->refs(), tracer_refs + 1);

    void* p = nullptr;
    EXPECT_EQ(controller->QueryInterface(0, &p), uvo::sOk);
    EXPECT_EQ(p, controller.get());
    // Each successful query adds a reference to a raw pointer, so it has to be released by hand. A
    // forgotten one would keep the controller alive past the scope and break the counts at the
    // end.
    static_cast<uvo::IObject*>(p)->Release();
    EXPECT_EQ(controller->QueryInterface(tm::IConnectionController::iid, &p), uvo::sOk);
    EXPECT_EQ(p, controller.get());
    static_cast<uvo::IObject*>(p)->Release();
    EXPECT_EQ(controller->QueryInterface(0x12345678, &p), uvo::eNoInterface);

    // Lives in the inner scope like the controller, so both references are gone before the final
    // counts are read.
    uvo::ref_ptr<uvo::IShutdown> shutdown;
    ASSERT_EQ(controller->QueryInterface(uvo::IShutdown::iid, shutdown.put_void()), uvo::sOk);
    // The primary table: the six operations from slot 3, then Shutdown at 9; the IShutdown
    // table holds Shutdown alone, at 3.
    EXPECT_EQ(slot_call::Call<uvo::result_t>(controller.get(), 3, std::uint32_t{0}, kBytes, kBytes + 2), uvo::sOk);
    // Flush is the sixth operation, so counting from 3 it sits at 3 + 5 = 8. Reordering the
    // interface's methods would call the wrong function here.
    EXPECT_EQ(slot_call::Call<uvo::result_t>(controller.get(), 8, std::uint32_t{1}), uvo::sOk);
    EXPECT_EQ(target.ops(), (std::vector<ControllerOp>{ControllerOp::SendData, ControllerOp::Flush}));
    EXPECT_EQ(slot_call::Call<uvo::result_t>(controller.get(), 9), uvo::sOk);
    EXPECT_EQ(controller->Terminate(), uvo::eInvalidState);
    EXPECT_EQ(slot_call::Call<uvo::result_t>(shutdown.get(), 3), uvo::sOk);
  }
  // The final release frees connection and tracer references and never touches the target.
  EXPECT_EQ(uvo::detail::module_object_count(), live);
  EXPECT_EQ(connection->refs(), connection_refs);
  EXPECT_EQ(tracer->refs(), tracer_refs);
  // Still the SendData and Flush made through the slots: Terminate was refused after Shutdown, and
  // destroying the controller added nothing.
  EXPECT_EQ(target.ops().size(), 2u);
}

}  // namespace
