// HTTP/1 request sessions driven as the processor drives them: bodies in any pieces, filters
// that hold, await, block or answer, answers from another thread through the asynchronous
// sender, and what is left of a session once it ended.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "tests/http1_sessions/session_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps its own count (mallinfo2 does not see it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace http1_sessions_test {
namespace {

using message_sessions_test::RecordingCompletionImpl;

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n";
constexpr std::string_view kNext = "GET /next HTTP/1.1\r\nHost: example.com\r\n\r\n";

uvo::ref_ptr<testhost::FixedResponseMessage> Answer(const char* status_line) {
  return testhost::ResponseMessageFromText(std::string(status_line) + "\r\nContent-Length: 0\r\n\r\n");
}

// Bytes the process holds on the heap now (the module's buffers come from malloc).
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A filter that will answer later: ResponseAsync when it is made, its sender kept by the test.
struct LateAnswer {
  // The filter of its own; or Ask from another filter's creation.
  void AddFilter(Connection& x) {
    x.AddRequest("judge", 2, [this](RequestFilter& f) { f.Note(Ask(f)); });
  }
  uvo::result_t Ask(RequestFilter& f) {
    return f.As<pl::IRequestSessionExclusiveController>()->ResponseAsync(completion.get(), sender.put());
  }
  uvo::ref_ptr<testhost::HostObject<RecordingCompletionImpl>> completion = testhost::make<RecordingCompletionImpl>();
  uvo::ref_ptr<pl::IAsyncResponseSender> sender;
};

constexpr std::string_view kPost = "POST /u HTTP/1.1\r\nHost: example.com\r\nContent-Length: 4\r\n\r\n";

TEST(RequestSession, ABodilessRequestIsCompleteAtConstruction) {
  Connection x;
  auto observer = x.AddRequest("observer", 0);
  auto session = x.Request(kGet);
  EXPECT_TRUE(session->IsComplete());
  // Nothing of the next request is taken.
  const Fed fed = x.Feed(*session, kNext);
  EXPECT_TRUE(fed.done);
  EXPECT_EQ(fed.consumed, 0u);
  EXPECT_EQ(x.controller->sent(tm::kToServer), kGet);
  EXPECT_TRUE(session->IsDataSent());
  // The data session knew at once that no body follows.
  EXPECT_EQ(observer->filter->ends(), std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Complete});
  ASSERT_TRUE(session->GetRequestHeader());
  EXPECT_EQ(session->GetRequestHeader()->GetTarget(), "/");
}

// Whatever the cut, the server receives the bytes as they came, the filters see each decoded
// byte once, and the next request stays with the caller.
TEST(RequestSession, BodiesReachTheServerAsReceivedInAnyPieces) {
  struct Case {
    const char* name;
    std::string_view message;
    std::string_view body;  // as the filters see it
  };
  const Case cases[] = {
      {"Content-Length", "POST /u HTTP/1.1\r\nHost: example.com\r\nContent-Length: 11\r\n\r\nhello world", "hello world"},
      {"chunked with trailers",
       "POST /u HTTP/1.1\r\nHost: example.com\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: 42\r\nX-More: a\r\n\r\n",
       "hello world"},
      {"empty chunked", "POST /u HTTP/1.1\r\nHost: example.com\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    const std::size_t head_end = c.message.find("\r\n\r\n") + 4;
    const std::string body_bytes = std::string(c.message.substr(head_end)) + std::string(kNext);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(cut));
      Connection x;
      auto observer = x.AddRequest("observer", 0);
      auto session = x.Request(c.message.substr(0, head_end));
      EXPECT_FALSE(session->IsComplete());
      const Fed fed = x.FeedInPieces(*session, body_bytes, cut);
      EXPECT_TRUE(fed.done);
      EXPECT_TRUE(session->IsComplete());
      EXPECT_EQ(fed.consumed, c.message.size() - head_end);
      EXPECT_EQ(x.controller->sent(tm::kToServer), c.message);
      EXPECT_EQ(observer->filter->data(), c.body);
      EXPECT_EQ(session->sink().held_original_bytes(), 0u);
    }
  }
}

