// Whole HTTP/2 connections through the processor over the real sessions, with no filters: both
// peers' bytes are replayed from memory (recorded once from a libnghttp2 client talking to a
// libnghttp2 server) and the processor's output goes to a controller that only counts. Beside
// it, the floor: libnghttp2's server session doing the server's share of the same connection
// (nghttp2_session_server_new, mem_recv of the client's bytes, the responses submitted,
// mem_send). Three shapes: many small GETs one after another, 1 MiB bodies, and 100 streams at
// a time. Items are streams, bytes are response body bytes.
//
// A third figure puts the floor in context: BM_Nghttp2Relay is a relay built of two libnghttp2
// sessions (a server session toward the client and a client session toward the server, the way
// an HTTP/2 proxy made of that library forwards), carrying the same conversation both ways: each
// side's fields and bodies go on to the other side, as the processor carries them.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare
// the medians.
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "testhost/auth_failure_counter.h"
#include "testhost/auto_exclusion.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/clock.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/hold_veto.h"
#include "testhost/host_object.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/trusted_urls_service.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"
#include "testhost/web_statistics_sink.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

// What a socket read would hand over at most.
constexpr std::size_t kChunk = 64 * 1024;
// 2^31 - 1, the largest flow-control window HTTP/2 allows.
constexpr std::int32_t kMaxWindow = 0x7FFFFFFF;

// Instances need static storage: Conversation keys its recordings by a Shape's address, and the
// registered benchmarks hold pointers to them.
struct Shape {
  const char* name;
  int streams;
  int at_once;  // requests sent before the server answers
  std::size_t body;
};
// For 100_concurrent, Record submits 1000 requests in 10 rounds of 100, which stays under the 1000
// concurrent streams the server announces. at_once must be at least 1, or Record's request loop
// makes no progress. A body larger than 1 MiB would need a larger BodyBytes, unless each read
// stays within that buffer.
constexpr Shape kShapes[] = {
    {"small_gets", 1000, 1, 16},
    {"1MiB_bodies", 8, 1, 1 << 20},
    {"100_concurrent", 1000, 100, 1024},
};

// One shared buffer for all responses. Every byte is the same, so Server::Read can copy from the
// front at whatever offset a stream has reached.
const std::vector<std::uint8_t>& BodyBytes() {
  static const std::vector<std::uint8_t> bytes(1 << 20, 'b');
  return bytes;
}

struct Chunk {
  std::uint32_t direction;  // 0 from the client, 1 from the server
  std::vector<std::uint8_t> bytes;
};

// ---- libnghttp2 server: the same answers for the recording and for the floor

struct Server {
  nghttp2_session* session = nullptr;
  std::size_t body = 0;
  // OnFrame adds an entry when it answers a stream and Read removes it with the last byte, so the
  // map holds just the responses still in progress.
  std::map<std::int32_t, std::size_t> sent;  // per stream, body bytes read so far
  std::uint64_t answered = 0;

