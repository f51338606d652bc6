// The frame builder: exact octets of every frame, header blocks cut into CONTINUATION frames,
// DATA cut at the maximum frame size, and a round trip through the parser and readers.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "frame_bytes.h"
#include "header_blocks.h"

namespace {

using namespace h2test;
using traffic_processing::helpers::Buffer;

// Reads builder output back as frames. The parser's limit is raised to the largest frame size, so
// the builder's own limit is what decides where the cuts fall, and a frame that is too long shows
// up as a wrong length in the caller's checks. The frames are used after the local copy of the
// octets is gone.
std::vector<std::unique_ptr<hp::Frame>> ParseAll(const Buffer& out) {
  hp::FrameParser parser;
  parser.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  ExactCopy copy(ToBytes(out));
  hp::Http2Bytes in = copy.range();
  std::vector<std::unique_ptr<hp::Frame>> frames;
  while (!in.empty()) {
    // Parse takes a frame off the front of the range, which is what brings the loop to its end. A
    // null result while octets remain means a truncated frame; the break keeps the loop from
    // spinning on it.
    std::unique_ptr<hp::Frame> f = parser.Parse(in);
    EXPECT_TRUE(f) << "output ends inside a frame";
    if (!f) break;
    frames.push_back(std::move(f));
  }
  return frames;
}

// A buffer that already holds octets: every writer must replace them.
Buffer Dirty() {
  Buffer b;
  // A writer that appended would leave 0xEE in front of its frame, and one that overwrote without
  // shortening would leave a tail behind any frame under 50 octets. Both break the exact
  // comparisons and the parse.
  const Bytes junk(50, 0xEE);
  b.Assign(junk.data(), junk.data() + junk.size());
  return b;
}

Bytes Pattern(std::size_t n) {
  Bytes out(n);
  // The period of 251 does not divide the frame size: 16384 is 65 * 251 + 69, so the second piece
  // starts at 69, not at 0. With a period of 256 every full piece would look the same, and swapped
  // or repeated pieces would pass unseen.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

// What one frame in the output must look like. The length is that of the whole payload, so it
// includes a priority field or a promised stream id in front of the header block.
struct Piece {
  std::uint32_t type;
  std::uint8_t flags;
  std::size_t length;
};

void ExpectPieces(const std::vector<std::unique_ptr<hp::Frame>>& frames, const std::vector<Piece>& want,
                  std::uint32_t stream_id) {
  // A failed ASSERT leaves only this helper, not the test that called it, so callers that index
  // the frames afterwards must guard against an empty list themselves.
  ASSERT_EQ(frames.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i]->type, want[i].type);
    EXPECT_EQ(frames[i]->flags, want[i].flags);
    EXPECT_EQ(frames[i]->payload.size(), want[i].length);
    EXPECT_EQ(frames[i]->stream_id, stream_id);
  }
}

// The block as the receiver reassembles it: the first frame's fragment, then every
// CONTINUATION payload.
Bytes Reassemble(const std::vector<std::unique_ptr<hp::Frame>>& frames, hp::Http2Bytes first_fragment) {
  // The first fragment is passed in because the first frame's payload may begin with fields that
  // are not part of the block; the loop therefore starts at the second frame.
  Bytes block = ToBytes(first_fragment);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const Bytes more = ToBytes(frames[i]->payload);
    block.insert(block.end(), more.begin(), more.end());
  }
  return block;
}

