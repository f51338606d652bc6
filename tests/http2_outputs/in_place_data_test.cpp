// DATA sent on from inside the received frame being handled goes out from there, header and
// all, only where the frame's own header is the one that would be written; the wire, the dumps
// and the trace lines are those of a built frame in every case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/http2_outputs/outputs_test_util.h"

namespace h2out {
namespace {

using traffic_processing::traffic_monitor::DataRange;

// A received DATA frame in its own buffer: header, optional pad length and padding.
std::vector<std::uint8_t> DataFrameBytes(std::uint32_t stream, std::uint8_t flags, std::size_t size,
                                         std::size_t padding = 0) {
  const bool padded = (flags & hp::kFlagPadded) != 0;
  const std::size_t length = size + (padded ? 1 + padding : 0);
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length),
                                     hp::kDataFrame,
                                     flags,
                                     static_cast<std::uint8_t>(stream >> 24),
                                     static_cast<std::uint8_t>(stream >> 16),
                                     static_cast<std::uint8_t>(stream >> 8),
                                     static_cast<std::uint8_t>(stream)};
  if (padded) bytes.push_back(static_cast<std::uint8_t>(padding));
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
  bytes.insert(bytes.end(), padding, 0);
  return bytes;
}

TEST(SourceOutput, DataFromTheReceivedFrameGoesOutUncopiedOnlyWhenItsHeaderFits) {
  struct Row {
    const char* name;
    std::uint32_t received_stream;
    std::uint8_t received_flags;
    std::size_t size;
    std::size_t padding;
    std::size_t offset;  // of the sent range in the payload
    std::size_t count;   // octets sent
    std::uint32_t stream;
    bool end_stream;
    std::size_t window_used;  // connection window taken before the send
    bool in_place;
  };
  const Row rows[] = {
      {"the whole payload", 1, 0, 1000, 0, 0, 1000, 1, false, 0, true},
      {"with END_STREAM", 3, hp::kFlagEndStream, 10, 0, 0, 10, 3, true, 0, true},
      {"END_STREAM received, not sent", 3, hp::kFlagEndStream, 10, 0, 0, 10, 3, false, 0, false},
      {"END_STREAM sent, not received", 3, 0, 10, 0, 0, 10, 3, true, 0, false},
      {"another stream", 1, 0, 100, 0, 0, 100, 5, false, 0, false},
      {"padded", 1, hp::kFlagPadded, 100, 7, 0, 100, 1, false, 0, false},
      {"the front of the payload", 1, 0, 100, 0, 0, 60, 1, false, 0, false},
      {"the back of the payload", 1, 0, 100, 0, 40, 60, 1, false, 0, false},
      {"cut by the window", 1, 0, 200, 0, 0, 200, 1, false, 65535 - 150, false},
      {"the largest frame", 1, 0, 16384, 0, 0, 16384, 1, false, 0, true},
      {"more than one frame", 1, 0, 16385, 0, 0, 16385, 1, false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> frame_bytes =
        DataFrameBytes(row.received_stream, row.received_flags, row.size, row.padding);
    hp::Frame frame;
    frame.bytes = hp::Http2Bytes(frame_bytes.data(), frame_bytes.size());
    const std::uint8_t* payload =
        frame_bytes.data() + hp::kFrameHeaderSize + ((row.received_flags & hp::kFlagPadded) ? 1 : 0);
    const std::vector<std::uint8_t> filler(row.window_used, 'f');

    // The same calls on an output that sees the frame and on one that does not.
    Connection seen;
    Connection built;
    for (Connection* c : {&seen, &built}) {
      pl::SourceOutput& out = *c->outputs[0];
      if (row.window_used == 0) {
        out.IncreaseWindow(100000);
      } else {
        DataRange fill{filler.data(), filler.data() + filler.size()};
        out.SendData(9, fill, false);
      }
      DataRange range{payload + row.offset, payload + row.offset + row.count};
      if (c == &seen) {
        const pl::ReceivedFrameScope scope(out, frame);
        out.SendData(row.stream, range, row.end_stream);
      } else {
        out.SendData(row.stream, range, row.end_stream);
      }
    }
    const auto seen_calls = seen.controller->calls();
    ASSERT_FALSE(seen_calls.empty());
    EXPECT_EQ(seen.controller->sent(1), built.controller->sent(1));
    EXPECT_EQ(seen.Traces(), built.Traces());
    ASSERT_EQ(seen.dumper.dumps.size(), built.dumper.dumps.size());
    for (std::size_t i = 0; i < seen.dumper.dumps.size(); ++i) {
      EXPECT_EQ(seen.dumper.dumps[i].bytes, built.dumper.dumps[i].bytes);
    }
    const auto& last = seen_calls.back();
    EXPECT_EQ(last.begin0 == frame_bytes.data(), row.in_place);
    if (row.in_place) {
      EXPECT_EQ(last.end0, frame_bytes.data() + frame_bytes.size());
    }
    seen.ExpectDumpedBeforeSend();
  }
}

// Past its scope, or from a copy elsewhere, the frame is never read: the data is built.
TEST(SourceOutput, DataOutsideTheReceivedFrameIsBuilt) {
  const std::vector<std::uint8_t> frame_bytes = DataFrameBytes(1, 0, 100);
  hp::Frame frame;
  frame.bytes = hp::Http2Bytes(frame_bytes.data(), frame_bytes.size());
  const std::uint8_t* payload = frame_bytes.data() + hp::kFrameHeaderSize;
  const std::vector<std::uint8_t> copy = frame_bytes;
  Connection c;
  pl::SourceOutput& out = *c.outputs[0];
  {
    const pl::ReceivedFrameScope scope(out, frame);
    DataRange elsewhere{copy.data() + hp::kFrameHeaderSize, copy.data() + copy.size()};
    out.SendData(1, elsewhere, false);
    // A range that starts inside the received header.
    DataRange in_header{frame_bytes.data() + 4, frame_bytes.data() + 50};
    out.SendData(1, in_header, false);
  }
  DataRange after{payload, payload + 100};
  out.SendData(1, after, false);
  // A frame kept in the parser's own buffer counts as well.
  hp::Frame buffered;
  buffered.buffer.Append(frame_bytes.data(), frame_bytes.data() + frame_bytes.size());
  const std::uint8_t* kept = buffered.buffer.data() + hp::kFrameHeaderSize;
  {
    const pl::ReceivedFrameScope scope(out, buffered);
    DataRange range{kept, kept + 100};
    out.SendData(1, range, false);
  }
  const auto calls = c.controller->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(calls[i].begin0, frame_bytes.data());
    EXPECT_NE(calls[i].begin0, copy.data());
  }
  EXPECT_EQ(calls[3].begin0, buffered.buffer.data());
  const std::string body(reinterpret_cast<const char*>(payload), 100);
  const std::string header(reinterpret_cast<const char*>(frame_bytes.data()), hp::kFrameHeaderSize);
  EXPECT_EQ(calls[0].data0, header + body);
  EXPECT_EQ(calls[2].data0, header + body);
  EXPECT_EQ(calls[3].data0, header + body);
  EXPECT_EQ(calls[1].data0.substr(hp::kFrameHeaderSize),
            std::string(reinterpret_cast<const char*>(frame_bytes.data()) + 4, 46));
}

}  // namespace
}  // namespace h2out