  // The session keeps this as its user data, which is why copying is deleted. nghttp2 copies the
  // callback table when the session is created, so the table can be freed at once. The SETTINGS
  // frame is queued here and leaves with the first Send.
  explicit Server(std::size_t body_size) : body(body_size) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Server::OnFrame);
    nghttp2_session_server_new(&session, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
  }
  ~Server() { nghttp2_session_del(session); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs inside Receive, once a request's header block is complete. It answers only HEADERS that
  // carry END_STREAM, so a request with a body would get no response; the recorded GETs have none.
  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Server*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    const std::string length = std::to_string(self->body);
    // The hand-written numbers are name and value lengths and must follow any change to the
    // literals. length has to live until nghttp2_submit_response returns; without the NO_COPY
    // flags the library then has its own copies.
    nghttp2_nv fields[] = {
        {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("200")), 7, 3, NGHTTP2_NV_FLAG_NONE},
        {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("content-length")),
         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(length.data())), 14, length.size(),
         NGHTTP2_NV_FLAG_NONE},
    };
    nghttp2_data_provider provider{};
    provider.read_callback = &Server::Read;
    // Reset the progress before submitting. The submit call queues the response, and Read is
    // called later, when Send drains the session.
    self->sent[frame->hd.stream_id] = 0;
    ++self->answered;
    nghttp2_submit_response(session, frame->hd.stream_id, fields, 2, &provider);
    return 0;
  }

  // Fills one DATA frame at a time. With a 16 byte body the first call copies min(length, 16) = 16
  // bytes and sets EOF along with them, so no empty closing frame is needed. A body of 0 would end
  // in the first call with no bytes.
  static ssize_t Read(nghttp2_session*, std::int32_t stream, std::uint8_t* out, std::size_t length,
                      std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<Server*>(user);
    std::size_t& done = self->sent[stream];
    const std::size_t n = std::min(length, self->body - done);
    std::memcpy(out, BodyBytes().data(), n);
    done += n;
    if (done == self->body) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // This invalidates done, which refers into the map, so nothing after it may use that
      // reference.
      self->sent.erase(stream);
    }
    return static_cast<ssize_t>(n);
  }

  // OnFrame runs from within this call. The answers it submits stay queued in the session until
  // Send.
  void Receive(const std::vector<std::uint8_t>& bytes) {
    nghttp2_session_mem_recv(session, bytes.data(), bytes.size());
  }
  // Everything the session wants to send, appended to `out` (or only counted when null).
  std::uint64_t Send(std::vector<std::uint8_t>* out) {
    std::uint64_t total = 0;
    for (;;) {
      // The pointer refers to memory the session owns, valid until the next mem_send, so the bytes
      // have to be copied within this pass of the loop.
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session, &data);
      // Zero means nothing is left to send and a negative value is an error; both end the loop.
      if (n <= 0) break;
      if (out) out->insert(out->end(), data, data + n);
      total += static_cast<std::uint64_t>(n);
    }
    return total;
  }
};

// The conversation of one connection of a shape, recorded once.
std::vector<Chunk> Record(const Shape& shape) {
  std::vector<Chunk> chunks;
  // Cuts a burst into pieces of at most kChunk: 150000 bytes become 65536, 65536 and 18928. Empty
  // input adds no chunk.
  auto append = [&](std::uint32_t direction, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      chunks.push_back({direction, std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + n)});
    }
  };
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session* client = nullptr;
  // No callbacks are set: nghttp2 does the protocol work itself, such as acknowledging SETTINGS,
  // and the response contents are dropped.
  nghttp2_session_client_new(&client, callbacks, nullptr);
  nghttp2_session_callbacks_del(callbacks);
  // The client never waits for windows: its own are as large as they go.
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kMaxWindow}};
  nghttp2_submit_settings(client, NGHTTP2_FLAG_NONE, settings, 1);
  // SETTINGS_INITIAL_WINDOW_SIZE changes stream windows only. The connection window starts at
  // 65535 and grows by WINDOW_UPDATE, so an increment of 2147483647 - 65535 = 2147418112 brings it
  // exactly to the maximum; a larger one would overflow it.
  nghttp2_submit_window_update(client, NGHTTP2_FLAG_NONE, 0, kMaxWindow - 65535);
  Server server(shape.body);

  // Passes bytes back and forth until a full round moves nothing in either direction. Each burst
  // is appended before the peer processes it, so the chunks stand in causal order: a response is
  // recorded after the request that caused it. The replays rely on that order.
  auto pump = [&] {
    for (bool moved = true; moved;) {
      moved = false;
      std::vector<std::uint8_t> bytes;
      for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(client, &data);
        if (n <= 0) break;
        bytes.insert(bytes.end(), data, data + n);
      }
      if (!bytes.empty()) {
        append(0, bytes);
        server.Receive(bytes);
        moved = true;
      }
      bytes.clear();
      server.Send(&bytes);
      if (!bytes.empty()) {
        append(1, bytes);
        nghttp2_session_mem_recv(client, bytes.data(), bytes.size());
        moved = true;
      }
    }
  };
  // Exchange the preface, SETTINGS and their acknowledgements first, so the client knows the
  // server's stream limit before it submits a request.
  pump();
  // The lengths are counted by hand, as in ":authority" with 10 and "bench.example" with 13, and
  // must be changed together with the strings.
  const nghttp2_nv request[] = {
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":method")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("GET")), 7, 3, NGHTTP2_NV_FLAG_NONE},
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":scheme")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("http")), 7, 4, NGHTTP2_NV_FLAG_NONE},
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":authority")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("bench.example")), 10, 13, NGHTTP2_NV_FLAG_NONE},
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":path")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("/resource")), 5, 9, NGHTTP2_NV_FLAG_NONE},
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("user-agent")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("bench/1.0")), 10, 9, NGHTTP2_NV_FLAG_NONE},
  };
  // The inner loop advances sent, and its second condition cuts the last round short when streams
  // is not a multiple of at_once. Each pump completes the round's responses before the next round
  // is submitted.
  for (int sent = 0; sent < shape.streams;) {
    for (int i = 0; i < shape.at_once && sent < shape.streams; ++i, ++sent) {
      // With no data provider nghttp2 puts END_STREAM on the HEADERS frame, which is what
      // Server::OnFrame waits for before it answers.
      nghttp2_submit_request(client, nullptr, request, std::size(request), nullptr, nullptr);
    }
    pump();
  }
  nghttp2_session_del(client);
  return chunks;
}