// Until the last piece the session answers false; a block makes it answer true (the processor
// then closes), an answer keeps reading the body so that the next request is found.
TEST(RequestSession, BlockedOrAnsweredUploadsAreNotKept) {
  constexpr std::size_t kUpload = std::size_t{64} << 20;
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  // Far below the upload: a session that kept it would exceed it many times over.
  constexpr std::size_t kFlat = std::size_t{4} << 20;
  enum class Verdict { kBlock, kAnswer, kAnswerLater };
  for (Verdict verdict : {Verdict::kBlock, Verdict::kAnswer, Verdict::kAnswerLater}) {
    SCOPED_TRACE(static_cast<int>(verdict));
    Connection x;
    auto answer = Answer("HTTP/1.1 403 Forbidden");
    LateAnswer late;
    x.AddRequest("judge", 2, [&](RequestFilter& f) {
      switch (verdict) {
        case Verdict::kBlock:
          f.Note(f.controller()->Block(nullptr));
          break;
        case Verdict::kAnswer:
          f.Note(f.controller()->ResponseWith(answer.get()));
          break;
        case Verdict::kAnswerLater:
          f.Note(late.Ask(f));
          break;
      }
    });
    auto session = x.Request("POST /upload HTTP/1.1\r\nHost: example.com\r\nContent-Length: 67108864\r\n\r\n");
    const std::string piece(kPiece, 'u');
    const std::size_t base = HeapInUse();
    std::size_t peak = 0;
    Fed fed{false, 0};
    for (std::size_t sent = 0; sent < kUpload; sent += kPiece) {
      fed = x.Feed(*session, piece);
      ASSERT_EQ(fed.consumed, kPiece);
      if (sent + kPiece < kUpload) {
        ASSERT_EQ(fed.done, verdict == Verdict::kBlock);
      }
      ASSERT_EQ(session->sink().held_original_bytes(), 0u);
      const std::size_t now = HeapInUse();
      peak = std::max(peak, now > base ? now - base : 0);
    }
    EXPECT_TRUE(fed.done);
    EXPECT_TRUE(session->sink().IsOriginalDiscarded());
    EXPECT_LT(peak, kFlat);
    EXPECT_EQ(x.controller->sent(tm::kToServer), "");
    EXPECT_EQ(session->IsBlocked(), verdict == Verdict::kBlock);
    // Nothing of a blocked message may leave through a detach either.
    x.Locked([&] { EXPECT_THROW(session->Detach(), traffic_processing::Exception); });
    EXPECT_EQ(x.controller->sent(tm::kToServer), "");
  }
}

// A request the processor queued as held writes nothing until it is released; one whose filter
// awaits goes out once the filter resumes it from another thread and the processor releases it.
TEST(RequestSession, HeldAndAwaitedRequestsGoOutWhenReleased) {
  {
    Connection x;
    auto session = x.Request(kPost);
    x.Locked([&] { session->OnQueued(); });
    EXPECT_TRUE(session->IsHeld());
    EXPECT_TRUE(x.Traced("HTTP1 request queued"));
    EXPECT_TRUE(x.Feed(*session, "data").done);
    EXPECT_EQ(x.controller->sent(tm::kToServer), "");
    x.Locked([&] { session->Unhold(); });
    EXPECT_FALSE(session->IsHeld());
    EXPECT_EQ(x.controller->sent(tm::kToServer), std::string(kPost) + "data");
  }
  {
    Connection x;
    auto judge = x.AddRequest("judge", 2, [](RequestFilter& f) { f.Await(); });
    auto session = x.Request(kPost);
    // As the processor does: an awaiting request is queued as held, and its Resume releases
    // the held requests.
    EXPECT_TRUE(session->IsAwaiting());
    x.Locked([&] { session->OnQueued(); });
    x.processor->OnResume([&] { session->Unhold(); });
    EXPECT_TRUE(x.Feed(*session, "data").done);
    EXPECT_EQ(x.controller->sent(tm::kToServer), "");
    uvo::result_t result = uvo::eUnspecified;
    std::thread other([&] { result = judge->awaits.at(0)->Resume(); });
    other.join();
    EXPECT_EQ(result, uvo::sOk);
    EXPECT_FALSE(session->IsAwaiting());
    EXPECT_EQ(x.processor->resumes(), 1);
    EXPECT_EQ(x.controller->sent(tm::kToServer), std::string(kPost) + "data");
  }
}

