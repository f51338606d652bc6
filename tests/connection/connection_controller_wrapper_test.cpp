/*
 * Checks the static wrapper that turns a connection controller's result codes into exceptions. A
 * table drives each operation against a recording controller with scripted answers, then compares
 * the exception's line and code and the calls that arrived. Separate tests cover the arguments
 * handed through and the exception's place under the framework's result-code exception. Results
 * such as 1 and 7 count as success, while codes with the top bit set make the wrapper throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "testhost/connection_controller.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using testhost::ConnectionControllerImpl;
using testhost::ControllerOp;
using Wrapper = tm::ConnectionControllerWrapper;

// Two different failure codes, so that a case where both Close calls fail can tell which of them
// was reported.
constexpr uvo::result_t kFail = 0x80000040;
constexpr uvo::result_t kFail2 = 0x8000004B;
// Three different letters, so a recorded range shows which part of the array it covered.
const std::uint8_t kBytes[] = {'a', 'b', 'c'};

// One operation with its scripted answers, the calls it must make and the exception it must end
// in.
struct WrapperCase {
  const char* name;
  // Results answered to the controller calls, in order.
  std::vector<std::pair<ControllerOp, uvo::result_t>> script;
  // Takes the controller as an argument because each case runs against a new one.
  std::function<void(tm::IConnectionController*)> call;
  std::vector<ControllerOp> expected_calls;
  std::int32_t line;  // 0: no exception
  uvo::result_t code;
};

const WrapperCase kCases[] = {
    {"SendData success", {{ControllerOp::SendData, 0}},
     [](tm::IConnectionController* c) { Wrapper::SendData(c, 1, kBytes, kBytes + 3); }, {ControllerOp::SendData}, 0, 0},
    {"SendData positive", {{ControllerOp::SendData, 1}},
     [](tm::IConnectionController* c) { Wrapper::SendData(c, 0, kBytes, kBytes + 3); }, {ControllerOp::SendData}, 0, 0},
    {"SendData failure", {{ControllerOp::SendData, kFail}},
     [](tm::IConnectionController* c) { Wrapper::SendData(c, 0, kBytes, kBytes + 3); }, {ControllerOp::SendData}, 25,
     kFail},
    {"Close success", {}, [](tm::IConnectionController* c) { Wrapper::Close(c); },
     {ControllerOp::Close, ControllerOp::Close}, 0, 0},
    {"Close positive results", {{ControllerOp::Close, 1}, {ControllerOp::Close, 1}},
     [](tm::IConnectionController* c) { Wrapper::Close(c); }, {ControllerOp::Close, ControllerOp::Close}, 0, 0},
    {"Close direction 0 fails, direction 1 still closed", {{ControllerOp::Close, kFail}, {ControllerOp::Close, 0}},
     [](tm::IConnectionController* c) { Wrapper::Close(c); }, {ControllerOp::Close, ControllerOp::Close}, 42, kFail},
    {"Close direction 1 fails", {{ControllerOp::Close, 0}, {ControllerOp::Close, kFail2}},
     [](tm::IConnectionController* c) { Wrapper::Close(c); }, {ControllerOp::Close, ControllerOp::Close}, 44, kFail2},
    {"Close both fail, the first is reported", {{ControllerOp::Close, kFail}, {ControllerOp::Close, kFail2}},
     [](tm::IConnectionController* c) { Wrapper::Close(c); }, {ControllerOp::Close, ControllerOp::Close}, 42, kFail},
    {"SwitchToDetect failure", {{ControllerOp::SwitchToDetect, kFail}},
     [](tm::IConnectionController* c) { Wrapper::SwitchToDetect(c, nullptr, nullptr, nullptr, nullptr); },
     {ControllerOp::SwitchToDetect}, 61, kFail},
    {"SwitchToDetect positive", {{ControllerOp::SwitchToDetect, 1}},
     [](tm::IConnectionController* c) { Wrapper::SwitchToDetect(c, kBytes, kBytes + 1, kBytes + 1, kBytes + 3); },
     {ControllerOp::SwitchToDetect}, 0, 0},
    {"SwitchToRetranslate failure", {{ControllerOp::SwitchToRetranslate, kFail}},
     [](tm::IConnectionController* c) { Wrapper::SwitchToRetranslate(c); }, {ControllerOp::SwitchToRetranslate}, 69,
     kFail},
    {"SwitchToRetranslate positive", {{ControllerOp::SwitchToRetranslate, 1}},
     [](tm::IConnectionController* c) { Wrapper::SwitchToRetranslate(c); }, {ControllerOp::SwitchToRetranslate}, 0, 0},
    {"Flush failure", {{ControllerOp::Flush, kFail2}}, [](tm::IConnectionController* c) { Wrapper::Flush(c, 1); },
     {ControllerOp::Flush}, 77, kFail2},
    {"Flush positive", {{ControllerOp::Flush, 1}}, [](tm::IConnectionController* c) { Wrapper::Flush(c, 0); },
     {ControllerOp::Flush}, 0, 0},
};

TEST(ConnectionControllerWrapper, LinePerOperationAndResult) {
  for (const WrapperCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto controller = testhost::make<ConnectionControllerImpl>();
    // Answers queued for the same operation are used in order, so the first Close entry goes to
    // direction 0 and the second to direction 1.
    for (const auto& [op, code] : c.script) controller->QueueResult(op, code);
    if (c.line == 0) {
      EXPECT_NO_THROW(c.call(controller.get()));
    } else {
      try {
        c.call(controller.get());
        // ADD_FAILURE does not return from the test, so the check of the calls and the remaining
        // cases still run.
        ADD_FAILURE() << "no exception";
      } catch (const tm::ConnectionControllerException& e) {
        EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/connection_controller_wrapper");
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.result(), c.code);
      }
    }
    // Checked after a throw as well, which is what shows that direction 1 was closed although
    // direction 0 had failed.
    EXPECT_EQ(controller->ops(), c.expected_calls);
  }
}

TEST(ConnectionControllerWrapper, PassesArgumentsUnchanged) {
  auto controller = testhost::make<ConnectionControllerImpl>();
  // A success other than 0, to show that SendData returns the controller's value and does not
  // flatten it to sOk.
  controller->SetResult(ControllerOp::SendData, 7);
  EXPECT_EQ(Wrapper::SendData(controller.get(), 1, kBytes, kBytes + 3), 7u);
  Wrapper::Close(controller.get());
  // Null ranges have to arrive as null pointers; the checks on calls[3] would fail if they were
  // replaced by empty ranges elsewhere.
  Wrapper::SwitchToDetect(controller.get(), nullptr, nullptr, nullptr, nullptr);
  // The ranges are "a" and "c" with the "b" between them left out, so running them together or
  // swapping them would show.
  Wrapper::SwitchToDetect(controller.get(), kBytes, kBytes + 1, kBytes + 2, kBytes + 3);
  Wrapper::Flush(controller.get(), 1);

  auto calls = controller->calls();
  // One SendData, two calls from Close, two SwitchToDetect and one Flush make six. The indexes
  // below depend on this order, with Close at 1 and 2.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].direction, 1u);
  // Comparing addresses as well as text shows that the wrapper passes the caller's buffer on
  // without copying it.
  EXPECT_EQ(calls[0].begin0, kBytes);
  EXPECT_EQ(calls[0].end0, kBytes + 3);
  EXPECT_EQ(calls[0].data0, "abc");
  EXPECT_EQ(calls[1].direction, 0u);
  EXPECT_EQ(calls[2].direction, 1u);
  EXPECT_EQ(calls[3].begin0, nullptr);
  EXPECT_EQ(calls[3].end0, nullptr);
  EXPECT_EQ(calls[3].begin1, nullptr);
  EXPECT_EQ(calls[3].end1, nullptr);
  EXPECT_EQ(calls[4].data0, "a");
  EXPECT_EQ(calls[4].data1, "c");
  EXPECT_EQ(calls[4].begin1, kBytes + 2);
  EXPECT_EQ(calls[5].op, ControllerOp::Flush);
  EXPECT_EQ(calls[5].direction, 1u);
}

TEST(ConnectionControllerWrapper, ExceptionIsAResultCodeException) {
  auto controller = testhost::make<ConnectionControllerImpl>();
  controller->SetResult(ControllerOp::Flush, kFail);
  // Callers that do not single it out still see a framework result-code exception.
  try {
    // Flush is used because it makes a single controller call, so the one failing result leads
    // straight to the exception.
    Wrapper::Flush(controller.get(), 0);
    FAIL() << "no exception";
  } catch (const uvo::ResultCodeException& e) {
    // Caught by reference to the base, so the object keeps its own type and the cast can still
    // find it.
    EXPECT_NE(dynamic_cast<const tm::ConnectionControllerException*>(&e), nullptr);
    EXPECT_EQ(e.result(), kFail);
    // The code is also attached as a property, for handlers that read an exception's properties
    // instead of calling result().
    ASSERT_NE(e.find_property("uvo.result"), nullptr);
  }
}

}  // namespace