// The benchmarks call this before their timing loops, so recording is not measured, and the three
// benchmarks of a shape replay identical bytes. References to std::map elements survive later
// insertions, so a returned conversation stays valid while other shapes are recorded.
const std::vector<Chunk>& Conversation(const Shape& shape) {
  static std::map<const Shape*, std::vector<Chunk>> recorded;
  auto it = recorded.find(&shape);
  if (it == recorded.end()) it = recorded.emplace(&shape, Record(shape)).first;
  return it->second;
}

// ---- libnghttp2 on both sides: a relay of the same conversation

struct Relay {
  // Owned copies, because the buffers nghttp2 passes to the header callback are not kept for the
  // relay after the callback returns.
  struct Field {
    std::string name;
    std::string value;
  };
  // One exchange, the user data of its stream in both sessions.
  struct Exchange {
    // Needed to answer on the right stream: the two sessions number their streams independently.
    // Requests are forwarded in arrival order, so the server side hands out the same ids 1, 3, 5
    // and so on that the recorded responses carry.
    std::int32_t downstream = 0;  // the client's stream id
    std::vector<Field> request;
    std::vector<Field> response;
    std::string body;       // received from the server
    std::size_t taken = 0;  // of `body`, already handed to the client's side
    bool ended = false;     // the server's END_STREAM arrived
    // Set when Read had nothing to give and nghttp2 parked the stream's data; Wake clears it.
    bool deferred = false;
  };

  nghttp2_session* toward_client = nullptr;  // server session
  nghttp2_session* toward_server = nullptr;  // client session
  // Payload only, without frame headers, so it can be compared exactly with the expected total.
  // wire_bytes counts all output of both sessions.
  std::uint64_t body_bytes = 0;              // response body bytes handed to the client's side
  std::uint64_t wire_bytes = 0;

