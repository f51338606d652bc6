// The HTTP/2 message sinks driven the way the HTTP/2 sessions and a data session drive them:
// the raw payload into the sink, then the data session with scripted filters (passing,
// editing, holding to the end, editing the head), trailers, replacements. What went out is
// read back as frames and inflated header blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/connect_message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"
#include "outputs_test_util.h"
#include "testhost/fixed_message.h"
#include "tests/content_decoders/codec_util.h"
#include "tests/data_session/harness.h"
#include "tests/filter_api/message_util.h"

namespace {

using namespace h2out;
namespace http = traffic_processing::protocollers::http;
using Request = pl::IRequestFilterSession;
using Response = pl::IResponseFilterSession;

const std::uint8_t kX[] = {'X'};

const Fields kPost = {{":method", "POST"}, {":scheme", "https"}, {":path", "/up"}, {":authority", "example.com"}};
const Fields kConnect = {{":method", "CONNECT"}, {":authority", "example.com:443"}};

Fields With(Fields fields, const Fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// "HEADERS", "DATA 6 END_STREAM", "PUSH_PROMISE"...
std::vector<std::string> Describe(const std::vector<WireFrame>& frames) {
  std::vector<std::string> out;
  for (const WireFrame& f : frames) {
    std::string text;
    if (f.type == hp::kHeadersFrame) {
      text = "HEADERS";
    } else if (f.type == hp::kDataFrame) {
      text = "DATA " + std::to_string(f.payload.size());
    } else if (f.type == hp::kPushPromiseFrame) {
      text = "PUSH_PROMISE";
    } else {
      text = "type " + std::to_string(f.type);
    }
    if ((f.type == hp::kHeadersFrame || f.type == hp::kDataFrame) && (f.flags & hp::kFlagEndStream)) {
      text += " END_STREAM";
    }
    out.push_back(text);
  }
  return out;
}

std::string Payload(const std::vector<WireFrame>& frames) {
  std::string out;
  for (const WireFrame& f : frames) {
    if (f.type == hp::kDataFrame) out += f.payload;
  }
  return out;
}

std::shared_ptr<const hp::ContentCodingState> Decoded() {
  auto state = std::make_shared<hp::ContentCodingState>();
  state->decoded = true;
  return state;
}

std::unique_ptr<hp::IContentDecoder> Gzip(uvo::ITracer* tracer) {
  hp::FieldValues tokens;
  tokens.push_back("gzip");
  return hp::CompositContentDecoder::Create(tracer, tokens, hp::DecoderLimits{129, 0});
}

// One message of one stream: its head's field list, the header object the filters edit (over
// the same list), the stream output toward its peer, the sink and its data session.
template <class F>
class Drive : public session_test::Harness<F> {
 public:
  static constexpr bool kRequest = std::is_same_v<F, Request>;
  using H = typename session_test::Harness<F>::H;
  using Sink = pl::IHttp2MessageSink<H>;

  // Requests go toward the server on stream 1; responses toward the client.
  explicit Drive(const Fields& head) : fields(FieldList(head)), output(c.MakeStream(1, kSide)) {
    if constexpr (kRequest) {
      header = uvo::ref_ptr<H>::adopt(http::RequestMessageHeader::Create(nullptr, hp::CreateHttp2RequestHeader(fields)));
    } else {
      header = uvo::ref_ptr<H>::adopt(http::ResponseMessageHeader::Create(nullptr, hp::CreateHttp2ResponseHeader(fields)));
    }
  }
  ~Drive() {
    session_test::HostLock lock(this->connection->GetMutex());
    this->session.reset();
  }

  static constexpr std::uint32_t kSide = kRequest ? 1 : 0;
  static constexpr std::uint32_t kKind = kRequest ? hp::Http2Header::kRequest : hp::Http2Header::kResponse;

  // The ordinary sink, with a HeadersSender over the message's head.
  void UseHeadersSink(std::shared_ptr<const hp::ContentCodingState> codings = nullptr) {
    auto sender = std::make_unique<pl::HeadersSender>(*output, hp::Http2Header::Create(kKind, fields), codings);
    sink = pl::Http2MessageSink<H>::Create(this->tracer.get(), *output, std::move(sender), true);
  }
  void UseConnectSink() {
    sink = pl::ConnectHttp2MessageSink<H>::Create(this->tracer.get(), *output, true, 1, fields);
  }

  // A filter (type 1, kind 2) running `action` in each ProcessData.
  void AddFilter(std::function<void(Drive&, int call)> action) {
    auto filter = this->Filter("A");
    filter->OnProcessData([this, action](const std::string&, int call) {
      action(*this, call);
      return uvo::sOk;
    });
    this->Add("A", 1, 2, uvo::ref_ptr<pl::IHttpFilter>(filter.get()));
  }

  // As the data session's Start of the harness, with this sink.
  void Start(std::unique_ptr<hp::IContentDecoder> decoder = nullptr) {
    session_test::HostLock lock(this->connection->GetMutex());
    pl::DataSessionServices<H> services{this->connection.get(), this->clock.get(), nullptr, sink.get()};
    this->session = std::make_unique<typename session_test::Harness<F>::Session>(
        this->tracer.get(), pl::MessageDetails{}, this->settings, services, this->exchange,
        decoder ? std::move(decoder) : hp::NullContentDecoder::Create(),
        testhost::PassThroughTransformations::Create(this->transformations_log), this->owner);
    for (std::uint32_t kind = 0; kind < 3; ++kind) this->session->SetFilterSession(kind, this->sessions[kind].get());
    this->session->CreateFilters(this->list, pl::kPassAll);
  }

  // One DATA payload as the HTTP/2 sessions hand it on: raw bytes to the sink, then the data
  // session, committed at the end; the bytes are gone after the call.
  void Feed(const std::string& raw, bool last) {
    std::unique_ptr<std::uint8_t[]> block(raw.empty() ? nullptr : new std::uint8_t[raw.size()]);
    std::copy(raw.begin(), raw.end(), block.get());
    session_test::HostLock lock(this->connection->GetMutex());
    bool failed = false;
    {
      pl::ScopedCommiter commiter(this->tracer.get(), *sink, &failed);
      sink->SetData(block.get(), block.get() + raw.size());
      this->session->ProcessData(block.get(), block.get() + raw.size(), last);
    }
    ASSERT_FALSE(failed);
  }
  // Trailers end the message with one empty final run.
  void Trailers(const Fields& trailers) {
    session_test::HostLock lock(this->connection->GetMutex());
    sink->SetTrailers(FieldList(trailers));
    this->session->ProcessData(nullptr, nullptr, true);
  }

  std::vector<WireFrame> Sent() { return c.Next(kSide); }
  std::vector<Fields>& Blocks() { return c.Blocks(kSide); }

  Connection c;
  std::shared_ptr<hpack::IHeader> fields;
  uvo::ref_ptr<H> header;
  std::unique_ptr<pl::StreamSourceOutput> output;
  std::unique_ptr<Sink> sink;
};

enum class Filter {
  kNone,      // no filter: the data session switches to the raw bytes
  kEdit,      // inserts X at offset 1 of the first run
  kHold,      // holds every run: nothing goes out before the last
  kHoldEdit,  // both
  kSetFields, // sets connection-specific fields (and X-Filter) on the head in its first call
};

template <class F>
void Script(Drive<F>& d, Filter filter) {
  if (filter == Filter::kNone) return;
  d.AddFilter([filter](Drive<F>& d, int call) {
    if (filter == Filter::kHold || filter == Filter::kHoldEdit) d.session->HoldStep();
    if (call != 0) return;
    if (filter == Filter::kEdit || filter == Filter::kHoldEdit) d.session->InjectData(1, kX, kX + 1);
    if (filter == Filter::kSetFields) {
      for (const auto& [name, value] : Fields{{"Connection", "close"},
                                              {"Keep-Alive", "timeout=5"},
                                              {"Transfer-Encoding", "chunked"},
                                              {"Upgrade", "h2c"},
                                              {"TE", "gzip"},
                                              {"X-Filter", "1"}}) {
        EXPECT_EQ(d.header->SetField(name.c_str(), value.c_str()), uvo::sOk);
      }
    }
  });
}

struct Run {
  std::string raw;
  bool last;
};

struct Row {
  const char* name;
  bool request;
  Fields head;
  Filter filter;
  std::vector<Run> runs;
  Fields trailers;  // sent after the runs when not empty
  bool gzip;        // the runs are gzip-coded, decoded for the filters
  std::vector<std::string> frames;
  Fields sent_head;
  std::string body;
  Fields sent_trailers = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kPlain = content_test::Text(3000);
const std::string kCoded = content_test::ZLibCompress(kPlain, 31);
const Fields kGzipHead = {{":status", "200"}, {"content-length", std::to_string(kCoded.size())},
                          {"content-encoding", "gzip"}};

const std::vector<Row> kRows = {
    {"HeldHeadReleasedWithTheWholeBodyGetsItsLength", true, With(kPost, {{"content-length", "5"}}), Filter::kHoldEdit,
     {{"abc", false}, {"de", true}}, {}, false,
     {"HEADERS", "DATA 6 END_STREAM"}, With(kPost, {{"content-length", "6"}}), "aXbcde"},
    {"BodilessResponseIsOneHeadersFrameWithEndStream", false, {{":status", "204"}}, Filter::kNone, {{"", true}}, {},
     false, {"HEADERS END_STREAM"}, {{":status", "204"}}, ""},
    {"HeadBeforeTheWholeBodyLosesItsLength", false, {{":status", "200"}, {"content-length", "5"}}, Filter::kEdit,
     {{"abc", false}, {"de", true}}, {}, false,
     {"HEADERS", "DATA 4", "DATA 2 END_STREAM"}, {{":status", "200"}}, "aXbcde"},
    {"NoLengthFieldGetsNoneEvenWhenTheWholeBodyIsKnown", false, {{":status", "200"}}, Filter::kHoldEdit,
     {{"abc", false}, {"de", true}}, {}, false, {"HEADERS", "DATA 6 END_STREAM"}, {{":status", "200"}}, "aXbcde"},
    {"TrailersCarryEndStreamAfterTheLastData", false, {{":status", "200"}}, Filter::kHold, {{"abc", false}},
     {{"grpc-status", "0"}, {"connection", "close"}}, false,
     {"HEADERS", "DATA 3", "HEADERS END_STREAM"}, {{":status", "200"}}, "abc", {{"grpc-status", "0"}}},
    {"TrailersAfterAnEmptyLastRunSendNoEmptyData", true, kPost, Filter::kNone, {{"abc", false}},
     {{"x-checksum", "1"}}, false, {"HEADERS", "DATA 3", "HEADERS END_STREAM"}, kPost, "abc", {{"x-checksum", "1"}}},
    {"EmptyLastRunEndsTheStreamWithAnEmptyData", true, kPost, Filter::kNone, {{"abc", false}, {"", true}}, {}, false,
     {"HEADERS", "DATA 3", "DATA 0 END_STREAM"}, kPost, "abc"},
    // Nothing edited: the raw bytes go out, coding and length as received.
    {"OriginalOutputSendsTheRawCodedBody", false, kGzipHead, Filter::kNone,
     {{kCoded.substr(0, 100), false}, {kCoded.substr(100), true}}, {}, true,
     {"HEADERS", "DATA 100", "DATA " + std::to_string(kCoded.size() - 100) + " END_STREAM"}, kGzipHead, kCoded},
    {"RawRunsHeldToTheEndGoOutWhole", false, kGzipHead, Filter::kHold,
     {{kCoded.substr(0, 10), false}, {kCoded.substr(10, 20), false}, {kCoded.substr(30), true}}, {}, true,
     {"HEADERS", "DATA " + std::to_string(kCoded.size()) + " END_STREAM"}, kGzipHead, kCoded},
    // Edited after decoding: the decoded body, labelled as such.
    {"DecodedBodyLosesItsCodingAndGetsItsLength", false, kGzipHead, Filter::kHoldEdit,
     {{kCoded.substr(0, 100), false}, {kCoded.substr(100), true}}, {}, true,
     {"HEADERS", "DATA 3001 END_STREAM"}, {{":status", "200"}, {"content-length", "3001"}},
     kPlain.substr(0, 1) + "X" + kPlain.substr(1)},
    // RFC 9113 section 8.2.2.
    {"ConnectionFieldsReceivedNeverGoOut", false,
     {{":status", "200"},
      {"connection", "keep-alive"},
      {"keep-alive", "timeout=5"},
      {"transfer-encoding", "chunked"},
      {"upgrade", "h2c"},
      {"te", "gzip"},
      {"server", "x"}},
     Filter::kNone, {{"ab", true}}, {}, false, {"HEADERS", "DATA 2 END_STREAM"}, {{":status", "200"}, {"server", "x"}},
     "ab"},
    {"ConnectionFieldsSetByAFilterNeverGoOut", true, kPost, Filter::kSetFields, {{"ab", true}}, {}, false,
     {"HEADERS", "DATA 2 END_STREAM"}, With(kPost, {{"x-filter", "1"}}), "ab"},
};

template <class F>
void RunRow(const Row& row) {
  Drive<F> d(row.head);
  d.UseHeadersSink(row.gzip ? Decoded() : nullptr);
  Script(d, row.filter);
  d.Start(row.gzip ? Gzip(d.tracer.get()) : nullptr);
  for (const Run& run : row.runs) d.Feed(run.raw, run.last);
  if (!row.trailers.empty()) d.Trailers(row.trailers);

  const auto frames = d.Sent();
  EXPECT_EQ(Describe(frames), row.frames);
  for (const WireFrame& f : frames) EXPECT_EQ(f.stream, 1u);
  EXPECT_EQ(Payload(frames), row.body);
  ASSERT_EQ(d.Blocks().size(), row.sent_trailers.empty() ? 1u : 2u);
  EXPECT_EQ(d.Blocks()[0], row.sent_head);
  if (!row.sent_trailers.empty()) {
    EXPECT_EQ(d.Blocks()[1], row.sent_trailers);
  }
  EXPECT_TRUE(d.sink->IsDataSent());
  EXPECT_TRUE(d.output->IsClosed());
  EXPECT_EQ(d.output->queued(), 0u);
  // An unedited body goes out as it came.
  const bool edited = row.filter == Filter::kEdit || row.filter == Filter::kHoldEdit;
  const auto traces = d.Traces(uvo::kTraceInfo);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "Switched to original data output"), edited ? 0 : 1);
  d.c.ExpectDumpedBeforeSend();
}

class SinkTable : public ::testing::TestWithParam<Row> {};

TEST_P(SinkTable, Sends) {
  const Row& row = GetParam();
  if (row.request) {
    RunRow<Request>(row);
  } else {
    RunRow<Response>(row);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SinkTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Raw bytes kept past the calls that brought them (the session commits the sink after each)
// go out when the owner lets the message go.
TEST(Http2MessageSink, HeldMessageSendsTheCommittedRawBytesOnResume) {
  Drive<Response> d(kGzipHead);
  d.UseHeadersSink(Decoded());
  d.owner.SetHeld(true);
  d.Start(Gzip(d.tracer.get()));
  d.Feed(kCoded.substr(0, 40), false);
  d.Feed(kCoded.substr(40), true);
  EXPECT_TRUE(d.Sent().empty());
  d.owner.SetHeld(false);
  d.Resume();
  const auto frames = d.Sent();
  EXPECT_EQ(Describe(frames), (std::vector<std::string>{"HEADERS", "DATA " + std::to_string(kCoded.size()) + " END_STREAM"}));
  EXPECT_EQ(Payload(frames), kCoded);
  EXPECT_EQ(d.Blocks()[0], kGzipHead);
}

// The switch is refused once anything was handed over: the head went out fixed for the
// delivered body.
TEST(Http2MessageSink, SwitchAfterTheHeadChangesNothing) {
  Drive<Response> d(Fields{{":status", "200"}, {"content-length", "5"}});
  d.UseHeadersSink();
  const std::uint8_t raw[] = {'r', 'a', 'w'};
  const std::uint8_t delivered[] = {'d', 'e', 'l', 'i', 'v'};
  d.sink->SetData(raw, raw + 3);
  d.sink->WriteData(delivered, delivered + 5, true, false);
  d.sink->SwitchToOriginalDataOutput();
  d.sink->SetData(raw, raw + 3);
  d.sink->WriteData(delivered, delivered + 5, true, true);
  EXPECT_EQ(Describe(d.Sent()), (std::vector<std::string>{"HEADERS", "DATA 5", "DATA 5 END_STREAM"}));
  EXPECT_EQ(d.Blocks()[0], (Fields{{":status", "200"}}));
  EXPECT_TRUE(d.tracer->texts(uvo::kTraceInfo).empty());
}

// A request head that waits for stream-id order is not sent: a filter's answer may still
// withdraw it. Once the stream manager lets it go, it is.
TEST(Http2MessageSink, HeldHeadCountsAsSentOnlyOnceItWentOut) {
  Drive<Request> d(kPost);
  d.c.dispatcher.allow_all = false;
  d.UseHeadersSink();
  d.Start();
  d.Feed("abc", false);
  EXPECT_FALSE(d.sink->IsDataSent());
  EXPECT_TRUE(d.Sent().empty());
  d.c.dispatcher.allow_all = true;
  EXPECT_TRUE(d.output->TrySendPending());
  EXPECT_TRUE(d.sink->IsDataSent());
  EXPECT_FALSE(d.output->WithdrawHead());  // too late: nothing is dropped
  d.Feed("de", true);
  EXPECT_EQ(Describe(d.Sent()), (std::vector<std::string>{"HEADERS", "DATA 3", "DATA 2 END_STREAM"}));
}

// A replacement while the original head waits for stream-id order opens the stream itself;
// behind the held head it would have gone out as its trailers.
TEST(Http2MessageSink, ReplacementOfAHeldHeadOpensTheStreamInstead) {
  Drive<Request> d(kPost);
  d.c.dispatcher.allow_all = false;
  d.UseHeadersSink();
  d.Start();
  d.Feed("abc", false);
  auto replacement = message_util::RequestHeaderObject(
      "PUT /new HTTP/1.1\r\nHost: other.example\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
  d.session->SetDeferredReplacement(testhost::make<testhost::FixedRequestMessageImpl>(replacement.get(), "new").get());
  d.Resume();
  EXPECT_TRUE(d.sink->IsDataSent());
  EXPECT_TRUE(d.Sent().empty());
  d.c.dispatcher.allow_all = true;
  EXPECT_TRUE(d.output->TrySendPending());
  EXPECT_EQ(Describe(d.Sent()), (std::vector<std::string>{"HEADERS", "DATA 3 END_STREAM"}));
  ASSERT_EQ(d.Blocks().size(), 1u);
  EXPECT_EQ(d.Blocks()[0], (Fields{{":path", "/new"},
                                   {":authority", "other.example"},
                                   {":method", "PUT"},
                                   {":scheme", "https"},
                                   {"host", "other.example"}}));
  EXPECT_EQ(d.c.controller->sent(0).find("abc"), std::string::npos);
}

TEST(Http2MessageSink, ReplacementIsSentWholeWithoutTheConnectionFields) {
  struct Case {
    std::string body;
    std::vector<std::string> frames;
  };
  for (const Case& c : {Case{"", {"HEADERS END_STREAM"}}, Case{"hello", {"HEADERS", "DATA 5 END_STREAM"}}}) {
    SCOPED_TRACE(c.body);
    Drive<Response> d(Fields{{":status", "200"}});
    d.UseHeadersSink();
    auto replacement = message_util::ResponseHeaderObject(
        "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nKeep-Alive: 1\r\nUpgrade: x\r\nContent-Type: text/plain\r\n\r\n");
    d.sink->WriteMessage(replacement.get(), reinterpret_cast<const std::uint8_t*>(c.body.data()),
                         reinterpret_cast<const std::uint8_t*>(c.body.data()) + c.body.size());
    EXPECT_TRUE(d.sink->IsDataSent());
    const auto frames = d.Sent();
    EXPECT_EQ(Describe(frames), c.frames);
    EXPECT_EQ(Payload(frames), c.body);
    EXPECT_EQ(d.Blocks()[0], (Fields{{":status", "403"}, {"content-type", "text/plain"}}));
    // The original head never follows.
    const std::uint8_t none[] = {0};
    d.sink->WriteData(none, none, false, true);
    EXPECT_TRUE(d.Sent().empty());
  }
}

TEST(Http2MessageSink, PushedRequestGoesAsAPromiseAndCountsAsSent) {
  Drive<Request> d(Fields{{":method", "GET"}, {":scheme", "https"}, {":path", "/style.css"}, {":authority", "a"}});
  // The promised stream 2 toward the client, promised on client stream 1.
  auto promised = d.c.MakeStream(2, 0);
  d.c.dispatcher.allow_all = false;  // a promise does not wait for stream-id order
  auto sender = std::make_unique<pl::PushPromiseSender>(*promised, 1, hp::Http2Header::Create(0, d.fields));
  d.sink = pl::Http2MessageSink<http::IRequestMessageHeader>::Create(d.tracer.get(), *promised, std::move(sender), true);
  d.Start();
  d.Feed("", true);
  EXPECT_TRUE(d.sink->IsDataSent());
  const auto frames = d.c.Next(0);
  EXPECT_EQ(Describe(frames), std::vector<std::string>{"PUSH_PROMISE"});
  EXPECT_EQ(frames[0].stream, 1u);
  EXPECT_EQ(d.c.Blocks(0)[0], (Fields{{":method", "GET"}, {":scheme", "https"}, {":path", "/style.css"},
                                      {":authority", "a"}}));
}

// A CONNECT and its 200 are heads without a body; the stream stays open for the tunnel.
TEST(ConnectHttp2MessageSink, HeadGoesOutOnceWithTheFiltersEditsAndWithoutEndStream) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held for stream-id order" : "sent at once");
    Drive<Request> d(With(kConnect, {{"content-length", "0"}, {"content-encoding", "gzip"}}));
    d.c.dispatcher.allow_all = !held;
    d.UseConnectSink();
    d.AddFilter([](Drive<Request>& d, int) { EXPECT_EQ(d.header->SetField("X-Filter", "1"), uvo::sOk); });
    d.Start();
    // Written twice: once as the head passes, once as the (empty) message ends.
    d.Feed("", false);
    EXPECT_TRUE(d.sink->IsDataSent());
    d.Feed("", true);
    EXPECT_TRUE(d.sink->IsDataSent());
    d.c.dispatcher.allow_all = true;
    d.output->TrySendPending();
    EXPECT_EQ(Describe(d.Sent()), std::vector<std::string>{"HEADERS"});
    ASSERT_EQ(d.Blocks().size(), 1u);
    EXPECT_EQ(d.Blocks()[0], With(kConnect, {{"content-length", "0"}, {"content-encoding", "gzip"}, {"x-filter", "1"}}));
    EXPECT_TRUE(d.output->IsOpen());
    EXPECT_EQ(d.output->trailers_pending(), false);
  }
}

TEST(ConnectHttp2MessageSink, AnswerToConnectKeepsTheStreamOpen) {
  Drive<Response> d(Fields{{":status", "200"}, {"connection", "keep-alive"}});
  d.UseConnectSink();
  d.Start();
  d.Feed("", true);
  EXPECT_EQ(Describe(d.Sent()), std::vector<std::string>{"HEADERS"});
  EXPECT_EQ(d.Blocks()[0], (Fields{{":status", "200"}}));
  EXPECT_TRUE(d.output->IsOpen());
}

TEST(ConnectHttp2MessageSink, ReplacementGoesWithoutEndStream) {
  Drive<Request> d(kConnect);
  d.UseConnectSink();
  d.Start();
  auto replacement = message_util::RequestHeaderObject("CONNECT other.example:443 HTTP/1.1\r\n\r\n");
  d.session->SetDeferredReplacement(testhost::make<testhost::FixedRequestMessageImpl>(replacement.get(), "hi").get());
  d.Resume();
  EXPECT_TRUE(d.sink->IsDataSent());
  const auto frames = d.Sent();
  EXPECT_EQ(Describe(frames), (std::vector<std::string>{"HEADERS", "DATA 2"}));
  EXPECT_EQ(Payload(frames), "hi");
  EXPECT_EQ(d.Blocks()[0], (Fields{{":authority", "other.example:443"}, {":method", "CONNECT"}}));
  EXPECT_TRUE(d.output->IsOpen());
}

// Body bytes or trailers on a CONNECT reset the stream (PROTOCOL_ERROR), at the lines that
// tell them apart.
TEST(ConnectHttp2MessageSink, BodyAndTrailersAreStreamErrors) {
  struct Case {
    const char* name;
    std::function<void(pl::IHttp2RequestMessageSink&)> call;
    std::int32_t line;
  };
  static const std::uint8_t kByte[] = {'x'};
  const std::vector<Case> cases = {
      {"body written", [](auto& s) { s.WriteData(kByte, kByte + 1, false, true); }, 26},
      {"body received", [](auto& s) { s.SetData(kByte, kByte + 1); }, 47},
      {"trailers", [](auto& s) { s.SetTrailers(FieldList({{"x", "1"}})); }, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive<Request> d(kConnect);
    d.UseConnectSink();
    d.sink->SetData(kByte, kByte);  // the head's empty run is fine
    try {
      c.call(*d.sink);
      ADD_FAILURE() << "no stream error";
    } catch (const http::StreamError& e) {
      EXPECT_EQ(e.GetStreamId(), 1u);
      EXPECT_EQ(e.GetErrorCode(), hp::kProtocolError);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.file(), "component/traffic_processing/protocollers/http/pipeline/source/http2/connect_message_sink");
    }
    EXPECT_TRUE(d.Sent().empty());
    EXPECT_FALSE(d.sink->IsDataSent());
  }
}

}  // namespace
