#pragma once
// One HTTP/2 connection's send side as the processor builds it (both connection outputs over
// one frame buffer, a builder and encoder per side), over the test host's recording
// controller and a recording out-dumper; and a reader of what went out, with headers read by
// hand and header blocks inflated by libnghttp2.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "testhost/connection_controller.h"
#include "tests/hpack/nghttp2_inflate.h"
#include "testhost/tracer.h"

namespace h2out {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;
namespace pl = traffic_processing::protocollers::http::pipeline;
using traffic_processing::helpers::Buffer;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::shared_ptr<hpack::IHeader> FieldList(const Fields& fields) {
  hpack::Codings codings;
  hpack::Fields list;
  for (const auto& [name, value] : fields) {
    auto field = hpack::LiteralField::Create(name, value, hpack::FieldKind::kWithoutIndexing);
    list.push_back(field.get());
    codings.push_back(std::move(field));
  }
  return hpack::Header::Create(std::move(codings), std::move(list));
}

inline std::shared_ptr<hp::IHttp2Header> Response(const Fields& fields = {{":status", "200"}}) {
  return hp::Http2Header::Create(hp::Http2Header::kResponse, FieldList(fields));
}

inline std::shared_ptr<hp::IHttp2Header> Request(const Fields& fields = {
                                                     {":method", "POST"}, {":scheme", "https"},
                                                     {":path", "/"}, {":authority", "example.com"}}) {
  return hp::Http2Header::Create(hp::Http2Header::kRequest, FieldList(fields));
}

// Every out-dump with the number of controller calls made before it.
class RecordingDumper final : public pl::IOutFrameDumper {
 public:
  struct Dump {
    std::uint32_t side;
    std::string bytes;
    std::size_t calls_before;
  };

  explicit RecordingDumper(const testhost::ConnectionController& controller) : controller_(controller) {}

  void DumpOutData(std::uint32_t side, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    dumps.push_back({side, std::string(begin, end), controller_.ops().size()});
  }

  std::vector<Dump> dumps;

 private:
  const testhost::ConnectionController& controller_;
};

// May this stream's first HEADERS go out? Allowed ids, or all.
class ScriptedDispatcher final : public pl::IStreamDispatcher {
 public:
  bool CanDispatch(std::uint32_t stream_id, bool toward_client) override {
    asked.emplace_back(stream_id, toward_client);
    return allow_all || allowed.count(stream_id) != 0;
  }

  bool allow_all = true;
  std::set<std::uint32_t> allowed;
  std::vector<std::pair<std::uint32_t, bool>> asked;
};

struct WireFrame {
  std::uint32_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// Cuts bytes into frames; header blocks (HEADERS or PUSH_PROMISE with their CONTINUATION
// frames) are inflated with one libnghttp2 inflater per direction, as a peer would.
class WireReader {
 public:
  WireReader() {
    for (auto& inflater : inflaters_) EXPECT_EQ(nghttp2_hd_inflate_new(&inflater), 0);
  }
  ~WireReader() {
    for (auto* inflater : inflaters_) nghttp2_hd_inflate_del(inflater);
  }
  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // The frames in bytes sent so far in `direction` that were not read before.
  std::vector<WireFrame> Next(const testhost::ConnectionController& controller, std::uint32_t direction) {
    const std::string all = controller.sent(direction);
    std::vector<WireFrame> frames;
    std::size_t& at = read_[direction];
    while (all.size() - at >= hp::kFrameHeaderSize) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(all.data() + at);
      const std::size_t length = (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | p[2];
      EXPECT_LE(at + hp::kFrameHeaderSize + length, all.size()) << "a frame cut between sends";
      WireFrame f;
      f.type = p[3];
      f.flags = p[4];
      f.stream = ((std::uint32_t{p[5]} << 24) | (std::uint32_t{p[6]} << 16) | (std::uint32_t{p[7]} << 8) | p[8]) &
                 hp::kStreamIdMask;
      f.payload = all.substr(at + hp::kFrameHeaderSize, length);
      at += hp::kFrameHeaderSize + length;
      Gather(direction, f);
      frames.push_back(std::move(f));
    }
    EXPECT_EQ(at, all.size()) << "bytes behind the last whole frame";
    return frames;
  }

