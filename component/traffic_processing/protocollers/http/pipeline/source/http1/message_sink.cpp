#include "component/traffic_processing/protocollers/http/pipeline/http1/message_sink.h"

#include <memory>
#include <type_traits>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char kFile[] = "component/traffic_processing/protocollers/http/pipeline/source/http1/message_sink";
constexpr std::int32_t kLineRawHeader = 63;
constexpr std::int32_t kLineReplacementHead = 70;
constexpr std::int32_t kLineDetach = 122;
constexpr std::int32_t kLineDetachDiscarded = 126;

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";

std::string_view View(const helpers::Buffer& b) noexcept { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void Append(helpers::Buffer& b, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  b.Append(p, p + bytes.size());
}

// Grows to the larger of the need and twice the capacity, at least 4 bytes, in one step.
void Reserve(helpers::Buffer& b, std::size_t need) {
  if (b.capacity() >= need) return;
  std::size_t capacity = b.capacity() * 2;
  if (capacity < need) capacity = need;
  if (capacity < 4) capacity = 4;
  helpers::Buffer bigger;
  bigger.Resize(capacity);
  bigger.Resize(0);
  bigger.Append(b.begin(), b.end());
  b.swap(bigger);
}

[[noreturn]] void CannotDetach(std::int32_t line) {
  throw traffic_processing::Exception(
      kFile, line, uvo::eUnspecified,
      uvo::text::to_utf16("Can not detach from connection with out data stream corruption"));
}

[[noreturn]] void ReplacementHeadDoesNotParse() {
  throw hp::MalformedMessageError(kFile, kLineReplacementHead, "Replacement head is not an HTTP/1 head");
}

// The replacement's raw head read as the module reads a received head, so that the peer reads
// the same fields and start line as the module does (RFC 9112 section 2.2).
template <class H>
auto ParseReplacementHead(std::string_view raw) {
  constexpr bool kRequest = std::is_same_v<H, IRequestMessageHeader>;
  const std::unique_ptr<hp::IHttp1HeaderParser> parser =
      kRequest ? hp::Http1HeaderParser::CreateForRequest() : hp::Http1HeaderParser::CreateForResponse();
  std::shared_ptr<hp::IHeader> head;
  try {
    head = parser->Parse(raw);
  } catch (const hp::IHttp1HeaderParser::Error&) {
    ReplacementHeadDoesNotParse();
  }
  // Incomplete, or bytes behind the empty line that would reach the peer as more message.
  if (!head || !raw.empty()) ReplacementHeadDoesNotParse();
  try {
    if constexpr (kRequest) {
      return hp::RequestHeader::Create(std::move(head));
    } else {
      return hp::ResponseHeader::Create(std::move(head));
    }
  } catch (const uvo::CheckFailedException&) {
    ReplacementHeadDoesNotParse();
  }
}

}  // namespace

template <class H>
Http1MessageSink<H>::Http1MessageSink(uvo::ITracer* tracer, std::uint32_t direction,
                                      traffic_monitor::IConnectionController* controller,
                                      std::unique_ptr<http_parser::IAssemblerFactory> factory,
                                      const http_parser::IRequestHeader* answered)
    : WeakTracerProvider(tracer),
      direction_(direction),
      controller_(controller),
      factory_(std::move(factory)),
      answered_(answered) {}

template <class H>
void Http1MessageSink<H>::Send(const std::uint8_t* begin, const std::uint8_t* end) {
  if (begin == end) return;
  traffic_monitor::ConnectionControllerWrapper::SendData(controller_, direction_, begin, end);
  data_sent_ = 1;
}

template <class H>
void Http1MessageSink<H>::Send(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Send(p, p + bytes.size());
}

template <class H>
void Http1MessageSink<H>::SwitchToOriginalDataOutput() {
  // Too late once anything was framed or sent: the switch is ignored.
  if (original_output_ || data_sent_ || assembler_ || discarded_) return;
  assembler_ = factory_->CreateForMessage();
  original_output_ = 1;
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Switched to original data output");
}

