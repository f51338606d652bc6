// The stream processor on its own, over the host's recording controller: what ProcessData
// returns, its failures, the listener and the handler.
#include "component/traffic_processing/traffic_monitor/stream_processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/protocol_detector_factory_wrapper.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_factory_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "tests/tunnel/tunnel_test_util.h"

namespace {

using namespace tunnel_test;
using testhost::ControllerOp;
using testhost::ProtocolDetectorImpl;
using testhost::ProtocolProcessorImpl;

constexpr uvo::result_t kFailure = 0x80000046;

// Copies by pointer and length, so the text need not be null-terminated.
std::u16string Message(const uvo::Exception& e) { return std::u16string(e.message().data(), e.message().size()); }

// The four queued verdicts are used up one per call: "ab" passes, "cd" is held, "ef" passes
// together with the held bytes, and "gh" is held again.
TEST(StreamProcessor, PassOnReturnsHeldAndNewBytesAsOneRangeAndDetectionGoesOn) {
  Direct s([](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictPassOn, tm::kVerdictHold, tm::kVerdictPassOn, tm::kVerdictHold});
  });
  // Nothing held: the input itself comes back.
  const std::uint8_t input[] = {'a', 'b'};
  auto first = s.stream->ProcessData(0, input, input + 2);
  // Compares addresses, not text: with nothing held the caller gets its own pointers back and no
  // copy is made, so the result is valid only as long as the input.
  EXPECT_EQ(first.begin, input);
  EXPECT_EQ(first.end, input + 2);
  EXPECT_TRUE(first.buffer.empty());

  EXPECT_EQ(s.Pass(0, "cd"), "");
  auto joined = s.stream->ProcessData(0, Bytes("ef"), Bytes("ef") + 2);
  EXPECT_EQ(Text(joined.begin, joined.end), "cdef");
  // Joined bytes live in the buffer inside the returned object, so begin and end may be used only
  // while that object exists.
  EXPECT_EQ(joined.begin, joined.buffer.begin());
  EXPECT_EQ(s.Pass(0, "gh"), "");
  EXPECT_EQ(s.log().count(ProtocolEvent::kDetect, 1), 4);
  // Bytes passed on are handed back to the caller to send. If they went through the controller as
  // well, the peer would get them twice.
  EXPECT_TRUE(s.controller->calls().empty());
}

TEST(StreamProcessor, FailingProcessorCreationKeepsDetecting) {
  struct Case {
    const char* name;
    uvo::result_t code;
    // Asks for no object in spite of the code. With a success code this must turn into eNotFound
    // instead of a null processor being used.
    bool none;
    uvo::result_t expected;
  } cases[] = {{"negative result", kFailure, false, kFailure},
               {"success without a processor", uvo::sOk, true, uvo::eNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct s([&](ProtocolDetectorImpl& d) {
      // One verdict per call: "a" is held, "b" is detected and fails on creating the processor,
      // and "c" ends detection as not this protocol.
      d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictDetected, tm::kVerdictNotThisProtocol});
      d.SetCreateResult(c.code, c.none);
    });
    EXPECT_EQ(s.Pass(0, "a"), "");
    try {
      s.Pass(0, "b");
      ADD_FAILURE() << "no exception";
    } catch (const tm::StreamProcessor::HighLayerProtoError& e) {
      EXPECT_EQ(e.result(), c.expected);
      EXPECT_EQ(Message(e), u"Failed to create protocol processor");
      EXPECT_STREQ(e.file(), "");
      EXPECT_EQ(e.line(), 0);
    }
    // Still detecting: the earlier bytes are held, those of the failed call are not.
    EXPECT_EQ(s.Pass(0, "c"), "c");
    // When detection is given up, the held "a" goes out through the controller while "c" is the
    // return value. That differs from a pass-on verdict, which joins both into one returned range.
    EXPECT_EQ(s.controller->sent(0), "a");
    // The listener has "b" too, so it is given the bytes even when the call ends in an exception.
    EXPECT_EQ(s.listener->received(0), "abc");
  }
}

TEST(StreamProcessor, FailingProcessorIsDroppedWithoutAnEnd) {
  Direct s([](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictDetected});
    d.SetProcessorHooks([](ProtocolProcessorImpl&, std::uint32_t, std::string_view) { return kFailure; }, nullptr);
  });
  try {
    s.Pass(1, "x");
    ADD_FAILURE() << "no exception";
  } catch (const tm::StreamProcessor::HighLayerProtoError& e) {
    EXPECT_EQ(e.result(), kFailure);
    EXPECT_EQ(Message(e), u"Failed to process data in high layer protocol");
  }
  // Checked before the stream is reset, so it is the failing call itself that destroys the
  // processor, not the destructor.
  EXPECT_EQ(s.log().count(ProtocolEvent::kProcessorDestroyed, 1), 1);
  EXPECT_EQ(s.listener->received(1), "x");  // the copy is given also when processing fails
  EXPECT_EQ(s.Pass(1, "y"), "y");
  s.stream.reset();
  // Destroying the stream would send the outstanding ends to a processor still in place. None in
  // either direction shows that the failed one was let go without them.
  EXPECT_EQ(s.log().ends(1, 0) + s.log().ends(1, 1), 0);
}

