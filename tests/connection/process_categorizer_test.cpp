/*
 * Drives IsBrowser and GetBrowserDetector against scripted host objects and checks both the
 * answers and their side effects. The fixture builds a new tracer, detector and process object for
 * each test. A test first scripts the detector or the registry, then makes the call, and finally
 * reads back the record, the trace text, the exception or the reference count. Trace texts and
 * exception locations are compared literally, including source names and line numbers, so moving
 * those lines in the module means updating the values here.
 */
#include "component/traffic_processing/helpers/process_categorizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/browser_detector_service.h"
#include "testhost/host_object.h"
#include "testhost/service_registry.h"
#include "testhost/tracer.h"

namespace {

using traffic_processing::helpers::BrowserCategory;
using traffic_processing::helpers::BrowserDetectorService;
using traffic_processing::helpers::GetBrowserDetector;
using traffic_processing::helpers::IsBrowser;

// A process object of the host; the module only passes it on.
struct ProcessImpl : uvo::object::Ifaces<uvo::IShutdown> {
  uvo::result_t Shutdown() noexcept override { return uvo::sOk; }
};

class ProcessCategorizerTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::BrowserDetectorService> detector_ = testhost::make<testhost::BrowserDetectorServiceImpl>();
  uvo::ref_ptr<testhost::HostObject<ProcessImpl>> process_ = testhost::make<ProcessImpl>();
};

// Only sOk means a browser. Other results with the top bit clear, such as sFalse and 0x7FFFFFFF,
// are a quiet no, and so is eNotFound; the remaining failures in the table also answer false but
// leave a trace.
TEST_F(ProcessCategorizerTest, AnswersByDetectorResult) {
  struct Case {
    uvo::result_t result;
    bool browser;
    bool traced;
  };
  const Case cases[] = {
      {uvo::sOk, true, false},           {uvo::sFalse, false, false},        {0x7FFFFFFF, false, false},
      {uvo::eNotFound, false, false},    {uvo::eUnexpected, false, true},    {uvo::eNoInterface, false, true},
      {uvo::eAccessDenied, false, true}, {0xFFFFFFFF, false, true},
  };
  const BrowserCategory filled{0x1122334455667788ull, 0x99AABBCC};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    tracer_->Clear();
    detector_->Answer(c.result, filled);
    // The non-zero start values show that the record stays untouched unless the answer is yes:
    // after sFalse it must still read 1 and 2.
    BrowserCategory record{1, 2};
    EXPECT_EQ(IsBrowser(tracer_.get(), detector_.get(), process_.get(), record), c.browser);
    EXPECT_EQ(record.value, c.browser ? filled.value : 1u);
    EXPECT_EQ(record.kind, c.browser ? filled.kind : 2u);
    EXPECT_EQ(detector_->calls().back(), static_cast<uvo::IObject*>(process_.get()));
    EXPECT_EQ(IsBrowser(tracer_.get(), detector_.get(), process_.get()), c.browser);

    // Both forms of the call, with and without a record, must trace alike, so a traced case leaves
    // two equal records.
    const auto records = tracer_->records();
    if (!c.traced) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 2u);  // one per call
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", c.result);
    const std::string want = std::string("Failed to detect browser: ") + code + " (" +
                             std::string(uvo::detail::platform_result_text(c.result)) +
                             "). At helpers/source/process_categorizer(44) ";
    for (const auto& r : records) {
      EXPECT_EQ(r.level, 300u);
      EXPECT_EQ(r.text, want);
    }
  }
  EXPECT_EQ(tracer_->open_records(), 0u);
}

// Tracing is optional: the answer is false without a tracer, and also with one whose maximum level
// of 0 lies below the 300 this message uses.
TEST_F(ProcessCategorizerTest, FailureWithoutTracing) {
  detector_->Answer(uvo::eUnexpected);
  BrowserCategory record{};
  EXPECT_FALSE(IsBrowser(nullptr, detector_.get(), process_.get(), record));
  tracer_->SetMaxLevel(0);
  EXPECT_FALSE(IsBrowser(tracer_.get(), detector_.get(), process_.get(), record));
  EXPECT_TRUE(tracer_->records().empty());
  EXPECT_EQ(tracer_->open_records(), 0u);
}

TEST_F(ProcessCategorizerTest, LookupOfTheDetector) {
  auto registry = testhost::make<testhost::ServiceRegistryImpl>();
  registry->Register(BrowserDetectorService::iid, 0xA81ADD27, static_cast<BrowserDetectorService*>(detector_.get()));
  // Taken after Register, so the baseline includes whatever the registry holds; the pointer found
  // adds one reference and returns it when the block ends.
  const std::uint32_t refs = detector_->refs();
  {
    auto found = GetBrowserDetector(registry.get());
    EXPECT_EQ(found.get(), static_cast<BrowserDetectorService*>(detector_.get()));
    EXPECT_EQ(detector_->refs(), refs + 1);
  }
  EXPECT_EQ(detector_->refs(), refs);

  // Runs a fresh lookup each time, so the registry must be set up before the call.
  auto expect_failure = [&](uvo::result_t want) {
    try {
      GetBrowserDetector(registry.get());
      ADD_FAILURE() << "no exception";
    } catch (const uvo::ResultCodeException& e) {
      EXPECT_STREQ(e.file(), "helpers/get_iface");
      EXPECT_EQ(e.line(), 19);
      EXPECT_EQ(e.result(), want);
      EXPECT_NE(e.find_property("uvo.result"), nullptr);
    }
  };
  // Registered under another key only: the locator's own failure.
  registry->Unregister(BrowserDetectorService::iid, 0xA81ADD27);
  registry->Register(BrowserDetectorService::iid, 0, static_cast<BrowserDetectorService*>(detector_.get()));
  expect_failure(uvo::eNotFound);
  registry->AnswerWithoutInterface(BrowserDetectorService::iid, uvo::eAccessDenied);
  expect_failure(uvo::eAccessDenied);
  // A success without an interface is a failure too.
  registry->AnswerWithoutInterface(BrowserDetectorService::iid, uvo::sOk);
  // The exception cannot carry sOk as its reason, so a missing interface is reported as eNotFound.
  expect_failure(uvo::eNotFound);
  EXPECT_EQ(registry->provider_calls(), 0u);
}

}  // namespace