  Relay() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    // Only the client-facing session creates and deletes Exchanges, through its begin-headers and
    // stream-close callbacks. The server-facing session borrows the pointer given to
    // nghttp2_submit_request; a deleting close callback there as well would free each Exchange
    // twice.
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Relay::OnClientBegin);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Relay::OnField);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Relay::OnClientFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Relay::OnClientClose);
    nghttp2_session_server_new(&toward_client, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Relay::OnField);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Relay::OnServerFrame);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Relay::OnServerData);
    nghttp2_session_client_new(&toward_server, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    // The settings each peer of the recording saw from the other, so the recorded bytes fit.
    nghttp2_settings_entry server_settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
    nghttp2_submit_settings(toward_client, NGHTTP2_FLAG_NONE, server_settings, 1);
    nghttp2_settings_entry client_settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kMaxWindow}};
    nghttp2_submit_settings(toward_server, NGHTTP2_FLAG_NONE, client_settings, 1);
    nghttp2_submit_window_update(toward_server, NGHTTP2_FLAG_NONE, 0, kMaxWindow - 65535);
  }
  ~Relay() {
    nghttp2_session_del(toward_server);
    nghttp2_session_del(toward_client);  // its stream closes free what is left
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The returned entries point into the strings of fields, so that vector must stay unchanged
  // until the submit call has returned. The library copies names and values then, because no
  // NO_COPY flag is set.
  static std::vector<nghttp2_nv> Fields(const std::vector<Field>& fields) {
    std::vector<nghttp2_nv> nv;
    nv.reserve(fields.size());
    for (const Field& f : fields) {
      nv.push_back({const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(f.name.data())),
                    const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(f.value.data())), f.name.size(),
                    f.value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    return nv;
  }

  // Runs before the first field of a request, so OnField finds the Exchange already attached to
  // the stream. Ownership goes to the stream's user data and ends in OnClientClose.
  static int OnClientBegin(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto* x = new Exchange;
    x->downstream = frame->hd.stream_id;
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, x);
    return 0;
  }
  // Fields from either side: requests from the client, responses from the server.
  static int OnField(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                     std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto* self = static_cast<Relay*>(user);
    auto* x = static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (!x) return 0;
    (session == self->toward_client ? x->request : x->response)
        .push_back({std::string(reinterpret_cast<const char*>(name), namelen),
                    std::string(reinterpret_cast<const char*>(value), valuelen)});
    return 0;
  }
  // The frame callback comes after the last field of the header block, so x->request is complete
  // here. Passing x as stream user data links the new upstream stream to the same Exchange.
  static int OnClientFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Relay*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto* x = static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (!x) return 0;
    const std::vector<nghttp2_nv> nv = Fields(x->request);
    // The recorded requests carry no body: END_STREAM goes on with the head.
    nghttp2_submit_request(self->toward_server, nullptr, nv.data(), nv.size(), nullptr, x);
    return 0;
  }
  // The stream's user data can still be read during the close callback. For the recorded exchanges
  // this happens in Flush, after the response's last frame is sent; by then the server-facing
  // session has finished processing the END_STREAM and no longer needs the Exchange.
  static int OnClientClose(nghttp2_session* session, std::int32_t stream, std::uint32_t, void*) {
    delete static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, stream));
    return 0;
  }

  // The data is valid only during the callback, so it is buffered in the Exchange. Read hands it
  // on when Flush next drains the client-facing session.
  static int OnServerData(nghttp2_session* session, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                          std::size_t len, void* user) {
    auto* self = static_cast<Relay*>(user);
    auto* x = static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, stream));
    if (!x) return 0;
    x->body.append(reinterpret_cast<const char*>(data), len);
    self->Wake(*x);
    return 0;
  }
  static int OnServerFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Relay*>(user);
    auto* x = static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    // Frames on stream 0, such as SETTINGS, have no Exchange and stop here.
    if (!x) return 0;
    const bool end = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
      const std::vector<nghttp2_nv> nv = Fields(x->response);
      nghttp2_data_provider provider{};
      provider.source.ptr = x;
      provider.read_callback = &Relay::Read;
      // Set before Read can run. When the head already ends the stream, no provider is passed and
      // nghttp2 puts END_STREAM on the forwarded HEADERS.
      x->ended = end;
      nghttp2_submit_response(self->toward_client, x->downstream, nv.data(), nv.size(), end ? nullptr : &provider);
    } else if (frame->hd.type == NGHTTP2_DATA && end) {
      // The body may already be drained and the stream parked. Waking it makes nghttp2 call Read
      // once more, which then returns 0 bytes with EOF and closes the response.
      x->ended = true;
      self->Wake(*x);
    }
    return 0;
  }
  // Resumes data only if Read parked it; otherwise nghttp2 still has the stream scheduled and will
  // ask for the new bytes by itself.
  void Wake(Exchange& x) {
    if (!x.deferred) return;
    x.deferred = false;
    nghttp2_session_resume_data(toward_client, x.downstream);
  }
  // Hands on what is buffered so far. With 40000 bytes waiting and a length of 16384, calls return
  // 16384, 16384 and 7232. The third drains the buffer; if the server has not finished, the next
  // call finds nothing and defers.
  static ssize_t Read(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t length, std::uint32_t* flags,
                      nghttp2_data_source* source, void* user) {
    auto* self = static_cast<Relay*>(user);
    Exchange& x = *static_cast<Exchange*>(source->ptr);
    const std::size_t n = std::min(length, x.body.size() - x.taken);
    std::memcpy(out, x.body.data() + x.taken, n);
    x.taken += n;
    // Resetting once drained keeps the buffer from growing to the whole response when the client
    // side keeps up, and lets the test below use body.empty() for nothing left to send.
    if (x.taken == x.body.size()) {
      x.body.clear();
      x.taken = 0;
    }
    self->body_bytes += n;
    // The end is tested first, so an empty buffer after the server's END_STREAM gives EOF and not
    // a deferral. Deferring stops nghttp2 from asking again until Wake; returning 0 without EOF
    // would produce empty DATA frames.
    if (x.body.empty() && x.ended) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
      x.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }

  // One pass over each session is enough, unlike the pump in Record: the callbacks that run while
  // sending, Read and OnClientClose, submit nothing to the other session.
  void Flush() {
    for (nghttp2_session* session : {toward_client, toward_server}) {
      for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n <= 0) break;
        wire_bytes += static_cast<std::uint64_t>(n);
      }
    }
  }
  // Flushing after each chunk puts a forwarded request on the wire before the recorded answer to
  // it arrives. The server-facing session would otherwise receive frames for a stream it has not
  // opened yet.
  void Receive(const Chunk& c) {
    nghttp2_session_mem_recv(c.direction == 0 ? toward_client : toward_server, c.bytes.data(), c.bytes.size());
    Flush();
  }
};

