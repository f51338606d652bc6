// The frame parser: resumable at any octet, one frame per call, the size checked on the header.
#include <gtest/gtest.h>

#include <random>

#include "frame_bytes.h"

namespace {

using namespace h2test;
using hp::Frame;
using hp::FrameParser;

struct Seen {
  std::uint32_t type;
  std::uint8_t flags;
  std::uint32_t stream_id;
  Bytes payload;
  Bytes whole;
  bool operator==(const Seen&) const = default;
};

// Feeds the pieces in order, looping while each piece has octets, as the processor does (which
// also hands each frame back when done with it: `recycle`).
std::vector<Seen> ParsePieces(FrameParser& parser, const std::vector<Bytes>& pieces, bool recycle = false) {
  std::vector<Seen> out;
  for (const Bytes& piece : pieces) {
    ExactCopy copy(piece);
    hp::Http2Bytes in = copy.range();
    do {
      std::unique_ptr<Frame> f = parser.Parse(in);
      if (!f) {
        EXPECT_TRUE(in.empty()) << "null while octets remain";
        break;
      }
      // The frame owns a block of exactly its size, and its payload lies inside it. A recycled
      // block may be larger.
      if (!recycle) {
        EXPECT_EQ(f->buffer.capacity(), f->buffer.size());
      }
      EXPECT_EQ(f->payload.data(), f->buffer.data() + 9);
      EXPECT_EQ(f->payload.size(), f->buffer.size() - 9);
      out.push_back({f->type, f->flags, f->stream_id, ToBytes(f->payload), ToBytes(f->buffer)});
      if (recycle) parser.Recycle(std::move(f));
    } while (!in.empty());
  }
  return out;
}

std::vector<Seen> ParseWhole(const Bytes& stream) {
  FrameParser parser;
  return ParsePieces(parser, {stream});
}

// A stream of assorted frames: empty payloads, a longer DATA frame, a reserved stream-id bit.
Bytes SampleStream() {
  Bytes long_data(1500);
  for (std::size_t i = 0; i < long_data.size(); ++i) long_data[i] = static_cast<std::uint8_t>(i * 7);
  return Concat({
      MakeFrame(4, 0, 0, {0, 3, 0, 0, 0, 100}),
      MakeFrame(1, 5, 1, {0x82, 0x86, 0x84}),
      MakeFrame(0, 0, 1, long_data),
      MakeFrame(0, hp::kFlagPadded, 1, {2, 'h', 'i', 0, 0}),
      MakeFrame(4, 1, 0, {}),
      MakeFrame(0, 1, 0x80000001, {}),
      MakeFrame(6, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
      MakeFrame(0xF3, 0xFF, 0x7FFFFFFF, Text("unknown")),
  });
}

TEST(FrameParser, WholeStream) {
  const std::vector<Seen> frames = ParseWhole(SampleStream());
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[1].type, 1u);
  EXPECT_EQ(frames[1].flags, 5);
  EXPECT_EQ(frames[1].stream_id, 1u);
  EXPECT_EQ(frames[1].payload, (Bytes{0x82, 0x86, 0x84}));
  EXPECT_EQ(frames[2].payload.size(), 1500u);
  EXPECT_EQ(frames[4].payload.size(), 0u);
  EXPECT_EQ(frames[5].stream_id, 1u);  // reserved bit cleared
  EXPECT_EQ(frames[7].type, 0xF3u);
  EXPECT_EQ(frames[7].stream_id, 0x7FFFFFFFu);
  EXPECT_EQ(frames[7].whole, MakeFrame(0xF3, 0xFF, 0x7FFFFFFF, Text("unknown")));
}

TEST(FrameParser, SplitAtEveryPositionGivesTheSameFrames) {
  const Bytes stream = SampleStream();
  const std::vector<Seen> want = ParseWhole(stream);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameParser parser;
    const std::vector<Seen> got = ParsePieces(
        parser, {Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())});
    ASSERT_EQ(got, want);
  }
}

TEST(FrameParser, ByteByByteAndRandomCuts) {
  const Bytes stream = SampleStream();
  const std::vector<Seen> want = ParseWhole(stream);
  std::vector<Bytes> octets;
  for (std::uint8_t b : stream) octets.push_back({b});
  FrameParser parser;
  EXPECT_EQ(ParsePieces(parser, octets), want);

  std::mt19937 rng(1234);
  for (int round = 0; round < 50; ++round) {
    std::vector<Bytes> pieces;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, rng() % 40);
      pieces.emplace_back(stream.begin() + at, stream.begin() + at + n);
      at += n;
    }
    FrameParser p;
    ASSERT_EQ(ParsePieces(p, pieces), want) << "round " << round;
  }
}

