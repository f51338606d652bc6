/*
 * Sends a message that went through the filters as HTTP/2 frames: the head once, with the first
 * body write, then DATA and possibly trailers, with END_STREAM on the last of them. Waiting with
 * the head lets its length and coding fields describe the body that is really delivered.
 * WriteMessage drops the original message and sends a replacement in its place. The free functions
 * convert a head to its HTTP/2 form and send it with a complete body run.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/message_sink.h"

#include <optional>

#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

bool IsEmpty(const DataRange& range) noexcept { return range.begin == range.end; }

// END_STREAM goes on the head when there is no body, otherwise on the DATA. The result tells about
// the head alone; the body is handed to the output even if the head is not sent yet.
bool SendConverted(IStreamSourceOutput& output, std::shared_ptr<hp::IHttp2Header> head, const std::uint8_t* body_begin,
                   const std::uint8_t* body_end, bool end_stream) {
  const bool empty = body_begin == body_end;
  const bool sent = output.SendHeaders(std::move(head), empty && end_stream);
  if (!empty) output.WriteData(body_begin, body_end, end_stream);
  return sent;
}

// The two overloads let the templates below choose the conversion by header type; the response
// form has no use for secure.
bool SendMessage(IStreamSourceOutput& output, IRequestMessageHeader* header, const std::uint8_t* body_begin,
                 const std::uint8_t* body_end, bool secure, bool end_stream) {
  return SendRequestMessage(output, header, body_begin, body_end, secure, end_stream);
}

bool SendMessage(IStreamSourceOutput& output, IResponseMessageHeader* header, const std::uint8_t* body_begin,
                 const std::uint8_t* body_end, bool, bool end_stream) {
  return SendResponseMessage(output, header, body_begin, body_end, end_stream);
}

}  // namespace

bool SendRequestMessage(IStreamSourceOutput& output, IRequestMessageHeader* header, const std::uint8_t* body_begin,
                        const std::uint8_t* body_end, bool secure, bool end_stream) {
  return SendConverted(output, hp::ConvertToHttp2RequestHeader(header, secure), body_begin, body_end, end_stream);
}

bool SendResponseMessage(IStreamSourceOutput& output, IResponseMessageHeader* header, const std::uint8_t* body_begin,
                         const std::uint8_t* body_end, bool end_stream) {
  return SendConverted(output, hp::ConvertToHttp2ResponseHeader(header), body_begin, body_end, end_stream);
}

template <class H>
void BaseHttp2MessageSink<H>::SendReplacement(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end,
                                              bool end_stream) {
  SendMessage(output_, header, body_begin, body_end, secure_ != 0, end_stream);
}

template <class H>
std::unique_ptr<Http2MessageSink<H>> Http2MessageSink<H>::Create(uvo::ITracer* tracer, IStreamSourceOutput& output,
                                                                 InPlacePtr<IHeaderSender> sender, bool secure) {
  return std::make_unique<Http2MessageSink>(Key{}, tracer, output, std::move(sender), secure);
}

template <class H>
InPlacePtr<Http2MessageSink<H>> Http2MessageSink<H>::Create(Room<Http2MessageSink>& room, uvo::ITracer* tracer,
                                                            IStreamSourceOutput& output,
                                                            InPlacePtr<IHeaderSender> sender, bool secure) {
  return room.Make(Key{}, tracer, output, std::move(sender), secure);
}

template <class H>
bool Http2MessageSink<H>::IsDataSent() {
  // A head held for stream-id order counts as not sent (it can still be withdrawn), but
  // only until the stream manager lets it go.
  return this->data_sent_ || (!header_sender_ && this->output_.IsOpeningSent());
}

// Has an effect only before the head is handed over; later calls are ignored.
template <class H>
void Http2MessageSink<H>::SwitchToOriginalDataOutput() {
  // Once the head was handed over, its length and coding fields describe the delivered body.
  if (original_output_ || this->data_sent_ || !header_sender_) return;
  original_output_ = 1;
  uvo::trace::write(this->GetTracer(), uvo::kTraceInfo, "Switched to original data output");
}

template <class H>
void Http2MessageSink<H>::WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool, bool last) {
  // Taken either way, so that the raw bytes are not kept beyond this write.
  const DataRange taken = accumulator_.TakeData();
  // In original mode the accumulated raw bytes replace the range that the filters delivered.
  const DataRange range = original_output_ ? taken : DataRange{begin, end};
  if (header_sender_) {
    std::optional<std::uint64_t> length;
    bool end_stream = false;
    if (last) {
      // The whole body is known now.
      if (!IsEmpty(range)) length = static_cast<std::uint64_t>(range.end - range.begin);
      // An empty body without trailers ends the stream on the head itself; with trailers the end
      // is left to them.
      end_stream = IsEmpty(range) && !trailers_;
    }
    // Taken out of the member before the call, so the head is sent at most once and IsDataSent no
    // longer counts it as waiting here.
    const InPlacePtr<IHeaderSender> sender = std::move(header_sender_);
    // False means that the output still holds the head; IsDataSent then asks the output.
    if (sender->Send(original_output_ != 0, end_stream, length)) this->data_sent_ = 1;
    if (!last) {
      if (!IsEmpty(range)) this->output_.WriteData(range.begin, range.end, false);
    } else if (!end_stream) {
      SendEnd(range);
    }
    return;
  }
  if (last) {
    SendEnd(range);
  } else if (!IsEmpty(range)) {
    this->output_.WriteData(range.begin, range.end, false);
  }
}

// Ends the stream in one of three ways: a body without trailers carries END_STREAM on its DATA, a
// body with trailers is followed by them, and trailers alone need no DATA. With neither, an empty
// DATA frame ends the stream.
template <class H>
void Http2MessageSink<H>::SendEnd(const DataRange& range) {
  if (!IsEmpty(range) || !trailers_) this->output_.WriteData(range.begin, range.end, !trailers_);
  if (trailers_) this->output_.SendHeaders(Http2HeaderBlock::Trailers(std::move(trailers_)), true);
}

// Setting data_sent_ first also makes a later SwitchToOriginalDataOutput do nothing.
template <class H>
void Http2MessageSink<H>::WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) {
  this->data_sent_ = 1;
  // The original head never goes out now. One that waits in the output for stream-id order
  // gives way: sent behind it, the replacement head would become its trailers.
  header_sender_.reset();
  this->output_.WithdrawHead();
  this->SendReplacement(header, body_begin, body_end, true);
}

// The member templates are defined in this source file, so each header type needs its
// instantiations here, besides its SendMessage overload above.
template class BaseHttp2MessageSink<IRequestMessageHeader>;
template class BaseHttp2MessageSink<IResponseMessageHeader>;
template class Http2MessageSink<IRequestMessageHeader>;
template class Http2MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
