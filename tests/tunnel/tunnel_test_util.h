#pragma once
// Rigs for the tunnel tests: the host's objects around a stream processor, driven directly or
// through the scripted tunnelling session.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/traffic_monitor/stream_processor.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "testhost/protocol_detector_factory.h"
#include "testhost/tcp_listener.h"
#include "testhost/tcp_listener_factory.h"
#include "testhost/tracer.h"
#include "tests/tunnel/tunnel_session.h"

namespace tunnel_test {

using testhost::ProtocolEvent;
using DetectorScript = std::function<void(testhost::ProtocolDetectorImpl&)>;

inline const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

inline std::string Text(const std::uint8_t* begin, const std::uint8_t* end) {
  return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

// What one processor got, in order: "data <direction> <bytes>" and "end <direction>".
inline std::vector<std::string> ProcessorCalls(const testhost::ProtocolLog& log, int processor) {
  std::vector<std::string> calls;
  for (const ProtocolEvent& e : log.events()) {
    if (e.object != processor) continue;
    if (e.kind == ProtocolEvent::kData) calls.push_back("data " + std::to_string(e.direction) + " " + e.bytes);
    if (e.kind == ProtocolEvent::kEnd) calls.push_back("end " + std::to_string(e.direction));
  }
  return calls;
}

inline std::vector<std::string> TracesAt(testhost::Tracer* tracer, std::uint32_t level) { return tracer->texts(level); }

// The stream processor alone, over the host's recording controller.
struct Direct {
  explicit Direct(DetectorScript script) {
    detectors->OnNewDetector(std::move(script));
    stream = std::make_unique<tm::StreamProcessor>(tracer.get(), connection.get(), controller.get(), detectors.get(),
                                                   listener.get(), nullptr);
  }
  // ProcessData of a copy with exactly the text's size, so that ASan sees any over-read.
  std::string Pass(std::uint32_t direction, std::string_view bytes) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    auto out = stream->ProcessData(direction, copy.data(), copy.data() + copy.size());
    return Text(out.begin, out.end);
  }
  testhost::ProtocolLog& log() { return *detectors->log(); }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ConnectionController> controller = testhost::make<testhost::ConnectionControllerImpl>();
  uvo::ref_ptr<testhost::ProtocolDetectorFactory> detectors = testhost::make<testhost::ProtocolDetectorFactoryImpl>();
  uvo::ref_ptr<testhost::TcpListener> listener = testhost::make<testhost::TcpListenerImpl>();
  std::unique_ptr<tm::StreamProcessor> stream;
};

// The stream processor inside the scripted session, over a tunnel of a host connection.
struct Tunnel {
  explicit Tunnel(DetectorScript script) {
    detectors->OnNewDetector(std::move(script));
    session = std::make_unique<TunnelSession>(tracer.get(), outer.get(), detectors.get(), listeners.get());
  }
  testhost::ProtocolLog& log() { return *detectors->log(); }
  testhost::TcpListener& listener() { return *listeners->listeners().at(0); }
  std::string sent(std::uint32_t direction) const { return session->sent(direction); }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> outer = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ProtocolDetectorFactory> detectors = testhost::make<testhost::ProtocolDetectorFactoryImpl>();
  uvo::ref_ptr<testhost::TcpListenerFactory> listeners = testhost::make<testhost::TcpListenerFactoryImpl>();
  std::unique_ptr<TunnelSession> session;
};

}  // namespace tunnel_test
