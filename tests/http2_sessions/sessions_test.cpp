// The request and response sessions driven directly, over real stream outputs and a recording
// processor: what they hand the processor, in which order, and what is left once they go.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/connect_message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/request_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/response_session.h"
#include "tests/http2_outputs/outputs_test_util.h"
#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

// The processor's two interfaces that the sessions call back, recording each call.
class RecordingProcessorImpl
    : public uvo::object::Ifaces<pl::IHttp2AsyncResponseSenderInternal, pl::IHttp2ResumableProtocolProcessor> {
 public:
  uvo::result_t Send(std::uint32_t stream_id, IResponseMessage*) noexcept override {
    sends.push_back(stream_id);
    return uvo::sOk;
  }
  void Resume(std::uint32_t stream_id) noexcept override {
    resumes.push_back(stream_id);
    if (on_resume) on_resume();
  }
  std::vector<std::uint32_t> sends;
  std::vector<std::uint32_t> resumes;
  std::function<void()> on_resume;
};
using RecordingProcessor = testhost::HostObject<RecordingProcessorImpl>;

// One stream's two outputs over a connection's send side, and the session context of the host.
struct Stream {
  Stream() {
    for (std::uint32_t side = 0; side < 2; ++side) outputs[side] = wire.MakeStream(1, side);
    const Exchange& x = host;
    context.statistics_allocator = x.statistics_allocator.get();
    context.connection = x.connection.get();
    context.url_formatter = x.url_formatter.get();
    context.url_technical2 = x.url_technical2.get();
    context.trusted_urls = x.trusted_urls.get();
    context.web_statistics = x.web_statistics.get();
    context.clock = x.clock.get();
    context.hold_veto = x.hold_veto.get();
    context.auto_exclusion = x.auto_exclusion.get();
    context.async_response_sender = processor.get();
    context.processor = processor.get();
    context.filters = &host.lists;
    context.transformers = host.transformers.get();
    context.charset_converters = x.converters.get();
    context.auth_failure_counter = x.counter.get();
    context.error_statistics = x.error_statistics.get();
  }

  std::unique_ptr<pl::IHttp2RequestMessageSink> RequestSink(const std::shared_ptr<hpack::IHeader>& fields) {
    return pl::Http2RequestMessageSink::Create(
        host.tracer.get(), *outputs[1],
        std::make_unique<pl::HeadersSender>(*outputs[1], hp::Http2Header::Create(hp::Http2Header::kRequest, fields),
                                            nullptr),
        false);
  }

  Exchange host;
  h2out::Connection wire;
  std::unique_ptr<pl::StreamSourceOutput> outputs[2];  // toward the client, toward the server
  uvo::ref_ptr<RecordingProcessor> processor = testhost::make<RecordingProcessorImpl>();
  pl::Http2SessionContext context;
};

// The sender through which a filter's later answer reaches the processor is cut off when its
// request session goes: it answers eInvalidState and reaches no processor.
TEST(Http2AsyncResponseSenderInternal, IsCutOffWhenItsRequestSessionGoes) {
  Stream s;
  auto fields = h2out::FieldList(Get());
  auto sink = s.RequestSink(fields);
  auto session = pl::Http2RequestSession::Create(s.host.tracer.get(), 1, &s.host.settings, &s.context, &s.host.exchange,
                                                 sink.get(), fields, true, true, false, nullptr);
  uvo::ref_ptr<pl::Http2AsyncResponseSenderInternal> sender(session->async_sender());
  auto answer = Answer("HTTP/1.1 200 OK");
  EXPECT_EQ(sender->Deliver(answer.get()), uvo::sOk);
  EXPECT_EQ(s.processor->sends, std::vector<std::uint32_t>{1});
  {
    HostLock lock(*s.host.connection);
    session.reset();
  }
  EXPECT_EQ(sender->Deliver(answer.get()), uvo::eInvalidState);
  sender->Send(answer.get());
  EXPECT_EQ(s.processor->sends, std::vector<std::uint32_t>{1});
}

