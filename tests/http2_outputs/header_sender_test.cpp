// The header senders as a message sink calls them: the first write hands over the head with
// whether the raw bytes follow, whether the head ends the stream and the body length when it
// is whole. What went out is read back with libnghttp2's inflater.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"
#include "outputs_test_util.h"

namespace {

using namespace h2out;

// How far the body's content codings were undone. kNone stands for no state at all, kNotDecoded
// for a state that says nothing was decoded; the rows expect content-encoding to survive both.
enum class Codings { kNone, kNotDecoded, kAllDecoded, kOneKept };

struct Row {
  const char* name;
  Fields head;
  Codings codings;
  // First argument of Send: the raw bytes follow. Content-encoding and content-length then stay as
  // received, so a head with 120 keeps it even when 377 is passed, but connection-specific fields
  // are dropped all the same.
  bool original;
  bool end_stream;
  // Empty when the whole body is not at hand, which takes a received content-length out of the
  // head. A value replaces an existing field, as 377 does 120, but adds none to a head that had no
  // such field.
  std::optional<std::uint64_t> length;
  Fields filter_sets;  // fields a filter set on the shared list before the head went out
  Fields sent;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::shared_ptr<const hp::ContentCodingState> MakeCodings(Codings c) {
  if (c == Codings::kNone) return nullptr;
  auto state = std::make_shared<hp::ContentCodingState>();
  state->decoded = c != Codings::kNotDecoded;
  // Decoding stopped short of this coding, so the received "x-custom, gzip" has to go out as
  // "x-custom". With kept left empty the whole content-encoding field goes.
  if (c == Codings::kOneKept) state->kept.push_back(uvo::types::string_t("x-custom"));
  return state;
}

const Fields kGzip = {{":status", "200"}, {"content-length", "120"}, {"content-encoding", "gzip"}};

// Values are matched to the members of Row by position, so a member added in the middle shifts all
// that follow. kGzip has to stay above this table, since both are built at start-up in the order
// they stand here.
const std::vector<Row> kRows = {
    {"HeadBeforeTheWholeBodyLosesItsLength", {{":status", "200"}, {"content-length", "120"}}, Codings::kNone, false,
     false, std::nullopt, {}, {{":status", "200"}}},
    {"HeadWithTheWholeBodyGetsTheDeliveredLength", {{":status", "200"}, {"content-length", "120"}}, Codings::kNone,
     false, false, 377, {}, {{":status", "200"}, {"content-length", "377"}}},
    {"NoLengthFieldGetsNoneEvenWhenTheLengthIsKnown", {{":status", "200"}, {"x-content-length", "9"}}, Codings::kNone,
     false, false, 5, {}, {{":status", "200"}, {"x-content-length", "9"}}},
    {"BodilessHeadEndsTheStream", {{":status", "204"}}, Codings::kNone, false, true, std::nullopt, {},
     {{":status", "204"}}},
    {"DecodedCodingsLeaveContentEncoding", kGzip, Codings::kAllDecoded, false, false, 377, {},
     {{":status", "200"}, {"content-length", "377"}}},
    {"KeptCodingsAreWrittenBack", {{":status", "200"}, {"content-encoding", "x-custom, gzip"}}, Codings::kOneKept,
     false, false, std::nullopt, {}, {{":status", "200"}, {"content-encoding", "x-custom"}}},
    // A body that was not decoded is still compressed: it keeps its label.
    {"UndecodedBodyKeepsItsLabel", kGzip, Codings::kNotDecoded, false, false, 120, {}, kGzip},
    {"NoDecodingStateKeepsTheLabel", kGzip, Codings::kNone, false, false, 120, {}, kGzip},
    {"OriginalOutputLeavesTheHeadAsItIs", kGzip, Codings::kAllDecoded, true, false, 377, {}, kGzip},
    // RFC 9113 section 8.2.2: connection-specific fields never go into an HTTP/2 message.
    {"ConnectionFieldsReceivedNeverGoOut",
     {{":status", "200"},
      {"connection", "keep-alive"},
      {"keep-alive", "timeout=5"},
      {"transfer-encoding", "chunked"},
      {"upgrade", "h2c"},
      {"te", "gzip"},
      {"te", "trailers"},
      {"proxy-connection", "keep-alive"},
      {"server", "x"}},
     Codings::kNone, true, false, std::nullopt, {}, {{":status", "200"}, {"te", "trailers"}, {"server", "x"}}},
    {"ConnectionFieldsSetByAFilterNeverGoOut", {{":status", "200"}}, Codings::kNone, false, false, std::nullopt,
     {{"Connection", "close"}, {"Keep-Alive", "1"}, {"Transfer-Encoding", "gzip"}, {"Upgrade", "x"}, {"TE", "gzip"},
      {"X-Filter", "1"}},
     {{":status", "200"}, {"x-filter", "1"}}},
};

class HeadersSenderTable : public ::testing::TestWithParam<Row> {};

TEST_P(HeadersSenderTable, Sends) {
  const Row& row = GetParam();
  Connection c;
  auto output = c.MakeStream(1, 0);
  auto head = Response(row.head);
  pl::HeadersSender sender(*output, head, MakeCodings(row.codings));
  // Set after the sender was built, on the list it shares, so a sender that copied or filtered the
  // fields in its constructor would fail these rows. The names are in mixed case on purpose:
  // "Connection" must still be recognised, and "X-Filter" is expected as "x-filter".
  for (const auto& [name, value] : row.filter_sets) head->SetField(name, value);

  EXPECT_TRUE(sender.Send(row.original, row.end_stream, row.length));

  const auto frames = c.Next(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, hp::kHeadersFrame);
  EXPECT_EQ(frames[0].stream, 1u);
  EXPECT_EQ((frames[0].flags & hp::kFlagEndStream) != 0, row.end_stream);
  ASSERT_EQ(c.Blocks(0).size(), 1u);
  EXPECT_EQ(c.Blocks(0)[0], row.sent);
  // Only a head with END_STREAM closes the output; otherwise it stays usable for the body.
  EXPECT_EQ(output->IsClosed(), row.end_stream);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HeadersSenderTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A head that waits for stream-id order is not reported as sent; it goes out as it was
// fixed, once the stream manager lets it.
TEST(HeadersSender, HeldHeadIsNotReportedSent) {
  Connection c;
  c.dispatcher.allow_all = false;
  auto output = c.MakeStream(3, 1);
  pl::HeadersSender sender(*output, Request({{":method", "POST"}, {":path", "/"}, {":authority", "a"},
                                             {"content-length", "10"}}),
                           nullptr);
  // The length is settled here although nothing goes out yet: the 10 received becomes 4, and the
  // block read after the release must show that 4.
  EXPECT_FALSE(sender.Send(false, false, 4));
  EXPECT_TRUE(c.Next(1).empty());
  c.dispatcher.allow_all = true;
  EXPECT_TRUE(output->TrySendPending());
  ASSERT_EQ(c.Next(1).size(), 1u);
  EXPECT_EQ(c.Blocks(1)[0],
            (Fields{{":method", "POST"}, {":path", "/"}, {":authority", "a"}, {"content-length", "4"}}));
}

// The promise for stream 2 travels on stream 1, the stream it is associated with, so the frame
// header and the payload name different streams.
TEST(PushPromiseSender, PromisesOnTheAssociatedStreamAndCountsAsSent) {
  Connection c;
  auto promised = c.MakeStream(2, 0);
  const Fields request = {{":method", "GET"}, {":scheme", "https"}, {":path", "/style.css"}, {":authority", "a"}};
  pl::PushPromiseSender sender(*promised, 1, Request(request));
  // True is passed for the end of the stream, yet the promised output must still be open
  // afterwards, unlike after a HeadersSender.
  EXPECT_TRUE(sender.Send(false, true, 0));
  const auto frames = c.Next(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, hp::kPushPromiseFrame);
  EXPECT_EQ(frames[0].stream, 1u);
  ASSERT_GE(frames[0].payload.size(), 4u);
  // The payload opens with the promised stream id, four octets in network order, here 2. The
  // explicit size is needed because the literal starts with a zero octet, where a plain C string
  // would end.
  EXPECT_EQ(frames[0].payload.substr(0, 4), std::string("\0\0\0\2", 4));
  EXPECT_EQ(c.Blocks(0)[0], request);
  EXPECT_TRUE(promised->IsOpen());
}

}  // namespace