// ---- the module

class RefusingTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  uvo::result_t record(std::uint32_t, char**, std::size_t) noexcept override { return uvo::sFalse; }
  uvo::result_t commit(char*, std::size_t) noexcept override { return uvo::sOk; }
};

class CountingControllerImpl : public uvo::object::Ifaces<tm::IConnectionController> {
 public:
  uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    // The mask keeps the index within the two counters. Index 1 holds what goes toward the client,
    // the side BM_Http2Processor checks.
    bytes[direction & 1] += static_cast<std::uint64_t>(end - begin);
    return 0;
  }
  uvo::result_t Close(std::uint32_t) noexcept override { return 0; }
  uvo::result_t Terminate() noexcept override { return 0; }
  uvo::result_t SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*) noexcept override {
    return 0;
  }
  uvo::result_t SwitchToRetranslate() noexcept override { return 0; }
  uvo::result_t Flush(std::uint32_t) noexcept override { return 0; }
  std::uint64_t bytes[2] = {0, 0};
};

// Both lists exist from construction and hold no entries, so callers get a valid empty list and
// not a null pointer.
class EmptyFilterLists final : public pl::IFilterInfoList {
 public:
  pl::RequestFilterListPtr GetRequestFilterList() const override { return requests_; }
  pl::ResponseFilterListPtr GetResponseFilterList() const override { return responses_; }

 private:
  pl::RequestFilterListPtr requests_ = std::make_shared<pl::RequestFilterInfoList>();
  pl::ResponseFilterListPtr responses_ = std::make_shared<pl::ResponseFilterInfoList>();
};