// Frames built in recycled ones (larger, smaller, one above the kept size) carry nothing of
// the earlier frames.
TEST(FrameParser, RecycledFramesGiveTheSameFrames) {
  const Bytes stream = Concat({SampleStream(), MakeFrame(0, 0, 3, Bytes(5000, 0xAB)), SampleStream()});
  const std::vector<Seen> want = ParseWhole(stream);
  FrameParser whole;
  EXPECT_EQ(ParsePieces(whole, {stream}, true), want);
  std::vector<Bytes> octets;
  for (std::uint8_t b : stream) octets.push_back({b});
  FrameParser bytewise;
  EXPECT_EQ(ParsePieces(bytewise, octets, true), want);
}

// In place, as the processor parses: a frame lying whole in the piece points into it, one cut
// by the piece's end is gathered as before; either way the same frames, also when recycled.
std::vector<Seen> ParseInPlacePieces(FrameParser& parser, const std::vector<Bytes>& pieces, std::size_t& in_place) {
  std::vector<Seen> out;
  for (const Bytes& piece : pieces) {
    ExactCopy copy(piece);
    hp::Http2Bytes in = copy.range();
    while (!in.empty()) {
      const std::uint8_t* const at = in.data();
      std::unique_ptr<Frame> f = parser.ParseInPlace(in);
      if (!f) break;
      const hp::Http2Bytes whole = hp::FrameBytes(*f);
      if (!f->bytes.empty()) {
        ++in_place;
        EXPECT_EQ(whole.data(), at);
        EXPECT_EQ(in.data(), at + whole.size());
        EXPECT_TRUE(f->buffer.empty());
      }
      EXPECT_EQ(f->payload.data(), whole.data() + 9);
      out.push_back({f->type, f->flags, f->stream_id, ToBytes(f->payload), ToBytes(whole)});
      parser.Recycle(std::move(f));
    }
  }
  return out;
}

TEST(FrameParser, InPlaceGivesTheSameFrames) {
  const Bytes stream = Concat({SampleStream(), MakeFrame(0, 0, 3, Bytes(5000, 0xAB)), SampleStream()});
  const std::vector<Seen> want = ParseWhole(stream);
  struct Case {
    std::size_t cut;  // piece size
    bool all_in_place;
  };
  for (const Case c : {Case{stream.size(), true}, Case{7, false}, Case{1000, false}, Case{4999, false}}) {
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i < stream.size(); i += c.cut) {
      pieces.emplace_back(stream.begin() + i, stream.begin() + std::min(stream.size(), i + c.cut));
    }
    FrameParser parser;
    std::size_t in_place = 0;
    EXPECT_EQ(ParseInPlacePieces(parser, pieces, in_place), want) << c.cut;
    if (c.all_in_place) {
      EXPECT_EQ(in_place, want.size());
    }
  }
  // The readers take a frame parsed in place as one of its own: padding removed, flags read.
  const Bytes padded = MakeFrame(0, hp::kFlagPadded | hp::kFlagEndStream, 1, {2, 'h', 'i', 0, 0});
  ExactCopy copy(padded);
  hp::Http2Bytes in = copy.range();
  FrameParser parser;
  std::unique_ptr<Frame> f = parser.ParseInPlace(in);
  ASSERT_TRUE(f && !f->bytes.empty());
  const hp::DataFrame data = hp::ParseDataFrame(*f);
  EXPECT_TRUE(data.end_stream);
  EXPECT_EQ(ToBytes(data.data), Text("hi"));
}

// Large DATA frames cut by every read, as a server's 16 KiB frames are by 64 KiB reads: the
// same frames, one block reused from cut to cut, and between reads nothing held beyond the
// frame being gathered (nothing large at all after a read that ends on a frame boundary).
TEST(FrameParser, LargeFramesCutByReadsKeepOnlyWhatIsGathered) {
  Bytes stream;
  std::vector<std::size_t> ends;  // offsets where frames end
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::size_t length = i == 5 ? 9000 : (i == 7 ? 100 : 16384);
    const Bytes frame = MakeFrame(0, i == 11 ? hp::kFlagEndStream : 0, 1, Bytes(length, static_cast<std::uint8_t>('a' + i)));
    stream.insert(stream.end(), frame.begin(), frame.end());
    ends.push_back(stream.size());
  }
  const std::vector<Seen> want = ParseWhole(stream);
  for (const std::size_t cut : {std::size_t{65536}, std::size_t{16393}, std::size_t{20000}, ends[0] + ends[1]}) {
    FrameParser parser;
    std::vector<Seen> seen;
    for (std::size_t from = 0; from < stream.size(); from += cut) {
      const std::size_t to = std::min(stream.size(), from + cut);
      std::size_t in_place = 0;
      const std::vector<Seen> part = ParseInPlacePieces(parser, {Bytes(stream.begin() + from, stream.begin() + to)}, in_place);
      seen.insert(seen.end(), part.begin(), part.end());
      const auto next_end = std::lower_bound(ends.begin(), ends.end(), to);
      if (*next_end == to) {
        EXPECT_LE(parser.held_capacity(), 4096u) << cut << " at " << to;
      } else {
        // Gathering the frame that ends at *next_end.
        const std::size_t gathered = *next_end - (next_end == ends.begin() ? 0 : *(next_end - 1));
        EXPECT_LE(parser.held_capacity(), 2 * gathered + 4096) << cut << " at " << to;
      }
    }
    EXPECT_EQ(seen, want) << cut;
  }
}