TEST(StreamProcessor, FinishedProcessorIsDroppedAndLaterDataPasses) {
  Direct s([](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictDetected});
    // sFalse from the end hook tells the stream that the processor has finished altogether, not
    // just for this direction.
    d.SetProcessorHooks(nullptr, [](ProtocolProcessorImpl&, std::uint32_t) { return uvo::sFalse; });
  });
  EXPECT_EQ(s.Pass(0, "a"), "");
  s.stream->EndOfData(0);
  EXPECT_EQ(s.log().count(ProtocolEvent::kProcessorDestroyed, 1), 1);
  EXPECT_EQ(s.Pass(1, "b"), "b");
  s.stream.reset();
  // Neither the later "b" nor an end for direction 1 is recorded, although direction 1 had not
  // ended when the processor was dropped.
  EXPECT_EQ(ProcessorCalls(s.log(), 1), (std::vector<std::string>{"data 0 a", "end 0"}));
}

TEST(StreamProcessor, ListenerSeesEveryRangeInEveryModeUntilItAnswersOne) {
  Direct s([](ProtocolDetectorImpl& d) { d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictDetected}); });
  s.listener->QueueResult(uvo::sOk);
  s.listener->QueueResult(uvo::sOk);
  s.listener->QueueResult(uvo::sOk);
  // The fourth answer belongs to the fourth range, "d": that range is still delivered, and the
  // listener is let go afterwards.
  s.listener->QueueResult(uvo::sFalse);
  // Taken while the stream holds its reference, so a drop by exactly one after "d" means that
  // reference was released at once and not on destruction.
  const std::uint32_t refs = s.listener->refs();
  s.Pass(0, "a");                   // detecting
  s.Pass(1, "b");                   // processing
  s.stream->SwitchToRetranslate();  // passing through
  EXPECT_EQ(s.Pass(0, "c"), "c");
  s.Pass(1, "d");  // answered 1: dropped
  EXPECT_EQ(s.listener->refs(), refs - 1);
  s.Pass(0, "e");
  // "e" is absent because it came after the drop, although the stream still passes it on.
  EXPECT_EQ(s.listener->received(0), "ac");
  EXPECT_EQ(s.listener->received(1), "bd");
  s.stream.reset();
  // The destructor ends directions for a listener it still holds. This one was dropped earlier, so
  // it gets no end at all.
  EXPECT_EQ(s.listener->ends(0) + s.listener->ends(1), 0);
}

// A detection cut short by SwitchToRetranslate must not keep what it held.
TEST(StreamProcessor, SwitchToRetranslateWhileHoldingSendsTheHeldBytes) {
  // With no verdicts queued the detector keeps holding, so both directions have bytes waiting when
  // the switch comes.
  Direct s([](ProtocolDetectorImpl&) {});
  s.Pass(0, "c");
  s.Pass(1, "s");
  s.stream->SwitchToRetranslate();
  EXPECT_EQ(s.controller->sent(0), "c");
  EXPECT_EQ(s.controller->sent(1), "s");
  EXPECT_EQ(s.log().count(ProtocolEvent::kDetectorDestroyed, 1), 1);
  EXPECT_EQ(s.Pass(0, "d"), "d");
}

