// The transformation manager over the real transformers creator and the test host's iconv
// converters: the chain tree, the views it gives, the shared nodes, failed conversions and
// their web-statistics records.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "component/statistics/web_stat_records.h"
#include "component/uvo/serialization/object_holder.h"
#include "tests/transformation_manager/manager_util.h"

namespace {

using namespace manager_test;

// Feeds each run from a block of its own size, as the data session hands decoded runs over.
class Runs {
 public:
  // Earlier blocks stay alive for the life of the object. Growing blocks_ moves the inner vectors
  // but not their heap buffers, so pointers handed to the manager stay valid.
  void Feed(pl::ITransformationManager& manager, std::string_view run) {
    blocks_.emplace_back(run.begin(), run.end());
    const std::vector<std::uint8_t>& block = blocks_.back();
    manager.ProcessData(block.data(), block.data() + block.size());
  }
  // Start of the latest run, for checking that a view is the run itself and not a copy. Needs at
  // least one Feed before it.
  const std::uint8_t* last() const { return blocks_.back().data(); }

 private:
  std::vector<std::vector<std::uint8_t>> blocks_;
};

// In a shape, "1x2(2x1)" is node 1 with two registrations and, below it, node 2 with one. Siblings
// are separated by a space, and an empty string is an empty tree. `accepted` is compared only for
// kRegister steps.
struct TreeStep {
  enum Op { kRegister, kUnregister } op;
  std::vector<std::uint32_t> ids;
  bool accepted;      // what Register answers
  const char* shape;  // the tree after the step
};

// The steps run in order on one manager, so each shape builds on those before it. The head and the
// side decide which ids build a node.
struct TreeCase {
  const char* name;
  std::string_view head;
  bool is_request;
  std::vector<TreeStep> steps;
};

// The tables hold their ids in plain vectors, which Ids cannot take because it wants an
// initializer list.
pl::TransformationIds IdsOf(const std::vector<std::uint32_t>& ids) {
  pl::TransformationIds out;
  for (std::uint32_t id : ids) out.push_back(id);
  return out;
}

TEST(TransformationManagerTree, RegisterAndUnregister) {
  using S = TreeStep;
  // A registration counts on each node along its chain: [1] and then [1, 2] give node 1 a count of
  // 2 and its child a count of 1. Unregistering [1, 2] takes one from both, the child drops to
  // zero and goes, and "1x1" is left. Ids that build no node are left out of the path, so [0, 2,
  // 0] on the HTML head becomes node 0 under node 0.
  const std::vector<TreeCase> cases = {
      {"[1] and [1, 2] share node 1; [1, 2] leaves its child",
       kForm1251,
       true,
       {{S::kRegister, {1}, true, "1x1"},
        {S::kRegister, {1, 2}, true, "1x2(2x1)"},
        {S::kUnregister, {1, 2}, true, "1x1"},
        {S::kUnregister, {1}, true, ""}}},
      {"the last registration of a node takes its subtree",
       kForm1251,
       true,
       {{S::kRegister, {1, 2}, true, "1x1(2x1)"}, {S::kUnregister, {1, 2}, true, ""}}},
      {"siblings in id order", kForm1251, true,
       {{S::kRegister, {2}, true, "2x1"}, {S::kRegister, {0}, true, "0x1 2x1"}, {S::kRegister, {1}, true, "0x1 1x1 2x1"}}},
      {"an empty list registers nothing", kForm1251, true, {{S::kRegister, {}, true, ""}}},
      {"a skipped id leaves the chain going on without it",
       kHtml1251,
       false,
       {{S::kRegister, {2}, true, ""},
        {S::kRegister, {0, 2, 0}, true, "0x1(0x1)"},
        {S::kRegister, {0}, true, "0x2(0x1)"},
        {S::kUnregister, {0, 2, 0}, true, "0x1"}}},
      {"Break registers nothing, also after a Skip",
       kImage,
       false,
       {{S::kRegister, {0}, false, ""}, {S::kRegister, {1, 0}, false, ""}, {S::kRegister, {1}, true, ""}}},
      {"a request without a charset is not converted",
       "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n",
       true,
       {{S::kRegister, {0, 1}, true, ""}}},
      {"an unknown id is passed over like a skipped one",
       kForm1251,
       true,
       {{S::kRegister, {7}, true, ""},
        {S::kRegister, {1, 7, 2}, true, "1x1(2x1)"},
        {S::kRegister, {7, 1}, true, "1x2(2x1)"},
        {S::kUnregister, {1, 7, 2}, true, "1x1"},
        {S::kUnregister, {7, 1}, true, ""}}},
      {"ids never registered change nothing",
       kForm1251,
       true,
       {{S::kRegister, {1}, true, "1x1"}, {S::kUnregister, {2}, true, "1x1"}, {S::kUnregister, {2, 0}, true, "1x1"}}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and manager for each case, so no node or count carries over to the next one.
    Host host;
    auto manager = host.Manager(c.head, c.is_request);
    for (const TreeStep& step : c.steps) {
      if (step.op == TreeStep::kRegister) {
        EXPECT_EQ(manager->Register(IdsOf(step.ids)), step.accepted);
      } else {
        manager->Unregister(IdsOf(step.ids));
      }
      // Checked after every step, so a wrong count shows at the step that caused it and not only
      // at the end.
      EXPECT_EQ(manager->Describe(), step.shape);
    }
  }
}

TEST(TransformationManagerTree, BreakIsTracedByTheCreator) {
  Host host;
  auto manager = host.Manager(kImage, false);
  EXPECT_FALSE(manager->Register(Ids({0})));
  EXPECT_EQ(host.tracer->texts(uvo::kTraceWarning), std::vector<std::string>{"Mime is not supported: image/png"});
  // The refusal comes from the mime type alone, before a charset converter is asked for.
  EXPECT_TRUE(host.converters->created().empty());
}

TEST(TransformationManagerViews, EachChainSeesItsLastNode) {
  Host host;
  auto manager = host.Manager(kForm1251, true);
  ASSERT_TRUE(manager->Register(Ids({1})));
  ASSERT_TRUE(manager->Register(Ids({1, 2})));
  // The same two ids in the other order form a separate branch: node 2 at the root with its own
  // node 1 below it, sharing nothing with [1, 2].
  ASSERT_TRUE(manager->Register(Ids({2, 1})));
  Runs runs;
  // 0xC0 is CYRILLIC CAPITAL LETTER A in windows-1251.
  runs.Feed(*manager, "\xC0+%41");
  EXPECT_EQ(Str(manager->GetData(Ids({1}))), "\xD0\x90+%41");
  // Node 2 under node 1 decodes node 1's output.
  EXPECT_EQ(Str(manager->GetData(Ids({1, 2}))), "\xD0\x90 A");
  // Node 1 under node 2 converts the decoded form.
  EXPECT_EQ(Str(manager->GetData(Ids({2, 1}))), "\xD0\x90 A");
  // [2] was never registered itself, but its node exists as the first step of [2, 1], so its
  // output can be read.
  EXPECT_EQ(Str(manager->GetData(Ids({2}))), "\xC0 A");
  // Without ids, and with ids that built nothing, the filter gets the run itself.
  for (const auto& ids : {Ids({}), Ids({7})}) {
    const pl::DataRange view = manager->GetData(ids);
    EXPECT_EQ(view.begin, runs.last());
    // The run is five bytes long: 0xC0, '+', '%', '4' and '1'. Comparing pointers and not text
    // proves that nothing was copied.
    EXPECT_EQ(view.end, runs.last() + 5);
  }
}

// Registered nodes have no output before the first run, and without ids there is no run to show.
// Both cases must give an empty range.
TEST(TransformationManagerViews, EmptyBeforeAnyRun) {
  Host host;
  auto manager = host.Manager(kForm1251, true);
  ASSERT_TRUE(manager->Register(Ids({1, 2})));
  for (const auto& ids : {Ids({}), Ids({1}), Ids({1, 2})}) {
    const pl::DataRange view = manager->GetData(ids);
    EXPECT_EQ(view.begin, view.end);
  }
}

TEST(TransformationManagerViews, SharedNodeRunsOncePerRun) {
  Host host;
  auto manager = host.Manager(kForm1251, true);
  // [1] twice and [1, 2] twice put four registrations on node 1 and two on its child. The empty
  // list adds none.
  for (const auto& ids : {Ids({1}), Ids({1}), Ids({1, 2}), Ids({1, 2}), Ids({})}) ASSERT_TRUE(manager->Register(ids));
  ASSERT_EQ(manager->Describe(), "1x4(2x2)");
  Runs runs;
  for (const char* run : {"\xC0%41", "\xC1", "+\xC2"}) runs.Feed(*manager, run);
  // Three runs make three conversions, although four registrations pass through node 1: the work
  // follows the nodes, not the filters.
  EXPECT_EQ(host.converters->convert_calls(), 3u);
  EXPECT_EQ(host.converters->created(), std::vector<std::string>{"windows-1251"});
  // Only the last run is visible: '+' decodes to a space and 0xC2 becomes D0 92. Output of earlier
  // runs is not gathered up.
  EXPECT_EQ(Str(manager->GetData(Ids({1, 2}))), " \xD0\x92");
}

// A filter that leaves during its own call may still read its view: the node it leaves lives
// until the next run.
TEST(TransformationManagerViews, ViewOutlivesUnregisterUntilNextRun) {
  Host host;
  auto manager = host.Manager(kHtml1251, false);
  ASSERT_TRUE(manager->Register(Ids({0})));
  Runs runs;
  runs.Feed(*manager, "\xC0\xC1");
  const pl::DataRange view = manager->GetData(Ids({0}));
  manager->Unregister(Ids({0}));
  // The node leaves the tree at once, yet its converter still counts as live below, because its
  // output has to back the view taken before.
  EXPECT_EQ(manager->Describe(), "");
  EXPECT_EQ(Str(view), "\xD0\x90\xD0\x91");
  EXPECT_EQ(host.converters->live_converters(), 1u);
  // This run releases the node that was left. [0] then names no node, so GetData falls back to the
  // raw run.
  runs.Feed(*manager, "\xC2");
  EXPECT_EQ(host.converters->live_converters(), 0u);
  EXPECT_EQ(Str(manager->GetData(Ids({0}))), "\xC2");
}

// The values are traced as they stand in the header: the case of the mime type and the quotes
// around the charset are kept. Without a Content-Type both are empty, which leaves the double
// spaces in the text.
TEST(TransformationManagerCreation, TracesMimeCharsetAndSide) {
  struct Case {
    std::string_view head;
    bool is_request;
    const char* trace;
  };
  const Case cases[] = {
      {kHtml1251, false, "Transformation manager created. Header mime text/html header charset windows-1251 isRequest 0"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, "Transformation manager created. Header mime  header charset  isRequest 1"},
      {"HTTP/1.1 200 OK\r\nContent-Type: Text/HTML ; charset=\"koi8-r\"\r\n\r\n", false,
       "Transformation manager created. Header mime Text/HTML header charset \"koi8-r\" isRequest 0"},
  };
  for (const Case& c : cases) {
    Host host;
    auto manager = host.Manager(c.head, c.is_request);
    EXPECT_EQ(host.tracer->texts(uvo::kTraceInfo), std::vector<std::string>{c.trace});
  }
}

// Filters edit the head in place while they are created: the manager decides from the
// Content-Type it was made with.
TEST(TransformationManagerCreation, KeepsMimeAndCharsetWhenTheHeadChanges) {
  Host host;
  auto head = Head(kHtml1251);
  // Made directly and not through Host::Manager, which keeps its head to itself, because this test
  // has to change the head afterwards.
  auto manager = pl::CreateTransformationManager(host.tracer.get(), host.converters.get(), false, host.Environment(),
                                                 kUrl, kReferer, kRemote, false, *head, *host.creator);
  head->SetField("Content-Type", "image/png");
  // Were the header read again here, image/png would make this registration fail, as it does for
  // kImage.
  ASSERT_TRUE(manager->Register(Ids({0})));
  EXPECT_EQ(host.converters->created(), std::vector<std::string>{"windows-1251"});
  Runs runs;
  runs.Feed(*manager, "\xC0");
  EXPECT_EQ(Str(manager->GetData(Ids({0}))), "\xD0\x90");
}

// 0x98 is the one byte windows-1251 leaves undefined: iconv refuses it.
class ConversionFailure : public ::testing::Test {
 protected:
  // Registers [0] twice, so two filters share one node and the tests can tell one record per run
  // from one per filter. Has to come before Feed, since manager_ is null until then.
  void Start(bool statistics) {
    manager_ = host_.Manager(kHtml1251, false, statistics);
    ASSERT_TRUE(manager_->Register(Ids({0})));
    ASSERT_TRUE(manager_->Register(Ids({0})));
  }
  // The view of the [0] filters after each run.
  std::vector<std::string> Feed(const std::vector<std::string>& runs) {
    std::vector<std::string> views;
    for (const std::string& run : runs) {
      runs_.Feed(*manager_, run);
      // Copied to a string at once, because the next run replaces what the view points at.
      views.push_back(Str(manager_->GetData(Ids({0}))));
    }
    return views;
  }
  // The second and fourth runs hold the undefined byte. A failing run is shown whole and
  // unconverted: in "\xC1\x98" even the valid 0xC1 stays as it is. The third run converts
  // normally, so one failure does not spoil the next run.
  const std::vector<std::string> kRuns = {"\xC0", "\xC1\x98", "\xC2", "\x98\xC3"};
  const std::vector<std::string> kViews = {"\xD0\x90", "\xC1\x98", "\xD0\x92", "\x98\xC3"};

  Host host_;
  Runs runs_;
  // Declared last and so destroyed first, while the host and the run blocks it worked with still
  // exist.
  std::unique_ptr<pl::TransformationManager> manager_;
};

TEST_F(ConversionFailure, OneRecordPerFailingRun) {
  Start(true);
  EXPECT_EQ(Feed(kRuns), kViews);
  const auto records = host_.sink->records();
  // Two of the four runs fail, and the two filters sharing the node do not double the records.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.type_id, webnetstat::HttpHeuristicAntiPhishingStat::type_id);
    EXPECT_EQ(r.url, kUrl);
    EXPECT_EQ(r.referer, kReferer);
    EXPECT_EQ(r.host_ip, kRemote);
    EXPECT_TRUE(r.silent);
  }
  EXPECT_EQ(host_.allocator->allocations(), 2u);
  // Both record blocks are back with the allocator, so nothing stays allocated once the records
  // are sent.
  EXPECT_EQ(host_.allocator->live_blocks(), 0u);
  const auto errors = host_.tracer->texts(uvo::kTraceError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Invalid byte sequence"), std::string::npos) << errors[0];
}

// With statistics off the failures are still traced and the views are the same, but no record is
// even allocated: attempts, which would also count refused allocations, stay at zero.
TEST_F(ConversionFailure, WithoutTheFlagOnlyTheTrace) {
  Start(false);
  EXPECT_EQ(Feed(kRuns), kViews);
  EXPECT_EQ(host_.tracer->texts(uvo::kTraceError).size(), 2u);
  EXPECT_EQ(host_.sink->calls(), 0u);
  EXPECT_EQ(host_.allocator->attempts(), 0u);
}

// An error from the sink must not reach the filters: the views match those of a working sink, the
// second failure is still reported, and the record blocks are freed all the same.
TEST_F(ConversionFailure, FailingSinkChangesNothing) {
  Start(true);
  host_.sink->Fail(uvo::eUnexpected);
  EXPECT_EQ(Feed(kRuns), kViews);
  EXPECT_EQ(host_.sink->calls(), 2u);
  EXPECT_TRUE(host_.sink->records().empty());
  EXPECT_EQ(host_.allocator->live_blocks(), 0u);
}

// Any other failure of a transformer is traced as one of ProcessData and reported nowhere.
TEST_F(ConversionFailure, OtherExceptionsAreTracedOnly) {
  Start(true);
  // The second conversion fails, so only the view of "\xC1" stays unconverted while the runs
  // around it come out as UTF-8.
  host_.converters->FailConvert(2, testhost::CharsetConverterFactoryImpl::ConvertFailure::kOutOfMemory);
  EXPECT_EQ(Feed({"\xC0", "\xC1", "\xC2"}), (std::vector<std::string>{"\xD0\x90", "\xC1", "\xD0\x92"}));
  const auto errors = host_.tracer->texts(uvo::kTraceError);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(errors[0].rfind("ProcessData ", 0), 0u) << errors[0];
  EXPECT_EQ(host_.sink->calls(), 0u);
}

// Running out of memory for the record is the one failure here that leaves ProcessData as an
// exception. It happens before the sink is called, so nothing is sent and no block is left behind.
TEST_F(ConversionFailure, RecordAllocationFailureThrows) {
  Start(true);
  host_.allocator->FailAt(1);
  EXPECT_THROW(Feed({"\x98"}), std::bad_alloc);
  EXPECT_EQ(host_.sink->calls(), 0u);
  EXPECT_EQ(host_.allocator->live_blocks(), 0u);
  // The next run is served as usual.
  EXPECT_EQ(Feed({"\xC0"}), std::vector<std::string>{"\xD0\x90"});
}

// What the sink is handed: the record through its type, every member but the four at its
// default value.
class KeepingSinkImpl : public uvo::object::Ifaces<pl::IWebStatisticsSink> {
 public:
  // Copies the record, because the block behind holder->object is given back after the call. The
  // cast relies on this one record type being sent; the type and allocator pointers are kept only
  // to be compared later.
  uvo::result_t SendRecord(const uvo::serialization::object_holder_t* holder) noexcept override {
    types.push_back(holder->type);
    allocators.push_back(holder->allocator.get());
    records.push_back(*static_cast<const webnetstat::HttpHeuristicAntiPhishingStat*>(holder->object));
    return uvo::sOk;
  }
  std::vector<const uvo::serialization::meta_info_t*> types;
  std::vector<uvo::IAllocator*> allocators;
  std::vector<webnetstat::HttpHeuristicAntiPhishingStat> records;
};

TEST(ConversionFailureRecord, OtherMembersStayDefault) {
  Host host;
  auto sink = testhost::make<KeepingSinkImpl>();
  auto environment = host.Environment();
  // Takes the place of the host's own sink, while the tracer and the allocator stay those of the
  // host.
  environment.sink = uvo::ref_ptr<pl::IWebStatisticsSink>(sink.get());
  auto head = Head(kHtml1251);
  auto manager = pl::CreateTransformationManager(host.tracer.get(), host.converters.get(), true, std::move(environment),
                                                 kUrl, kReferer, kRemote, false, *head, *host.creator);
  ASSERT_TRUE(manager->Register(Ids({0})));
  Runs runs;
  runs.Feed(*manager, "\x98");
  // ASSERT and not EXPECT, since the checks below index element 0 of all three lists.
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->types[0], webnetstat::meta_table[webnetstat::kHttpHeuristicAntiPhishingStatEntry]);
  // The holder must name the allocator the block came from, so that whoever releases the record
  // gives it back to the right place.
  EXPECT_EQ(sink->allocators[0], static_cast<uvo::IAllocator*>(host.allocator.get()));
  const auto& r = sink->records[0];
  EXPECT_EQ(r.url.view(), kUrl);
  EXPECT_EQ(r.referer.view(), kReferer);
  EXPECT_EQ(r.hostIp.view(), kRemote);
  EXPECT_TRUE(r.silent);
  // From here on the members the manager does not fill: each has to be zero or empty and not hold
  // leftover memory.
  EXPECT_EQ(r.dbStamp, 0u);
  EXPECT_TRUE(r.target.empty());
  EXPECT_EQ(r.weight, 0.0);
  EXPECT_EQ(r.confidence, 0u);
  EXPECT_TRUE(r.application.fileHashMd5.empty());
  EXPECT_TRUE(r.application.fileHashSha256.empty());
  EXPECT_EQ(r.application.fileSize, 0u);
  EXPECT_TRUE(r.application.fileName.empty());
  // The sink still holds its copy of the record here, so zero live blocks shows that the manager's
  // own block was released.
  EXPECT_EQ(host.allocator->live_blocks(), 0u);
}

}  // namespace
