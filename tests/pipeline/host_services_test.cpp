// The stream-skip and error-callback service and the configuration store, called through their
// table slots as the module compiled elsewhere calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/configuration_store.h"
#include "testhost/stream_skip_callbacks.h"
#include "tests/connection/slot_call.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using slot_call::Call;
using testhost::StreamSkipOp;

// Returns a borrowed interface pointer: the reference gained by the query is dropped at once, so
// the result is valid only while the caller keeps its own reference to the object.
void* Table(uvo::IObject* object, uvo::iid_t iid) {
  void* p = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &p), uvo::sOk);
  object->Release();
  return p;
}

// Scripts two of the six operations to answer true, calls all six by slot number and checks both
// the answers and the recorded arguments. A slot in the wrong position would change either the
// order or the answers.
TEST(StreamSkipCallbacks, SlotsThreeToEightRecordTheirArgumentsAndAnswerTheScript) {
  auto service = testhost::make<testhost::StreamSkipCallbacksImpl>();
  void* iface = Table(service.get(), 0x06F278C6);
  ASSERT_NE(iface, nullptr);
  service->SetAnswer(StreamSkipOp::CheckResponseHead, true);
  service->SetAnswer(StreamSkipOp::OnRequestError, true);
  // A made-up address, used only to see that the pointer is recorded unchanged.
  auto* process = reinterpret_cast<uvo::IObject*>(std::uintptr_t{0x1230});
  const uvo::types::string_t url("http://a/b");
  const std::string head = "GET /b HTTP/1.1\r\n\r\n";
  const auto* b = reinterpret_cast<const std::uint8_t*>(head.data());
  const auto* e = b + head.size();
  using Url = const uvo::types::string_t&;
  // A braced list evaluates its elements from left to right, so the calls are recorded in slot
  // order 3 to 8. The order table below depends on this.
  const bool answers[] = {
      Call<bool>(iface, 3, process, static_cast<Url>(url)),
      Call<bool>(iface, 4, process, static_cast<Url>(url), b, e),
      Call<bool>(iface, 5, process, static_cast<Url>(url), b, e),
      Call<bool>(iface, 6, process, static_cast<Url>(url)),
      Call<bool>(iface, 7, process, static_cast<Url>(url), b, e),
      Call<bool>(iface, 8, process, static_cast<Url>(url), b, e),
  };
  // Index i holds the answer of slot i + 3. The two scripted operations are therefore index 2
  // (slot 5, OnRequestError) and index 4 (slot 7, CheckResponseHead).
  EXPECT_EQ(std::vector<bool>(std::begin(answers), std::end(answers)),
            (std::vector<bool>{false, false, true, false, true, false}));
  const auto calls = service->calls();
  ASSERT_EQ(calls.size(), 6u);
  const StreamSkipOp order[] = {StreamSkipOp::CheckRequestUrl,  StreamSkipOp::CheckRequestHead,
                                StreamSkipOp::OnRequestError,   StreamSkipOp::CheckResponseUrl,
                                StreamSkipOp::CheckResponseHead, StreamSkipOp::OnResponseError};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(testhost::StreamSkipOpName(order[i]));
    EXPECT_EQ(calls[i].op, order[i]);
    EXPECT_EQ(calls[i].process, process);
    EXPECT_EQ(calls[i].url, "http://a/b");
    // Indexes 0 and 3, slots 3 and 6, take only the URL and so record no bytes; the other four
    // must record the whole head.
    EXPECT_EQ(calls[i].bytes, i == 0 || i == 3 ? "" : head);
  }
}

TEST(ConfigurationStore, SlotFourAnswersIntegersWithWhetherTheyWereFound) {
  auto store = testhost::make<testhost::ConfigurationStoreImpl>();
  store->SetInteger("component.tp.http.pipeline.max_request_queue_size", 12);
  store->Set("flag", true);
  void* iface = Table(store.get(), pl::IConfigurationStore::iid);
  const std::string key = "component.tp.http.pipeline.max_request_queue_size";
  // The key travels as pointer and length, and the answer comes back by value with its found flag
  // beside it.
  const auto found = Call<pl::ConfigurationInteger>(iface, 4, key.data(), key.size());
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.value, 12u);
  // A key is its bytes up to the length given, and the two kinds are kept apart.
  const auto cut = Call<pl::ConfigurationInteger>(iface, 4, key.data(), key.size() - 1);
  EXPECT_FALSE(cut.found);
  EXPECT_FALSE(Call<pl::ConfigurationInteger>(iface, 4, "flag", std::size_t{4}).found);
  EXPECT_TRUE(Call<pl::ConfigurationBool>(iface, 3, "flag", std::size_t{4}).value);
  // Four lookups were made above, and the two that found nothing are logged like the others.
  EXPECT_EQ(store->keys_asked().size(), 4u);
}

}  // namespace
