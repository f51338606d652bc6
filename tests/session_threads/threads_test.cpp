// The objects filters may call from any thread, called from worker threads while the data
// thread feeds the message under the connection's mutex, while the session goes away, and
// after it went. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "testhost/async_response_sender_internal.h"
#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;
using ResponseHandle = Handle<pl::IResponseFilterSession>;

// Given to AddFilter as the filter's hook, so the controller that await() later returns comes from
// a wait begun on the data thread, before a worker starts.
void AwaitAtCreation(ResponseHandle& self) { self.Await(); }

// Sleeps 0 to 199 microseconds to vary how the threads interleave. Each thread brings its own
// generator, since std::mt19937 may not be shared without a lock.
void Pause(std::mt19937& random) { std::this_thread::sleep_for(std::chrono::microseconds(random() % 200)); }

// Eight filters wait, and eight workers each decide for one of them while this thread feeds 40
// pieces. The first pass lets all filters go and expects the whole body at the sink; the second
// has one worker block and expects nothing there.
TEST(Threads, ControllersFromWorkersWhileTheDataThreadFeeds) {
  for (bool one_blocks : {false, true}) {
    SCOPED_TRACE(one_blocks ? "one worker blocks" : "every worker lets it go");
    ResponseHarness h;
    std::vector<std::shared_ptr<ResponseHandle>> filters;
    for (std::uint32_t i = 0; i < 8; ++i) {
      // Two filters of each type, to mix controllers that share a FilterId.
      filters.push_back(AddFilter(h, "F" + std::to_string(i), 1 + i / 2, 2, AwaitAtCreation));
    }
    // The owner's resume notice is answered by resuming the session, which lets held data move on
    // once the waiting is over.
    h.owner.OnResume([&h] { h.session->Resume(false); });
    h.Start();
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < filters.size(); ++i) {
      workers.emplace_back([&, i] {
        std::mt19937 random(static_cast<unsigned>(i));
        Pause(random);
        pl::IAsyncResponseSessionController* c = filters[i]->await();
        uvo::result_t answer;
        // Worker 5 blocks in the second pass only; in the first it falls to Resume, since 5 % 3 is
        // 2. Workers 0, 3 and 6 detach, and the others resume.
        if (one_blocks && i == 5) {
          answer = c->Block(nullptr);
        } else if (i % 3 == 0) {
          answer = c->Detach();
        } else {
          answer = c->Resume();
        }
        // Atomic because all workers share the counter. A refusal is legal only when a block has
        // shut the other controllers down, so the pass without a block expects zero below.
        if (answer == uvo::eInvalidState) ++refused;
        EXPECT_TRUE(answer == uvo::sOk || answer == uvo::eInvalidState) << answer;
        EXPECT_EQ(c->Resume(), uvo::eInvalidState);  // decided, or shut down by a block
      });
    }
    std::string body;
    std::mt19937 random(99);
    for (int run = 0; run < 40; ++run) {
      // One to 64 equal bytes whose letter changes with the run, so lost or reordered pieces show
      // up in the body. Run 27, for example, sends the letter b.
      const std::string bytes(1 + random() % 64, static_cast<char>('a' + run % 26));
      body += bytes;
      h.Feed(bytes, false);
      Pause(random);
    }
    // Joined before the last piece is fed, so all decisions are in and the checks below see a
    // settled session.
    for (std::thread& worker : workers) worker.join();
    h.Feed("end", true);
    body += "end";
    EXPECT_FALSE(h.session->IsAwaiting());
    // Eight decisions lead to one resume, whichever worker comes last.
    EXPECT_EQ(h.owner.resumes(), 1);
    int last_writes = 0;
    for (const auto& call : h.sink.calls()) last_writes += call.op == testhost::SinkOp::WriteData && call.last ? 1 : 0;
    if (one_blocks) {
      // The blocking filter waits until its worker decides, so nothing may reach the sink before
      // that, even if the seven others have already let go.
      EXPECT_TRUE(h.sink.calls().empty());
      EXPECT_EQ(h.exchange.state, 1u);
    } else {
      EXPECT_EQ(refused.load(), 0);
      EXPECT_EQ(h.sink.written(), body);
      EXPECT_EQ(last_writes, 1);
    }
  }
}

// Whichever side wins the race, the worker must get sOk or eInvalidState. The round number picks
// the call, so 100 rounds try Resume 34 times and Detach and Block 33 times each.
TEST(Threads, SessionDestructionRacesAControllerCall) {
  for (int round = 0; round < 100; ++round) {
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
    h.Start();
    h.Feed("ab", false);
    // A reference of its own keeps the controller alive past the session. The worker's lambda
    // copies it, so the thread holds one too.
    uvo::ref_ptr<pl::IAsyncResponseSessionController> controller(a->await());
    std::thread worker([controller, round] {
      uvo::result_t answer;
      switch (round % 3) {
        case 0:
          answer = controller->Resume();
          break;
        case 1:
          answer = controller->Detach();
          break;
        default:
          answer = controller->Block(nullptr);
          break;
      }
      EXPECT_TRUE(answer == uvo::sOk || answer == uvo::eInvalidState) << answer;
    });
    {
      // The session is destroyed under the connection's mutex. The scope ends before the join,
      // because a worker waiting for that mutex could not finish while this thread held it.
      HostLock lock(h.connection->GetMutex());
      h.session.reset();
    }
    worker.join();
    // The controller is spent in either case: decided by the worker, or cut off by the session's
    // end.
    EXPECT_EQ(controller->Resume(), uvo::eInvalidState);
  }
}

TEST(Threads, ObjectsKeptPastTheSession) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
  h.Start();
  uvo::ref_ptr<pl::IResponseFilterSession> session(a->session);
  uvo::ref_ptr<pl::IAsyncResponseSessionController> controller(a->await());
  auto internal = testhost::make<testhost::AsyncResponseSenderInternalImpl>();
  auto sender = pl::detail::AsyncResponseSender::Create(h.tracer.get(), *h.connection, internal.get());
  {
    HostLock lock(h.connection->GetMutex());
    h.session.reset();
    // As the request side does when the request ends first.
    void* p = nullptr;
    ASSERT_EQ(sender->QueryInterface(uvo::IShutdown::iid, &p), uvo::sOk);
    // adopt takes over the reference QueryInterface returned, so none is added and none leaks.
    auto shutdown = uvo::ref_ptr<uvo::IShutdown>::adopt(static_cast<uvo::IShutdown*>(p));
    EXPECT_EQ(shutdown->Shutdown(), uvo::sOk);
  }
  // Gives up the test's reference only after Shutdown, so the sends below run when the sender no
  // longer needs this object.
  internal.reset();
  auto response = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\n\r\n");
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    // Four threads make 50 rounds each on the same four objects, so 200 calls of each kind overlap
    // with no session behind them.
    workers.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(controller->Resume(), uvo::eInvalidState);
        EXPECT_EQ(controller->Block(nullptr), uvo::eInvalidState);
        EXPECT_EQ(sender->Send(response.get()), uvo::sOk);
        // Starts at a value other than zero, but only the returned code is checked here.
        std::uint32_t flags = 1;
        EXPECT_EQ(session->GetFlags(&flags), uvo::eInvalidState);
        pl::IResponseSessionController* c = nullptr;
        EXPECT_EQ(session->GetController(&c), uvo::eInvalidState);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const std::vector<std::string> infos = h.Traces(uvo::kTraceInfo);
  // Send answers sOk after Shutdown, so the return value cannot show whether it did anything; the
  // absent trace line shows that none of the 200 sends was reported as carried out.
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "AsyncResponseSend"), 0);
}

}  // namespace
