// The exchange record starts empty but armed; the response holder takes a filter's answer
// only while armed.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "testhost/host_object.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

// A minimal answer object. The tests compare only its identity and its reference count, so
// Shutdown has nothing to do but succeed.
struct AnswerImpl : uvo::object::Ifaces<uvo::IShutdown> {
  uvo::result_t Shutdown() noexcept override { return uvo::sOk; }
};
using Answer = testhost::HostObject<AnswerImpl>;

// A default-made exchange must already accept an answer: the holder is armed while it still holds
// nothing, and the state is the normal one.
TEST(ExchangeContext, StartsEmptyWithTheHolderArmed) {
  const pl::ExchangeContext exchange;
  EXPECT_FALSE(exchange.request_head);
  EXPECT_FALSE(exchange.guarded_request_header);
  EXPECT_FALSE(exchange.request_header_with_access);
  EXPECT_FALSE(exchange.request_url);
  EXPECT_FALSE(exchange.filter_url);
  EXPECT_EQ(exchange.flags, 0u);
  EXPECT_EQ(exchange.exclusive, 0);
  EXPECT_TRUE(exchange.response_holder.armed());
  EXPECT_EQ(exchange.response_holder.Get(), nullptr);
  EXPECT_EQ(exchange.state, pl::kExchangeNormal);
  EXPECT_FALSE(exchange.async_responder);
  EXPECT_EQ(exchange.pass_through, 0);
  EXPECT_EQ(exchange.request_incomplete_at_response, 0);
  EXPECT_TRUE(exchange.linked_objects.empty());
}

TEST(FilterResponseHolder, TakesTheCallersReferenceWhileArmed) {
  auto first = testhost::make<AnswerImpl>();
  auto second = testhost::make<AnswerImpl>();
  pl::FilterResponseHolder holder;
  {
    uvo::ref_ptr<uvo::IShutdown> given(first.get());
    EXPECT_TRUE(holder.Set(given));
    EXPECT_FALSE(given);  // the caller's reference went to the holder
  }
  // One reference is the test's own in first, the other the holder's. Set moved given's reference
  // over, so the end of the block released nothing.
  EXPECT_EQ(first->refs(), 2u);
  // The cast goes through IShutdown, the interface handed to Set, so that both sides name the same
  // base object.
  EXPECT_EQ(holder.Get(), static_cast<uvo::IObject*>(static_cast<uvo::IShutdown*>(first.get())));
  EXPECT_EQ(first->refs(), 2u);  // Get adds none
  {
    uvo::ref_ptr<uvo::IShutdown> given(second.get());
    EXPECT_TRUE(holder.Set(given));
  }
  EXPECT_EQ(first->refs(), 1u);  // the earlier answer was released
  // Disarming only closes the holder to new answers. The second one stays stored, as the last
  // check shows.
  holder.Disarm();
  EXPECT_FALSE(holder.armed());
  uvo::ref_ptr<uvo::IShutdown> late(first.get());
  EXPECT_FALSE(holder.Set(late));
  EXPECT_TRUE(late);  // left alone
  EXPECT_EQ(holder.Get(), static_cast<uvo::IObject*>(static_cast<uvo::IShutdown*>(second.get())));
}

TEST(ExchangeContext, MovesWhole) {
  pl::ExchangeContext source;
  auto answer = testhost::make<AnswerImpl>();
  uvo::ref_ptr<uvo::IShutdown> given(answer.get());
  source.response_holder.Set(given);
  source.state = pl::kExchangeTunnel;
  // The list keeps its own reference to the object, next to the holder's, under registration id 7.
  source.linked_objects.push_back({7, uvo::ref_ptr<uvo::IObject>(static_cast<uvo::IShutdown*>(answer.get()))});
  pl::ExchangeContext target = std::move(source);
  EXPECT_NE(target.response_holder.Get(), nullptr);
  EXPECT_EQ(target.state, pl::kExchangeTunnel);
  ASSERT_EQ(target.linked_objects.size(), 1u);
  EXPECT_EQ(target.linked_objects[0].registration_id, 7u);
  // Reading the moved-from exchange is deliberate: its holder must be empty, so that one exchange
  // alone owns the answer.
  EXPECT_EQ(source.response_holder.Get(), nullptr);
}

}  // namespace