TEST(FrameBuilder, HeadersSplitIntoContinuations) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  // END_STREAM (1) stays on the HEADERS frame, while END_HEADERS (4) moves to the last frame, so a
  // block that fits in one frame has 5. Priority adds flag 0x20 and five octets to the first
  // payload: 16380 + 5 is 16385, which leaves one octet for a CONTINUATION, and 40000 + 5 turns
  // the last piece from 7232 into 7237.
  struct Row {
    const char* name;
    std::size_t block;
    bool priority;
    std::vector<Piece> pieces;
  } rows[] = {
      {"40,000 octets", 40000, false, {{1, 1, 16384}, {9, 0, 16384}, {9, 4, 7232}}},
      {"with priority", 40000, true, {{1, 0x21, 16384}, {9, 0, 16384}, {9, 4, 7237}}},
      {"fits", 100, false, {{1, 5, 100}}},
      {"empty block", 0, false, {{1, 5, 0}}},
      {"exactly the maximum", 16384, false, {{1, 5, 16384}}},
      {"priority makes it one octet too long", 16380, true, {{1, 0x21, 16384}, {9, 4, 1}}},
      {"one octet over", 16385, false, {{1, 1, 16384}, {9, 4, 1}}},
      {"two maxima exactly", 32768, false, {{1, 1, 16384}, {9, 4, 16384}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BlockCoder coder(Pattern(row.block));
    hp::HeadersPriority priority;
    priority.has_priority = row.priority;
    // The dependency is held as the octets lie on the wire, exclusive bit first and then stream 9,
    // so it is copied in rather than assigned as a number. The checks below want the same four
    // octets in the payload and the same field value from the reader, which a byte swap on either
    // side would break.
    const std::uint8_t wire[4] = {0x80, 0, 0, 9};
    std::memcpy(&priority.priority.dependency, wire, 4);
    priority.priority.weight = 41;
    Buffer out = Dirty();
    builder->WriteHeaders(7, priority, coder, hp::kFlagEndStream, out);
    const auto frames = ParseAll(out);
    ExpectPieces(frames, row.pieces, 7);
    if (frames.empty()) continue;
    const hp::HeadersFrame h = hp::ParseHeadersFrame(*frames[0]);
    EXPECT_EQ(h.has_priority, row.priority);
    if (row.priority) {
      EXPECT_EQ(std::memcmp(frames[0]->payload.data(), wire, 4), 0);
      EXPECT_EQ(frames[0]->payload[4], 41);
      EXPECT_EQ(h.priority.dependency, priority.priority.dependency);
    }
    EXPECT_EQ(Reassemble(frames, h.block.fragment), coder.block());
    // Only the last CONTINUATION may end the header block; a single frame skips this loop.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      EXPECT_EQ(hp::ParseContinuationFrame(*frames[i]).end_headers, i + 1 == frames.size());
    }
  }
}

TEST(FrameBuilder, PushPromise) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  BlockCoder coder(Pattern(20000));
  Buffer out = Dirty();
  builder->WritePushPromise(3, 0x10, coder, out);
  const auto frames = ParseAll(out);
  // The promised stream id takes four octets ahead of the block, so 20004 octets are split into
  // 16384 and 3620. Both frames travel on stream 3, not on the promised stream.
  ExpectPieces(frames, {{5, 0, 16384}, {9, 4, 3620}}, 3);
  const hp::PushPromiseFrame p = hp::ParsePushPromiseFrame(*frames[0]);
  EXPECT_EQ(p.promised_stream_id, 0x10u);
  EXPECT_FALSE(p.block.end_headers);
  EXPECT_EQ(Reassemble(frames, p.block.fragment), coder.block());

  // The buffer still holds the two long frames from above, so this also checks that a short frame
  // replaces longer output.
  BlockCoder small(Bytes{0x82});
  builder->WritePushPromise(3, 4, small, out);
  EXPECT_EQ(ToBytes(out), MakeFrame(5, 4, 3, {0, 0, 0, 4, 0x82}));
}

