// The module's authentication-failure counter: its table, its creation and its handlers.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_auth_failure_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "component/uvo/rtl/query_interface_cast.h"
#include "tests/auth_failure_counter/counter_world.h"

namespace {

using namespace epa_test;

// B to F each differ from A in one part of the key. A lookup that ignored that part would merge
// the two entries, and the second key's first registration would answer 2 instead of 1.
const std::map<char, FailureKey> kKeys = {
    {'A', {4242, "/usr/bin/a", "server.example", 443}},
    {'B', {4243, "/usr/bin/a", "server.example", 443}},   // another process
    {'C', {4242, "/usr/bin/b", "server.example", 443}},   // another image of the same length
    {'D', {4242, "/usr/bin/a", "server.example", 8443}},  // another port
    {'E', {4242, "/usr/bin/a", "Server.example", 443}},   // hosts compare byte for byte
    {'F', {4242, "/usr/bin/a/", "server.example", 443}},  // a longer image path
};

// Every row runs its steps in order on a counter of its own, so no count carries over from one row
// to the next.
TEST(HttpAuthFailureCounter, TheTableCountsPerKeyUpToItsLimit) {
  enum Kind { kRegister, kReset, kReached };
  struct Op {
    Kind kind;
    char key;
    // Read for kRegister only. The kReached rows write 0 here just to get to the flag, and kReset
    // uses neither field.
    std::uint32_t count = 0;  // of a registration
    bool flag = false;        // the threshold flag or answer
  };
  // Age goes by insertion, not by last use, as the limit 2 row shows. A and B fill the table and C
  // pushes out A. B then counts to 2, yet A's return still pushes out B, because B went in before
  // C. C therefore goes on to 2, while B, when it comes back, starts at 1 again.
  struct Row {
    const char* name;
    std::uint32_t threshold;
    std::uint32_t limit;
    std::vector<Op> ops;
  } rows[] = {
      {"threshold 0 counts nothing", 0, 16,
       {{kRegister, 'A', 0, false}, {kRegister, 'A', 0, false}, {kReached, 'A', 0, false}}},
      {"threshold 3", 3, 16,
       {{kRegister, 'A', 1, false},
        {kRegister, 'A', 2, false},
        {kReached, 'A', 0, false},
        {kRegister, 'A', 3, true},
        {kReached, 'A', 0, true},
        {kRegister, 'A', 4, true}}},
      {"a reset starts again at 1 and keeps the entry", 3, 16,
       {{kRegister, 'A', 1, false},
        {kRegister, 'A', 2, false},
        {kRegister, 'A', 3, true},
        {kReset, 'A'},
        {kReached, 'A', 0, false},
        {kRegister, 'A', 1, false}}},
      {"each part of the key counts on its own", 2, 16,
       {{kRegister, 'A', 1, false},
        {kRegister, 'B', 1, false},
        {kRegister, 'C', 1, false},
        {kRegister, 'D', 1, false},
        {kRegister, 'E', 1, false},
        {kRegister, 'F', 1, false},
        {kRegister, 'A', 2, true},
        {kReached, 'B', 0, false}}},
      {"limit 2: the oldest entry gives way", 5, 2,
       {{kRegister, 'A', 1, false},
        {kRegister, 'B', 1, false},
        {kRegister, 'C', 1, false},
        {kRegister, 'B', 2, false},
        {kRegister, 'A', 1, false},  // A gave way to C; now B, the oldest, to A
        {kRegister, 'C', 2, false},
        {kRegister, 'B', 1, false}}},
      {"limit 0 keeps nothing: every failure is the first", 1, 0,
       {{kRegister, 'A', 1, true}, {kRegister, 'A', 1, true}, {kReached, 'A', 0, false}}},
      {"unknown keys", 1, 16, {{kReset, 'A'}, {kReached, 'A', 0, false}, {kRegister, 'A', 1, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CounterWorld w;
    const auto counter = w.MakeCounter({row.threshold, row.limit});
    for (std::size_t i = 0; i < row.ops.size(); ++i) {
      const Op& op = row.ops[i];
      SCOPED_TRACE(testing::Message() << "step " << i << " key " << op.key);
      const FailureKey& key = kKeys.at(op.key);
      if (op.kind == kRegister) {
        // Starts as the opposite of the expected answer, so a registration that leaves the flag
        // unwritten fails the row.
        bool reached = !op.flag;
        EXPECT_EQ(key.Register(*counter, &reached), op.count);
        EXPECT_EQ(reached, op.flag);
      } else if (op.kind == kReset) {
        key.Reset(*counter);
      } else {
        EXPECT_EQ(key.Reached(*counter), op.flag);
      }
    }
  }
}

TEST(HttpAuthFailureCounter, AnswersItsTwoInterfacesAndCountsAsTwoObjects) {
  CounterWorld w;
  const auto before = uvo::detail::module_object_count();
  auto counter = w.MakeCounter();
  EXPECT_EQ(uvo::detail::module_object_count(), before + 2);  // the counter and its factory
  for (uvo::iid_t iid : {0u, 0x680F79B3u, 0x3F59D94Fu}) {
    void* out = nullptr;
    ASSERT_EQ(counter->QueryInterface(iid, &out), uvo::sOk) << iid;
    // Without this release the counter would outlive the reset below and the final object count
    // would stay too high.
    static_cast<uvo::IObject*>(out)->Release();
  }
  void* out = nullptr;
  // The handler interface belongs to the objects the counter creates; the counter itself must
  // refuse it.
  EXPECT_EQ(counter->QueryInterface(pl::IHttpEpaHandler::iid, &out), uvo::eNoInterface);
  // The lists were moved out of the record.
  EXPECT_TRUE(w.settings_.sha384_nids.empty());
  // The last reference goes here, and the factory must go with the counter for the count to return
  // to its start.
  counter.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), before);
}

TEST(HttpAuthFailureCounter, CreatesHandlersOnlyWithEpaEnabled) {
  const std::string negotiate = CapturedValue("curl_ntlm_negotiate.txt");
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    CounterWorld w;
    w.SetCertificate("server_ecdsa_sha384.pem");
    const auto counter = w.MakeCounter({3, 16, enabled});
    EXPECT_EQ(counter->IsEpaEnabled(), enabled);
    const auto factory = uvo::query_interface_cast<pl::IHttpEpaHandlerFactory>(counter.get());
    const auto request = w.RequestWith(negotiate);
    // The first round asks the counter and the second the factory interface queried from it. Both
    // ways must obey the enabled setting.
    for (int i = 0; i < 2; ++i) {
      // CreateHandler returns a raw pointer whose reference belongs to the caller, so adopt takes
      // it over. With EPA disabled the pointer is null and the ref_ptr stays empty.
      const auto handler = uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(
          i ? factory->CreateHandler(w.outer_.get(), *request, w.connection_.get())
            : counter->CreateHandler(w.outer_.get(), *request, w.connection_.get()));
      EXPECT_EQ(static_cast<bool>(handler), enabled);
    }
    // Disabled, nothing behind the counter was asked.
    EXPECT_EQ(w.tls_->queries(), enabled ? 2 : 0);
    // An assertion rather than an expectation, because the first context is indexed below.
    ASSERT_EQ(w.log_->contexts.size(), enabled ? 2u : 0u);
    // The record's SHA-384 list reached the factory.
    if (enabled) {
      // 69 bytes fit the 21 characters of "tls-server-end-point:" followed by a 48-byte SHA-384
      // digest. A 32-byte SHA-256 digest would give 53.
      EXPECT_EQ(w.log_->contexts[0].channel_binding.size(), 69u);
    }
  }
  // The creation routine alone has no back end: no handler, whatever the request.
  CounterWorld w;
  // The default settings leave EPA enabled, so the null handler below is due to the absent back
  // end and not to the setting.
  const auto counter = w.MakeCounter({}, false);
  EXPECT_EQ(counter->CreateHandler(w.outer_.get(), *w.RequestWith(negotiate), w.connection_.get()), nullptr);
}

// Follows the packed statistics value from the settings record to the timer and the sink, with and
// without a provider among the creation parameters.
TEST(HttpAuthFailureCounter, TheStatisticsSettingsAndServicesReachTheAgregator) {
  const std::string negotiate = CapturedValue("curl_ntlm_negotiate.txt");
  for (bool with_provider : {false, true}) {
    SCOPED_TRACE(with_provider);
    CounterWorld w;
    const auto counter =
        w.MakeCounter({3, 16, true, traffic_processing::statistics::StatisticsSettings{5, true, true}.Pack()}, true,
                      with_provider);
    w.Answer({MessageValue("NTLM", "ntlm_negotiate.bin")});
    const auto request = w.RequestWith(negotiate);
    const auto handler =
        uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(counter->CreateHandler(w.outer_.get(), *request, w.connection_.get()));
    // A request has to pass through the handler before the timer's starts are read; creating the
    // counter alone is not what this test relies on.
    handler->ProcessRequest(*request);
    const auto starts = w.timer_->starts();
    ASSERT_EQ(starts.size(), 1u);
    // The first statistics setting is in minutes and the timer takes milliseconds: 5 becomes
    // 300000.
    EXPECT_EQ(starts[0].period_ms, 5u * 60000u);
    // Fired by hand, so the test sees one metric without waiting for the period to pass.
    w.timer_->Fire();
    EXPECT_EQ(w.sink_->metrics().size(), 1u);
    EXPECT_EQ(w.registry_->provider_calls() > 0, with_provider);
  }
}

TEST(HttpAuthFailureCounter, TheTelemetrySinkIsOptional) {
  CounterWorld w;
  // The world's constructor has registered the sink already. It must be taken out before
  // MakeCounter, since creation is where the services are looked up.
  w.registry_->Unregister(pl::ITelemetrySink::iid);
  const auto counter = w.MakeCounter();
  ASSERT_TRUE(counter);
  w.Answer({MessageValue("NTLM", "ntlm_negotiate.bin")});
  const auto request = w.RequestWith(CapturedValue("curl_ntlm_negotiate.txt"));
  const auto handler =
      uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(counter->CreateHandler(w.outer_.get(), *request, w.connection_.get()));
  handler->ProcessRequest(*request);
  const auto infos = w.Infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Heartbeat send disabled"), infos.end());
  // Without a sink the request is still processed, but no timer is started for the heartbeat.
  EXPECT_TRUE(w.timer_->starts().empty());
}

TEST(HttpAuthFailureCounter, AMissingRequiredServiceFailsTheCreation) {
  // These three are required: leaving out one at a time must stop the creation, unlike the
  // telemetry sink above.
  for (uvo::iid_t iid : {pl::IErrorStatistics::iid, pl::ITimerService::iid, uvo::ITracer::iid}) {
    SCOPED_TRACE(testing::Message() << std::hex << iid);
    CounterWorld w;
    w.registry_->Unregister(iid);
    // Counted once the world stands, so its own objects are in the baseline and anything a failed
    // creation leaves behind shows up.
    const auto before = uvo::detail::module_object_count();
    try {
      w.MakeCounter();
      ADD_FAILURE() << "created";
    } catch (const uvo::GetInterfaceException& e) {
      EXPECT_EQ(std::string(e.data()->message.view()), "Can't get interface");
      // All three properties must exist before the lines below dereference them.
      ASSERT_TRUE(e.find_property("uvo.iid") && e.find_property("uvo.serviceKey") && e.find_property("uvo.result"));
      // The exception names the very interface that was taken out, so whoever reads it can tell
      // which service was absent.
      EXPECT_EQ(e.find_property("uvo.iid")->value.as_u32(), iid);
      EXPECT_EQ(e.find_property("uvo.serviceKey")->value.as_u32(), 0u);
      EXPECT_EQ(e.result(), uvo::eNotFound);
    }
    EXPECT_EQ(uvo::detail::module_object_count(), before);
    // Every reference the routine took was given back (the test, the world's own agregator and
    // the registry hold the others).
    EXPECT_EQ(w.timer_->refs(), iid == pl::ITimerService::iid ? 2u : 3u);
    EXPECT_EQ(w.errors_->refs(), iid == pl::IErrorStatistics::iid ? 2u : 3u);
  }
}

TEST(HttpAuthFailureCounter, ARecordWithoutSettingsIsRefused) {
  CounterWorld w;
  // Create is called directly here because MakeCounter always points the parameters at a settings
  // record.
  uvo::ObjectCreationParameters params = w.registry_->Params();
  params.settings = nullptr;
  const auto before = uvo::detail::module_object_count();
  try {
    epa::HttpAuthFailureCounter::Create(params);
    ADD_FAILURE() << "created";
  } catch (const uvo::CheckFailedException& e) {
    EXPECT_STREQ(e.file(),
                 "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/"
                 "http_auth_failure_counter");
    // The reported file and line are pinned along with the exception type, so a change to the
    // position that the check reports has to be repeated here.
    EXPECT_EQ(e.line(), 52);
  }
  EXPECT_EQ(uvo::detail::module_object_count(), before);
}

}  // namespace
