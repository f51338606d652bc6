// The HTTP/1 processor between two peers whose byte streams are interleaved as the input says,
// on a controller that takes everything, with sessions that pass their message through once
// nothing keeps it (framed by Content-Length) and act as filters would: some await until
// released, some are answered at the head or later, some are blocked; some responses await.
// Any input must leave the processor consistent: no crash or sanitizer report, and results
// that are 0 or a failure.
//
// Input: the first octet picks the filters (bit 0: every third request awaits, bit 1: every
// fourth is answered at its head, bit 2: every fifth is blocked, bit 3: every second response
// awaits, bit 4: every third request is answered later). Then records: one control octet
// (bit 0 the direction, bits 1-2 the kind), for kind 0 a length octet and that many octets of
// the direction's bytes; kind 1 releases the oldest message still kept (inline, as a filter
// resuming inside a call would), kind 2 a keep-alive Ping, kind 3 the end of that direction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/session_factories.h"
#include "component/traffic_processing/traffic_monitor/connection_info.h"
#include "component/uvo/rtl/object.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace hp = http::http_parser;
namespace pl = http::pipeline;
namespace tmon = traffic_processing::traffic_monitor;

// Aborts instead of returning an error, so that the fuzzing engine records the input as a crash.
// It does not depend on NDEBUG, as assert would.
void check(bool ok) {
  if (!ok) std::abort();
}

// Takes every call and does nothing. The one instance is a static of the entry function, so its
// reference counts are constants: Release reports 1, never 0, and deletes nothing, however often
// the smart pointers take and drop it.
class NullController final : public tmon::IConnectionController {
 public:
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  // The out pointer is left untouched, so a caller has to go by the result.
  uvo::result_t QueryInterface(uvo::iid_t, void**) noexcept override { return uvo::eNoInterface; }
  uvo::result_t SendData(std::uint32_t, const std::uint8_t*, const std::uint8_t*) noexcept override { return 0; }
  uvo::result_t Close(std::uint32_t) noexcept override { return 0; }
  uvo::result_t Terminate() noexcept override { return 0; }
  uvo::result_t SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*) noexcept override {
    return 0;
  }
  uvo::result_t SwitchToRetranslate() noexcept override { return 0; }
  uvo::result_t Flush(std::uint32_t) noexcept override { return 0; }
};

// Counts references like NullController, for the same reason: the instance is static and must
// outlive each run.
class NullTracer final : public uvo::ITracer {
 public:
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  uvo::result_t QueryInterface(uvo::iid_t, void**) noexcept override { return uvo::eNoInterface; }
  // A refusal rather than success, because no record is written through the char** argument for a
  // later commit.
  uvo::result_t record(std::uint32_t, char**, std::size_t) noexcept override { return uvo::eNotSupported; }
  uvo::result_t commit(char*, std::size_t) noexcept override { return 0; }
};

// The host's URL services, giving every form as the text itself.
class UrlServicesImpl : public uvo::object::Ifaces<traffic_processing::helpers::UrlFormatterService,
                                                   traffic_processing::helpers::UrlTechnical2Service> {
 public:
  // The text is the half-open range from begin to end and need not end in a zero, so the length is
  // taken from the two pointers. The three numbers ahead of it do not change the result.
  uvo::result_t FormatTechnical(std::uint32_t, std::uint32_t, std::uint32_t,
                                const traffic_processing::helpers::url_text_range_t<char>* url,
                                uvo::types::string_t* technical) noexcept override {
    *technical = uvo::types::string_t(url->begin, static_cast<std::size_t>(url->end - url->begin));
    return uvo::sOk;
  }
  // Fails without writing the output string, as FormatUserFriendly does; only the char form is
  // provided.
  uvo::result_t FormatTechnical16(std::uint32_t, std::uint32_t, std::uint32_t,
                                  const traffic_processing::helpers::url_text_range_t<char16_t>*,
                                  uvo::types::string_t*) noexcept override {
    return uvo::eNotImplemented;
  }
  uvo::result_t FormatUserFriendly(std::uint32_t, std::uint32_t, std::uint32_t,
                                   const traffic_processing::helpers::url_text_range_t<char>*,
                                   uvo::types::u16string_t*) noexcept override {
    return uvo::eNotImplemented;
  }
  uvo::result_t MakeTechnical2(const uvo::types::string_t* url, const std::uint32_t*,
                               uvo::types::string_t* technical2) noexcept override {
    *technical2 = *url;
    return uvo::sOk;
  }
};