TEST(StreamProcessor, FactoryFailures) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  auto controller = testhost::make<testhost::ConnectionControllerImpl>();
  auto listener = testhost::make<testhost::TcpListenerImpl>();

  struct Case {
    const char* name;
    uvo::result_t code;
    bool none;
    uvo::result_t expected;
  } cases[] = {{"negative result", kFailure, false, kFailure},
               {"success without a detector", uvo::sOk, true, uvo::eNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto detectors = testhost::make<testhost::ProtocolDetectorFactoryImpl>();
    detectors->QueueResult(c.code, c.none);
    // Baselines for the failing constructor. The destructor does not run for an object whose
    // constructor throws, so members already built must give back their references themselves.
    const std::uint32_t listener_refs = listener->refs();
    const std::uint32_t factory_refs = detectors->refs();
    try {
      tm::StreamProcessor s(tracer.get(), connection.get(), controller.get(), detectors.get(), listener.get(), nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/protocol_detector_factory_wrapper");
      EXPECT_EQ(e.line(), 14);
      EXPECT_EQ(e.result(), c.expected);
    }
    EXPECT_EQ(listener->refs(), listener_refs);
    EXPECT_EQ(detectors->refs(), factory_refs);
    // Stops the test before the indexing below if the factory was not asked exactly once.
    ASSERT_EQ(detectors->connections().size(), 1u);
    EXPECT_EQ(detectors->connections()[0], connection.get());

    // The same check when a processor asks for a new detection.
    detectors->QueueResult(uvo::sOk);
    detectors->QueueResult(c.code, c.none);
    detectors->OnNewDetector([](ProtocolDetectorImpl& d) { d.QueueVerdicts({tm::kVerdictDetected}); });
    tm::StreamProcessor s(tracer.get(), connection.get(), controller.get(), detectors.get(), listener.get(), nullptr);
    // The detector answers detected at once, so a processor is in place before the switch is asked
    // for.
    s.ProcessData(0, Bytes("a"), Bytes("a") + 1);
    EXPECT_THROW(s.SwitchToDetect(), uvo::CheckResultFailedException);
    // The old processor is gone even though the new detection could not start: a throwing
    // SwitchToDetect does not restore the earlier state.
    EXPECT_EQ(detectors->log()->count(ProtocolEvent::kProcessorDestroyed, 1), 1);
  }

  // The listener factory: a failure throws, a success without a listener is no listener.
  auto listeners = testhost::make<testhost::TcpListenerFactoryImpl>();
  // Two results are queued for three calls: the first throws, the second gives an empty pointer,
  // and the last finds the queue empty and gets a listener.
  listeners->QueueResult(kFailure);
  listeners->QueueResult(uvo::sOk, true);
  try {
    tm::TcpListenerFactoryWrapper::CreateListener(listeners.get(), connection.get());
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/tcp_listener_factory_wrapper");
    EXPECT_EQ(e.line(), 14);
    EXPECT_EQ(e.result(), kFailure);
  }
  EXPECT_FALSE(tm::TcpListenerFactoryWrapper::CreateListener(listeners.get(), connection.get()));
  EXPECT_TRUE(tm::TcpListenerFactoryWrapper::CreateListener(listeners.get(), connection.get()));
}

// The handler that only the second constructor installs.
class HandlerImpl : public uvo::object::Ifaces<tm::IStreamDataHandler> {
 public:
  // Reports success each time and steers the stream through the verdict alone. Being noexcept, it
  // would end the program if the append ran out of memory.
  uvo::result_t ProcessData(std::uint32_t direction, const tm::DataRange* range,
                            std::uint32_t* verdict) noexcept override {
    seen[direction] += Text(range->begin, range->end);
    *verdict = data_verdict;
    return uvo::sOk;
  }
  uvo::result_t EndOfData(std::uint32_t direction, std::uint32_t* verdict) noexcept override {
    ++ends[direction];
    *verdict = 0;
    return uvo::sOk;
  }
  // Changed by the test between calls; it applies to data only, as EndOfData answers 0 regardless.
  std::uint32_t data_verdict = 0;
  std::string seen[2];
  int ends[2] = {0, 0};
};
using Handler = testhost::HostObject<HandlerImpl>;

TEST(StreamProcessor, HandlerOnly) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  auto controller = testhost::make<testhost::ConnectionControllerImpl>();
  auto handler = testhost::make<HandlerImpl>();
  {
    tm::StreamProcessor s(tracer.get(), connection.get(), controller.get(), handler.get());
    EXPECT_TRUE(s.IsActive());
    auto out = s.ProcessData(0, Bytes("ab"), Bytes("ab") + 2);
    EXPECT_EQ(Text(out.begin, out.end), "ab");
    handler->data_verdict = tm::kHandlerCloseConnection;
    s.ProcessData(1, Bytes("c"), Bytes("c") + 1);
    // One verdict on direction 1 closes both sides, direction 0 first.
    EXPECT_EQ(controller->ops(), (std::vector<ControllerOp>{ControllerOp::Close, ControllerOp::Close}));
    EXPECT_EQ(controller->calls()[0].direction, 0u);
    EXPECT_EQ(controller->calls()[1].direction, 1u);
    handler->data_verdict = 0;
    // The handler is still attached after the close verdict. Ending direction 1 here leaves
    // direction 0 for the destructor at the end of the scope, so each side is ended once.
    s.EndOfData(1);
    EXPECT_EQ(handler->seen[0] + handler->seen[1], "abc");
  }
  EXPECT_EQ(handler->ends[0], 1);
  EXPECT_EQ(handler->ends[1], 1);

  const std::uint32_t refs = handler->refs();
  tm::StreamProcessor s(tracer.get(), connection.get(), controller.get(), handler.get());
  handler->data_verdict = tm::kHandlerDone;
  s.ProcessData(0, Bytes("x"), Bytes("x") + 1);
  EXPECT_FALSE(s.IsActive());
  // The stream is still alive here, so the equal count shows that the done verdict itself releases
  // the handler.
  EXPECT_EQ(handler->refs(), refs);
}

}  // namespace
