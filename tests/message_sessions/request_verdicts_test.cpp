// The request-only verdicts: answering the request (at once, from a controller, later through
// a sender), the asynchronous responder's shutdown, linked objects, the exclusive hold and the
// keep-alive, and what a replacement does to the exchange.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

// The body is four bytes long, and the tests feed just that many: "data", "da" and "ta", or "ab",
// "c" and "d".
constexpr const char* kPost = "POST /u HTTP/1.1\r\nHost: example.com\r\nContent-Length: 4\r\n\r\n";

// The status line is passed without its line end; the helper adds it, a zero length and the empty
// line that ends the head. The caller holds the reference and can compare the object's identity
// later.
uvo::ref_ptr<testhost::FixedResponseMessage> Answer(const char* status_line) {
  return testhost::ResponseMessageFromText(std::string(status_line) + "\r\nContent-Length: 0\r\n\r\n");
}

TEST(ResponseWith, TheTunnelOnlyForA200ToConnect) {
  struct Case {
    const char* request;
    const char* answer;
    std::uint32_t state;
  };
  // The cases change one side at a time. State 2 needs both a CONNECT and a 200: a 407 to CONNECT
  // and a 200 to GET both leave the state at 0.
  const Case cases[] = {
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "HTTP/1.1 200 Connection established", 2},
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
       "HTTP/1.1 407 Proxy Authentication Required", 0},
      {"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", "HTTP/1.1 200 OK", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + c.answer);
    Exchange x;
    auto answer = Answer(c.answer);
    auto judge = x.AddRequest("judge", 2, [&](RequestFilter& f) { f.Note(f.controller()->ResponseWith(answer.get())); });
    // The filter answers while the request is starting, so no session is left to feed and the
    // start returns null.
    EXPECT_EQ(x.StartRequest(c.request, true), nullptr);
    EXPECT_EQ(judge->answers, std::vector<uvo::result_t>{uvo::sOk});
    EXPECT_EQ(x.exchange.state, c.state);
    // The holder must have the very object the filter passed. Both sides are compared as IObject
    // pointers, because the address of another interface of the same object may differ.
    EXPECT_EQ(x.exchange.response_holder.Get(), static_cast<uvo::IObject*>(answer.get()));
    EXPECT_TRUE(x.Traced("ResponseWith by filter judge/100"));
    EXPECT_TRUE(x.request_sink.calls().empty());
  }
}