// A filter answered while it held the request: the resume hands the answer to the processor
// and nothing else happens, the request's head stays unsent and the stream is not re-read.
TEST(Http2RequestSession, AResumeWithAnAnswerWaitingGoesToTheProcessorOnly) {
  Stream s;
  auto fields = h2out::FieldList(Post());
  auto sink = s.RequestSink(fields);
  s.host.AddRequest("judge", 2, [](RequestFilter& f) { f.Await(); });
  std::unique_ptr<pl::Http2RequestSession> session;
  {
    HostLock lock(*s.host.connection);
    session = pl::Http2RequestSession::Create(s.host.tracer.get(), 1, &s.host.settings, &s.context, &s.host.exchange,
                                              sink.get(), fields, false, false, false, nullptr);
    session->ProcessData(nullptr, nullptr, false);
  }
  auto answer = Answer("HTTP/1.1 403 Forbidden");
  std::thread other([&] { EXPECT_EQ(s.host.request_filters[0]->awaits.at(0)->ResponseWith(answer.get()), uvo::sOk); });
  other.join();
  EXPECT_EQ(s.processor->sends, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(s.processor->resumes.empty());
  EXPECT_TRUE(s.wire.Next(1).empty());
  HostLock lock(*s.host.connection);
  session.reset();
}

// The response session resumes its data session before it asks the processor to re-read the
// stream: a released 200 to a CONNECT is seen sent, so the tunnel can follow.
TEST(Http2ResponseSession, AResumeWritesBeforeTheStreamIsReRead) {
  Stream s;
  s.host.StartHttp2Request(Exchange::Http2RequestHead(Connect()), true);
  s.host.EndRequest();
  s.host.AddResponse("judge", 2, [](ResponseFilter& f) { f.Await(); });
  auto fields = h2out::FieldList(Status("200"));
  auto sink = pl::ConnectHttp2ResponseMessageSink::Create(s.host.tracer.get(), *s.outputs[0], false, 1, fields);
  std::vector<bool> sent_at_resume;
  s.processor->on_resume = [&] { sent_at_resume.push_back(sink->IsDataSent()); };
  std::unique_ptr<pl::Http2ResponseSession> session;
  {
    HostLock lock(*s.host.connection);
    session = pl::Http2ResponseSession::Create(s.host.tracer.get(), 1, &s.host.settings, &s.context, &s.host.exchange,
                                               sink.get(), fields, true, false, nullptr);
  }
  EXPECT_FALSE(sink->IsDataSent());
  std::thread other([&] { EXPECT_EQ(s.host.response_filters[0]->awaits.at(0)->Resume(), uvo::sOk); });
  other.join();
  EXPECT_EQ(sent_at_resume, std::vector<bool>{true});
  const auto frames = s.wire.Next(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, hp::kHeadersFrame);
  EXPECT_EQ(frames[0].flags & hp::kFlagEndStream, 0);
  HostLock lock(*s.host.connection);
  session.reset();
}

// It swallows any number of DATA frames until one carries END_STREAM; after that every frame
// is a stream error STREAM_CLOSED, at line 18 for DATA and 24 for trailers.
TEST(NullHttp2ResponseSession, SwallowsUntilTheEndThenRefuses) {
  pl::NullHttp2ResponseSession null(7, false);
  const std::uint8_t bytes[] = {'a', 'b'};
  for (int i = 0; i < 3; ++i) null.ProcessData(bytes, bytes + 2, false);
  null.OnTrailers(h2out::FieldList({{"x", "1"}}), false);
  EXPECT_FALSE(null.IsEnded());
  null.ProcessData(bytes, bytes + 2, true);
  EXPECT_TRUE(null.IsEnded());
  struct Case {
    std::function<void()> frame;
    std::int32_t line;
  } cases[] = {{[&] { null.ProcessData(bytes, bytes + 2, false); }, 18},
               {[&] {
                  null.OnTrailers(h2out::FieldList({{"x", "1"}}), true);
                },
                24}};
  for (const Case& c : cases) {
    try {
      c.frame();
      ADD_FAILURE() << "no error";
    } catch (const StreamError& e) {
      EXPECT_EQ(e.GetStreamId(), 7u);
      EXPECT_EQ(e.GetErrorCode(), hp::kStreamClosed);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.file(), "component/traffic_processing/protocollers/http/pipeline/source/http2/response_session");
    }
  }
}

}  // namespace
}  // namespace h2s
