#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"

#include <algorithm>
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/message_assembler/message_assembler";
constexpr std::int32_t kLineFlush = 40;

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kContentEncoding = "Content-Encoding";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kHttp11 = "HTTP/1.1";
// Room for "Content-Length: " + 20 digits beyond the head, less what the field already took.
constexpr std::size_t kHeadSlack = 19;
constexpr std::size_t kChunkFraming = 20;

using helpers::Buffer;

std::string_view View(const Buffer& b) noexcept { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void Append(Buffer& b, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  b.Append(p, p + text.size());
}

// Raises the capacity to at least n with one allocation of exactly n bytes.
void Reserve(Buffer& b, std::size_t n) {
  if (b.capacity() >= n) return;
  Buffer bigger;
  bigger.Resize(n);
  if (!b.empty()) std::memcpy(bigger.data(), b.data(), b.size());
  bigger.Resize(b.size());
  b.swap(bigger);
}

bool IsDecoded(const ContentCodingState* codings) noexcept { return codings && codings->decoded; }

}  // namespace

// Content-Encoding names what is still on the body: only codings actually undone go.
void RewriteContentEncoding(IHeader& head, const ContentCodingState* codings) {
  if (!IsDecoded(codings)) return;
  if (codings->kept.empty()) {
    head.RemoveField(kContentEncoding);
    return;
  }
  uvo::types::string_t joined;
  JoinFieldStrings(codings->kept, joined);
  head.SetField(kContentEncoding, joined.view());
}

namespace {

// RFC 9112 section 7.1.2: the trailer fields, each line ending in CR LF, then the empty line
// that ends the message, whatever line ends they were received with.
void AppendTrailers(Buffer& out, std::string_view trailers) {
  while (!trailers.empty()) {
    const std::size_t lf = trailers.find('\n');
    std::string_view line = trailers.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    Append(out, line);
    Append(out, "\r\n");
    if (lf == std::string_view::npos) break;
    trailers.remove_prefix(lf + 1);
  }
  Append(out, "\r\n");
}

[[noreturn]] void CannotFlush() {
  throw MalformedMessageError(kFile, kLineFlush, "Sent body differs from the received one");
}

void Trace(uvo::ITracer* tracer, const char* text) { uvo::trace::write(tracer, uvo::kTraceInfo, text); }

}  // namespace

// Sends the head rewritten for chunked coding, then every piece as one chunk.
template <class Head>
class MessageAssemblerChunked final : public IMessageAssembler {
 public:
  MessageAssemblerChunked(std::shared_ptr<Head> head, std::shared_ptr<const ContentCodingState> codings)
      : head_(std::move(head)), codings_(std::move(codings)) {}

  void AddBody(std::string_view& data) override {
    if (head_pending_) {
      head_pending_ = false;
      if constexpr (std::is_same_v<Head, IResponseHeader>) {
        if (!EqualsIgnoreCase(head_->GetVersion(), kHttp11)) {
          const uvo::types::string_t reason(head_->GetReason());
          head_->SetStatusLine(kHttp11, head_->GetStatusCode(), reason.view());
        }
      }
      RewriteContentEncoding(*head_, codings_.get());
      head_->RemoveField(kContentLength);
      head_->SetField(kTransferEncoding, "chunked");
      Reserve(out_, head_->GetSerializedSize() + data.size() + kChunkFraming);
      head_->Serialize(out_);
    } else {
      out_.Clear();
    }
    if (!data.empty()) {
      char hex[16];
      char* p = hex + sizeof hex;
      for (std::size_t n = data.size(); n; n >>= 4) *--p = "0123456789abcdef"[n & 15];
      Append(out_, std::string_view(p, static_cast<std::size_t>(hex + sizeof hex - p)));
      Append(out_, "\r\n");
      Append(out_, data);
      Append(out_, "\r\n");
    }
    data = View(out_);
  }