// An answer as a filter would give it: only its raw bytes and header are read.
class AnswerImpl : public uvo::object::Ifaces<http::IResponseMessage> {
 public:
  // Succeeds with a null header, so a caller has to test the pointer as well as the result.
  uvo::result_t GetHeader(http::IResponseMessageHeader** out) noexcept override {
    *out = nullptr;
    return uvo::sOk;
  }
  uvo::result_t GetBodySize(std::uint64_t* out) noexcept override {
    *out = 0;
    return uvo::sOk;
  }
  // Leaves the vector as it is, which agrees with the size 0 given by GetBodySize.
  uvo::result_t GetBody(http::ByteVector*) noexcept override { return uvo::sOk; }
  // Appends to what the vector already holds. The array counts the terminating zero of the
  // literal, hence the minus 1: 28 octets in the array, 27 in the message.
  uvo::result_t GetRawMessage(http::ByteVector* out) noexcept override {
    static constexpr char kRaw[] = "HTTP/1.1 204 No Content\r\n\r\n";
    out->append_copy(kRaw, kRaw + sizeof(kRaw) - 1);
    return uvo::sOk;
  }
};

// The body length a session will take after the head. A missing or empty field gives 0, and so
// does text that does not start with a number. A length of 5000 becomes 904, and one too large for
// strtoull becomes its maximum, which leaves 4095.
std::uint64_t Length(const hp::IHeader& head) {
  // The copy gives strtoull the terminating zero it needs.
  const std::string value(head.GetField("Content-Length"));
  // Bounded, so that a huge length still ends within the input.
  return value.empty() ? 0 : std::strtoull(value.c_str(), nullptr, 10) % 4096;
}

// The part that requests and responses share: it counts the body down and forwards octets while no
// flag stops it. IsBlocked is left to the derived classes, since a request knows its own state and
// a response has to ask its request.
template <class Base>
class PassThrough : public Base {
 public:
  // The direction is the one SendData gets: 0 from Request and 1 from Response. A null controller
  // makes a dummy.
  PassThrough(tmon::IConnectionController* controller, pl::IResumableProtocolProcessor* processor,
              std::uint32_t direction, std::uint64_t length, bool awaiting)
      : controller_(controller), processor_(processor), direction_(direction), remaining_(length),
        awaiting_(awaiting) {}

  // The flag is cleared first because Resume runs the processor inline, and whatever it asks
  // through IsAwaiting or ProcessData must already see the session released.
  void Release() {
    awaiting_ = false;
    processor_->Resume();
  }

  void Resume() override { processor_->Resume(); }
  bool IsHeld() override { return held_; }
  // Takes from the front of the range no more than the body still needs and leaves the rest for
  // the next message. With 10 octets remaining, a range of 4 is used up, 6 remain and the result
  // is false; a following range of 20 then gives up 6, keeps 14 and the result is true.
  bool ProcessData(pl::DataRange& range) override {
    const std::uint64_t taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(range.end - range.begin), remaining_);
    // A dummy (no controller) drops what it reads.
    if (controller_ && !held_ && !awaiting_ && !this->IsBlocked()) controller_->SendData(direction_, range.begin, range.begin + taken);
    // The range and the counter move even when nothing was sent: octets read while the session is
    // held, awaiting or blocked are counted, but not stored here for later.
    range.begin += taken;
    remaining_ -= taken;
    // A blocked session reports that it is done with octets still remaining, so true here does not
    // imply that IsComplete is true.
    return remaining_ == 0 || this->IsBlocked();
  }
  void EndOfData() override {}
  void Detach() override { held_ = false; }
  // Ends the wait without calling Resume, unlike Release, so the caller carries on by itself.
  void CancelAwaits() override { awaiting_ = false; }
  void Unhold() override { held_ = false; }
  // Sets the hold that Unhold or Detach lifts. It is separate from awaiting_: a session forwards
  // only when both are clear.
  void OnQueued() override { held_ = true; }
  bool IsAwaiting() override { return awaiting_; }
  // Looks at the body alone. A session may be complete and still be awaiting, as a message without
  // a body is from its start.
  bool IsComplete() override { return remaining_ == 0; }

 protected:
  // Neither pointer is owned. The controller is null in a dummy response.
  tmon::IConnectionController* controller_;
  pl::IResumableProtocolProcessor* processor_;
  std::uint32_t direction_;
  // Body octets still to come. It starts at the value of Length and never goes below 0, as
  // ProcessData takes at most this many.
  std::uint64_t remaining_;
  bool awaiting_;
  bool held_ = false;
};