TEST(FrameBuilder, DataSplitAtTheMaximum) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  // END_STREAM belongs on the last frame alone, and not at all when the stream stays open. Empty
  // data still yields one frame, and an exact multiple of the maximum yields no empty frame after
  // it.
  struct Row {
    const char* name;
    std::size_t size;
    bool end_stream;
    std::vector<Piece> pieces;
  } rows[] = {
      {"empty with END_STREAM", 0, true, {{0, 1, 0}}},
      {"empty", 0, false, {{0, 0, 0}}},
      {"small", 10, true, {{0, 1, 10}}},
      {"exactly the maximum", 16384, true, {{0, 1, 16384}}},
      {"40,000 octets", 40000, true, {{0, 0, 16384}, {0, 0, 16384}, {0, 1, 7232}}},
      {"two maxima, stream stays open", 32768, false, {{0, 0, 16384}, {0, 0, 16384}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes data = Pattern(row.size);
    ExactCopy copy(data);
    Buffer out = Dirty();
    builder->WriteData(9, copy.begin(), copy.end(), row.end_stream, out);
    const auto frames = ParseAll(out);
    ExpectPieces(frames, row.pieces, 9);
    Bytes joined;
    for (const auto& f : frames) {
      const Bytes d = ToBytes(hp::ParseDataFrame(*f).data);
      joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined, data);
  }

  Buffer out;
  // Null pointers are a valid empty range here: the output is just the nine-octet header, with the
  // stream id in its last four octets, high octet first.
  builder->WriteData(0x12345, nullptr, nullptr, true, out);
  EXPECT_EQ(ToBytes(out), (Bytes{0, 0, 0, 0, 1, 0, 1, 0x23, 0x45}));

  // A larger maximum from the peer's SETTINGS: one frame; the header blocks follow it too.
  builder->SetMaxFrameSize(hp::kLargestMaxFrameSize);
  const Bytes data = Pattern(40000);
  builder->WriteData(1, data.data(), data.data() + data.size(), false, out);
  ExpectPieces(ParseAll(out), {{0, 0, 40000}}, 1);
  BlockCoder coder(Pattern(40000));
  builder->WriteHeaders(1, {}, coder, 0, out);
  ExpectPieces(ParseAll(out), {{1, 4, 40000}}, 1);
}

// The header alone, as the outputs compare it with a received one: the octets WriteData puts
// in front of the same payload, every octet of the length and stream id in use; none above
// the maximum frame size.
// Writes one DATA frame for every payload size (each octet of the length in use, up to the
// largest frame) by every stream id and END_STREAM, and hands each to `check`.
template <class Check>
void ForEachBuiltDataFrame(hp::IFrameBuilder& builder, Check&& check) {
  // The raised limit stays on the builder after the return, so callers set 16384 again before they
  // test the boundary.
  builder.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{0xFF}, std::size_t{0x100},
                                 std::size_t{16384}, std::size_t{0x10203}, std::size_t{0xFFFFFF}}) {
    const Bytes data = Pattern(size);
    // Ids such as 0x01020304 have a different value in each octet, so a wrong byte order shows;
    // 0x7FFFFFFF is the largest id that 31 bits hold.
    for (const std::uint32_t stream_id : {1u, 0x80u, 0x12345u, 0x01020304u, 0x7FFFFFFFu}) {
      for (const bool end_stream : {false, true}) {
        Buffer out = Dirty();
        builder.WriteData(stream_id, data.data(), data.data() + data.size(), end_stream, out);
        check(stream_id, size, end_stream, out);
      }
    }
  }
}

TEST(FrameBuilder, DataHeaderIsTheBuiltFramesHeader) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  ForEachBuiltDataFrame(*builder, [&](std::uint32_t stream_id, std::size_t size, bool end_stream, const Buffer& out) {
    std::uint8_t header[hp::kFrameHeaderSize];
    // Filled beforehand so that an octet WriteDataHeader fails to write differs from the built
    // frame.
    std::memset(header, 0xEE, sizeof header);
    ASSERT_TRUE(builder->WriteDataHeader(stream_id, size, end_stream, header));
    EXPECT_EQ(Bytes(header, header + sizeof header), Bytes(out.data(), out.data() + hp::kFrameHeaderSize))
        << stream_id << " " << size << " " << end_stream;
  });
  builder->SetMaxFrameSize(16384);
  std::uint8_t header[hp::kFrameHeaderSize];
  // The limit is inclusive: 16384 octets get a header, and one more is refused.
  EXPECT_TRUE(builder->WriteDataHeader(1, 16384, false, header));
  EXPECT_FALSE(builder->WriteDataHeader(1, 16385, false, header));
}

TEST(FrameBuilder, IsDataHeaderMatchesOnlyTheBuiltFramesHeader) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  ForEachBuiltDataFrame(*builder, [&](std::uint32_t stream_id, std::size_t size, bool end_stream, const Buffer& out) {
    // Read at an odd address, as a header inside a received run lies.
    std::uint8_t header[hp::kFrameHeaderSize + 1];
    std::memcpy(header + 1, out.data(), hp::kFrameHeaderSize);
    EXPECT_TRUE(builder->IsDataHeader(header + 1, stream_id, size, end_stream)) << stream_id << " " << size;
    EXPECT_FALSE(builder->IsDataHeader(header + 1, stream_id, size, !end_stream)) << stream_id << " " << size;
    // A change anywhere in the header makes it another header.
    for (std::size_t i = 0; i < hp::kFrameHeaderSize; ++i) {
      // The lowest and highest bit of each octet are flipped in turn. At index 5 the 0x80 bit is
      // the reserved bit above the stream id, so a header with that bit set must not match either.
      for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        header[1 + i] ^= bit;
        EXPECT_FALSE(builder->IsDataHeader(header + 1, stream_id, size, end_stream)) << i << " " << stream_id;
        // The second flip restores the octet, so each check sees exactly one changed bit.
        header[1 + i] ^= bit;
      }
    }
  });
  // Data for more than one frame has no header of its own.
  builder->SetMaxFrameSize(16384);
  std::uint8_t header[hp::kFrameHeaderSize];
  ASSERT_TRUE(builder->WriteDataHeader(1, 16384, false, header));
  EXPECT_TRUE(builder->IsDataHeader(header, 1, 16384, false));
  // The limit is raised just long enough to write a header for 16385 octets. With the limit
  // lowered again the octets still agree with the arguments, so only the size check can make the
  // answer false.
  builder->SetMaxFrameSize(hp::kLargestMaxFrameSize);
  ASSERT_TRUE(builder->WriteDataHeader(1, 16385, false, header));
  builder->SetMaxFrameSize(16384);
  EXPECT_FALSE(builder->IsDataHeader(header, 1, 16385, false));
}

