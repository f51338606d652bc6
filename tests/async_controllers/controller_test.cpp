// The asynchronous controllers against a recording data session: each decision acts for the
// controller's own filter and then resumes, under the connection's mutex; a failing decision
// still resumes; once shut down a controller reaches nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/async_session_controller.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

// Whether another thread finds the mutex taken.
bool HeldElsewhere(pthread_mutex_t* mutex) {
  // Tried from a separate thread because, on a recursive mutex, a try-lock by the owning thread
  // would succeed and prove nothing. The join keeps the captured references valid and makes busy
  // readable afterwards.
  bool busy = false;
  std::thread([&] {
    const int r = pthread_mutex_trylock(mutex);
    busy = r == EBUSY;
    // A lock won by the probe has to be given back, or the mutex would stay taken after the thread
    // ends.
    if (r == 0) pthread_mutex_unlock(mutex);
  }).join();
  return busy;
}

// Stands in for the session behind a controller: each operation fills its output, then Record
// notes its name, filter and whether the mutex was held, and either runs a scripted throw or
// answers sOk. Base is the session interface to implement and M the message type that
// ReplaceMessage takes.
template <class Base, class M>
class RecordingAsyncSessionOps : public Base {
 public:
  explicit RecordingAsyncSessionOps(pthread_mutex_t* mutex) : mutex_(mutex) {}

  std::vector<std::string> calls;
  std::map<std::string, std::function<void()>> throws;  // run instead of answering, once
  std::vector<pl::AwaitingFilter> filters;
  bool always_locked = true;

  uvo::result_t Block(const pl::AwaitingFilter& f, std::int32_t* partial) override {
    // Block reports 1 and ReplaceMessage 0, so a test that starts from -1 can tell that the value
    // came through the controller. Null is accepted for both.
    if (partial) *partial = 1;
    return Record("Block", f);
  }
  uvo::result_t ReplaceMessage(const pl::AwaitingFilter& f, M*, std::int32_t* blocked, pl::IHttpFilter*) override {
    if (blocked) *blocked = 0;
    return Record("ReplaceMessage", f);
  }
  uvo::result_t Detach(const pl::AwaitingFilter& f) override { return Record("Detach", f); }
  uvo::result_t Resume(const pl::AwaitingFilter& f) override { return Record("Resume", f); }

 protected:
  uvo::result_t Record(const std::string& op, const pl::AwaitingFilter& f) {
    calls.push_back(op);
    filters.push_back(f);
    // Stays false after the first call made without the mutex; from then on no further probe
    // threads are started.
    always_locked = always_locked && HeldElsewhere(mutex_);
    if (const auto it = throws.find(op); it != throws.end()) {
      // Taken out and erased before it runs, since nothing after a throw would execute. The next
      // call of the same operation therefore succeeds unless the test scripts it again.
      auto thrower = std::move(it->second);
      throws.erase(it);
      thrower();
    }
    return uvo::sOk;
  }

 private:
  pthread_mutex_t* mutex_;
};

// Only the request side has ResponseWith to add; the response alias below uses the template as it
// is.
class RecordingRequestAsyncSession final
    : public RecordingAsyncSessionOps<pl::IInternalAsyncRequestSessionController, http::IRequestMessage> {
 public:
  using RecordingAsyncSessionOps::RecordingAsyncSessionOps;
  uvo::result_t ResponseWith(const pl::AwaitingFilter& f, http::IResponseMessage*) override {
    return Record("ResponseWith", f);
  }
};

using RecordingResponseAsyncSession =
    RecordingAsyncSessionOps<pl::IInternalAsyncResponseSessionController, http::IResponseMessage>;

class AsyncControllers : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  // Members are initialised in declaration order, so connection has to stay above this line, which
  // reads its mutex.
  RecordingRequestAsyncSession session{connection->GetMutex()};
  // Three different values, so that type, entry and await cannot be mixed up unnoticed.
  const pl::AwaitingFilter filter{7, 3, 9};
};

TEST_F(AsyncControllers, EachDecisionActsForItsFilterThenResumes) {
  auto controller = pl::AsyncRequestSessionController::Create(session, tracer.get(), *connection, filter);
  std::int32_t out = -1;
  EXPECT_EQ(controller->Block(&out), uvo::sOk);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(controller->Detach(), uvo::sOk);
  // Reset so that the 0 expected next cannot be confused with the 1 left by Block.
  out = -1;
  EXPECT_EQ(controller->ReplaceMessage(nullptr, &out, nullptr), uvo::sOk);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(controller->ResponseWith(nullptr), uvo::sOk);
  EXPECT_EQ(controller->Resume(), uvo::sOk);
  // Nine session calls from five controller calls: four decisions bring a Resume each, and the
  // plain Resume stays single.
  EXPECT_EQ(session.calls, (std::vector<std::string>{"Block", "Resume", "Detach", "Resume", "ReplaceMessage", "Resume",
                                                     "ResponseWith", "Resume", "Resume"}));
  for (const pl::AwaitingFilter& f : session.filters) {
    EXPECT_EQ(f.type, 7u);
    EXPECT_EQ(f.entry, 3u);
    EXPECT_EQ(f.await, 9u);
  }
  // The test takes no lock itself, so the mutex seen as held at each session call was locked on
  // the controller's path.
  EXPECT_TRUE(session.always_locked);
  EXPECT_TRUE(tracer->texts(uvo::kTraceError).empty());
}

