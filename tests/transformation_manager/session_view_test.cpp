// Scripted filters registered with chosen transformation ids, run by a real data session over
// the real transformation manager: what each filter sees, who is dropped, and what a filter
// that leaves gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/data_session/harness.h"
#include "tests/transformation_manager/manager_util.h"
#include "tests/transformers/transformer_test_util.h"

namespace {

using namespace manager_test;
using session_test::RequestHarness;
using session_test::ResponseHarness;

constexpr std::uint32_t kKind = 0;

const std::string kText = "<html><body><p>Съешь же ещё этих мягких французских булок, да выпей чаю.</p></body></html>";

// The manager of the harness's message, on the harness's tracer; `manager` keeps a pointer
// for looking at the tree while the session owns it.
template <class Harness>
std::unique_ptr<pl::ITransformationManager> ManagerFor(Harness& h, Host& host, std::string_view head, bool is_request,
                                                       pl::TransformationManager** manager, bool statistics = false) {
  auto made = pl::CreateTransformationManager(h.tracer.get(), host.converters.get(), statistics, host.Environment(),
                                              kUrl, kReferer, kRemote, is_request, *Head(head), *host.creator);
  *manager = made.get();
  return made;
}

// The next filter of the list, a scripted one under the entry's name.
template <class Harness>
uvo::ref_ptr<testhost::ScriptedFilter> AddFilter(Harness& h, const char* name, std::vector<std::uint32_t> ids) {
  auto filter = h.Filter(name);
  const auto type = static_cast<std::uint32_t>(h.list.size()) + 1;
  h.Add(name, type, kKind, uvo::ref_ptr<pl::IHttpFilter>(filter.get()), uvo::sOk, std::move(ids));
  return filter;
}

// The body in runs of `size` bytes, the last one flagged.
template <class Harness>
std::size_t FeedInRuns(Harness& h, const std::string& body, std::size_t size) {
  std::size_t runs = 0;
  for (std::size_t at = 0; at < body.size(); at += size, ++runs) {
    const std::size_t n = std::min(size, body.size() - at);
    h.Feed(std::string_view(body).substr(at, n), at + n == body.size());
  }
  return runs;
}

template <class Harness>
std::string Written(const Harness& h) {
  std::string out;
  for (const auto& call : h.sink.calls()) out += call.data;
  return out;
}

TEST(ScriptedFiltersThroughASession, EachFilterSeesItsChain) {
  Host host;  // outlives the session
  ResponseHarness h;
  auto raw = AddFilter(h, "raw", {});
  auto utf8 = AddFilter(h, "utf8", {0});
  auto utf8_too = AddFilter(h, "utf8-too", {0});
  auto passing = AddFilter(h, "passing", {1});
  auto form = AddFilter(h, "form", {2});  // skipped on text/html
  pl::TransformationManager* manager = nullptr;
  h.Start(pl::kPassAll, nullptr, ManagerFor(h, host, kHtml1251, false, &manager));
  ASSERT_EQ(h.session->filter_entries().size(), 5u);
  EXPECT_EQ(manager->Describe(), "0x2 1x1");

  const std::string body = transformer_test::IconvProgram(kText, "UTF-8", "WINDOWS-1251");
  const std::size_t runs = FeedInRuns(h, body, 7);
  EXPECT_EQ(raw->data(), body);
  EXPECT_EQ(form->data(), body);
  EXPECT_EQ(utf8->data(), kText);
  EXPECT_EQ(utf8_too->data(), kText);
  EXPECT_EQ(passing->data(), kText);
  EXPECT_EQ(utf8->runs(), utf8_too->runs());
  EXPECT_EQ(static_cast<std::size_t>(utf8->data_calls()), runs);
  // Nodes 0 and 1 convert each run once, whatever number of filters they serve.
  EXPECT_EQ(host.converters->convert_calls(), 2 * runs);
  EXPECT_EQ(host.converters->created(), (std::vector<std::string>{"windows-1251", "windows-1251"}));
  // Filters see converted bytes; the server's bytes go on as they came.
  EXPECT_EQ(Written(h), body);
}

TEST(ScriptedFiltersThroughASession, AnImageDropsTheFilterThatNeedsText) {
  Host host;  // outlives the session
  ResponseHarness h;
  auto utf8 = AddFilter(h, "utf8", {0});
  auto passing = AddFilter(h, "passing", {1});
  auto raw = AddFilter(h, "raw", {});
  pl::TransformationManager* manager = nullptr;
  h.Start(pl::kPassAll, nullptr, ManagerFor(h, host, kImage, false, &manager));
  ASSERT_EQ(h.session->filter_entries().size(), 2u);
  EXPECT_EQ(h.session->filter_entries()[0].name.view(), "passing");
  const auto infos = h.Traces(uvo::kTraceInfo);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "CreateFilter() skipped. Not supported content type"), infos.end());
  EXPECT_EQ(manager->Describe(), "");

  const std::string body("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  FeedInRuns(h, body, 5);
  EXPECT_EQ(passing->data(), body);
  EXPECT_EQ(raw->data(), body);
  EXPECT_EQ(utf8->data_calls(), 0);
  EXPECT_TRUE(host.converters->created().empty());
}

TEST(ScriptedFiltersThroughASession, AFilterThatLeavesGivesUpItsNode) {
  Host host;  // outlives the session
  RequestHarness h;
  auto converted = AddFilter(h, "converted", {1});
  auto decoded = AddFilter(h, "decoded", {1, 2});
  decoded->OnProcessData([](const std::string&, int call) { return call == 1 ? uvo::sFalse : uvo::sOk; });
  pl::TransformationManager* manager = nullptr;
  h.Start(pl::kPassAll, nullptr, ManagerFor(h, host, kForm1251, true, &manager));
  EXPECT_EQ(manager->Describe(), "1x2(2x1)");

  h.Feed("\xC0+%41", false);
  h.Feed("&x=", false);
  EXPECT_EQ(manager->Describe(), "1x1");
  h.Feed("\xC1", true);
  EXPECT_EQ(converted->runs(), (std::vector<std::string>{"\xD0\x90+%41", "&x=", "\xD0\x91"}));
  EXPECT_EQ(decoded->runs(), (std::vector<std::string>{"\xD0\x90 A", "&x="}));
}

TEST(ScriptedFiltersThroughASession, AFailedConversionReachesTheFilterUnconverted) {
  Host host;  // outlives the session
  ResponseHarness h;
  auto utf8 = AddFilter(h, "utf8", {0});
  pl::TransformationManager* manager = nullptr;
  h.Start(pl::kPassAll, nullptr, ManagerFor(h, host, kHtml1251, false, &manager, true));
  h.Feed("\xC0", false);
  h.Feed("\x98", false);
  h.Feed("\xC1", true);
  EXPECT_EQ(utf8->runs(), (std::vector<std::string>{"\xD0\x90", "\x98", "\xD0\x91"}));
  const auto records = host.sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].url, kUrl);
  EXPECT_EQ(records[0].host_ip, kRemote);
  EXPECT_EQ(host.allocator->live_blocks(), 0u);
  EXPECT_EQ(Written(h), "\xC0\x98\xC1");
}

}  // namespace
