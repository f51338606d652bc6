#pragma once
// Diagnostic dumps of an HTTP/2 connection: every frame the processor reads and every frame
// it sends, in binary and as text, to the connection's dump sink and to the tracer. A side is
// 0 for the client connection and 1 for the server connection.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/environment_expansion.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// The dumpers never throw: a failure is traced once and ends dumping for the connection, so
// that a diagnostic never changes what the processor does with the traffic.
class IInFrameDumper {
 public:
  // A frame the processor parsed from `side`.
  virtual void DumpInFrame(std::uint32_t side, const http_parser::Frame& frame) noexcept = 0;
  virtual ~IInFrameDumper() = default;
};

class IOutFrameDumper {
 public:
  // Bytes the processor sends to `side`, cut into frames here.
  virtual void DumpOutData(std::uint32_t side, const std::uint8_t* begin, const std::uint8_t* end) noexcept = 0;
  virtual ~IOutFrameDumper() = default;
};

class IFrameDumper : public IInFrameDumper, public IOutFrameDumper {};

class IFrameDumperFactory {
 public:
  // One dumper per connection; `sink` may be null (the host offers none).
  virtual std::shared_ptr<IFrameDumper> Create(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink) = 0;
  virtual ~IFrameDumperFactory() = default;
};

class FrameDumperFactory final : public IFrameDumperFactory {
 public:
  // Reads the switch once; neither argument is kept.
  FrameDumperFactory(uvo::ITracer* tracer, helpers::IEnvironmentExpansion* environment);

  std::shared_ptr<IFrameDumper> Create(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink) override;

  bool dump_enabled() const noexcept { return dump_; }

 private:
  bool dump_;
};

// Whether the expansion of "%DumpNetworkTraffic%" switches dumping on.
bool IsDumpSwitchOn(std::u16string_view value) noexcept;

namespace detail {

// What the text and sink dumpers share: the HPACK state of the four directions and the
// parsers that cut the sent bytes into frames.
class FrameDumperBase : public IFrameDumper, private uvo::WeakTracerProvider {
 public:
  void DumpInFrame(std::uint32_t side, const http_parser::Frame& frame) noexcept override;
  void DumpOutData(std::uint32_t side, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;

  bool stopped() const noexcept { return stopped_; }

 protected:
  FrameDumperBase(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink);
  ~FrameDumperBase() override;

 private:
  struct DecodingState {
    helpers::Buffer pending;  // a header block waiting for its END_HEADERS
    std::unique_ptr<http_parser::hpack::IDecoder> decoder;
    std::uint32_t table_size_limit;
  };

  // One output stream: the client preface ahead of the frames towards the server, then frames.
  struct OutStream {
    http_parser::FrameParser parser;
    std::size_t preface_matched = 0;
    bool preface_done = false;
  };

  void Dump(std::uint32_t side, bool out, const http_parser::Frame& frame);
  void FeedOut(std::uint32_t side, http_parser::Http2Bytes bytes);
  void Format(std::uint32_t side, bool out, const http_parser::Frame& frame, uvo::types::string_t& text);
  void AppendHeaderLines(DecodingState& state, http_parser::Http2Bytes block, uvo::types::string_t& text);
  void Stop(const char* what) noexcept;

  traffic_monitor::IDumpSink* sink_;
  DecodingState states_[4];  // client in, client out, server in, server out
  OutStream out_[2];         // towards the client, towards the server
  bool stopped_ = false;
};

}  // namespace detail

class FullFrameDumper final : public detail::FrameDumperBase {
 public:
  FullFrameDumper(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink) : FrameDumperBase(tracer, sink) {}
};

class TraceFrameDumper final : public detail::FrameDumperBase {
 public:
  explicit TraceFrameDumper(uvo::ITracer* tracer) : FrameDumperBase(tracer, nullptr) {}
};

class NullFrameDumper final : public IFrameDumper {
 public:
  void DumpInFrame(std::uint32_t, const http_parser::Frame&) noexcept override {}
  void DumpOutData(std::uint32_t, const std::uint8_t*, const std::uint8_t*) noexcept override {}
};

// One record of exactly `length` bytes at level 700; whether the tracer granted it.
bool TraceLiteral(uvo::ITracer* tracer, const char* text, std::size_t length) noexcept;

// Rows of 32 bytes: offset, hex, characters; past `row_limit` rows only the last two rows.
uvo::types::string_t HexDump(const std::uint8_t* data, std::size_t count, std::size_t row_limit);
// Upper-case hex of at most `byte_limit` bytes, "..." when some were left out.
uvo::types::string_t HexString(const std::uint8_t* data, std::size_t count, std::size_t byte_limit);

}  // namespace traffic_processing::protocollers::http::pipeline