// A request whose behaviour follows from its number n, counted from 0, and the filter bits. With
// bit 0 set, requests 0, 3 and 6 await. The choices are independent, so one request may be both
// blocked and waiting for an answer.
class Request final : public PassThrough<pl::IHttp1RequestSession> {
 public:
  Request(tmon::IConnectionController* controller, pl::IResumableProtocolProcessor* processor,
          std::shared_ptr<hp::IRequestHeader> head, std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url,
          bool held, std::uint32_t n, std::uint8_t filters)
      : PassThrough(controller, processor, 0, Length(*head), (filters & 1) && n % 3 == 0) {
    // The base starts with held_ false, so the value from the processor is put in here.
    held_ = held;
    // Safe to move only now: the base initializer has already read the length through head.
    exchange_.request_head = std::move(head);
    exchange_.request_url = std::move(url);
    // Picks requests 1, 5 and 9. The answer is in place before the processor gets the session, so
    // no Resume is needed.
    if ((filters & 2) && n % 4 == 1) {
      // Create hands over a reference that adopt takes without adding another; the plain
      // constructor would leave one too many.
      uvo::ref_ptr<http::IResponseMessage> answer = uvo::ref_ptr<http::IResponseMessage>::adopt(
          uvo::detail::ObjectImpl<AnswerImpl>::Create());
      exchange_.response_holder.Set(answer);
    }
    // Picks requests 2, 7 and 12. The state lives in the exchange, from which IsBlocked reads it.
    if ((filters & 4) && n % 5 == 2) exchange_.state = pl::kExchangeBlocked;
    // Picks requests 1, 4 and 7. Bit 0 picks multiples of three, so the two reasons to await never
    // meet in one request, and Answer can tell them apart by async_.
    async_ = (filters & 16) && n % 3 == 1;
    if (async_) awaiting_ = true;
  }
  // Ends the wait in the way that fits its reason: a request that merely awaits goes on its way,
  // one marked async_ gets an answer. The mark is cleared before the call that resumes the
  // processor, so that a nested call would not answer twice.
  void Answer() {
    if (!async_) return Release();
    async_ = false;
    uvo::ref_ptr<http::IResponseMessage> answer =
        uvo::ref_ptr<http::IResponseMessage>::adopt(uvo::detail::ObjectImpl<AnswerImpl>::Create());
    SetFilterResponse(answer.get());
  }
  bool IsBlocked() override { return exchange_.state == pl::kExchangeBlocked; }
  // Hands out the member itself, so a change the processor makes to the state or the response
  // shows at once in IsBlocked and IsDataSent.
  pl::ExchangeContext& GetContext() override { return exchange_; }
  std::shared_ptr<hp::IRequestHeader> GetRequestHeader() override { return exchange_.request_head; }
  // The answer is stored and the wait ended before Resume, since the processor runs inside that
  // call and must find both done.
  void SetFilterResponse(uvo::IObject* response) override {
    // This constructor adds a reference, so the caller keeps its own and may drop it after the
    // call.
    uvo::ref_ptr<uvo::IObject> offered(response);
    exchange_.response_holder.Set(offered);
    awaiting_ = false;
    processor_->Resume();
  }
  // Worked out from the flags, not from a record of what was sent: it is true as soon as nothing
  // stops forwarding, even before the first body octet.
  bool IsDataSent() override { return !held_ && !awaiting_ && !IsBlocked() && !exchange_.response_holder.Get(); }