TEST(FrameBuilder, SingleFrames) {
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(NoEncoder());
  uvo::types::vector_t<hp::SettingsEntry> entries;
  // Each entry becomes six octets on the wire, two for the identifier and four for the value.
  // 0x02000000 uses the top octet of the value and 100 the bottom one, so a reversed order cannot
  // pass.
  entries.push_back({3, 0, 100});
  entries.push_back({4, 0, 0x02000000});
  const uvo::types::vector_t<hp::SettingsEntry> none;
  const std::uint8_t priority[5] = {0x80, 0, 0, 1, 16};
  // The origin is 11 octets long, which is the two-octet length {0, 11} expected in front of it.
  // The value has no length of its own and runs to the end of the payload; without an origin the
  // length is still written, as zero.
  const Bytes origin = Text("example.org");
  const Bytes value = Text("h2=\":8443\"");
  // The writers capture the builder and the inputs by reference and run only in the loop below, so
  // those locals must outlive the table.
  struct Row {
    const char* name;
    std::function<void(Buffer&)> write;
    Bytes want;
  } rows[] = {
      {"PRIORITY", [&](Buffer& o) { builder->WritePriority(5, priority, o); },
       MakeFrame(2, 0, 5, {0x80, 0, 0, 1, 16})},
      {"RST_STREAM", [&](Buffer& o) { builder->WriteRstStream(5, 8, o); }, MakeFrame(3, 0, 5, {0, 0, 0, 8})},
      {"SETTINGS", [&](Buffer& o) { builder->WriteSettings(entries, o); },
       MakeFrame(4, 0, 0, {0, 3, 0, 0, 0, 100, 0, 4, 2, 0, 0, 0})},
      {"empty SETTINGS", [&](Buffer& o) { builder->WriteSettings(none, o); }, MakeFrame(4, 0, 0, {})},
      {"SETTINGS ACK", [&](Buffer& o) { builder->WriteSettingsAck(o); }, MakeFrame(4, 1, 0, {})},
      {"WINDOW_UPDATE", [&](Buffer& o) { builder->WriteWindowUpdate(3, 0x7FFFFFFF, o); },
       MakeFrame(8, 0, 3, {0x7F, 0xFF, 0xFF, 0xFF})},
      {"PING", [&](Buffer& o) { builder->WritePing(false, 0x0102030405060708, o); },
       MakeFrame(6, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"PING ACK", [&](Buffer& o) { builder->WritePing(true, 0xFFFFFFFF00000001, o); },
       MakeFrame(6, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1})},
      {"GOAWAY", [&](Buffer& o) { builder->WriteGoAway(7, 2, o); }, MakeFrame(7, 0, 0, {0, 0, 0, 7, 0, 0, 0, 2})},
      {"ALTSVC", [&](Buffer& o) { builder->WriteAltSvc(0, origin, value, o); },
       MakeFrame(10, 0, 0, Concat({{0, 11}, origin, value}))},
      {"ALTSVC without origin", [&](Buffer& o) { builder->WriteAltSvc(1, {}, value, o); },
       MakeFrame(10, 0, 1, Concat({{0, 0}, value}))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Buffer out = Dirty();
    row.write(out);
    // The whole buffer is compared, header included, so stray octets before or after the frame
    // fail as well.
    EXPECT_EQ(ToBytes(out), row.want);
  }

  // Read back with the readers.
  Buffer out;
  builder->WriteSettings(entries, out);
  const hp::SettingsFrame s = hp::ParseSettingsFrame(*ParseAll(out)[0]);
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[1].value, 0x02000000u);
  builder->WriteAltSvc(0, origin, value, out);
  const auto frames = ParseAll(out);  // the record's ranges point into these frames
  const hp::AltSvcFrame alt = hp::ParseAltSvcFrame(*frames[0]);
  EXPECT_EQ(ToBytes(alt.origin), origin);
  EXPECT_EQ(ToBytes(alt.value), value);
}

}  // namespace
