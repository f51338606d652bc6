// The stream processor as the tunnelling session drives it: what the peers and the inner
// processors see, through the module's connection controller under the outer mutex.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/tunnel/tunnel_test_util.h"

namespace {

using namespace tunnel_test;
using testhost::ControllerOp;
using testhost::ProtocolDetectorImpl;
using testhost::ProtocolProcessorImpl;

constexpr uvo::result_t kFailure = 0x80000046;

TEST(TunnelSession, HoldHoldThenDetectedDeliversHeldBytesPerDirection) {
  Tunnel t([](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictHold, tm::kVerdictDetected});
  });
  t.session->OnData(0, "GET / HT");
  t.session->OnData(1, "srv");
  EXPECT_EQ(t.sent(0), "");
  EXPECT_EQ(t.sent(1), "");
  EXPECT_EQ(t.log().processors(), 0);

  t.session->OnData(0, "TP/1.1\r\n");
  // The other direction's held bytes first, then this direction's joined with the new ones.
  EXPECT_EQ(ProcessorCalls(t.log(), 1), (std::vector<std::string>{"data 1 srv", "data 0 GET / HTTP/1.1\r\n"}));
  EXPECT_EQ(t.log().count(ProtocolEvent::kDetectorDestroyed, 1), 1);
  EXPECT_EQ(t.session->connection()->GetProcessingDepth(), 1);
  EXPECT_EQ(TracesAt(t.tracer.get(), 700), (std::vector<std::string>{"Detect data hold", "Detect data hold",
                                                                     "Protocol detected. Switch to PROCESS mode"}));

  t.session->OnData(1, "more");
  EXPECT_EQ(ProcessorCalls(t.log(), 1).back(), "data 1 more");
  EXPECT_EQ(t.sent(0) + t.sent(1), "");
  EXPECT_EQ(t.listener().received(0), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(t.listener().received(1), "srvmore");
}

// Whatever ends detection without a protocol, the bytes held in both directions go out at
// once: a server that speaks first must not wait for its own next bytes.
TEST(TunnelSession, GivingUpDetectionSendsHeldBytesOfBothDirectionsAtOnce) {
  struct Case {
    const char* name;
    ProtocolDetectorImpl::Answer answer;
  } cases[] = {
      {"not this protocol", {uvo::sOk, tm::kVerdictNotThisProtocol}},
      {"detector fails", {kFailure, tm::kVerdictDetected}},
      {"a verdict no detector gives", {uvo::sOk, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tunnel t([&](ProtocolDetectorImpl& d) {
      d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictHold});
      d.QueueAnswer(c.answer);
    });
    t.session->OnData(0, "c1");
    t.session->OnData(1, "s1");
    t.session->OnData(0, "c2");
    EXPECT_EQ(t.sent(0), "c1c2");
    EXPECT_EQ(t.sent(1), "s1");
    EXPECT_EQ(t.session->connection()->GetProcessingDepth(), -1);  // marked unprocessed
    EXPECT_EQ(t.log().count(ProtocolEvent::kDetectorDestroyed, 1), 1);

    t.session->OnData(1, "s2");
    t.session->OnData(0, "c3");
    EXPECT_EQ(t.sent(0), "c1c2c3");
    EXPECT_EQ(t.sent(1), "s1s2");
    EXPECT_EQ(t.log().detected(1, 0), "c1c2");
    EXPECT_EQ(t.log().detected(1, 1), "s1");
    EXPECT_EQ(t.listener().received(0), "c1c2c3");
    EXPECT_EQ(t.listener().received(1), "s1s2");
  }
}

TEST(TunnelSession, HeldBytesAreBoundedPerDirection) {
  Tunnel t([](ProtocolDetectorImpl&) {});  // holds for ever
  const std::string half(tm::StreamProcessor::kMaxHeldBytes / 2, 'x');
  t.session->OnData(0, half);
  t.session->OnData(1, "server");
  t.session->OnData(0, half);  // exactly at the bound: still held
  EXPECT_EQ(t.sent(0), "");
  EXPECT_EQ(t.sent(1), "");
  t.session->OnData(0, "y");
  EXPECT_EQ(t.sent(0), half + half + "y");
  EXPECT_EQ(t.sent(1), "server");
  EXPECT_EQ(t.session->connection()->GetProcessingDepth(), -1);
  t.session->OnData(1, "z");
  EXPECT_EQ(t.sent(1), "serverz");
  EXPECT_EQ(t.log().count(ProtocolEvent::kDetect, 1), 4);
}