  void AddLastBody(std::string_view& data, std::string_view trailers) override {
    AddBody(data);
    Append(out_, "0\r\n");
    AppendTrailers(out_, trailers);
    data = View(out_);
    finished_ = true;
  }

  std::string_view Flush() override {
    // Chunks went out; the received bytes that would follow are not chunks of this message.
    if (!head_pending_ && !finished_) CannotFlush();
    return {};
  }

 private:
  std::shared_ptr<Head> head_;
  std::shared_ptr<const ContentCodingState> codings_;
  Buffer out_;
  bool head_pending_ = true;
  bool finished_ = false;
};

// Holds the whole body behind room for the head and sends both with the final length.
class MessageAssemblerPlain final : public IMessageAssembler {
 public:
  MessageAssemblerPlain(std::shared_ptr<IHeader> head, std::uint64_t limit, bool modified,
                        std::shared_ptr<const ContentCodingState> codings)
      : head_(std::move(head)), limit_(limit), modified_(modified), codings_(std::move(codings)) {}

  void AddBody(std::string_view& data) override {
    if (!started_) {
      std::uint64_t declared = 0;
      GetContentLength(*head_, declared);
      room_ = head_->GetSerializedSize() + kHeadSlack;
      // A declared length is a hint, never a reason to reserve more than a held body may take.
      const auto estimate = std::max<std::uint64_t>(data.size(), std::min(declared, limit_));
      Reserve(out_, static_cast<std::size_t>(room_ + estimate));
      out_.Resize(room_);
      started_ = true;
    }
    Append(out_, data);
    data = {};
  }

  void AddLastBody(std::string_view& data, std::string_view) override {
    AddBody(data);
    RewriteContentEncoding(*head_, codings_.get());
    head_->RemoveField(kTransferEncoding);
    SetFieldNumber(*head_, kContentLength, out_.size() - room_);
    data = Place();
  }

  std::string_view Flush() override {
    if (!started_) {
      // Nothing held: the head goes out as received, before the received body.
      head_->Serialize(out_);
      head_.reset();
      return View(out_);
    }
    // The held body would be followed by received bytes: only the received body itself fits.
    if (modified_ || IsDecoded(codings_.get())) CannotFlush();
    std::string_view bytes = Place();
    head_.reset();
    return bytes;
  }

 private:
  std::string_view Place() {
    Buffer head;
    head_->Serialize(head);
    if (head.size() <= room_) {
      std::uint8_t* at = out_.data() + room_ - head.size();
      std::memcpy(at, head.data(), head.size());
      return {reinterpret_cast<const char*>(at), out_.size() - (room_ - head.size())};
    }
    // The head outgrew its room: one copy of the body behind it.
    Buffer both;
    Reserve(both, head.size() + out_.size() - room_);
    Append(both, View(head));
    both.Append(out_.data() + room_, out_.end());
    out_.swap(both);
    room_ = head.size();
    return View(out_);
  }

  std::shared_ptr<IHeader> head_;
  std::uint64_t limit_;
  bool modified_;
  std::shared_ptr<const ContentCodingState> codings_;
  Buffer out_;
  std::size_t room_ = 0;
  bool started_ = false;
};

// Sends the head with the first piece, then passes the body through; it ends with the
// connection.
class MessageAssemblerUndefinedContentLenght final : public IMessageAssembler {
 public:
  MessageAssemblerUndefinedContentLenght(std::shared_ptr<IHeader> head, bool modified,
                                         std::shared_ptr<const ContentCodingState> codings)
      : head_(std::move(head)), modified_(modified), codings_(std::move(codings)) {}

  void AddBody(std::string_view& data) override {
    if (!head_) return;
    RewriteContentEncoding(*head_, codings_.get());
    WriteHead(data);
  }

  void AddLastBody(std::string_view& data, std::string_view) override { AddBody(data); }