// The host around the processors: one set of services for every connection.
struct ModuleHost {
  // The members declared below have their initializers run before this body, so the service
  // objects already exist here. The bundle is filled through a mutable pointer and then published
  // as pointer to const, shared by all connections.
  ModuleHost() {
    // Nothing keeps a record of the calls, or every iteration would be slower than the last.
    connection->SetRecording(false);
    trusted_urls->SetRecording(false);
    url_formatter->SetRecording(false);
    url_technical2->SetRecording(false);
    hold_veto->SetRecording(false);
    error_statistics->SetRecording(false);
    connection->SetRemoteName("bench.example", tm::kRemoteNameHost);
    auto s = std::make_shared<pl::Http2ProcessorServices>();
    s->statistics_allocator = uvo::ref_ptr<pl::IStatisticsRecordAllocator>(statistics_allocator.get());
    s->trusted_urls = uvo::ref_ptr<tm::TrustedUrlsService>(trusted_urls.get());
    s->url_formatter = uvo::ref_ptr<traffic_processing::helpers::UrlFormatterService>(url_formatter.get());
    s->url_technical2 = uvo::ref_ptr<traffic_processing::helpers::UrlTechnical2Service>(url_technical2.get());
    s->clock = uvo::ref_ptr<pl::IClock>(clock.get());
    s->hold_veto = uvo::ref_ptr<pl::IHoldVeto>(hold_veto.get());
    s->auto_exclusion = uvo::ref_ptr<pl::IAutoExclusion>(auto_exclusion.get());
    s->web_statistics = uvo::ref_ptr<pl::IWebStatisticsSink>(web_statistics.get());
    s->error_statistics = uvo::ref_ptr<pl::IErrorStatistics>(error_statistics.get());
    s->filters = std::make_shared<EmptyFilterLists>();
    s->transformers = pl::TransformersCreator::Create(tracer.get());
    s->charset_converters = uvo::ref_ptr<pl::ICharsetConverterFactory>(converters.get());
    s->auth_failure_counter = uvo::ref_ptr<pl::IHttpAuthFailureCounter>(counter.get());
    services = std::move(s);
    settings->data_session = pl::DataSessionSettings{1000, 16'777'216, 129, 0, {}, false};
  }

  // One whole connection; what went out toward each side is added to `out`.
  void Run(const std::vector<Chunk>& chunks, std::uint64_t out[2]) {
    // A fresh controller per connection starts its counters at zero, so adding them to out at the
    // end counts each connection once.
    auto controller = testhost::make<CountingControllerImpl>();
    pthread_mutex_t* mutex = connection->GetMutex();
    // The connection's mutex is held while the processor is created, fed and ended. The inner
    // block lets the processor go out of scope before the unlock.
    pthread_mutex_lock(mutex);
    {
      auto processor = pl::Http2Processor::CreateWithSessions(
          uvo::ref_ptr<uvo::ITracer>(tracer.get()), settings, services, nullptr,
          uvo::ref_ptr<tm::IConnectionInfoEx>(connection.get()),
          uvo::ref_ptr<tm::IConnectionController>(controller.get()), pl::DefaultHttp2SessionFactories());
      // The output is not fed back to anyone: both peers' bytes are already recorded, and
      // replaying them in order stands in for the live exchange.
      for (const Chunk& c : chunks) {
        processor->ProcessData(c.direction, c.bytes.data(), c.bytes.data() + c.bytes.size());
      }
      processor->EndOfData(0);
      processor->EndOfData(1);
    }
    pthread_mutex_unlock(mutex);
    out[0] += controller->bytes[0];
    out[1] += controller->bytes[1];
  }

  uvo::ref_ptr<RefusingTracerImpl> tracer = testhost::make<RefusingTracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::Clock> clock = testhost::make<testhost::ClockImpl>();
  uvo::ref_ptr<testhost::HoldVeto> hold_veto = testhost::make<testhost::HoldVetoImpl>();
  uvo::ref_ptr<testhost::UrlFormatterService> url_formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2Service> url_technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  uvo::ref_ptr<testhost::TrustedUrlsService> trusted_urls = testhost::make<testhost::TrustedUrlsServiceImpl>();
  uvo::ref_ptr<testhost::StatisticsRecordAllocator> statistics_allocator =
      testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  uvo::ref_ptr<testhost::WebStatisticsSink> web_statistics = testhost::make<testhost::WebStatisticsSinkImpl>();
  uvo::ref_ptr<testhost::CharsetConverterFactory> converters = testhost::make<testhost::CharsetConverterFactoryImpl>();
  uvo::ref_ptr<testhost::AuthFailureCounter> counter = testhost::make<testhost::AuthFailureCounterImpl>();
  uvo::ref_ptr<testhost::AutoExclusion> auto_exclusion = testhost::make<testhost::AutoExclusionImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> error_statistics = testhost::make<testhost::ErrorStatisticsImpl>();
  std::shared_ptr<const pl::Http2ProcessorServices> services;
  std::shared_ptr<pl::Http2Settings> settings = std::make_shared<pl::Http2Settings>();
};

