// The test host's web-statistics sink and record allocator.
#include <gtest/gtest.h>

#include "component/statistics/web_stat_records.h"
#include "component/uvo/serialization/object_holder.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/web_statistics_sink.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace ser = uvo::serialization;

// QueryInterface hands out a reference of its own, so the test releases it before going on. The
// live_blocks count, 1 after Allocate and 0 after Deallocate, is what the next test relies on to
// show that a record was freed.
TEST(StatisticsHost, TheAllocatorAnswersItsInterfaceId) {
  auto alloc = testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  void* p = nullptr;
  ASSERT_EQ(alloc->QueryInterface(pl::IStatisticsRecordAllocator::iid, &p), uvo::sOk);
  static_cast<pl::IStatisticsRecordAllocator*>(p)->Release();
  void* block = alloc->Allocate(336, 8);
  EXPECT_EQ(alloc->live_blocks(), 1u);
  alloc->Deallocate(block);
  EXPECT_EQ(alloc->live_blocks(), 0u);
}

// The sink reads the record through its field table and leaves it to the holder.
TEST(StatisticsHost, TheSinkKeepsCopiesOfTheRecordsMembers) {
  auto alloc = testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  auto sink = testhost::make<testhost::WebStatisticsSinkImpl>();
  const ser::meta_info_t* type = webnetstat::meta_table[webnetstat::kHttpHeuristicAntiPhishingStatEntry];
  {
    // The holder frees the record through the same allocator when this inner scope ends. The
    // checks below therefore run after the record is gone and can pass only on copies.
    ser::object_holder_t holder(type->descriptor->Create(nullptr, alloc.get()), type, alloc.get());
    auto& r = *static_cast<webnetstat::HttpHeuristicAntiPhishingStat*>(holder.object);
    r.url = uvo::types::string_t("http://example.test/a page with a long address");
    r.referer = uvo::types::string_t("http://example.test/");
    r.hostIp = uvo::types::string_t("192.0.2.7");
    r.silent = true;
    EXPECT_EQ(sink->SendRecord(&holder), uvo::sOk);
    sink->Fail(uvo::eUnexpected);
    EXPECT_EQ(sink->SendRecord(&holder), uvo::eUnexpected);
    // The forced failure is cleared first, so that eInvalidArgument can come only from the null
    // holder.
    sink->Fail(uvo::sOk);
    EXPECT_EQ(sink->SendRecord(nullptr), uvo::eInvalidArgument);
  }
  EXPECT_EQ(alloc->live_blocks(), 0u);
  ASSERT_EQ(sink->records().size(), 1u);
  const auto kept = sink->records()[0];
  EXPECT_EQ(kept.type_id, 0xD017F161u);
  EXPECT_EQ(kept.type_name, "HttpHeuristicAntiPhishingStat");
  EXPECT_EQ(kept.url, "http://example.test/a page with a long address");
  EXPECT_EQ(kept.referer, "http://example.test/");
  EXPECT_EQ(kept.host_ip, "192.0.2.7");
  EXPECT_TRUE(kept.silent);
  // Refused calls count too: three calls were made, but only the first left a record.
  EXPECT_EQ(sink->calls(), 3u);
}

}  // namespace