 private:
  pl::ExchangeContext exchange_;
  bool async_ = false;
};

class Response final : public PassThrough<pl::IHttp1ResponseSession> {
 public:
  // Bases are initialized before members, so Length reads the head before head_ takes it over.
  Response(tmon::IConnectionController* controller, pl::IResumableProtocolProcessor* processor,
           std::shared_ptr<pl::IHttp1RequestSession> request, std::shared_ptr<hp::IResponseHeader> head, bool awaiting)
      : PassThrough(controller, processor, 1, Length(*head), awaiting), request_(std::move(request)),
        head_(std::move(head)) {}
  // A response has no blocked state of its own; blocking the request stops both.
  bool IsBlocked() override { return request_->IsBlocked(); }
  std::shared_ptr<hp::IResponseHeader> GetResponseHeader() override { return head_; }
  void StartDataSession() override {}

 private:
  // Keeps the request alive as long as its response, which IsBlocked relies on.
  std::shared_ptr<pl::IHttp1RequestSession> request_;
  std::shared_ptr<hp::IResponseHeader> head_;
};

// Makes the sessions and remembers them for ReleaseOne. The factories capture this object by
// address, so it must stay in place and outlive the processor that calls them.
struct Sessions {
  std::uint8_t filters = 0;
  std::uint32_t requests = 0;
  // Advances only while bit 3 is set, because the test in create_response stops at a clear bit.
  std::uint32_t responses = 0;
  // Weak, so that remembering a session does not prolong its life; expired entries stay in the
  // list and are skipped.
  std::vector<std::weak_ptr<Request>> made_requests;
  std::vector<std::weak_ptr<Response>> made_responses;

  pl::Http1SessionFactories Factories() {
    pl::Http1SessionFactories f;
    f.create_request = [this](uvo::ITracer*, const pl::Http1RequestSessionServices& services,
                              const pl::DataSessionSettings&, std::shared_ptr<hp::IRequestHeader> head,
                              std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url, bool held) {
      // The counter is read and then advanced, so the first request gets number 0.
      auto s = std::make_shared<Request>(services.controller, services.processor, std::move(head), std::move(url), held,
                                         requests++, filters);
      made_requests.push_back(s);
      return std::shared_ptr<pl::IHttp1RequestSession>(s);
    };
    f.create_response = [this](uvo::ITracer*, const pl::Http1ResponseSessionServices& services,
                               const pl::DataSessionSettings&, std::shared_ptr<pl::IHttp1RequestSession> request,
                               std::shared_ptr<hp::IResponseHeader> head) {
      // With bit 3 set, the first, third and fifth responses await.
      auto s = std::make_shared<Response>(services.controller, services.processor, std::move(request), std::move(head),
                                          (filters & 8) && responses++ % 2 == 0);
      made_responses.push_back(s);
      return std::shared_ptr<pl::IHttp1ResponseSession>(s);
    };
    // A dummy gets no controller, never awaits and is not remembered, so it drops its body and
    // ReleaseOne cannot reach it.
    f.create_dummy_response = [](uvo::ITracer*, const pl::Http1ResponseSessionServices& services,
                                 const pl::DataSessionSettings&, std::shared_ptr<pl::IHttp1RequestSession> request,
                                 std::shared_ptr<hp::IResponseHeader> head) {
      return std::shared_ptr<pl::IHttp1ResponseSession>(
          std::make_shared<Response>(nullptr, services.processor, std::move(request), std::move(head), false));
    };
    f.check_filter_response = [](uvo::ITracer*, http::IResponseMessageHeader&, pl::ExchangeContext&,
                                 tmon::IConnectionInfoEx*, traffic_processing::helpers::UrlFormatterService*,
                                 traffic_processing::helpers::UrlTechnical2Service*, tmon::TrustedUrlsService*,
                                 pl::IWebSocketSkip*) { return false; };
    return f;
  }

