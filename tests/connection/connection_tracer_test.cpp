/*
 * Checks a tracer that puts a connection's text in front of the records passed on to another
 * tracer, and the "ProxySession(id): " prefix made from a session id. The tracer tests write one
 * record through the new tracer and read it back from the host tracer behind it. The host's
 * reference count shows who holds it: the fixture accounts for one, and a further one belongs to a
 * local pointer or to the tracer under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "component/traffic_processing/traffic_monitor/connection_tracer.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/allocator.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;

std::string Traced(uvo::ITracer* tracer, testhost::Tracer* host, const char* text) {
  host->Clear();
  uvo::trace::write(tracer, uvo::kTraceInfo, text);
  auto records = host->records();
  return records.size() == 1 ? records[0].text : std::string("<none>");
}

// Built anew for each test, so the host starts with the single reference held by host_.
class ConnectionTracerTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::Tracer> host_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
};

TEST_F(ConnectionTracerTest, PrefixesEveryRecordWithTheConnectionText) {
  struct Case {
    const char* text;
  } cases[] = {
      {""},  // adds nothing
      {"C(1): "},
      // Longer than the framework string's inline capacity.
      {"Connection 192.0.2.1:443 -> 198.51.100.7:8443 (session 77): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    connection_->SetText(c.text);
    // A ref_ptr made from a raw pointer adds a reference, so the tracer gets one of its own and
    // host_ keeps its.
    auto tracer = tm::CreateConnectionTracer(uvo::ref_ptr<uvo::ITracer>(host_.get()), connection_.get());
    ASSERT_TRUE(tracer);
    EXPECT_EQ(Traced(tracer.get(), host_.get(), "hello"), std::string(c.text) + "hello");
    EXPECT_FALSE(host_->foreign_commit());
  }
}

// The count stays at 2 across the call while the given pointer becomes empty, so the reference is
// handed over, not added. The text is copied at creation: changing it to "after: " later has no
// effect on the prefix.
TEST_F(ConnectionTracerTest, TextIsReadOnceAndTheTracerReferencePasses) {
  connection_->SetText("before: ");
  uvo::ref_ptr<uvo::ITracer> given(host_.get());
  EXPECT_EQ(host_->refs(), 2u);
  auto tracer = tm::CreateConnectionTracer(std::move(given), connection_.get());
  EXPECT_FALSE(given);
  EXPECT_EQ(host_->refs(), 2u);  // now held by the new tracer
  connection_->SetText("after: ");
  EXPECT_EQ(Traced(tracer.get(), host_.get(), "x"), "before: x");
  tracer.reset();
  EXPECT_EQ(host_->refs(), 1u);
}

TEST_F(ConnectionTracerTest, CopyUsesTheConnectionStringsAllocatorAndFailureReleasesTheTracer) {
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  // Long enough to need the allocator; a text held inline would leave the allocation count
  // unchanged.
  const std::string long_text(40, 'p');
  connection_->SetText(uvo::types::string_t(long_text.data(), long_text.size(), uvo::abi_v1_allocator(allocator.get())));
  // Read after SetText, so that the connection's own copy of the text is not counted as the
  // tracer's.
  const std::size_t before = allocator->allocations();
  {
    auto tracer = tm::CreateConnectionTracer(uvo::ref_ptr<uvo::ITracer>(host_.get()), connection_.get());
    EXPECT_GT(allocator->allocations(), before);
    EXPECT_EQ(Traced(tracer.get(), host_.get(), "y"), long_text + "y");
  }
  // The tracer went away with its scope and gave its reference back.
  EXPECT_EQ(host_->refs(), 1u);

  // Makes the very next allocation fail: after 5 allocations, the sixth. That is the copy of the
  // text inside the call.
  allocator->FailAt(allocator->allocations() + 1);
  uvo::ref_ptr<uvo::ITracer> given(host_.get());
  EXPECT_THROW(tm::CreateConnectionTracer(std::move(given), connection_.get()), std::bad_alloc);
  // The pointer is empty although the call threw, and the count is back to 1, so the reference was
  // released on the way out.
  EXPECT_FALSE(given);
  EXPECT_EQ(host_->refs(), 1u);
}

TEST_F(ConnectionTracerTest, FromObjectQueriesTheConnectionInterface) {
  connection_->SetText("obj: ");
  void* tcp = nullptr;
  // Fatal on failure, because the pointer is used right below.
  ASSERT_EQ(connection_->QueryInterface(traffic_processing::tcp::IConnectionInfo::iid, &tcp), uvo::sOk);
  auto* object = static_cast<traffic_processing::tcp::IConnectionInfo*>(tcp);
  auto tracer = tm::CreateConnectionTracerFromObject(uvo::ref_ptr<uvo::ITracer>(host_.get()), object);
  // Gives back the reference that QueryInterface took.
  object->Release();
  EXPECT_EQ(Traced(tracer.get(), host_.get(), "z"), "obj: z");

  // An object without the interface: nothing is made and the tracer is released.
  auto other = testhost::make<testhost::CountingAllocatorImpl>();
  // Drops the first tracer's reference, otherwise the final count would be 2 even when the failing
  // call releases its own.
  tracer.reset();
  EXPECT_THROW(tm::CreateConnectionTracerFromObject(uvo::ref_ptr<uvo::ITracer>(host_.get()), other.get()),
               uvo::BadQueryInterfaceException);
  EXPECT_EQ(host_->refs(), 1u);
}

// The id is written as unsigned decimal without grouping. 2147483648 is 2^31, which would come out
// negative if it passed through a signed 32-bit value.
TEST(ProxySessionPrefix, Format) {
  struct Case {
    std::uint32_t id;
    const char* text;
  } cases[] = {
      {0, "ProxySession(0): "},
      {7, "ProxySession(7): "},
      {1000, "ProxySession(1000): "},
      {2147483648u, "ProxySession(2147483648): "},
      {4294967295u, "ProxySession(4294967295): "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tm::FormatProxySessionPrefix(c.id).view(), c.text);
  }
}

TEST(ProxySessionPrefix, FromTheConnectionsSessionId) {
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  connection->SetSessionId(4242);
  EXPECT_EQ(tm::MakeProxySessionPrefix(connection.get()).view(), "ProxySession(4242): ");

  // The session id set above stays in place, so the forced result alone makes the call fail. The
  // exception names the wrapper's file and line, which shows that the prefix code reads the id
  // through the wrapper.
  connection->SetResult(testhost::ConnectionOp::GetSessionId, 0x80000040);
  try {
    tm::MakeProxySessionPrefix(connection.get());
    FAIL() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/connection_info_wrapper");
    EXPECT_EQ(e.line(), 46);
    EXPECT_EQ(e.result(), 0x80000040u);
  }
}

}  // namespace
