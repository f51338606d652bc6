// The asynchronous response sender: the first Send delivers to the processor's internal
// sender and every Send answers 0; after Shutdown it reaches nothing, even once the internal
// sender is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "testhost/async_response_sender_internal.h"
#include "testhost/connection_info.h"
#include "testhost/message.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

// Googletest builds a new fixture for each test, so the tracer and the internal sender start with
// no records and the exact counts below hold.
class Sender : public ::testing::Test {
 protected:
  // The successful query hands over a reference of its own. adopt takes that one without adding
  // another, so the ref_ptr's release balances it.
  uvo::ref_ptr<uvo::IShutdown> ShutdownOf(pl::IAsyncResponseSender& sender) {
    void* p = nullptr;
    EXPECT_EQ(sender.QueryInterface(uvo::IShutdown::iid, &p), uvo::sOk);
    return uvo::ref_ptr<uvo::IShutdown>::adopt(static_cast<uvo::IShutdown*>(p));
  }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::AsyncResponseSenderInternal> internal = testhost::make<testhost::AsyncResponseSenderInternalImpl>();
  uvo::ref_ptr<testhost::FixedResponseMessage> first = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\n\r\n");
  uvo::ref_ptr<testhost::FixedResponseMessage> second = testhost::ResponseMessageFromText("HTTP/1.1 500 No\r\n\r\n");
};

TEST_F(Sender, TwoSendsDeliverOnce) {
  auto sender = pl::detail::AsyncResponseSender::Create(tracer.get(), *connection, internal.get());
  EXPECT_EQ(sender->Send(first.get()), uvo::sOk);
  EXPECT_EQ(sender->Send(second.get()), uvo::sOk);
  const auto sent = internal->sent();
  ASSERT_EQ(sent.size(), 1u);
  // Compared by address, so the first message object itself must arrive, not a copy or the second
  // one. The cast picks the interface subobject that the recorded pointers refer to.
  EXPECT_EQ(sent[0].get(), static_cast<traffic_processing::protocollers::http::IResponseMessage*>(first.get()));
  // One trace line for two sends: the second Send answers sOk but leaves no trace.
  EXPECT_EQ(tracer->texts(uvo::kTraceInfo), std::vector<std::string>{"AsyncResponseSend"});
}

TEST_F(Sender, AfterShutdownNothingIsReached) {
  // Read after the fixture's members exist, so the sender is all that the later difference of 1
  // can come from.
  const std::uint32_t live = uvo::detail::module_object_count();
  auto sender = pl::detail::AsyncResponseSender::Create(tracer.get(), *connection, internal.get());
  EXPECT_EQ(uvo::detail::module_object_count(), live + 1);
  // The temporary reference from ShutdownOf ends with this statement. The test's own pointer is
  // then what keeps the sender alive, which the last count relies on.
  EXPECT_EQ(ShutdownOf(*sender)->Shutdown(), uvo::sOk);
  // The processor's side goes first, as it may once it shut the sender down.
  internal.reset();
  EXPECT_EQ(sender->Send(first.get()), uvo::sOk);
  EXPECT_TRUE(tracer->texts(uvo::kTraceInfo).empty());
  sender.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), live);
}

TEST_F(Sender, QueryAnswers) {
  auto sender = pl::detail::AsyncResponseSender::Create(tracer.get(), *connection, internal.get());
  // Each answered query adds a reference, so the loop gives it back at once.
  for (uvo::iid_t id : {0u, 0x19BFF327u, 0xFE614BF3u}) {
    void* p = nullptr;
    EXPECT_EQ(sender->QueryInterface(id, &p), uvo::sOk) << std::hex << id;
    static_cast<uvo::IObject*>(p)->Release();
  }
  void* p = nullptr;
  EXPECT_EQ(sender->QueryInterface(0x3B431A77, &p), uvo::eNoInterface);
}

}  // namespace