  std::string_view Flush() override {
    std::string_view data;
    if (head_) {
      // The received body follows: the head stays as received.
      WriteHead(data);
      return data;
    }
    if (modified_ || IsDecoded(codings_.get())) CannotFlush();
    return {};
  }

 private:
  void WriteHead(std::string_view& data) {
    Reserve(out_, head_->GetSerializedSize() + data.size());
    head_->Serialize(out_);
    head_.reset();
    Append(out_, data);
    data = View(out_);
  }

  std::shared_ptr<IHeader> head_;
  bool modified_;
  std::shared_ptr<const ContentCodingState> codings_;
  Buffer out_;
};

// Sends the head unchanged with the first piece, then passes the body through. For a
// message that has no body, pieces are dropped; the framing lines of a chunked body go out
// ending in CR LF (ChunkedLineEnds).
class RetranslatingAssembler final : public IMessageAssembler {
 public:
  enum class Body : std::uint8_t { kPass, kDrop, kChunked };
  RetranslatingAssembler(std::shared_ptr<IHeader> head, Body body) noexcept : head_(std::move(head)), body_(body) {}

  void AddBody(std::string_view& data) override {
    if (body_ == Body::kDrop) data = {};
    if (body_ == Body::kChunked) line_ends_.Rewrite(data, rewritten_);
    if (!head_pending_) {
      // The head and the piece sent with it were only valid until this call: a long body
      // passing through keeps none of them.
      if (out_.capacity() != 0) Buffer().swap(out_);
      return;
    }
    head_pending_ = false;
    Reserve(out_, head_->GetSerializedSize() + data.size());
    head_->Serialize(out_);
    Append(out_, data);
    data = View(out_);
  }

  void AddLastBody(std::string_view& data, std::string_view) override { AddBody(data); }

  std::string_view Flush() override {
    std::string_view data;
    AddBody(data);
    return data;
  }

 private:
  std::shared_ptr<IHeader> head_;
  Body body_;
  ChunkedLineEnds line_ends_;
  Buffer rewritten_;
  Buffer out_;
  bool head_pending_ = true;
};

bool IsHttp11Version(const IRequestHeader& request) noexcept {
  return EqualsIgnoreCase(request.GetVersion(), kHttp11);
}

std::unique_ptr<IAssemblerFactory> RequestAssemblerFactory::Create(uvo::ITracer* tracer,
                                                                   std::shared_ptr<IRequestHeader> request,
                                                                   std::uint64_t limit,
                                                                   std::shared_ptr<const ContentCodingState> codings) {
  return std::make_unique<RequestAssemblerFactory>(Key{}, tracer, std::move(request), limit, std::move(codings));
}

RequestAssemblerFactory::RequestAssemblerFactory(Key, uvo::ITracer* tracer, std::shared_ptr<IRequestHeader> request,
                                                 std::uint64_t limit,
                                                 std::shared_ptr<const ContentCodingState> codings)
    : WeakTracerProvider(tracer),
      request_(std::move(request)),
      limit_(limit),
      codings_(std::move(codings)),
      // As the request's transfer decoder reads the head it was made from.
      chunked_body_(GetTransferCoding(*request_) == TransferCoding::kChunked && !RequestHasNoBody(*request_)) {}

std::unique_ptr<IMessageAssembler> RequestAssemblerFactory::Create(bool modified, bool last) {
  // A decoded body differs from the received one as much as a filtered one does.
  const bool changed = modified || IsDecoded(codings_.get());
  if (GetTransferCoding(*request_) == TransferCoding::kChunked) {
    Trace(GetTracer(), "Chunked request assembler created");
    return std::make_unique<MessageAssemblerChunked<IRequestHeader>>(request_, codings_);
  }
  std::uint64_t declared = 0;
  if (GetContentLength(*request_, declared) && declared > limit_) {
    if (!changed) {
      Trace(GetTracer(), "No request assembler created");
      return std::make_unique<RetranslatingAssembler>(request_, RetranslatingAssembler::Body::kPass);
    }
    // Too long to hold, and changed: re-framed as a response would be.
    if (!last && IsHttp11Version(*request_)) {
      Trace(GetTracer(), "Chunked request assembler created");
      return std::make_unique<MessageAssemblerChunked<IRequestHeader>>(request_, codings_);
    }
  }
  Trace(GetTracer(), "Plain request assembler created");
  return std::make_unique<MessageAssemblerPlain>(request_, limit_, changed, codings_);
}