// Kept while the exchange still takes an answer, dropped once the server's response began;
// the processor is resumed either way.
TEST(RequestSession, AFilterResponseIsKeptWhileTheHolderIsArmed) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    Connection x;
    auto session = x.Request(kGet);
    auto answer = Answer("HTTP/1.1 200 OK");
    if (!armed) session->GetContext().response_holder.Disarm();
    x.Locked([&] { session->SetFilterResponse(answer.get()); });
    EXPECT_EQ(session->GetContext().response_holder.Get(), armed ? static_cast<uvo::IObject*>(answer.get()) : nullptr);
    EXPECT_EQ(answer->refs(), armed ? 2u : 1u);
    EXPECT_EQ(x.processor->resumes(), 1);
  }
}

TEST(RequestSession, NoDataIsSentWhereTheModuleAnswersTheClient) {
  Connection x;
  auto session = x.Request(kGet);
  EXPECT_TRUE(session->IsDataSent());
  x.connection->SetReason(tm::kReasonNoServerSide);
  EXPECT_FALSE(session->IsDataSent());
}

// The filter's answer comes from another thread through its sender: the session keeps it and
// resumes the processor on that thread; a second Send delivers nothing.
TEST(RequestSession, AnAnswerFromAnotherThreadReachesTheSessionOnce) {
  Connection x;
  LateAnswer late;
  late.AddFilter(x);
  auto session = x.Request(kPost);
  const auto& sender = late.sender;
  ASSERT_TRUE(sender);
  EXPECT_TRUE(x.Feed(*session, "data").done);
  auto answer = Answer("HTTP/1.1 200 OK");
  std::thread other([&] {
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
  });
  other.join();
  EXPECT_EQ(session->GetContext().response_holder.Get(), static_cast<uvo::IObject*>(answer.get()));
  EXPECT_EQ(x.processor->resumes(), 1);
  EXPECT_EQ(x.controller->sent(tm::kToServer), "");
  x.Locked([&] { session.reset(); });
  EXPECT_EQ(late.completion->calls(), 1);
}

// After the session ended nothing reaches it: not through the processor's internal sender that
// someone kept, nor through the filter's sender once the processor let go of the request
// without EndOfData (the filter hears once that the request ended).
TEST(RequestSession, ASenderUsedAfterItsSessionEndedReachesNothing) {
  auto answer = Answer("HTTP/1.1 200 OK");
  {
    Connection x;
    auto session = x.Request(kGet);
    const uvo::ref_ptr<pl::IAsyncResponseSenderInternal> kept(session->async_sender());
    x.Locked([&] { session.reset(); });
    x.Locked([&] { kept->Send(answer.get()); });
    EXPECT_EQ(x.processor->resumes(), 0);
    EXPECT_EQ(answer->refs(), 1u);
  }
  {
    Connection x;
    LateAnswer late;
  late.AddFilter(x);
    auto session = x.Request(kPost);
    const auto& sender = late.sender;
    const auto& completion = late.completion;
    ASSERT_TRUE(sender);
    // Released as after a failure: no EndOfData, no Shutdown by the processor.
    x.Locked([&] { session.reset(); });
    EXPECT_EQ(completion->calls(), 1);
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
    EXPECT_EQ(x.processor->resumes(), 0);
    EXPECT_EQ(answer->refs(), 1u);
    EXPECT_EQ(completion->calls(), 1);
  }
}

TEST(RequestSession, AHeadTheDecoderRefusesFailsTheConstruction) {
  Connection x;
  EXPECT_THROW(x.Request("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nContent-Length: 1\r\n\r\n"),
               hp::MalformedMessageError);
}

}  // namespace
}  // namespace http1_sessions_test