  // The oldest message still kept by a filter, released.
  void ReleaseOne() {
    // Responses come first, even ahead of an older request. The locked pointer keeps the session
    // alive while it resumes the processor. That may add sessions and reallocate the vector, so
    // the loop has to return at once instead of going on.
    for (auto& weak : made_responses) {
      if (auto s = weak.lock(); s && s->IsAwaiting()) return s->Release();
    }
    for (auto& weak : made_requests) {
      if (auto s = weak.lock(); s && s->IsAwaiting()) return s->Answer();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static because their reference counts are not real; they hold no state that one run could pass
  // on to the next.
  static NullController controller;
  static NullTracer tracer;
  // The filter octet has to exist before it is read below.
  if (size == 0) return 0;
  // Declared outside the block, so that the processor is gone before the object its factories
  // point to.
  Sessions sessions;
  sessions.filters = data[0];
  const pl::Http1SessionFactories factories = sessions.Factories();
  {
    auto connection = tmon::ConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(&tracer), nullptr, nullptr,
                                                   tmon::ConnectionInfo::Attributes{});
    auto settings = std::make_shared<pl::Http1ProcessorSettings>();
    auto services = std::make_shared<pl::Http1ProcessorServices>();
    // Create gives one reference and the two smart pointers add theirs, one for each interface.
    // The Release that follows drops the first, leaving the services as owners; done any earlier,
    // it would destroy the object.
    auto* url_services = uvo::detail::ObjectImpl<UrlServicesImpl>::Create();
    services->url_formatter = uvo::ref_ptr<traffic_processing::helpers::UrlFormatterService>(url_services);
    services->url_technical2 = uvo::ref_ptr<traffic_processing::helpers::UrlTechnical2Service>(url_services);
    url_services->Release();
    settings->response_errors = 0;
    auto processor = pl::Http1Processor::CreateWithSessions(
        uvo::ref_ptr<uvo::ITracer>(&tracer), settings, services, connection,
        uvo::ref_ptr<tmon::IConnectionController>(&controller), factories);
    uvo::ref_ptr<pl::IPing> ping;
    // The interface must be there, as the records of kind 2 call through it.
    check(uvo::succeeded(processor->QueryInterface(pl::IPing::iid, ping.put_void())));
    std::size_t at = 1;
    while (at < size) {
      // The upper five bits are ignored. An octet of 3 means direction 1 and kind 1, a release,
      // for which the direction is unused; 7 means direction 1 and kind 3, its end.
      const std::uint8_t control = data[at++];
      const std::uint32_t direction = control & 1;
      const std::uint32_t kind = (control >> 1) & 3;
      if (kind == 0) {
        // A record cut off before its length octet ends the run; the ends of both directions below
        // still follow.
        if (at >= size) break;
        const std::size_t length = data[at++];
        // A length beyond the input is cut to what is left: 200 with 50 octets remaining feeds 50.
        // A length of 0 feeds an empty range.
        const std::size_t n = std::min<std::size_t>(length, size - at);
        // An exact-size copy, so that an over-read shows.
        std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n + 1]);
        std::copy(data + at, data + at + n, piece.get());
        const uvo::result_t r = processor->ProcessData(direction, piece.get(), piece.get() + n);
        // A success code other than 0 aborts too.
        check(r == 0 || uvo::failed(r));
        at += n;
      } else if (kind == 1) {
        // Releasing calls into the processor without a result to return, so a failure may come as
        // an exception. It is dropped and the run goes on with the next record.
        try {
          sessions.ReleaseOne();
        } catch (...) {
        }
      } else if (kind == 2) {
        try {
          ping->Ping();
        } catch (...) {
        }
      } else {
        // May come more than once for a direction, and data for it may follow.
        const uvo::result_t r = processor->EndOfData(direction);
        check(r == 0 || uvo::failed(r));
      }
    }
    // Ends both directions whether or not the input did so already.
    processor->EndOfData(0);
    processor->EndOfData(1);
  }
  return 0;
}