std::unique_ptr<IMessageAssembler> RequestAssemblerFactory::CreateForMessage() {
  return std::make_unique<RetranslatingAssembler>(
      request_, chunked_body_ ? RetranslatingAssembler::Body::kChunked : RetranslatingAssembler::Body::kPass);
}

std::unique_ptr<IAssemblerFactory> ResponseAssemblerFactory::Create(uvo::ITracer* tracer,
                                                                    std::shared_ptr<IResponseHeader> response,
                                                                    const IRequestHeader& request, std::uint64_t limit,
                                                                    std::shared_ptr<const ContentCodingState> codings) {
  return std::make_unique<ResponseAssemblerFactory>(Key{}, tracer, std::move(response), request, limit,
                                                    std::move(codings));
}

ResponseAssemblerFactory::ResponseAssemblerFactory(Key, uvo::ITracer* tracer, std::shared_ptr<IResponseHeader> response,
                                                   const IRequestHeader& request, std::uint64_t limit,
                                                   std::shared_ptr<const ContentCodingState> codings)
    : WeakTracerProvider(tracer),
      response_(std::move(response)),
      request_(request),
      limit_(limit),
      codings_(std::move(codings)),
      chunked_body_(GetTransferCoding(*response_) == TransferCoding::kChunked &&
                    !ResponseHasNoBody(request_.GetMethod(), response_->GetStatusCode())) {}

std::unique_ptr<IMessageAssembler> ResponseAssemblerFactory::Create(bool modified, bool last) {
  const bool changed = modified || IsDecoded(codings_.get());
  // A response without a body never gets one, nor framing fields: HEAD and 304 answers keep
  // the Content-Length and Content-Encoding of the representation.
  if (ResponseHasNoBody(request_.GetMethod(), response_->GetStatusCode())) {
    Trace(GetTracer(), "No response assembler created");
    return std::make_unique<RetranslatingAssembler>(response_, RetranslatingAssembler::Body::kDrop);
  }
  const bool chunked = GetTransferCoding(*response_) == TransferCoding::kChunked;
  if (!chunked && !HasContentLength(*response_)) {
    Trace(GetTracer(), "Undefined content length response assembler created");
    return std::make_unique<MessageAssemblerUndefinedContentLenght>(response_, changed, codings_);
  }
  if (chunked || (changed && !last && IsHttp11Version(request_))) {
    Trace(GetTracer(), "Chunked response assembler created");
    return std::make_unique<MessageAssemblerChunked<IResponseHeader>>(response_, codings_);
  }
  std::uint64_t declared = 0;
  if (GetContentLength(*response_, declared) && !changed && !last && declared > limit_) {
    Trace(GetTracer(), "No response assembler created");
    return std::make_unique<RetranslatingAssembler>(response_, RetranslatingAssembler::Body::kPass);
  }
  Trace(GetTracer(), "Plain response assembler created");
  return std::make_unique<MessageAssemblerPlain>(response_, limit_, changed, codings_);
}

std::unique_ptr<IMessageAssembler> ResponseAssemblerFactory::CreateForMessage() {
  return std::make_unique<RetranslatingAssembler>(
      response_, chunked_body_ ? RetranslatingAssembler::Body::kChunked : RetranslatingAssembler::Body::kPass);
}

}  // namespace traffic_processing::protocollers::http::http_parser