// An upgrade: the processor hands back what it did not process and asks for a new detection
// from inside its ProcessData; the new processor sends through the same controller on the
// same thread, re-entering the outer mutex.
TEST(TunnelSession, ProcessorSwitchingToDetectInsideProcessData) {
  Tunnel t([](ProtocolDetectorImpl& d) {
    if (d.serial() == 1) {
      d.QueueVerdicts({tm::kVerdictDetected});
      d.SetProcessorHooks(
          [](ProtocolProcessorImpl& self, std::uint32_t, std::string_view bytes) {
            const auto* rest = Bytes(bytes) + bytes.find("rest");
            EXPECT_EQ(self.controller()->SwitchToDetect(rest, Bytes(bytes) + bytes.size(), nullptr, nullptr), uvo::sOk);
            // Dropped by now, but alive until it returns.
            EXPECT_EQ(self.controller()->Flush(0), uvo::sOk);
            return uvo::sOk;
          },
          nullptr);
    } else {
      d.QueueVerdicts({tm::kVerdictDetected});
      d.SetProcessorHooks(
          [](ProtocolProcessorImpl& self, std::uint32_t, std::string_view bytes) {
            const std::string answer = "R:" + std::string(bytes);
            return self.controller()->SendData(1, Bytes(answer), Bytes(answer) + answer.size());
          },
          nullptr);
    }
  });
  t.session->OnData(0, "UPGRADE\r\nrest");
  EXPECT_EQ(ProcessorCalls(t.log(), 1), (std::vector<std::string>{"data 0 UPGRADE\r\nrest"}));
  EXPECT_EQ(t.log().count(ProtocolEvent::kProcessorDestroyed, 1), 1);
  EXPECT_EQ(t.log().detected(2, 0), "rest");
  EXPECT_EQ(ProcessorCalls(t.log(), 2), (std::vector<std::string>{"data 0 rest"}));
  EXPECT_EQ(t.sent(1), "R:rest");
  EXPECT_EQ(t.session->ops(),
            (std::vector<ControllerOp>{ControllerOp::SwitchToDetect, ControllerOp::SendData, ControllerOp::Flush}));

  t.session->OnData(0, "more");
  EXPECT_EQ(ProcessorCalls(t.log(), 2).back(), "data 0 more");
  EXPECT_EQ(t.sent(1), "R:restR:more");
  // The listener sees each byte once: re-fed bytes are not given to it again.
  EXPECT_EQ(t.listener().received(0), "UPGRADE\r\nrestmore");
  EXPECT_EQ(t.session->connection()->GetProcessingDepth(), 1);

  t.session.reset();
  EXPECT_EQ(ProcessorCalls(t.log(), 1).size(), 1u);  // a dropped processor is not ended
  EXPECT_EQ(t.log().ends(2, 0), 1);
  EXPECT_EQ(t.log().ends(2, 1), 1);
}

// Detection finished on direction 0 with server bytes held: the processor gets those first
// and, in that call, gives up the connection. The client bytes are not its any more.
TEST(TunnelSession, ProcessorReplacedDuringADeliveryDoesNotGetTheRest) {
  struct Case {
    const char* name;
    bool retranslate;
  } cases[] = {{"switch to detect", false}, {"switch to retranslate", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tunnel t([&](ProtocolDetectorImpl& d) {
      if (d.serial() == 1) {
        d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictDetected});
        d.SetProcessorHooks(
            [&](ProtocolProcessorImpl& self, std::uint32_t, std::string_view) {
              return c.retranslate ? self.controller()->SwitchToRetranslate()
                                   : self.controller()->SwitchToDetect(nullptr, nullptr, nullptr, nullptr);
            },
            nullptr);
      } else {
        d.QueueVerdicts({tm::kVerdictDetected});
      }
    });
    t.session->OnData(1, "s1");
    t.session->OnData(0, "c1");
    EXPECT_EQ(ProcessorCalls(t.log(), 1), (std::vector<std::string>{"data 1 s1"}));
    if (c.retranslate) {
      EXPECT_EQ(t.sent(0), "c1");
      EXPECT_EQ(t.log().detectors(), 1);
    } else {
      EXPECT_EQ(t.sent(0), "");
      EXPECT_EQ(t.log().detected(2, 0), "c1");
      EXPECT_EQ(ProcessorCalls(t.log(), 2), (std::vector<std::string>{"data 0 c1"}));
    }
  }
}