// Refusals go as in Parse, from a whole frame too.
TEST(FrameParser, InPlaceRefusesOversizedFrames) {
  const Bytes stream = Concat({MakeFrame(0, 1, 3, Bytes(16385, 'x')), MakeFrame(0, 1, 5, Text("next"))});
  ExactCopy copy(stream);
  hp::Http2Bytes in = copy.range();
  FrameParser parser;
  ExpectHttp2Error([&] { parser.ParseInPlace(in); }, SE(3, hp::kFrameSizeError, 66), kParserFile);
  // The refused payload is skipped, then the next frame comes.
  std::unique_ptr<Frame> next = parser.ParseInPlace(in);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->stream_id, 5u);
  EXPECT_TRUE(in.empty());

  const Bytes settings = MakeFrame(4, 0, 0, Bytes(16386, 0));
  ExactCopy big(settings);
  hp::Http2Bytes rest = big.range();
  FrameParser failing;
  ExpectHttp2Error([&] { failing.ParseInPlace(rest); }, CE(hp::kFrameSizeError, 60), kParserFile);
  ExpectHttp2Error([&] { failing.ParseInPlace(rest); }, CE(hp::kFrameSizeError, 60), kParserFile);
}

TEST(FrameParser, OneFramePerCallAndEmptyInput) {
  const Bytes two = Concat({MakeFrame(6, 0, 0, Bytes(8, 1)), MakeFrame(6, 1, 0, Bytes(8, 2))});
  ExactCopy copy(two);
  hp::Http2Bytes in = copy.range();
  FrameParser parser;
  std::unique_ptr<Frame> first = parser.Parse(in);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->flags, 0);
  EXPECT_EQ(in.data(), copy.begin() + 17);
  std::unique_ptr<Frame> second = parser.Parse(in);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->flags, 1);
  EXPECT_TRUE(in.empty());

  hp::Http2Bytes empty;
  EXPECT_EQ(parser.Parse(empty), nullptr);
  EXPECT_EQ(parser.Parse(in), nullptr);
  // A frame cut inside its length and then an empty call: nothing lost.
  const Bytes frame = MakeFrame(6, 0, 0, Bytes(8, 3));
  EXPECT_EQ(ParsePieces(parser, {Bytes(frame.begin(), frame.begin() + 2), {}, Bytes(frame.begin() + 2, frame.end())}),
            ParseWhole(frame));
}

// An oversized frame that only concerns its stream: refused on its header, its payload
// skipped unbuffered, and the next frame parsed.
TEST(FrameParser, OversizedStreamFrameIsSkipped) {
  const Bytes big = MakeFrame(0, 1, 3, Bytes(16385, 'x'));
  const Bytes next = MakeFrame(0, 1, 5, Text("next"));

  FrameParser parser;
  // The header alone raises the error: nothing of the payload has to arrive.
  ExactCopy header(Bytes(big.begin(), big.begin() + 9));
  hp::Http2Bytes in = header.range();
  ExpectHttp2Error([&] { parser.Parse(in); }, SE(3, hp::kFrameSizeError, 66), kParserFile);
  EXPECT_TRUE(in.empty());
  // What was refused, for the caller's flow-control accounting.
  EXPECT_EQ(parser.skipped().type, hp::kDataFrame);
  EXPECT_EQ(parser.skipped().flags, 1);
  EXPECT_EQ(parser.skipped().stream_id, 3u);
  EXPECT_EQ(parser.skipped().length, 16385u);
  // The payload, in pieces, is dropped; the next frame comes out whole.
  const std::vector<Seen> rest = ParsePieces(parser, {Bytes(big.begin() + 9, big.begin() + 5000),
                                                      Bytes(big.begin() + 5000, big.end()), next});
  EXPECT_EQ(rest, ParseWhole(next));

  // All in one input: the error leaves the input just past the header; the next call skips
  // the payload and returns the frame after it.
  const Bytes both = Concat({big, next});
  ExactCopy copy(both);
  in = copy.range();
  FrameParser p2;
  ExpectHttp2Error([&] { p2.Parse(in); }, SE(3, hp::kFrameSizeError, 66), kParserFile);
  EXPECT_EQ(in.data(), copy.begin() + 9);
  std::unique_ptr<Frame> f = p2.Parse(in);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->stream_id, 5u);
  EXPECT_TRUE(in.empty());

  // Every split of the same stream reports the error once and then the next frame.
  for (std::size_t cut = 0; cut <= both.size(); cut += 997) {
    SCOPED_TRACE(cut);
    FrameParser p;
    int errors = 0;
    std::vector<Seen> frames;
    for (const Bytes& piece : {Bytes(both.begin(), both.begin() + cut), Bytes(both.begin() + cut, both.end())}) {
      ExactCopy c(piece);
      hp::Http2Bytes r = c.range();
      while (!r.empty()) {
        try {
          if (std::unique_ptr<Frame> fr = p.Parse(r)) frames.push_back({fr->type, fr->flags, fr->stream_id, {}, {}});
        } catch (const StreamError&) {
          ++errors;
        }
      }
    }
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].stream_id, 5u);
  }
}