TEST_F(AsyncControllers, AFailingDecisionStillResumes) {
  auto controller = pl::AsyncRequestSessionController::Create(session, tracer.get(), *connection, filter);
  session.throws["Block"] = [] { throw traffic_processing::Exception("f", 1, 0x80000041); };
  // The exception's code comes back as the result instead of escaping, and the list below shows
  // that Resume still ran.
  EXPECT_EQ(controller->Block(nullptr), 0x80000041u);
  EXPECT_EQ(session.calls, (std::vector<std::string>{"Block", "Resume"}));
  // A Resume that fails after the failed decision: traced with the decision's own name.
  session.throws["Detach"] = [] { throw traffic_processing::Exception("f", 1, 0x80000041); };
  session.throws["Resume"] = [] { throw traffic_processing::Exception("f", 1, 0x8000006A); };
  // When both steps fail, the code of the Resume is returned: 0x8000006A, not the 0x80000041 of
  // Detach.
  EXPECT_EQ(controller->Detach(), 0x8000006Au);
  // Scripted again because the previous entry was used up inside Detach.
  session.throws["Resume"] = [] { throw traffic_processing::Exception("f", 1, 0x80000040); };
  EXPECT_EQ(controller->Resume(), 0x80000040u);
  const std::vector<std::string> errors = tracer->texts(uvo::kTraceError);
  // Four exceptions were thrown, but three error texts are expected. Searching back from position
  // 0 makes each check below a prefix test, and the trailing space keeps "Resume " from matching
  // "ResumeWith ".
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind("ResumeWith ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Detach ", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind("Resume ", 0), 0u) << errors[2];
}

TEST_F(AsyncControllers, AShutDownControllerReachesNothing) {
  // Taken before the controller exists, so the checks measure the change and do not depend on what
  // else is alive.
  const std::uint32_t live = uvo::detail::module_object_count();
  auto controller = pl::AsyncRequestSessionController::Create(session, tracer.get(), *connection, filter);
  EXPECT_EQ(uvo::detail::module_object_count(), live + 1);
  void* p = nullptr;
  ASSERT_EQ(controller->QueryInterface(uvo::IShutdown::iid, &p), uvo::sOk);
  // Adopting takes over the reference that QueryInterface handed out, without adding another; the
  // reset below then gives it back.
  auto shutdown = uvo::ref_ptr<uvo::IShutdown>::adopt(static_cast<uvo::IShutdown*>(p));
  EXPECT_EQ(shutdown->Shutdown(), uvo::sOk);
  EXPECT_EQ(controller->Block(nullptr), uvo::eInvalidState);
  EXPECT_EQ(controller->Detach(), uvo::eInvalidState);
  EXPECT_EQ(controller->ReplaceMessage(nullptr, nullptr, nullptr), uvo::eInvalidState);
  EXPECT_EQ(controller->ResponseWith(nullptr), uvo::eInvalidState);
  EXPECT_EQ(controller->Resume(), uvo::eInvalidState);
  // Shutting down twice is allowed and also answers sOk.
  EXPECT_EQ(shutdown->Shutdown(), uvo::sOk);
  EXPECT_TRUE(session.calls.empty());
  // Both pointers refer to the same controller, so both must let go before the count can return to
  // its start.
  shutdown.reset();
  controller.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), live);
}

TEST_F(AsyncControllers, QueryAnswers) {
  RecordingResponseAsyncSession response_session{connection->GetMutex()};
  auto request = pl::AsyncRequestSessionController::Create(session, tracer.get(), *connection, filter);
  auto response = pl::AsyncResponseSessionController::Create(response_session, tracer.get(), *connection, filter);
  // One object with the ids it must answer and the ids it must refuse. 0x4F8C3971 belongs to the
  // request controller and is foreign to the response one, and 0x9AEBA76A the other way round, so
  // swapped tables would fail.
  struct Case {
    uvo::IObject* object;
    std::vector<uvo::iid_t> ids;
    std::vector<uvo::iid_t> foreign;
  };
  const Case cases[] = {{request.get(), {0, 0x4F8C3971, 0xFE614BF3}, {0x9AEBA76A, 0x19BFF327, 0x1897598A}},
                        {response.get(), {0, 0x9AEBA76A, 0xFE614BF3}, {0x4F8C3971, 0x19BFF327, 0x03F1283A}}};
  for (const Case& c : cases) {
    for (uvo::iid_t id : c.ids) {
      void* p = nullptr;
      EXPECT_EQ(c.object->QueryInterface(id, &p), uvo::sOk) << std::hex << id;
      // A successful query hands out a reference, which would keep the controller alive if it were
      // not released here.
      static_cast<uvo::IObject*>(p)->Release();
    }
    for (uvo::iid_t id : c.foreign) {
      void* p = nullptr;
      EXPECT_EQ(c.object->QueryInterface(id, &p), uvo::eNoInterface) << std::hex << id;
    }
  }
  // The response controller acts like the request one.
  EXPECT_EQ(response->Detach(), uvo::sOk);
  EXPECT_EQ(response_session.calls, (std::vector<std::string>{"Detach", "Resume"}));
}

}  // namespace