// The server's response has started: the filter's answer cannot be taken, the request is
// blocked instead.
TEST(ResponseWith, AfterDisarmTheRequestIsBlocked) {
  Exchange x;
  auto judge = x.AddRequest("judge", 1);
  // The verdict is given on the data and not at the start, which leaves room to disarm the holder
  // in between.
  judge->OnData([](RequestFilter& f) {
    auto answer = Answer("HTTP/1.1 403 Forbidden");
    f.Note(f.controller()->ResponseWith(answer.get()));
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  // Disarm stands for the server's response having started. It comes after the session exists and
  // before the run that triggers the verdict.
  x.exchange.response_holder.Disarm();
  x.FeedRequest("data", true);
  // The filter still hears sOk although its answer was not taken. The empty holder, the state of 1
  // and the two traces are what show that the request was blocked.
  EXPECT_EQ(judge->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_EQ(x.exchange.response_holder.Get(), nullptr);
  EXPECT_EQ(x.exchange.state, 1u);
  EXPECT_TRUE(x.Traced("Unable ResponseWith by filter judge/100"));
  EXPECT_TRUE(x.Traced("Blocked fully by filter judge/100"));
  EXPECT_TRUE(x.request_sink.calls().empty());
}

// From an awaiting filter's controller, on another thread: the answer is its own label's, the
// message is resumed and nothing of the request goes out.
TEST(ResponseWith, FromTheControllerOfAnAwaitingFilter) {
  Exchange x;
  // Await in the start handler suspends the message and leaves a controller in the filter's
  // awaits, which the other thread uses below.
  auto judge = x.AddRequest("judge", 2, [](RequestFilter& f) { f.Await(); });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  x.FeedRequest("data", true);
  auto answer = Answer("HTTP/1.1 200 OK");
  uvo::result_t result = uvo::eUnspecified;
  // The thread writes into a local by reference. The join comes before the first read of it, so
  // the test needs no lock of its own.
  std::thread other([&] { result = judge->awaits.at(0)->ResponseWith(answer.get()); });
  other.join();
  EXPECT_EQ(result, uvo::sOk);
  EXPECT_EQ(x.exchange.response_holder.Get(), static_cast<uvo::IObject*>(answer.get()));
  EXPECT_TRUE(x.Traced("ResponseWith by filter judge/100"));
  // The controller only tells the owner that the message may go on. The owner in this fixture just
  // counts that, so the test calls Resume itself afterwards, under the connection's lock.
  EXPECT_EQ(x.request_owner.resumes(), 1);
  EXPECT_FALSE(x.request->IsAwaiting());
  {
    HostLock lock(*x.connection);
    x.request->Resume(false);
  }
  // The whole body was fed before the answer came, and resuming must not let it out.
  EXPECT_TRUE(x.request_sink.calls().empty());
}

// The sender of ResponseAsync is stopped before the filter hears that the request ended, and
// the responder acts once.
TEST(ResponseAsync, ShutdownStopsTheSenderFirstAndActsOnce) {
  Exchange x;
  auto completion = testhost::make<RecordingCompletionImpl>();
  uvo::ref_ptr<pl::IAsyncResponseSender> sender;
  auto late = Answer("HTTP/1.1 200 OK");
  uvo::result_t sent_from_completion = uvo::eUnspecified;
  // The completion tries to send from inside its own notification. If the filter were told before
  // the sender was stopped, this answer would be delivered and the count of sends below would be
  // 1.
  completion->OnEnded([&](pl::IAsyncResponseSender* s) { sent_from_completion = s->Send(late.get()); });
  auto judge = x.AddRequest("judge", 2, [&](RequestFilter& f) {
    // The sender comes back through the out parameter, and the test keeps it beyond the callback
    // to use it after the shutdown.
    f.Note(f.As<pl::IRequestSessionExclusiveController>()->ResponseAsync(completion.get(), sender.put()));
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  ASSERT_TRUE(sender);
  ASSERT_TRUE(x.exchange.async_responder);
  EXPECT_EQ(judge->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_TRUE(x.Traced("Set ResponseAsync by filter judge/100"));
  {
    HostLock lock(*x.connection);
    EXPECT_EQ(x.exchange.async_responder->Shutdown(), uvo::sOk);
    // The second call also answers sOk, but the completion's count stays at 1.
    EXPECT_EQ(x.exchange.async_responder->Shutdown(), uvo::sOk);
  }
  EXPECT_EQ(completion->calls(), 1);
  // Send answers sOk even on a stopped sender, so its result says nothing about delivery; only the
  // count of sends does.
  EXPECT_EQ(sent_from_completion, uvo::sOk);
  EXPECT_EQ(x.async_sender->sends(), 0);
  // The test's own reference keeps the sender usable after the shutdown. A late call has no effect
  // and is no error.
  EXPECT_EQ(sender->Send(late.get()), uvo::sOk);
  EXPECT_EQ(x.async_sender->sends(), 0);
}

TEST(ResponseAsync, TheSenderDeliversOnceBeforeTheEnd) {
  Exchange x;
  auto completion = testhost::make<RecordingCompletionImpl>();
  uvo::ref_ptr<pl::IAsyncResponseSender> sender;
  x.AddRequest("judge", 2, [&](RequestFilter& f) {
    f.Note(f.As<pl::IRequestSessionExclusiveController>()->ResponseAsync(completion.get(), sender.put()));
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  x.FeedRequest("data", true);
  // The request is complete by now, but it waits for the promised answer, so nothing of it may
  // reach the server.
  EXPECT_TRUE(x.request_sink.calls().empty());
  auto answer = Answer("HTTP/1.1 200 OK");
  // Both calls answer sOk, yet only the first is delivered: the count after the join is 1.
  std::thread other([&] {
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
  });
  other.join();
  EXPECT_EQ(x.async_sender->sends(), 1);
  {
    HostLock lock(*x.connection);
    // The completion is told of the end even though an answer was already sent, and still only
    // once.
    x.exchange.async_responder->Shutdown();
  }
  EXPECT_EQ(completion->calls(), 1);
}

// Both refuse while the message waits for a filter; the proxy answers the code.
TEST(RequestVerdicts, SuspendedSessionsRefuseTheExclusiveHoldAndTheAsyncAnswer) {
  Exchange x;
  uvo::ref_ptr<pl::IAsyncResponseSender> sender;
  auto judge = x.AddRequest("judge", 2, [&](RequestFilter& f) {
    // Await has to come first, as the suspended state is what makes the next two calls refuse. It
    // notes its own answer, which is why three answers are expected below for two Note calls.
    f.Await();
    auto* exclusive = f.As<pl::IRequestSessionExclusiveController>();
    f.Note(exclusive->HoldForExlusiveProcessing());
    f.Note(exclusive->ResponseAsync(nullptr, sender.put()));
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  EXPECT_EQ(judge->answers, (std::vector<uvo::result_t>{uvo::sOk, uvo::eUnspecified, uvo::eUnspecified}));
  // A refused call leaves nothing behind: no sender, no exclusive mark and no responder in the
  // exchange.
  EXPECT_FALSE(sender);
  EXPECT_EQ(x.exchange.exclusive, 0);
  EXPECT_FALSE(x.exchange.async_responder);
}

TEST(RequestVerdicts, TheExclusiveHoldHoldsEveryStepButTheLast) {
  Exchange x;
  auto other = x.AddRequest("other", 1);
  auto alone = x.AddRequest("alone", 2);
  // The count is shared with the handler, so it survives from run to run and the verdict is given
  // on the first run only.
  auto calls = std::make_shared<int>(0);
  alone->OnData([calls](RequestFilter& f) {
    // One request is enough: the later run "c" is held as well, without asking again.
    if (++*calls == 1) f.Note(f.As<pl::IRequestSessionExclusiveController>()->HoldForExlusiveProcessing());
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  x.FeedRequest("ab", false);
  x.FeedRequest("c", false);
  EXPECT_TRUE(x.request_sink.calls().empty());
  x.FeedRequest("d", true);
  // The filter that goes on alone sees every byte. The other one was called first for "ab", before
  // the verdict, and gets neither "c" nor "d".
  EXPECT_EQ(alone->filter->data(), "abcd");
  EXPECT_EQ(other->filter->data(), "ab");  // dropped once the other went on alone
  EXPECT_EQ(x.exchange.exclusive, 1);
  EXPECT_TRUE(x.Traced("HoldForExlusiveProcessing by filter alone/101"));
  // The three held pieces go out as one write once the last run arrives, so the sink sees "abcd"
  // and not the separate runs.
  EXPECT_EQ(Exchange::Calls(x.request_sink), (std::vector<std::string>{"Switch", "Write abcd m0 l1"}));
}

TEST(RequestVerdicts, KeepAliveReachesThePingAndAnswersItsFailure) {
  Exchange x;
  auto waiter = x.AddRequest("waiter", 0, [](RequestFilter& f) {
    auto* ping = f.As<pl::IRequestSessionControllerPing>();
    f.Note(ping->KeepAlive());
  });
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  // The ping was already asked during the start, before any data came.
  EXPECT_EQ(x.ping->pings(), 1);
  EXPECT_TRUE(x.Traced("KeepAlive requested by filter waiter/100"));
  // The failure is scripted between the two calls, so the first answer is sOk and the second is
  // the ping's own code, passed on unchanged.
  x.ping->Fail(0x80070020);
  waiter->OnData([](RequestFilter& f) { f.Note(f.As<pl::IRequestSessionControllerPing>()->KeepAlive()); });
  x.FeedRequest("data", true);
  EXPECT_EQ(waiter->answers, (std::vector<uvo::result_t>{uvo::sOk, 0x80070020}));
}

// Linked objects: the response filter of the same registration gets the first object passed;
// one whose request filter passed nothing gets "Not found".
TEST(LinkedObjects, TheFirstOfTwoAndNone) {
  Exchange x;
  auto first = testhost::make<testhost::ClientProcessImpl>(1, "first");
  auto second = testhost::make<testhost::ClientProcessImpl>(2, "second");
  // The trailing 7 is the registration that the request filter and the response filter below
  // share. The second one, registered with 8, has no request filter that passed anything.
  x.AddRequest("linked", 1, [&](RequestFilter& f) {
    f.Note(f.session->PassToLinkedResponseFilter(first.get()));
    f.Note(f.session->PassToLinkedResponseFilter(second.get()));
  }, 7);
  ASSERT_NE(x.StartRequest("GET / HTTP/1.1\r\nHost: a\r\n\r\n", true), nullptr);
  // Both objects are kept in the exchange, although the response filter is given only the first.
  EXPECT_EQ(x.exchange.linked_objects.size(), 2u);
  uvo::ref_ptr<uvo::IObject> got;
  uvo::ref_ptr<uvo::IObject> none;
  // This starts as sOk, so the error checked at the end can only come from the call itself.
  uvo::result_t none_result = uvo::sOk;
  auto linked = x.AddResponse("linked", 2, [&](ResponseFilter& f) { f.Note(f.session->GetLinkedFilterObject(got.put())); }, 7);
  x.AddResponse("unlinked", 0, [&](ResponseFilter& f) { none_result = f.session->GetLinkedFilterObject(none.put()); }, 8);
  ASSERT_NE(x.StartResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), nullptr);
  EXPECT_EQ(linked->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_EQ(got.get(), static_cast<uvo::IObject*>(first.get()));
  EXPECT_EQ(none_result, uvo::eNotFound);
  EXPECT_FALSE(none);
}

// A replacement that took the message's place rebuilds members 1 to 5 from it; one refused
// because the original already went out, and a deferred null replacement, leave them as they
// were.
TEST(Replacement, TheExchangeDescribesWhatTheServerGets) {
  // A snapshot of addresses, used to see whether the exchange's objects were rebuilt. It owns
  // nothing, so the pointers are only for comparing and must not be followed after a replacement.
  struct Members {
    hp::IRequestHeader* head;
    http::IRequestMessageHeader* guarded;
    http::IRequestMessageHeader* full;
    const traffic_processing::protocollers::IInternalUrl* url;
    traffic_processing::protocollers::IUrl* filter_url;
    // The comparison is member by member: equal means that all five are the same objects, while
    // unequal proves only that at least one changed. The checks of the target and the URLs cover
    // what the new ones say.
    bool operator==(const Members&) const = default;
  };
  const auto members = [](const pl::ExchangeContext& e) {
    return Members{e.request_head.get(), e.guarded_request_header.get(), e.request_header_with_access.get(),
                   e.request_url.get(), e.filter_url.get()};
  };
  {
    SCOPED_TRACE("replaced at once");
    Exchange x;
    auto judge = x.AddRequest("judge", 2);
    judge->OnData([](RequestFilter& f) {
      auto message = testhost::RequestMessageFromText("POST /other HTTP/1.1\r\nHost: other.example\r\nContent-Length: 1\r\n\r\nz");
      // Starting at -1 shows that the call really wrote the value: 0 when the replacement was
      // taken, 1 when the original had already gone out. Both the result and this value are noted,
      // in that order.
      std::int32_t blocked = -1;
      f.Note(f.controller()->ReplaceMessage(message.get(), &blocked, nullptr));
      f.Note(static_cast<uvo::result_t>(blocked));
    });
    ASSERT_NE(x.StartRequest(kPost, false), nullptr);
    // Taken after the start, which builds the members, and before the run on which the filter
    // replaces the message.
    const Members before = members(x.exchange);
    x.FeedRequest("data", true);
    EXPECT_EQ(judge->answers, (std::vector<uvo::result_t>{uvo::sOk, 0}));
    EXPECT_FALSE(members(x.exchange) == before);
    EXPECT_EQ(x.exchange.request_head->GetTarget(), "/other");
    // The native URL follows the replacement's own Host field and target, not those of the
    // original request.
    EXPECT_EQ(x.exchange.request_url->GetNative().view(), "http://other.example/other");
    uvo::types::string_t native;
    x.exchange.filter_url->GetNative(&native);
    EXPECT_EQ(native.view(), "http://other.example/other");
    // The rebuilt view is checked against the same sink: the replacement went out.
    EXPECT_TRUE(uvo::failed(x.exchange.request_header_with_access->SetField("X-A", "1")));
  }
  {
    SCOPED_TRACE("refused after sending");
    Exchange x;
    auto judge = x.AddRequest("judge", 2);
    auto calls = std::make_shared<int>(0);
    judge->OnData([calls](RequestFilter& f) {
      // The first run passes without a verdict, so "da" is sent on. The replacement asked on "ta"
      // therefore comes too late.
      if (++*calls < 2) return;
      auto message = testhost::RequestMessageFromText("POST /other HTTP/1.1\r\nHost: other.example\r\n\r\n");
      std::int32_t blocked = -1;
      f.Note(f.controller()->ReplaceMessage(message.get(), &blocked, nullptr));
      f.Note(static_cast<uvo::result_t>(blocked));
    });
    ASSERT_NE(x.StartRequest(kPost, false), nullptr);
    const Members before = members(x.exchange);
    x.FeedRequest("da", false);
    x.FeedRequest("ta", true);
    // A refused replacement still answers sOk; the 1 in the out value is the only sign of it that
    // the filter gets.
    EXPECT_EQ(judge->answers, (std::vector<uvo::result_t>{uvo::sOk, 1}));
    EXPECT_TRUE(x.Traced("Cannot replace message"));
    EXPECT_TRUE(members(x.exchange) == before);
    EXPECT_EQ(x.exchange.request_head->GetTarget(), "/u");
  }
  {
    SCOPED_TRACE("deferred, and deferred null");
    Exchange x;
    // The filter suspends the message at the start, so "data" stays inside and a replacement is
    // still possible later.
    auto judge = x.AddRequest("judge", 2, [](RequestFilter& f) { f.Await(); });
    ASSERT_NE(x.StartRequest(kPost, false), nullptr);
    x.FeedRequest("data", true);
    const Members before = members(x.exchange);
    std::int32_t blocked = -1;
    {
      // Through the controller's session operation without resuming: the data session's
      // asynchronous form, as the controller calls it.
      HostLock lock(*x.connection);
      const pl::FilterEntry& entry = x.request_session()->filter_entries().at(0);
      // The entry's type and serial identify the filter on whose behalf the session is called.
      const pl::AwaitingFilter filter{entry.type, entry.serial, 1};
      // A null message is accepted with sOk, but there is nothing to describe, so the exchange
      // keeps its five members.
      EXPECT_EQ(x.request_session()->ReplaceMessage(filter, nullptr, &blocked, nullptr), uvo::sOk);
      EXPECT_TRUE(members(x.exchange) == before);
      auto message = testhost::RequestMessageFromText("GET /later HTTP/1.1\r\nHost: example.com\r\n\r\n");
      EXPECT_EQ(x.request_session()->ReplaceMessage(filter, message.get(), &blocked, nullptr), uvo::sOk);
    }
    EXPECT_EQ(blocked, 0);
    // The members change as soon as the replacement is given, before anything is resumed or sent.
    EXPECT_FALSE(members(x.exchange) == before);
    EXPECT_EQ(x.exchange.request_head->GetTarget(), "/later");
    // First the filter gives up its wait through its controller, then the session itself is
    // resumed under the lock. Only after both does the message reach the sink.
    EXPECT_EQ(judge->awaits.at(0)->Resume(), uvo::sOk);
    {
      HostLock lock(*x.connection);
      x.request->Resume(false);
    }
    // The sink gets the replacement as a whole message and nothing else: neither the original POST
    // head nor the "data" that was waiting.
    EXPECT_EQ(Exchange::Calls(x.request_sink),
              std::vector<std::string>{"Message GET /later HTTP/1.1\r\nHost: example.com\r\n\r\n|"});
  }
}

}  // namespace
}  // namespace message_sessions_test