  // The field lists of the header blocks completed so far in `direction`, in order.
  std::vector<Fields>& blocks(std::uint32_t direction) { return blocks_[direction]; }

 private:
  void Gather(std::uint32_t direction, const WireFrame& f) {
    std::string fragment = f.payload;
    if (f.type == hp::kHeadersFrame) {
      if (f.flags & hp::kFlagPriority) fragment.erase(0, hp::kPriorityBlockSize);
    } else if (f.type == hp::kPushPromiseFrame) {
      fragment.erase(0, 4);
    } else if (f.type != hp::kContinuationFrame) {
      return;
    }
    pending_[direction] += fragment;
    if (!(f.flags & hp::kFlagEndHeaders)) return;
    blocks_[direction].push_back(Inflate(direction, pending_[direction]));
    pending_[direction].clear();
  }

  Fields Inflate(std::uint32_t direction, const std::string& block) {
    Fields out;
    EXPECT_TRUE(hpack_test::InflateBlock(inflaters_[direction], reinterpret_cast<const std::uint8_t*>(block.data()),
                                         block.size(), out))
        << "libnghttp2 refused a header block";
    return out;
  }

  nghttp2_hd_inflater* inflaters_[2] = {nullptr, nullptr};
  std::size_t read_[2] = {0, 0};
  std::string pending_[2];
  std::vector<Fields> blocks_[2];
};

// The processor's send side: side 0 toward the client (controller direction 1), side 1
// toward the server (direction 0).
struct Connection {
  Connection() {
    for (std::uint32_t side = 0; side < 2; ++side) {
      encoders[side] = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
      builders[side] = hp::FrameBuilder::Create(encoders[side].get());
      outputs[side] = pl::SourceOutput::Create(tracer.get(), side, *builders[side], dumper, frame_buffer,
                                               controller.get());
    }
  }

  static constexpr std::uint32_t Direction(std::uint32_t side) { return side == 0 ? 1 : 0; }

  std::unique_ptr<pl::StreamSourceOutput> MakeStream(std::uint32_t id, std::uint32_t side,
                                                     std::uint32_t initial_window = 65535) {
    auto stream_tracer = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(tracer.get()),
                                                                      hp::FormatStreamPrefix(id));
    return pl::StreamSourceOutput::Create(stream_tracer.get(), id, side, dispatcher, *outputs[side], initial_window);
  }

  std::vector<WireFrame> Next(std::uint32_t side) { return reader.Next(*controller, Direction(side)); }
  std::vector<Fields>& Blocks(std::uint32_t side) { return reader.blocks(Direction(side)); }

  // Every controller send was shown to the dumper first, with the same bytes and the side
  // that the bytes go to.
  void ExpectDumpedBeforeSend() {
    const auto calls = controller->calls();
    std::size_t sends = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op != testhost::ControllerOp::SendData) continue;
      ASSERT_LT(sends, dumper.dumps.size()) << "a send without a dump";
      const auto& dump = dumper.dumps[sends++];
      EXPECT_EQ(dump.calls_before, i);
      EXPECT_EQ(dump.bytes, calls[i].data0);
      EXPECT_EQ(dump.side, 1 - calls[i].direction);
    }
    EXPECT_EQ(sends, dumper.dumps.size());
  }

  std::vector<std::string> Traces() const { return tracer->texts(uvo::kTraceInfo); }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionController> controller = testhost::make<testhost::ConnectionControllerImpl>();
  RecordingDumper dumper{*controller};
  Buffer frame_buffer;
  std::unique_ptr<hpack::IEncoder> encoders[2];
  std::unique_ptr<hp::IFrameBuilder> builders[2];
  std::unique_ptr<pl::SourceOutput> outputs[2];
  ScriptedDispatcher dispatcher;
  WireReader reader;
};

}  // namespace h2out
