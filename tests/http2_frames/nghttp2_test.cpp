// The builder's frames as a standard peer reads them: libnghttp2's sessions, on the server
// side for the frames a client sends and on the client side for a server's frames.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <map>
#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "frame_bytes.h"
#include "header_blocks.h"

namespace {

using namespace h2test;
using traffic_processing::helpers::Buffer;

// One nghttp2 session and what its callbacks recorded. Open must run first because it creates the
// session. Each callback gets back to this object through the user pointer, so a Peer has to stay
// at one address while its session lives.
struct Peer {
  std::vector<std::uint8_t> types;  // of every frame received
  // Keyed by stream, in order of arrival, with duplicates kept. Fields from a later block on the
  // same stream are added after the earlier ones.
  std::map<std::int32_t, Fields> headers;
  std::map<std::int32_t, std::string> data;
  std::vector<std::string> invalid;  // frames the session refused, with the reason
  std::string altsvc_origin, altsvc_value;
  Bytes sent;                        // what the session answered
  nghttp2_session* session = nullptr;

  // The session stays null if Open was never called or stopped at a failed ASSERT before creating
  // it.
  ~Peer() {
    if (session) nghttp2_session_del(session);
  }

  static Peer* Of(void* user) { return static_cast<Peer*>(user); }

  // The ASSERT macros return from this function only. A test that calls it carries on after a
  // failure here.
  void Open(bool server) {
    nghttp2_session_callbacks* cb = nullptr;
    ASSERT_EQ(nghttp2_session_callbacks_new(&cb), 0);
    // Returning n tells the library that the whole chunk was written, so one Send drains the queue
    // into sent.
    nghttp2_session_callbacks_set_send_callback(
        cb, [](nghttp2_session*, const std::uint8_t* p, std::size_t n, int, void* user) -> ssize_t {
          Of(user)->sent.insert(Of(user)->sent.end(), p, p + n);
          return static_cast<ssize_t>(n);
        });
    // nghttp2 reports a header block once, as its HEADERS or PUSH_PROMISE frame, after the
    // CONTINUATION frames have been joined to it. CONTINUATION therefore doesn't show up in types.
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* user) {
      Of(user)->types.push_back(f->hd.type);
      if (f->hd.type == NGHTTP2_ALTSVC) {
        // The payload pointer is untyped, and this cast holds only for ALTSVC, hence the check on
        // the type. The strings are given by length, without relying on a terminator.
        const auto* alt = static_cast<const nghttp2_ext_altsvc*>(f->ext.payload);
        Of(user)->altsvc_origin.assign(reinterpret_cast<const char*>(alt->origin), alt->origin_len);
        Of(user)->altsvc_value.assign(reinterpret_cast<const char*>(alt->field_value), alt->field_value_len);
      }
      return 0;
    });
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name, std::size_t name_len,
               const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* user) {
          // A PUSH_PROMISE travels on the stream of the original request, but its fields describe
          // the promised one. Promised on stream 1 for stream 2, they are filed under 2, where the
          // pushed response follows.
          const std::int32_t stream =
              f->hd.type == NGHTTP2_PUSH_PROMISE ? f->push_promise.promised_stream_id : f->hd.stream_id;
          Of(user)->headers[stream].emplace_back(std::string(reinterpret_cast<const char*>(name), name_len),
                                                 std::string(reinterpret_cast<const char*>(value), value_len));
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* p, std::size_t n, void* user) {
          // A DATA frame may arrive in several chunks and a body in several frames, so chunks are
          // appended per stream.
          Of(user)->data[stream].append(reinterpret_cast<const char*>(p), n);
          return 0;
        });
    // The library can refuse a frame and still consume the input, so the length check in Receive
    // would not notice. This list makes such refusals visible.
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* f, int error, void* user) {
          Of(user)->invalid.push_back("type " + std::to_string(f->hd.type) + ": " + nghttp2_strerror(error));
          return 0;
        });
    nghttp2_option* option = nullptr;
    ASSERT_EQ(nghttp2_option_new(&option), 0);
    // ALTSVC is an extension frame: without this option the session ignores it and the receive
    // callback never sees one.
    nghttp2_option_set_builtin_recv_extension_type(option, NGHTTP2_ALTSVC);
    const int rv = server ? nghttp2_session_server_new2(&session, cb, this, option)
                          : nghttp2_session_client_new2(&session, cb, this, option);
    // The session keeps its own copy of the callbacks and options, so both can go now. They are
    // freed before rv is checked, so that a failed creation frees them too.
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cb);
    ASSERT_EQ(rv, 0);
    // This only queues the SETTINGS frame; Send writes it out. The acknowledgement in the
    // builder's frames answers this one, and nghttp2 treats an ACK with no SETTINGS outstanding as
    // a connection error.
    ASSERT_EQ(nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0), 0);
  }

  void Send() { ASSERT_EQ(nghttp2_session_send(session), 0); }

  void Receive(const Bytes& bytes) {
    ExactCopy copy(bytes);
    // The return value is the number of octets consumed, or a negative error code, so equality
    // means that the session read to the end of the input.
    EXPECT_EQ(nghttp2_session_mem_recv(session, copy.begin(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The frame types of the session's answer.
  std::vector<std::uint32_t> AnswerTypes() {
    // Drops what was sent before, such as the initial SETTINGS and, on the client side, the
    // connection preface, which is not a frame and could not be parsed as one.
    sent.clear();
    Send();
    hp::FrameParser parser;
    ExactCopy copy(sent);
    hp::Http2Bytes in = copy.range();
    std::vector<std::uint32_t> out;
    // The loop ends only when the range is empty, so it relies on Parse taking octets off the
    // front of in.
    while (!in.empty()) {
      if (auto f = parser.Parse(in)) out.push_back(f->type);
    }
    return out;
  }
};

// Collects builder output into one byte stream. Calls to Add are chained, and their order is the
// order on the wire.
class Writer {
 public:
  Writer() : builder_(hp::FrameBuilder::Create(NoEncoder())) {}
  hp::IFrameBuilder& operator->() { return *builder_; }

  template <class F>
  Writer& Add(F write) {
    // A fresh buffer for each call, so bytes gains just what this write produced.
    Buffer out;
    write(*builder_, out);
    bytes.insert(bytes.end(), out.begin(), out.end());
    return *this;
  }

  Bytes bytes;

 private:
  std::unique_ptr<hp::IFrameBuilder> builder_;
};

TEST(FrameBuilderWithNghttp2, ServerAcceptsClientFrames) {
  Peer server;
  server.Open(true);
  server.Send();

  // The long value takes the block past 16384 octets, the largest frame payload a peer accepts by
  // default, so the builder has to split it: 40000 octets need at least three frames.
  const Fields request = {{":method", "POST"}, {":scheme", "https"}, {":authority", "example.org"},
                          {":path", "/upload"}, {"x-long", std::string(40000, 'b')}};
  const BlockCoder request_block(LiteralBlock(request));
  const BlockCoder second_block(LiteralBlock({{":method", "GET"}, {":scheme", "https"},
                                              {":authority", "example.org"}, {":path", "/"}}));
  std::string body(40000, '\0');
  // The pattern repeats every 26 octets, which does not divide 16384: the second full frame starts
  // at 'e' and the third at 'i', so swapped or repeated frames change the body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  uvo::types::vector_t<hp::SettingsEntry> settings;
  settings.push_back({hp::kSettingsInitialWindowSize, 0, 1u << 20});
  settings.push_back({hp::kSettingsEnablePush, 0, 0});
  hp::HeadersPriority priority;
  priority.has_priority = true;
  priority.priority.weight = 15;
  const std::uint8_t priority_block[5] = {0, 0, 0, 1, 20};

  Writer w;
  // A server session expects the 24-octet client preface before any frame, so it goes straight
  // into bytes.
  w.bytes.assign(hp::kClientConnectionPreface, hp::kClientConnectionPreface + 24);
  // The order matters: SETTINGS must be the first frame, and stream 3 has to be opened by HEADERS
  // before RST_STREAM may name it. The HEADERS on stream 1 carry no end flag, because the DATA
  // ends that stream.
  w.Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteSettings(settings, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteSettingsAck(o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteHeaders(1, priority, request_block, 0, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) {
        // The 40000 octets go out as 16384, 16384 and 7232, which gives the three DATA entries
        // expected below. They fit in the default window of 65535, so no WINDOW_UPDATE is needed
        // first.
        b.WriteData(1, reinterpret_cast<const std::uint8_t*>(body.data()),
                    reinterpret_cast<const std::uint8_t*>(body.data() + body.size()), true, o);
      })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteWindowUpdate(0, 1000, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WritePriority(3, priority_block, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WritePing(false, 42, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteHeaders(3, {}, second_block, hp::kFlagEndStream, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteRstStream(3, hp::kCancel, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteGoAway(0, hp::kNoError, o); });
  server.Receive(w.bytes);

  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(server.invalid.empty()) << server.invalid.front();
  EXPECT_EQ(server.headers[1], request);
  EXPECT_EQ(server.data[1], body);
  EXPECT_EQ(server.headers[3].size(), 4u);
  const std::vector<std::uint8_t> want_types = {NGHTTP2_SETTINGS, NGHTTP2_SETTINGS, NGHTTP2_HEADERS, NGHTTP2_DATA,
                                                NGHTTP2_DATA,     NGHTTP2_DATA,     NGHTTP2_WINDOW_UPDATE,
                                                NGHTTP2_PRIORITY, NGHTTP2_PING,     NGHTTP2_HEADERS,
                                                NGHTTP2_RST_STREAM, NGHTTP2_GOAWAY};
  EXPECT_EQ(server.types, want_types);
  // Some errors, such as a malformed header field, are answered with a reset or GOAWAY, so the
  // reply is checked as well.
  for (std::uint32_t type : server.AnswerTypes()) {
    EXPECT_NE(type, hp::kGoAwayFrame);
    EXPECT_NE(type, hp::kRstStreamFrame);
  }
}

TEST(FrameBuilderWithNghttp2, ClientAcceptsServerFrames) {
  Peer client;
  client.Open(false);
  // Each entry gives name, value, name length, value length and flags. The lengths are counted by
  // hand and must change with the strings.
  const nghttp2_nv request[] = {
      {(std::uint8_t*)":method", (std::uint8_t*)"GET", 7, 3, NGHTTP2_NV_FLAG_NONE},
      {(std::uint8_t*)":scheme", (std::uint8_t*)"https", 7, 5, NGHTTP2_NV_FLAG_NONE},
      {(std::uint8_t*)":authority", (std::uint8_t*)"example.org", 10, 11, NGHTTP2_NV_FLAG_NONE},
      {(std::uint8_t*)":path", (std::uint8_t*)"/", 5, 1, NGHTTP2_NV_FLAG_NONE},
  };
  // The first stream a client opens is 1, and the frames below use that number. With no data
  // provider the request ends with its HEADERS.
  ASSERT_EQ(nghttp2_submit_request(client.session, nullptr, request, 4, nullptr, nullptr), 1);
  // The request has to be sent before the reply is read, since a response on a stream that is
  // still idle is a protocol error.
  client.Send();

  const Fields promised = {{":method", "GET"}, {":scheme", "https"}, {":authority", "example.org"},
                           {":path", "/pushed"}, {"x-long", std::string(40000, 'p')}};
  const Fields response = {{":status", "200"}, {"content-type", "text/plain"}, {"x-big", std::string(20000, 'r')}};
  const BlockCoder promise_block(LiteralBlock(promised));
  const BlockCoder response_block(LiteralBlock(response));
  const BlockCoder pushed_block(LiteralBlock({{":status", "204"}}));
  const std::string body(50000, 'd');
  uvo::types::vector_t<hp::SettingsEntry> settings;
  settings.push_back({hp::kSettingsMaxConcurrentStreams, 0, 100});
  const std::string origin = "example.org", value = "h2=\":8443\"";

  Writer w;
  // The promise has to come before the DATA that ends stream 1, as it may only be sent while that
  // stream is open. It also reserves stream 2, on which the pushed response then follows.
  w.Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteSettings(settings, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteSettingsAck(o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WritePushPromise(1, 2, promise_block, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteHeaders(1, {}, response_block, 0, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) {
        b.WriteData(1, reinterpret_cast<const std::uint8_t*>(body.data()),
                    reinterpret_cast<const std::uint8_t*>(body.data() + body.size()), true, o);
      })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) {
        // On stream 0 an ALTSVC frame must name its origin, as no request supplies one.
        b.WriteAltSvc(0, {reinterpret_cast<const std::uint8_t*>(origin.data()), origin.size()},
                      {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, o);
      })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteHeaders(2, {}, pushed_block, hp::kFlagEndStream, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WritePing(true, 7, o); })
      .Add([&](hp::IFrameBuilder& b, Buffer& o) { b.WriteGoAway(1, hp::kNoError, o); });
  client.Receive(w.bytes);

  EXPECT_TRUE(client.invalid.empty()) << client.invalid.front();
  EXPECT_EQ(client.headers[2].size(), 6u);  // the promised request, then the pushed response
  EXPECT_EQ(Fields(client.headers[2].begin(), client.headers[2].begin() + 5), promised);
  EXPECT_EQ(client.headers[1], response);
  EXPECT_EQ(client.data[1], body);
  EXPECT_EQ(client.altsvc_origin, origin);
  EXPECT_EQ(client.altsvc_value, value);
  EXPECT_EQ(client.types.back(), NGHTTP2_GOAWAY);
  for (std::uint32_t type : client.AnswerTypes()) {
    EXPECT_NE(type, hp::kGoAwayFrame);
    EXPECT_NE(type, hp::kRstStreamFrame);
  }
}

// Builds a header whose fields are all literals with indexing, so an encoder can add them to its
// table.
std::shared_ptr<hpack::Header> MakeHeader(const Fields& fields) {
  hpack::Codings codings;
  hpack::Fields list;
  for (const auto& [name, value] : fields) {
    std::unique_ptr<hpack::LiteralField> f = hpack::LiteralField::Create(name, value, hpack::FieldKind::kWithIndexing);
    // The list holds plain pointers to objects that codings owns. The pointer must be taken before
    // release() empties f, and it stays valid when codings is moved, as the objects themselves
    // don't move.
    list.push_back(f.get());
    codings.push_back(std::unique_ptr<hpack::ICoding>(f.release()));
  }
  return hpack::Header::Create(std::move(codings), std::move(list));
}

// The builder over the module's own encoder, with indexing and Huffman coding: the second
// block leans on the table the first one filled, and a long one needs CONTINUATION frames.
TEST(FrameBuilderWithNghttp2, HeadersFromTheEncoder) {
  Peer server;
  server.Open(true);
  server.Send();
  const Fields request = {{":method", "GET"}, {":scheme", "https"}, {":authority", "example.org"},
                          {":path", "/index.html"}, {"user-agent", "frames-test/1.0"}, {"x-custom", "value"}};
  Fields big = request;
  std::string noise(30000, ' ');
  // Cycles through all 94 printable characters from 0x21 to 0x7E, as 37 and 94 share no factor.
  // The shortest Huffman code has 5 bits, so 30000 characters take at least 18750 octets and still
  // overflow one frame.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(0x21 + (i * 37) % 94);
  big.emplace_back("x-noise", noise);
  const std::shared_ptr<hpack::Header> first = MakeHeader(request);
  const std::shared_ptr<hpack::Header> long_one = MakeHeader(big);

  // Declared before the builder, which is given a plain pointer to it, so that it is destroyed
  // after the builder.
  std::unique_ptr<hpack::IEncoder> encoder = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(encoder.get());
  Bytes bytes(hp::kClientConnectionPreface, hp::kClientConnectionPreface + 24);
  Buffer out;
  // Copies all of out, which is reused between calls, so it relies on each write replacing the
  // former content. Leftovers would put earlier frames on the wire twice.
  auto add = [&] { bytes.insert(bytes.end(), out.begin(), out.end()); };
  builder->WriteSettings({}, out);
  add();
  builder->WriteHeaders(1, {}, *first, hp::kFlagEndStream, out);
  add();
  // A separate buffer keeps the first block in out for the size comparison. The blocks must reach
  // the peer in the order they were encoded, because its decoder table follows the encoder's step
  // by step.
  Buffer second;
  builder->WriteHeaders(3, {}, *first, hp::kFlagEndStream, second);
  EXPECT_LT(second.size(), out.size());  // indexed this time
  bytes.insert(bytes.end(), second.begin(), second.end());
  builder->WriteHeaders(5, {}, *long_one, hp::kFlagEndStream, out);
  // One full frame is 16384 octets of payload and a 9-octet header, so anything larger needs a
  // second frame.
  EXPECT_GT(out.size(), 16384u + 9);
  add();
  server.Receive(bytes);

  EXPECT_TRUE(server.invalid.empty()) << server.invalid.front();
  EXPECT_EQ(server.headers[1], request);
  EXPECT_EQ(server.headers[3], request);
  EXPECT_EQ(server.headers[5], big);
  for (std::uint32_t type : server.AnswerTypes()) {
    EXPECT_NE(type, hp::kGoAwayFrame);
    EXPECT_NE(type, hp::kRstStreamFrame);
  }
}

}  // namespace
