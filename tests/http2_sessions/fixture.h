#pragma once
// An HTTP/2 connection through the module's processor over the real sessions, between two
// scripted peers (frames written and read back as in the processor tests), with every host
// service of the data sessions from the test host, the pipeline's filter lists of scripted
// filters, the host's scriptable tunnel detector factory and recording TCP listener factory.
// The host's connection mutex is held around each call, as the host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "testhost/connection_controller.h"
#include "testhost/protocol_detector_factory.h"
#include "testhost/tcp_listener_factory.h"
#include "tests/http2_processor/processor_test_util.h"
#include "tests/message_sessions/fixture.h"

namespace h2s {

using namespace message_sessions_test;
using h2p::Fields;
using h2p::kClient;
using h2p::kServer;
using h2p::WireFrame;
using h2p::Writer;
using traffic_processing::protocollers::http::IResponseMessage;
using traffic_processing::protocollers::http::StreamError;
namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;

inline Fields Get(const std::string& path = "/") { return h2p::Get(path); }
inline Fields Post(const std::string& path = "/up") { return h2p::Post(path); }
inline Fields Status(const std::string& code = "200") { return h2p::Status(code); }
inline Fields With(Fields fields, const Fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}
inline Fields Connect(const std::string& authority = "example.com:443") {
  return {{":method", "CONNECT"}, {":authority", authority}};
}

// A filter's own answer, from HTTP/1 text.
uvo::ref_ptr<testhost::FixedResponseMessage> Answer(const std::string& status_line, const std::string& fields = {},
                                                    const std::string& body = {});

class Harness {
 public:
  // `upgraded`: the connection came from an h2c upgrade of an HTTP/1 GET, whose exchange
  // stream 1 takes over. `by_create`: made as the detector makes it, by Http2Processor::Create.
  explicit Harness(bool upgraded = false, bool by_create = false);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  pl::Http2Processor& processor() { return pl::Http2Processor::From(processor_.get()); }
  pl::StreamManager& manager() { return processor().stream_manager(); }
  bool Live(std::uint32_t stream) { return manager().Find(stream) != nullptr; }

  uvo::result_t Client(const std::string& bytes) { return Deliver(kClient, bytes); }
  uvo::result_t Server(const std::string& bytes) { return Deliver(kServer, bytes); }
  uvo::result_t EndOfData(std::uint32_t direction);
  // The host lets the connection go: the processor and its streams are released.
  void Release();
  // Both prefaces and SETTINGS exchanged and acknowledged; nothing left to read.
  void Open(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& client_settings = {},
            const std::vector<std::pair<std::uint16_t, std::uint32_t>>& server_settings = {});

  // What went toward that peer since the last call.
  std::vector<WireFrame> ToClient();
  std::vector<WireFrame> ToServer();
  // The same described ("H1 D1:5+ R1:1"), for a short comparison.
  std::string ClientSees() { return h2p::Describe(ToClient()); }
  std::string ServerSees() { return h2p::Describe(ToServer()); }

  // A HEADERS frame from the client, a DATA frame, trailers, and the same from the server.
  uvo::result_t ClientHeaders(std::uint32_t stream, const Fields& fields, bool end_stream) {
    return Client(client_writer.Headers(stream, fields, end_stream));
  }
  uvo::result_t ServerHeaders(std::uint32_t stream, const Fields& fields, bool end_stream) {
    return Server(server_writer.Headers(stream, fields, end_stream));
  }
  uvo::result_t ClientData(std::uint32_t stream, const std::string& payload, bool end_stream = false) {
    return Client(Writer::Data(stream, payload, end_stream));
  }
  uvo::result_t ServerData(std::uint32_t stream, const std::string& payload, bool end_stream = false) {
    return Server(Writer::Data(stream, payload, end_stream));
  }
  uvo::result_t PushPromise(std::uint32_t stream, std::uint32_t promised, const Fields& fields) {
    return Server(Writer::Frame(hp::kPushPromiseFrame, hp::kFlagEndHeaders, stream,
                                h2p::U32(promised) + server_writer.Block(fields)));
  }

  bool Traced(const std::string& text, std::uint32_t level = uvo::kTraceInfo) const { return host.Traced(text, level); }

  // The services, filter lists and tracer around the connection; the processor's connection
  // object is host.connection.
  Exchange host;
  Writer client_writer;
  Writer server_writer;
  uvo::ref_ptr<testhost::ConnectionController> controller = testhost::make<testhost::ConnectionControllerImpl>();
  uvo::ref_ptr<testhost::ProtocolDetectorFactory> detectors = testhost::make<testhost::ProtocolDetectorFactoryImpl>();
  uvo::ref_ptr<testhost::TcpListenerFactory> listeners = testhost::make<testhost::TcpListenerFactoryImpl>();

 private:
  uvo::result_t Deliver(std::uint32_t direction, const std::string& bytes);
  void Drain();

  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolProcessor> processor_;
  h2p::Reader to_client_{false};
  h2p::Reader to_server_{true};
};

// The payload bytes of the DATA frames among `frames`, joined.
std::string Body(const std::vector<WireFrame>& frames);
// The fields of the first header block among `frames`; empty when there is none.
Fields HeadOf(const std::vector<WireFrame>& frames);
// The value of `name` in `fields`; "<none>" when absent.
std::string FieldOf(const Fields& fields, const std::string& name);

}  // namespace h2s