// One iteration is one connection. For 1MiB_bodies that makes 8 items and 8 * 1048576 = 8388608
// bytes, and the library derives the rates from the totals.
void Report(benchmark::State& state, const Shape& shape) {
  state.SetItemsProcessed(state.iterations() * shape.streams);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape.streams * shape.body));
}

void BM_Http2Processor(benchmark::State& state, const Shape* shape) {
  const std::vector<Chunk>& chunks = Conversation(*shape);
  // Built once, outside the timed loop, and shared by all shapes, so the figure covers connections
  // and not the setup of the services.
  static ModuleHost host;
  std::uint64_t out[2] = {0, 0};
  for (auto _ : state) host.Run(chunks, out);
  // Every response body went on to the client, or the figure measures something else.
  const std::uint64_t bodies = static_cast<std::uint64_t>(state.iterations()) * shape->streams * shape->body;
  // A lower bound, since out[1] also counts frame headers and header blocks. An exact comparison
  // would fail on a correct run.
  if (out[1] < bodies) {
    state.SkipWithError(("the client got " + std::to_string(out[1]) + " bytes for " + std::to_string(bodies) +
                         " body bytes: the processor did not carry the exchanges")
                            .c_str());
  }
  Report(state, *shape);
}

void BM_Nghttp2Server(benchmark::State& state, const Shape* shape) {
  const std::vector<Chunk>& chunks = Conversation(*shape);
  std::uint64_t out = 0;
  std::uint64_t answered = 0;
  for (auto _ : state) {
    // A new session per iteration, so setting up and freeing the connection is part of the
    // measured time, as it is for the processor and the relay.
    Server server(shape->body);
    out += server.Send(nullptr);
    for (const Chunk& c : chunks) {
      // The recorded server bytes are skipped because this server produces its own. It answers
      // with the same sizes as in the recording, so the client's recorded bytes still fit.
      if (c.direction != 0) continue;
      server.Receive(c.bytes);
      out += server.Send(nullptr);
    }
    answered += server.answered;
  }
  const std::uint64_t streams = static_cast<std::uint64_t>(state.iterations()) * shape->streams;
  // The number of answers must match exactly, while the output is checked from below because it
  // includes framing.
  if (answered != streams || out < streams * shape->body) {
    state.SkipWithError("libnghttp2's server did not answer every request in full");
  }
  benchmark::DoNotOptimize(out);
  Report(state, *shape);
}

void BM_Nghttp2Relay(benchmark::State& state, const Shape* shape) {
  const std::vector<Chunk>& chunks = Conversation(*shape);
  std::uint64_t bodies = 0;
  for (auto _ : state) {
    Relay relay;
    // Sends both sessions' opening SETTINGS before any recorded bytes arrive, so the recorded
    // acknowledgements have something to acknowledge.
    relay.Flush();
    for (const Chunk& c : chunks) relay.Receive(c);
    bodies += relay.body_bytes;
    benchmark::DoNotOptimize(relay.wire_bytes);
  }
  if (bodies != static_cast<std::uint64_t>(state.iterations()) * shape->streams * shape->body) {
    state.SkipWithError("the libnghttp2 relay did not carry every response body in full");
  }
  Report(state, *shape);
}

// The variable exists so that its initializer registers the benchmarks during static
// initialization. The pointers passed on refer to elements of kShapes, not to loop copies, and so
// stay valid. Names come out as BM_Http2Processor/small_gets, which a filter can select by shape.
[[maybe_unused]] const bool registered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("BM_Http2Processor/") + shape.name).c_str(), BM_Http2Processor, &shape)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_Nghttp2Server/") + shape.name).c_str(), BM_Nghttp2Server, &shape)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_Nghttp2Relay/") + shape.name).c_str(), BM_Nghttp2Relay, &shape)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