template <class H>
void Http1MessageSink<H>::WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) {
  if (discarded_) return;
  if (!assembler_) assembler_ = factory_->Create(modified, last);
  const DataRange raw = accumulator_.TakeData();
  // In original output every received byte goes through the assembler, which puts the chunk
  // lines of a chunked body right (RFC 9112 section 7.1); otherwise the raw bytes are dropped.
  const DataRange bytes = original_output_ ? raw : DataRange{begin, end};
  std::string_view data(reinterpret_cast<const char*>(bytes.begin), static_cast<std::size_t>(bytes.end - bytes.begin));
  if (last) {
    assembler_->AddLastBody(data, View(trailers_));
  } else {
    assembler_->AddBody(data);
  }
  Send(data);
}

template <class H>
void Http1MessageSink<H>::WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) {
  // The replacement takes the received message's place: none of that goes out any more.
  DiscardOriginal();
  ByteVector raw;
  uvo::check_result(header->GetRawHeader(raw), kFile, kLineRawHeader);
  auto head = ParseReplacementHead<H>(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  std::size_t body_size = static_cast<std::size_t>(body_end - body_begin);
  bool framed = true;
  if constexpr (std::is_same_v<H, IResponseMessageHeader>) {
    // RFC 9110 section 6.4.1: 1xx, 204, 304, HEAD and a 200 to CONNECT have no body, and
    // their Content-Length describes what a body would have been.
    const std::string_view method = answered_ ? answered_->GetMethod() : std::string_view();
    if (hp::ResponseHasNoBody(method, head->GetStatusCode())) {
      framed = false;
      body_size = 0;
    }
  } else {
    // RFC 9112 section 6.3: a request without either field has no body.
    if (body_size == 0 && !head->HasField(kContentLength) && !head->HasField(kTransferEncoding)) framed = false;
  }
  if (framed) {
    head->RemoveField(kTransferEncoding);
    hp::SetFieldNumber(*head, kContentLength, body_size);
  }
  out_.Clear();
  Reserve(out_, head->GetSerializedSize() + body_size);
  head->Serialize(out_);
  out_.Append(body_begin, body_begin + body_size);
  Send(out_.begin(), out_.end());
}

template <class H>
void Http1MessageSink<H>::Flush() {
  if (discarded_) return;
  const DataRange raw = accumulator_.TakeData();
  std::string_view pending(reinterpret_cast<const char*>(raw.begin), static_cast<std::size_t>(raw.end - raw.begin));
  if (!assembler_) {
    // Nothing written yet: the received message goes out as it came, from here on.
    assembler_ = factory_->CreateForMessage();
    original_output_ = 1;
  }
  if (original_output_) {
    assembler_->AddBody(pending);
    Send(pending);
    return;
  }
  // Throws where the framed start could not be followed by the received bytes.
  const std::string_view held = assembler_->Flush();
  if (held.empty() || pending.empty()) {
    Send(held.empty() ? pending : held);
    return;
  }
  out_.Clear();
  Reserve(out_, held.size() + pending.size());
  Append(out_, held);
  Append(out_, pending);
  Send(out_.begin(), out_.end());
}

template <class H>
void Http1MessageSink<H>::AddOriginal(const std::uint8_t* first, const std::uint8_t* last) {
  if (discarded_) return;
  accumulator_.SetData(first, last);
}

template <class H>
void Http1MessageSink<H>::SetTrailers(std::string_view trailers) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(trailers.data());
  trailers_.Assign(p, p + trailers.size());
}

template <class H>
void Http1MessageSink<H>::DiscardOriginal() noexcept {
  discarded_ = 1;
  // A fresh accumulator frees the held bytes at once, whatever is pending.
  std::destroy_at(&accumulator_);
  std::construct_at(&accumulator_);
  assembler_.reset();
  helpers::Buffer().swap(trailers_);
}

template <class H>
void Http1MessageSink<H>::Detach() {
  // What a filter blocked must never reach the peer, and re-framed bytes cannot be followed by
  // received ones.
  if (discarded_) CannotDetach(kLineDetachDiscarded);
  if (data_sent_ && !original_output_) CannotDetach(kLineDetach);
  Flush();
}

template class Http1MessageSink<IRequestMessageHeader>;
template class Http1MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