TEST(TunnelSession, EndOfDataWhileUndecidedSendsHeldBytesBeforeTheClose) {
  Tunnel t([](ProtocolDetectorImpl& d) { d.QueueVerdicts({tm::kVerdictHold, tm::kVerdictNotThisProtocol}); });
  t.session->OnData(0, "partial");
  EXPECT_NO_THROW(t.session->OnData(0, "", true));
  const auto calls = t.session->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, ControllerOp::SendData);
  EXPECT_EQ(calls[0].data0, "partial");
  EXPECT_EQ(calls[1].op, ControllerOp::Close);
  EXPECT_EQ(t.listener().ends(0), 1);
  // Detection goes on for the other side.
  t.session->OnData(1, "hello");
  EXPECT_EQ(t.sent(1), "hello");
  EXPECT_EQ(t.sent(0), "partial");
}

TEST(TunnelSession, EndOfDataThenDestructionSendsExactlyOneMoreEnd) {
  Tunnel t([](ProtocolDetectorImpl& d) { d.QueueVerdicts({tm::kVerdictDetected}); });
  t.session->OnData(0, "x");
  t.session->OnData(1, "", true);
  EXPECT_EQ(ProcessorCalls(t.log(), 1), (std::vector<std::string>{"data 0 x", "end 1"}));
  auto listener = t.listeners->listeners().at(0);
  t.session.reset();
  EXPECT_EQ(ProcessorCalls(t.log(), 1), (std::vector<std::string>{"data 0 x", "end 1", "end 0"}));
  EXPECT_EQ(listener->ends(0), 1);
  EXPECT_EQ(listener->ends(1), 1);
}

// The end of a tunnel: the stream processor is destroyed while the controller still forwards,
// so the processor's last output goes out; what it asks for beyond that cannot rebuild the
// stream processor being destroyed. Then the controller is cut off, and a filter's thread that
// still holds it reaches nothing, before and after the session itself is gone.
TEST(TunnelSession, EndOfTunnelOrder) {
  const std::uint32_t live = uvo::detail::module_object_count();
  uvo::ref_ptr<tm::IConnectionController> kept;
  {
    Tunnel t([](ProtocolDetectorImpl& d) {
      d.QueueVerdicts({tm::kVerdictDetected});
      d.SetProcessorHooks(nullptr, [](ProtocolProcessorImpl& self, std::uint32_t direction) {
        if (direction == 0) {
          static const char kBye[] = "bye";
          return self.controller()->SendData(0, Bytes(kBye), Bytes(kBye) + 3);
        }
        static const char kTail[] = "tail";
        return self.controller()->SwitchToDetect(nullptr, nullptr, Bytes(kTail), Bytes(kTail) + 4);
      });
    });
    t.session->OnData(0, "hello");
    kept = uvo::ref_ptr<tm::IConnectionController>(t.session->controller());
    t.session->End();

    EXPECT_EQ(t.log().ends(1, 0), 1);
    EXPECT_EQ(t.log().ends(1, 1), 1);
    EXPECT_EQ(t.sent(0), "bye");
    EXPECT_EQ(t.sent(1), "tail");  // handed back unprocessed at the very end: passed on as it is
    EXPECT_EQ(t.log().detectors(), 1);
    EXPECT_EQ(t.log().count(ProtocolEvent::kProcessorDestroyed, 1), 1);

    const std::size_t calls = t.session->calls().size();
    uvo::result_t late = 0;
    std::thread([&] { late = kept->SendData(1, Bytes("x"), Bytes("x") + 1); }).join();
    EXPECT_EQ(late, uvo::eInvalidState);
    EXPECT_EQ(t.session->calls().size(), calls);
  }
  uvo::result_t late = 0;
  std::thread([&] { late = kept->SwitchToDetect(nullptr, nullptr, nullptr, nullptr); }).join();
  EXPECT_EQ(late, uvo::eInvalidState);
  kept.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), live);
}

// Data the inner processing sends after the session closed that side fails in the session;
// the controller hands the processor the code instead of an exception.
TEST(TunnelSession, SendingIntoAClosedSideFailsThroughTheController) {
  uvo::result_t result = 0;
  Tunnel t([&](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictDetected});
    d.SetProcessorHooks(nullptr, [&](ProtocolProcessorImpl& self, std::uint32_t) {
      result = self.controller()->SendData(0, Bytes("late"), Bytes("late") + 4);
      return uvo::sOk;
    });
  });
  t.session->OnData(1, "x");
  t.session->Close(0);
  t.session->OnData(1, "", true);
  EXPECT_TRUE(uvo::failed(result));
  EXPECT_EQ(t.sent(0), "");
}

}  // namespace