TEST(FrameParser, OversizedConnectionFrameEndsParsing) {
  struct Row {
    const char* name;
    std::uint32_t type;
    std::uint32_t stream_id;
    std::int32_t line;
  } rows[] = {
      {"HEADERS", 1, 3, 60},      {"CONTINUATION", 9, 3, 60}, {"SETTINGS", 4, 0, 60},
      {"PUSH_PROMISE", 5, 3, 60}, {"DATA on stream 0", 0, 0, 64}, {"PING", 6, 0, 64},
      {"unknown type on stream 0", 0x20, 0, 64}, {"reserved bit alone", 0, 0x80000000, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes stream = Concat({MakeFrame(row.type, 0, row.stream_id, {}, 16385), Bytes(100, 0)});
    ExactCopy copy(stream);
    hp::Http2Bytes in = copy.range();
    FrameParser parser;
    ExpectHttp2Error([&] { parser.Parse(in); }, CE(hp::kFrameSizeError, row.line), kParserFile);
    EXPECT_EQ(in.data(), copy.begin() + 9);
    // The parser stays failed: a later call raises the same error and consumes nothing.
    ExpectHttp2Error([&] { parser.Parse(in); }, CE(hp::kFrameSizeError, row.line), kParserFile);
    EXPECT_EQ(in.data(), copy.begin() + 9);
  }
}

TEST(FrameParser, MaximumFrameSize) {
  const Bytes big = MakeFrame(0, 0, 3, Bytes(16385, 'y'));
  FrameParser parser;
  const Bytes largest = MakeFrame(1, 4, 3, Bytes(16384, 'x'));  // exactly the maximum passes
  ASSERT_EQ(ParsePieces(parser, {largest}), ParseWhole(largest));
  ASSERT_EQ(ParseWhole(largest).size(), 1u);
  parser.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  ASSERT_EQ(ParsePieces(parser, {big}).size(), 1u);

  // The largest length the header can carry, split at its length octets.
  const Bytes header = MakeFrame(0, 0, 1, {}, 0xFFFFFF);
  std::vector<Bytes> pieces = {Bytes(header.begin(), header.begin() + 1), Bytes(header.begin() + 1, header.begin() + 3),
                               Bytes(header.begin() + 3, header.end()), Bytes(0xFFFFFF, 'z')};
  const std::vector<Seen> frames = ParsePieces(parser, pieces);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 0xFFFFFFu);

  FrameParser small;
  small.SetMaxFrameSize(20000);
  EXPECT_EQ(ParsePieces(small, {big}).size(), 1u);
  small.SetMaxFrameSize(16384);
  ExactCopy copy(big);
  hp::Http2Bytes in = copy.range();
  ExpectHttp2Error([&] { small.Parse(in); }, SE(3, hp::kFrameSizeError, 66), kParserFile);
}

TEST(Http2Preface, Match) {
  const Bytes preface(hp::kClientConnectionPreface, hp::kClientConnectionPreface + 24);
  EXPECT_EQ(preface, Text("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
  struct Row {
    const char* name;
    Bytes data;
    std::uint32_t want;
  } rows[] = {
      {"whole", preface, 0},
      {"lower case", Text("pri * http/2.0\r\n\r\nsm\r\n\r\n"), 0},
      {"with SETTINGS", Concat({preface, MakeFrame(4, 0, 0, {})}), 0},
      {"first 10", Bytes(preface.begin(), preface.begin() + 10), 1},
      {"first 23", Bytes(preface.begin(), preface.begin() + 23), 1},
      {"empty", {}, 1},
      {"HTTP/1.1 request", Text("GET / HTTP/1.1\r\n"), 2},
      {"last octet differs", Concat({Bytes(preface.begin(), preface.begin() + 23), {'\r'}}), 2},
      {"short and wrong", Text("PRX"), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExactCopy copy(row.data);
    EXPECT_EQ(hp::MatchHttp2Preface(copy.begin(), copy.end()), row.want);
  }
}

}  // namespace
