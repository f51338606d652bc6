// The bound on suspension: whatever holds a message (an exclusive hold, an await, the owner),
// the bytes kept back (decoded and not written, or received raw since the last write) never
// reach the hold size limit. An exclusive hold there is discarded and the message flows; an
// awaited or owner-held message is blocked, since letting it go would pass unjudged bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "tests/content_decoders/codec_util.h"
#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;

constexpr std::uint32_t kLimit = 4096;

std::vector<std::string> Runs(std::size_t count, std::size_t size) { return std::vector<std::string>(count, std::string(size, 'a')); }

TEST(HoldBound, AnExclusiveHoldIsDiscardedAtTheLimit) {
  struct Row {
    const char* name;
    std::vector<std::string> runs;  // none of them the last
    std::size_t released_at;        // the run after which everything went out
    const char* trace;
  };
  const Row rows[] = {
      {"in one run", Runs(1, 5000), 0,
       "Hold() by filter A/100 discarded TimeHeld=0, OriginalDataSize=5000, DecodedDataSize=5000"},
      {"in many runs", Runs(5, 1000), 4,
       "Hold() by filter A/100 discarded TimeHeld=0, OriginalDataSize=5000, DecodedDataSize=5000"},
      {"just under the limit", Runs(1, kLimit - 1), 99, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestHarness h;
    h.settings.hold_size_limit = kLimit;
    // Any kind may take the message alone: an observing one must not stall it either.
    auto a = AddFilter(h, "A", 1, 0, [](Handle<pl::IRequestFilterSession>& self) {
      void* p = nullptr;
      self.session->QueryInterface(pl::IRequestSessionExclusiveController::iid, &p);
      auto exclusive = uvo::ref_ptr<pl::IRequestSessionExclusiveController>::adopt(
          static_cast<pl::IRequestSessionExclusiveController*>(p));
      self.Note(exclusive->HoldForExlusiveProcessing());
    });
    h.Start();
    std::string all;
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
      h.Feed(row.runs[i], false);
      all += row.runs[i];
      EXPECT_EQ(h.sink.written(), i >= row.released_at ? all : "") << i;
    }
    if (row.trace) {
      EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {row.trace}));
      // No longer held: the next run goes out at once, and the filter still sees it.
      h.Feed("bc", false);
      EXPECT_EQ(h.sink.written(), all + "bc");
      all += "bc";
    }
    h.Feed("d", true);
    EXPECT_EQ(h.sink.written(), all + "d");
    EXPECT_EQ(a->filter->data(), all + "d");
    EXPECT_EQ(a->answers, std::vector<uvo::result_t>{uvo::sOk});
  }
}

// What suspends the message in the rows below.
enum class By { kAwait, kOwner };

struct BlockRow {
  const char* name;
  By by;
  std::vector<std::string> runs;
  std::size_t blocked_at;  // the run at which it was blocked; past the end: never
  std::function<std::unique_ptr<hp::IContentDecoder>(uvo::ITracer*)> decoder;
};

void RunBlockRow(const BlockRow& row) {
  ResponseHarness h;
  h.settings.hold_size_limit = kLimit;
  auto a = AddFilter(h, "A", 1, 2, [&row](Handle<pl::IResponseFilterSession>& self) {
    if (row.by == By::kAwait) self.Await();
  });
  h.owner.SetHeld(row.by == By::kOwner);
  h.Start(pl::kPassAll, row.decoder ? row.decoder(h.tracer.get()) : nullptr);
  for (std::size_t i = 0; i < row.runs.size(); ++i) {
    h.Feed(row.runs[i], false);
    EXPECT_EQ(h.session->blocked(), i >= row.blocked_at) << i;
  }
  EXPECT_TRUE(h.sink.calls().empty());
  if (row.blocked_at < row.runs.size()) {
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Blocked fully at the hold size limit of 4096 bytes"}));
    EXPECT_EQ(h.exchange.state, 1u);
    EXPECT_TRUE(h.session->filter_entries().empty());
    EXPECT_FALSE(h.session->IsAwaiting());
    if (row.by == By::kAwait) {
      EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
    }
    // Ended as any blocked message: nothing more goes out.
    h.owner.SetHeld(false);
    h.Feed("z", true);
    h.Resume();
    EXPECT_TRUE(h.sink.calls().empty());
  } else {
    EXPECT_EQ(h.exchange.state, 0u);
    if (row.by == By::kAwait) {
      EXPECT_EQ(a->await()->Resume(), uvo::sOk);
    }
    h.owner.SetHeld(false);
    h.Feed("z", true);
    EXPECT_FALSE(h.sink.calls().empty());
  }
}

std::unique_ptr<hp::IContentDecoder> Gzip(uvo::ITracer* tracer) {
  hp::FieldValues tokens;
  tokens.push_back("gzip");
  return hp::CompositContentDecoder::Create(tracer, tokens, hp::DecoderLimits{129, 0});
}

// Runs of empty gzip members: raw bytes pile up while nothing decodes.
std::vector<std::string> EmptyMembers(std::size_t runs, std::size_t members_per_run) {
  const std::string member = content_test::ZLibCompress("", 31);
  std::string run;
  for (std::size_t i = 0; i < members_per_run; ++i) run += member;
  return std::vector<std::string>(runs, run);
}

TEST(HoldBound, AnAwaitedOrOwnerHeldMessageIsBlockedAtTheLimit) {
  const std::size_t member = content_test::ZLibCompress("", 31).size();
  const std::size_t per_run = 10;
  const std::size_t gzip_block_at = (kLimit + member * per_run - 1) / (member * per_run) - 1;
  const BlockRow rows[] = {
      {"awaited, in one run", By::kAwait, Runs(1, 5000), 0, nullptr},
      {"awaited, in many runs", By::kAwait, Runs(5, 1000), 4, nullptr},
      {"awaited, just under the limit", By::kAwait, Runs(1, kLimit - 1), 99, nullptr},
      {"held by the owner, in one run", By::kOwner, Runs(1, kLimit), 0, nullptr},
      {"held by the owner, in many runs", By::kOwner, Runs(9, 512), 7, nullptr},
      {"awaited, empty gzip members", By::kAwait, EmptyMembers(gzip_block_at + 2, per_run), gzip_block_at, Gzip},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.name);
    RunBlockRow(row);
  }
}

}  // namespace
