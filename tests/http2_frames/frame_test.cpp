// HTTP/2 frame readers, their errors, and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame_bytes.h"

namespace {

using namespace h2test;
using hp::Frame;

using Reader = void (*)(const Frame&);
// A lambda without captures converts to a plain function pointer, even in a constant expression.
// Wrapping the readers this way drops their differing return types, so one table column can hold
// them all.
constexpr Reader kData = [](const Frame& f) { hp::ParseDataFrame(f); };
constexpr Reader kHeaders = [](const Frame& f) { hp::ParseHeadersFrame(f); };
constexpr Reader kPriority = [](const Frame& f) { hp::ParsePriorityFrame(f); };
constexpr Reader kRst = [](const Frame& f) { hp::ParseRstStreamFrame(f); };
constexpr Reader kSettings = [](const Frame& f) { hp::ParseSettingsFrame(f); };
constexpr Reader kPush = [](const Frame& f) { hp::ParsePushPromiseFrame(f); };
constexpr Reader kPing = [](const Frame& f) { hp::ParsePingFrame(f); };
constexpr Reader kGoAway = [](const Frame& f) { hp::ParseGoAwayFrame(f); };
constexpr Reader kWindow = [](const Frame& f) { hp::ParseWindowUpdateFrame(f); };
constexpr Reader kContinuation = [](const Frame& f) { hp::ParseContinuationFrame(f); };
constexpr Reader kAltSvc = [](const Frame& f) { hp::ParseAltSvcFrame(f); };

// Short names for the flag bits that add fields to a payload: a pad length octet with trailing
// padding, and the five priority octets of HEADERS.
constexpr std::uint8_t kPadded = hp::kFlagPadded;
constexpr std::uint8_t kPrio = hp::kFlagPriority;

// One SETTINGS entry as sent: two octets of id, then four of value, high octet first. Setting(5,
// 16384) gives 00 05 00 00 40 00.
Bytes Setting(std::uint16_t id, std::uint32_t value) {
  Bytes out;
  PutU16(out, id);
  PutU32(out, value);
  return out;
}

// Four octets, high octet first, for payload fields such as a promised stream id or a window
// increment. The caller sets the reserved top bit through the value itself, as in 0x80000004.
Bytes U32(std::uint32_t v) {
  Bytes out;
  PutU32(out, v);
  return out;
}

// A frame with its nine-octet header, the reader to run on it, and the error that must come out.
// The error includes the source line that raised it, so moving code in the reader's source file
// means updating these numbers.
struct ErrorRow {
  const char* name;
  Reader read;
  Bytes frame;
  ExpectedError error;
};

TEST(FrameReaders, MalformedFramesAreRejected) {
  using E = hp::Http2ErrorCode;
  const ErrorRow rows[] = {
      // Padding, checked before DATA's stream id.
      {"padded DATA, empty payload", kData, MakeFrame(0, kPadded, 1, {}), CE(E::kProtocolError, 49)},
      {"pad length equals payload", kData, MakeFrame(0, kPadded, 1, {2, 0}), CE(E::kProtocolError, 51)},
      {"pad length past payload", kData, MakeFrame(0, kPadded, 1, {5, 'a', 0}), CE(E::kProtocolError, 51)},
      {"padding not zero", kData, MakeFrame(0, kPadded, 1, {2, 'a', 0, 1}), CE(E::kProtocolError, 58)},
      {"bad padding on stream 0", kData, MakeFrame(0, kPadded, 0, {}), CE(E::kProtocolError, 49)},
      {"DATA on stream 0", kData, MakeFrame(0, 0, 0, {'a'}), CE(E::kProtocolError, 96)},
      // Header blocks: the stream id first.
      {"HEADERS on stream 0", kHeaders, MakeFrame(1, kPadded, 0, {}), CE(E::kProtocolError, 103)},
      {"PUSH_PROMISE on stream 0", kPush, MakeFrame(5, 0, 0, U32(2)), CE(E::kProtocolError, 103)},
      {"CONTINUATION on stream 0", kContinuation, MakeFrame(9, 4, 0, {}), CE(E::kProtocolError, 103)},
      {"HEADERS, last padding octet 1", kHeaders, MakeFrame(1, kPadded | 4, 1, {2, 0x82, 0, 1}),
       CE(E::kProtocolError, 58)},
      {"HEADERS, 4 priority octets", kHeaders, MakeFrame(1, kPrio, 1, {0, 0, 0, 3}), CE(E::kProtocolError, 126)},
      {"HEADERS, priority in padding", kHeaders, MakeFrame(1, kPrio | kPadded, 1, {2, 0, 0, 0, 3, 0, 0}),
       CE(E::kProtocolError, 126)},
      // PRIORITY and RST_STREAM: stream id before length.
      {"PRIORITY on stream 0", kPriority, MakeFrame(2, 0, 0, {1}), CE(E::kProtocolError, 138)},
      {"PRIORITY of 4 octets", kPriority, MakeFrame(2, 0, 3, {0, 0, 0, 1}), SE(3, E::kFrameSizeError, 141)},
      {"PRIORITY of 6 octets", kPriority, MakeFrame(2, 0, 3, {0, 0, 0, 1, 16, 0}), SE(3, E::kFrameSizeError, 141)},
      {"RST_STREAM on stream 0", kRst, MakeFrame(3, 0, 0, {1}), CE(E::kProtocolError, 150)},
      {"RST_STREAM of 3 octets", kRst, MakeFrame(3, 0, 1, {0, 0, 8}), CE(E::kFrameSizeError, 152)},
      {"RST_STREAM of 5 octets", kRst, MakeFrame(3, 0, 1, {0, 0, 0, 8, 0}), CE(E::kFrameSizeError, 152)},
      // SETTINGS: stream id, then ACK with payload, then the entry size, then the values.
      {"SETTINGS on stream 1", kSettings, MakeFrame(4, 1, 1, {0}), CE(E::kProtocolError, 219)},
      {"SETTINGS ACK with payload", kSettings, MakeFrame(4, 1, 0, Setting(1, 0)), CE(E::kFrameSizeError, 224)},
      {"SETTINGS of 7 octets", kSettings, MakeFrame(4, 0, 0, Concat({Setting(1, 0), {0}})),
       CE(E::kFrameSizeError, 203)},
      {"ENABLE_PUSH 2", kSettings, MakeFrame(4, 0, 0, Setting(2, 2)), CE(E::kProtocolError, 206)},
      {"ENABLE_PUSH 2^32-1", kSettings, MakeFrame(4, 0, 0, Setting(2, 0xFFFFFFFF)), CE(E::kProtocolError, 206)},
      {"INITIAL_WINDOW_SIZE 2^31", kSettings, MakeFrame(4, 0, 0, Setting(4, 0x80000000)),
       CE(E::kFlowControlError, 208)},
      {"MAX_FRAME_SIZE 0", kSettings, MakeFrame(4, 0, 0, Setting(5, 0)), CE(E::kProtocolError, 210)},
      {"MAX_FRAME_SIZE 16383", kSettings, MakeFrame(4, 0, 0, Setting(5, 16383)), CE(E::kProtocolError, 210)},
      {"MAX_FRAME_SIZE 2^24", kSettings, MakeFrame(4, 0, 0, Setting(5, 0x1000000)), CE(E::kProtocolError, 210)},
      {"bad value after a good one", kSettings, MakeFrame(4, 0, 0, Concat({Setting(5, 16384), Setting(5, 1)})),
       CE(E::kProtocolError, 210)},
      {"ENABLE_CONNECT_PROTOCOL 2", kSettings, MakeFrame(4, 0, 0, Setting(8, 2)), CE(E::kProtocolError, 212)},
      {"NO_RFC7540_PRIORITIES 2", kSettings, MakeFrame(4, 0, 0, Setting(9, 2)), CE(E::kProtocolError, 214)},
      // PUSH_PROMISE.
      {"PUSH_PROMISE of 3 octets", kPush, MakeFrame(5, 4, 1, {0, 0, 2}), CE(E::kProtocolError, 245)},
      {"PUSH_PROMISE, padding leaves 3", kPush, MakeFrame(5, kPadded, 1, {1, 0, 0, 2, 0}),
       CE(E::kProtocolError, 245)},
      {"promised stream 0", kPush, MakeFrame(5, 4, 1, U32(0)), CE(E::kProtocolError, 247)},
      {"promised stream 3", kPush, MakeFrame(5, 4, 1, U32(3)), CE(E::kProtocolError, 247)},
      {"promised stream 0 with the reserved bit", kPush, MakeFrame(5, 4, 1, U32(0x80000000)),
       CE(E::kProtocolError, 247)},
      // PING, GOAWAY, WINDOW_UPDATE, ALTSVC.
      {"PING on stream 1", kPing, MakeFrame(6, 0, 1, Bytes(8)), CE(E::kProtocolError, 259)},
      {"PING of 7 octets", kPing, MakeFrame(6, 0, 0, Bytes(7)), CE(E::kFrameSizeError, 261)},
      {"PING of 9 octets", kPing, MakeFrame(6, 1, 0, Bytes(9)), CE(E::kFrameSizeError, 261)},
      {"GOAWAY on stream 1", kGoAway, MakeFrame(7, 0, 1, Bytes(3)), CE(E::kProtocolError, 277)},
      {"GOAWAY of 7 octets", kGoAway, MakeFrame(7, 0, 0, Bytes(7)), CE(E::kProtocolError, 279)},
      {"WINDOW_UPDATE of 3 octets", kWindow, MakeFrame(8, 0, 0, {0, 0, 1}), CE(E::kFrameSizeError, 294)},
      {"WINDOW_UPDATE of 5 octets", kWindow, MakeFrame(8, 0, 5, {0, 0, 0, 1, 0}), CE(E::kFrameSizeError, 294)},
      {"increment 0 on stream 0", kWindow, MakeFrame(8, 0, 0, U32(0)), CE(E::kProtocolError, 300)},
      {"increment 0 on stream 5", kWindow, MakeFrame(8, 0, 5, U32(0)), SE(5, E::kProtocolError, 302)},
      {"reserved bit alone on stream 0", kWindow, MakeFrame(8, 0, 0, U32(0x80000000)), CE(E::kProtocolError, 300)},
      {"reserved bit alone on stream 5", kWindow, MakeFrame(8, 0, 5, U32(0x80000000)),
       SE(5, E::kProtocolError, 302)},
      {"ALTSVC of 0 octets", kAltSvc, MakeFrame(10, 0, 0, {}), CE(E::kProtocolError, 317)},
      {"ALTSVC of 1 octet", kAltSvc, MakeFrame(10, 0, 0, {0}), CE(E::kProtocolError, 317)},
      {"origin past the payload", kAltSvc, MakeFrame(10, 0, 0, {0, 5, 'a', 'b', 'c', 'd'}),
       CE(E::kProtocolError, 319)},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The frame is built outside the checked call, so an error from the frame parser cannot pass
    // for one from the reader. The faults lie in what the payload or stream id means, and the
    // parser accepts such frames.
    std::unique_ptr<Frame> frame = ToFrame(row.frame);
    ASSERT_TRUE(frame);
    ExpectHttp2Error([&] { row.read(*frame); }, row.error, kFrameFile);
  }
}

// The expected lines show which header field a reader asks for first: 23 is the type, 29 the flags
// and 35 the stream id.
TEST(FrameReaders, RecordShorterThanHeader) {
  // Frames made by hand, not by the parser: each reader reaches the header through the
  // accessor it needs first.
  Frame frame;
  // One octet less than a header. Type and flags sit at offsets 3 and 4 and would fit, yet their
  // accessors must still refuse: they require the header whole, not just the octet they return.
  const Bytes eight(8, 0);
  frame.buffer.Assign(eight.data(), eight.data() + eight.size());
  ExpectHttp2Error([&] { hp::GetType(frame.buffer); }, CE(hp::kProtocolError, 23), kFrameFile);
  ExpectHttp2Error([&] { hp::GetFlags(frame.buffer); }, CE(hp::kProtocolError, 29), kFrameFile);
  ExpectHttp2Error([&] { hp::GetStreamId(frame.buffer); }, CE(hp::kProtocolError, 35), kFrameFile);
  // DATA fails on the flags because its padding is examined before its stream id. The two readers
  // below fail on the stream id instead, which agrees with the order of checks in the table of
  // malformed frames.
  ExpectHttp2Error([&] { hp::ParseDataFrame(frame); }, CE(hp::kProtocolError, 29), kFrameFile);
  ExpectHttp2Error([&] { hp::ParseRstStreamFrame(frame); }, CE(hp::kProtocolError, 35), kFrameFile);
  ExpectHttp2Error([&] { hp::ParseHeadersFrame(frame); }, CE(hp::kProtocolError, 35), kFrameFile);
}

TEST(FrameReaders, Data) {
  // The rows cover the edges of padding. In "all padding" the payload has 4 octets: one for the
  // pad length, 3 of padding, so 0 of data, which is valid; one more in the pad length would be an
  // error. Flags 0xF6 have neither END_STREAM (0x01) nor PADDED (0x08) set, so the payload must
  // come back whole.
  struct Row {
    const char* name;
    Bytes frame;
    Bytes data;
    bool end_stream;
  } rows[] = {
      {"plain", MakeFrame(0, 1, 1, Text("abc")), Text("abc"), true},
      {"empty", MakeFrame(0, 0, 1, {}), {}, false},
      {"pad length 0", MakeFrame(0, kPadded, 1, {0, 'a', 'b'}), Text("ab"), false},
      {"all padding", MakeFrame(0, kPadded | 1, 1, {3, 0, 0, 0}), {}, true},
      {"padded", MakeFrame(0, kPadded, 1, {2, 'x', 'y', 0, 0}), Text("xy"), false},
      {"other flags ignored", MakeFrame(0, 0xF6, 1, Text("z")), Text("z"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Frame> frame = ToFrame(row.frame);
    hp::DataFrame data = hp::ParseDataFrame(*frame);
    EXPECT_EQ(ToBytes(data.data), row.data);
    EXPECT_EQ(data.end_stream, row.end_stream);
    // The data is a view into the frame's own buffer, not a copy, so the frame must outlive it. An
    // empty view is left out, as its pointer need not mean anything.
    if (!data.data.empty()) {
      EXPECT_GE(data.data.data(), frame->buffer.begin());
      EXPECT_LE(data.data.data() + data.data.size(), frame->buffer.end());
    }
  }
}

TEST(FrameReaders, HeadersAndPriority) {
  // Padded, with priority: pad length, dependency (exclusive bit and 3), weight, fragment, padding.
  std::unique_ptr<Frame> frame =
      ToFrame(MakeFrame(1, kPadded | kPrio | 4 | 1, 7, {1, 0x80, 0, 0, 3, 15, 0x82, 0x84, 0}));
  // The nine payload octets shrink in two steps: without the pad length and one padding octet 7
  // remain, and without the 5 priority octets 2 remain as the fragment.
  hp::HeadersFrame h = hp::ParseHeadersFrame(*frame);
  EXPECT_TRUE(h.end_stream);
  EXPECT_TRUE(h.block.end_headers);
  EXPECT_TRUE(h.has_priority);
  // The dependency stays in wire order with the exclusive bit still set, so it is compared as raw
  // octets. An integer comparison would depend on the byte order of the host.
  const std::uint8_t wire[4] = {0x80, 0, 0, 3};
  EXPECT_EQ(std::memcmp(&h.priority.dependency, wire, 4), 0);
  // The weight is the octet as sent, without the one that the protocol adds to it.
  EXPECT_EQ(h.priority.weight, 15);
  EXPECT_EQ(ToBytes(h.block.fragment), (Bytes{0x82, 0x84}));
  // The unpadded payload still begins with the priority octets; the fragment starts after them.
  EXPECT_EQ(ToBytes(h.block.unpadded_payload), (Bytes{0x80, 0, 0, 3, 15, 0x82, 0x84}));

  // Exactly the priority block: an empty fragment.
  frame = ToFrame(MakeFrame(1, kPrio, 1, {0, 0, 0, 0, 255}));
  // Five octets are the least that the priority flag allows; the table of malformed frames has the
  // same case with 4, which fails.
  h = hp::ParseHeadersFrame(*frame);
  EXPECT_TRUE(h.has_priority);
  EXPECT_TRUE(h.block.fragment.empty());
  EXPECT_FALSE(h.block.end_headers);
  EXPECT_FALSE(h.end_stream);

  frame = ToFrame(MakeFrame(1, 4, 1, {0x82}));
  // Without the priority flag nothing is taken off the front, so even a single octet is a valid
  // payload and all of it is fragment.
  h = hp::ParseHeadersFrame(*frame);
  EXPECT_FALSE(h.has_priority);
  EXPECT_EQ(ToBytes(h.block.fragment), Bytes{0x82});

  frame = ToFrame(MakeFrame(2, 0, 3, {0, 0, 0, 1, 200}));
  // PRIORITY carries the same five octets as the priority part of HEADERS, with no flag to
  // announce them, and the dependency again stays in wire order.
  hp::StreamPriority p = hp::ParsePriorityFrame(*frame);
  const std::uint8_t dep[4] = {0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(&p.dependency, dep, 4), 0);
  EXPECT_EQ(p.weight, 200);

  frame = ToFrame(MakeFrame(9, 4, 3, {0x82, 0x86}));
  // CONTINUATION has neither padding nor priority fields, so there is nothing to strip and the
  // reader reports just the END_HEADERS flag.
  hp::HeaderBlock c = hp::ParseContinuationFrame(*frame);
  EXPECT_TRUE(c.end_headers);
  EXPECT_TRUE(c.fragment.empty());  // the caller takes the whole payload
}

TEST(FrameReaders, PushPromise) {
  std::unique_ptr<Frame> frame = ToFrame(MakeFrame(5, 4, 1, Concat({U32(2), {0x82}})));
  // The first four octets are the promised id and the rest is the fragment. The id must be even
  // and not 0, as the rejected ids 0 and 3 show.
  hp::PushPromiseFrame p = hp::ParsePushPromiseFrame(*frame);
  EXPECT_EQ(p.promised_stream_id, 2u);
  EXPECT_TRUE(p.block.end_headers);
  EXPECT_EQ(ToBytes(p.block.fragment), Bytes{0x82});

  // The reserved bit is ignored; padding comes off first.
  frame = ToFrame(MakeFrame(5, kPadded, 1, Concat({{1}, U32(0x80000004), {0}})));
  // Of the 6 payload octets, the pad length and one padding octet go first. The 4 left are just
  // enough for the promised id, so the fragment is empty; with 3 left the reader would fail.
  p = hp::ParsePushPromiseFrame(*frame);
  EXPECT_EQ(p.promised_stream_id, 4u);
  EXPECT_FALSE(p.block.end_headers);
  EXPECT_TRUE(p.block.fragment.empty());
}

TEST(FrameReaders, ConnectionFrames) {
  // Four different octets would expose a wrong byte order. The value also names no known error
  // code, and the reader passes it on unchanged.
  std::unique_ptr<Frame> frame = ToFrame(MakeFrame(3, 0, 1, U32(0x12345678)));
  EXPECT_EQ(hp::ParseRstStreamFrame(*frame), 0x12345678u);

  frame = ToFrame(MakeFrame(6, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
  hp::PingFrame ping = hp::ParsePingFrame(*frame);
  EXPECT_TRUE(ping.ack);
  // The eight opaque octets are read as one number, first octet highest, so an answer has to write
  // them back in the same order to echo them.
  EXPECT_EQ(ping.data, 0x0102030405060708u);

  frame = ToFrame(MakeFrame(7, 0, 0, Concat({U32(0x80000007), U32(11), Text("bye")})));
  // The payload is 4 octets of last stream id, 4 of error code and the rest debug data. The
  // reserved top bit is cleared, so 0x80000007 reads as 7.
  hp::GoAwayFrame goaway = hp::ParseGoAwayFrame(*frame);
  EXPECT_EQ(goaway.last_stream_id, 7u);
  EXPECT_EQ(goaway.error_code, 11u);
  EXPECT_EQ(ToBytes(goaway.debug_data), Text("bye"));

  frame = ToFrame(MakeFrame(8, 0, 5, U32(0x80000001)));
  // The reserved bit is cleared before the value is used: 0x80000001 gives an increment of 1, and
  // 0x80000000 counts as 0 and is refused. The largest increment is 0x7FFFFFFF.
  EXPECT_EQ(hp::ParseWindowUpdateFrame(*frame), 1u);
  frame = ToFrame(MakeFrame(8, 0, 0, U32(0x7FFFFFFF)));
  EXPECT_EQ(hp::ParseWindowUpdateFrame(*frame), 0x7FFFFFFFu);

  // ALTSVC takes any stream id.
  frame = ToFrame(MakeFrame(10, 0, 9, Concat({{0, 3}, Text("a.bh2=\":443\"")})));
  // The first two octets give the length of the origin, here 3, and what follows the origin is the
  // value. No separator stands between them, so the length alone places the cut after "a.b".
  hp::AltSvcFrame alt = hp::ParseAltSvcFrame(*frame);
  EXPECT_EQ(ToBytes(alt.origin), Text("a.b"));
  EXPECT_EQ(ToBytes(alt.value), Text("h2=\":443\""));
  frame = ToFrame(MakeFrame(10, 0, 0, {0, 0}));
  // Two octets are the shortest payload accepted: an origin of length 0 and nothing after it.
  alt = hp::ParseAltSvcFrame(*frame);
  EXPECT_TRUE(alt.origin.empty());
  EXPECT_TRUE(alt.value.empty());
}

TEST(FrameReaders, Settings) {
  std::unique_ptr<Frame> frame = ToFrame(MakeFrame(4, 0, 0, Concat({Setting(3, 100), Setting(0x4242, 7)})));
  hp::SettingsFrame s = hp::ParseSettingsFrame(*frame);
  EXPECT_FALSE(s.ack);
  ASSERT_EQ(s.entries.size(), 2u);
  // The payload size fixes the count in advance, 12 / 6 = 2, so the list is expected to take
  // exactly that room and not grow step by step.
  EXPECT_EQ(s.entries.capacity(), 2u);
  EXPECT_EQ(s.entries[0].id, 3);
  EXPECT_EQ(s.entries[0].value, 100u);
  EXPECT_EQ(s.entries[1].id, 0x4242);  // unknown ids are kept
  EXPECT_EQ(s.entries[1].value, 7u);
  // This field has no counterpart on the wire, where id and value use up the six octets; it must
  // read as zero.
  EXPECT_EQ(s.entries[1].reserved, 0);

  frame = ToFrame(MakeFrame(4, 1, 0, {}));
  // An ACK must be empty, so it yields no entries; the flag is what tells it from a SETTINGS frame
  // that changes nothing.
  s = hp::ParseSettingsFrame(*frame);
  EXPECT_TRUE(s.ack);
  EXPECT_TRUE(s.entries.empty());

  // Every value at its bounds passes; duplicates stay in wire order.
  const Bytes bounds = Concat({Setting(2, 0), Setting(2, 1), Setting(4, 0), Setting(4, 0x7FFFFFFF), Setting(5, 16384),
                               Setting(5, 0xFFFFFF), Setting(1, 0xFFFFFFFF), Setting(3, 0xFFFFFFFF),
                               Setting(6, 0xFFFFFFFF), Setting(8, 0), Setting(8, 1), Setting(9, 0),
                               Setting(9, 1), Setting(7, 5)});
  frame = ToFrame(MakeFrame(4, 0, 0, bounds));
  // Ids 2, 8 and 9 take 0 or 1, id 4 goes up to 2^31-1, and id 5 runs from 16384 to 2^24-1. Ids 1,
  // 3 and 6 pass with all 32 bits set, and id 7, which has no name in the table, passes unchecked.
  // Repeated ids are not merged, so a caller applying entries in order ends with the last value.
  s = hp::ParseSettingsFrame(*frame);
  ASSERT_EQ(s.entries.size(), 14u);
  EXPECT_EQ(s.entries[1].value, 1u);
  EXPECT_EQ(s.entries[3].value, 0x7FFFFFFFu);
  EXPECT_EQ(s.entries[5].value, 0xFFFFFFu);

  // The payload reader alone: an h2c HTTP2-Settings value, and its checks.
  const Bytes h2c = Concat({Setting(3, 100), Setting(4, 1073741824), Setting(2, 0)});
  ExactCopy copy(h2c);
  // This entry point takes the bare payload, already decoded from its header text, so there is no
  // stream id or ACK flag to check. The values go through the same checks as in a frame.
  uvo::types::vector_t<hp::SettingsEntry> entries = hp::ParseSettingsPayload(copy.range());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].value, 1073741824u);
  // No octets is a valid payload that changes nothing, not an error.
  EXPECT_TRUE(hp::ParseSettingsPayload({}).empty());
  const Bytes bad = Setting(5, 0);
  ExactCopy bad_copy(bad);
  ExpectHttp2Error([&] { hp::ParseSettingsPayload(bad_copy.range()); }, CE(hp::kProtocolError, 210), kFrameFile);
}

TEST(Http2Names, Tables) {
  // Codes without a name fall back to decimal digits, and reserved ranges get a prefix before the
  // number. Setting ids are cut to 16 bits, so 0x10009 is named as 9, but frame types are not cut:
  // 0x100 gives "256" and not the name of type 0.
  struct Row {
    uvo::types::string_t (*name)(std::uint32_t);
    std::uint32_t code;
    const char* text;
  } rows[] = {
      {hp::GetErrorCodeName, 0, "Graceful shutdown"},
      {hp::GetErrorCodeName, 9, "Compression state not updated"},
      {hp::GetErrorCodeName, 13, "Use HTTP/1.1 for the request"},
      {hp::GetErrorCodeName, 70007, "Proxy timeout"},
      {hp::GetErrorCodeName, 14, "14"},
      {hp::GetErrorCodeName, 0xFFFFFFFF, "4294967295"},
      {hp::GetSettingName, 1, "HeaderTableSize"},
      {hp::GetSettingName, 8, "SettingsEnableConnectProtocol"},
      {hp::GetSettingName, 9, "NoRFC7540Priorities"},
      {hp::GetSettingName, 16, "TlsRenegPermitted"},
      {hp::GetSettingName, 0, "0"},
      {hp::GetSettingName, 7, "7"},
      {hp::GetSettingName, 10, "Unassigned-10"},
      {hp::GetSettingName, 15, "Unassigned-15"},
      {hp::GetSettingName, 17, "Unassigned-17"},
      {hp::GetSettingName, 0xEFFF, "Unassigned-61439"},
      {hp::GetSettingName, 0xF000, "Experimental-61440"},
      {hp::GetSettingName, 0xFFFF, "Experimental-65535"},
      {hp::GetSettingName, 0x10009, "NoRFC7540Priorities"},  // taken as 16 bits
      {hp::GetFrameTypeName, 0, "Data"},
      {hp::GetFrameTypeName, 10, "AltSvc"},
      {hp::GetFrameTypeName, 11, "Grease-11"},
      {hp::GetFrameTypeName, 12, "Origin"},
      {hp::GetFrameTypeName, 13, "13"},
      {hp::GetFrameTypeName, 16, "PriorityUpdate"},
      {hp::GetFrameTypeName, 0x20, "32"},
      {hp::GetFrameTypeName, 42, "Grease-42"},
      {hp::GetFrameTypeName, 228, "Grease-228"},
      {hp::GetFrameTypeName, 0xF5, "Experimental-245"},
      {hp::GetFrameTypeName, 0x100, "256"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // The returned string is a temporary that lives until the end of the full expression, so its
    // view may be compared here but not stored.
    EXPECT_EQ(row.name(row.code).view(), row.text);
  }
  // The prefix ends in a colon and a space, ready for message text to follow. Stream 0 gets no
  // special form.
  EXPECT_EQ(hp::FormatStreamPrefix(0).view(), "Stream(0): ");
  EXPECT_EQ(hp::FormatStreamPrefix(0x7FFFFFFF).view(), "Stream(2147483647): ");
}

TEST(Http2Names, Predicates) {
  // From 11 on, the types in steps of 31 up to 228 are the grease values: 11, 42, 73 and so forth.
  // They count as known, along with the named types.
  for (std::uint32_t t : {0u, 9u, 10u, 11u, 12u, 16u, 42u, 73u, 104u, 135u, 166u, 197u, 228u}) {
    EXPECT_TRUE(hp::IsKnownFrameType(t)) << t;
  }
  // 259 is 228 + 31, the next step of the grease series, but it does not fit the single type
  // octet. Experimental types such as 0xF0 are not known types either.
  for (std::uint32_t t : {13u, 14u, 15u, 17u, 43u, 0xF0u, 259u}) EXPECT_FALSE(hp::IsKnownFrameType(t)) << t;
  EXPECT_TRUE(hp::IsExperimentalFrameType(0xF0));
  EXPECT_TRUE(hp::IsExperimentalFrameType(0xFF));
  EXPECT_FALSE(hp::IsExperimentalFrameType(0xEF));
  EXPECT_FALSE(hp::IsExperimentalFrameType(0x100));
  EXPECT_TRUE(hp::IsClientStreamId(1));
  EXPECT_FALSE(hp::IsClientStreamId(2));
  // Stream 0 counts as a server id because it is even, so a caller that means a real server stream
  // has to rule out 0 itself.
  EXPECT_TRUE(hp::IsServerStreamId(0));
  EXPECT_TRUE(hp::IsServerStreamId(2));
  // The unassigned range runs from 10 to 0xEFFF with a hole at 16, which has a name. From 0xF000
  // on an id is experimental instead, so the two predicates do not overlap at that border.
  EXPECT_FALSE(hp::IsUnassignedSetting(9));
  EXPECT_TRUE(hp::IsUnassignedSetting(10));
  EXPECT_FALSE(hp::IsUnassignedSetting(16));
  EXPECT_TRUE(hp::IsUnassignedSetting(0xEFFF));
  EXPECT_FALSE(hp::IsUnassignedSetting(0xF000));
  EXPECT_TRUE(hp::IsExperimentalSetting(0xF000));
}

TEST(Http2Errors, CarryCodeTextAndResult) {
  // The arguments are the source file, the line and the code. StreamError takes the stream id
  // before the code; both are plain numbers, so swapping them may well compile.
  ConnectionError ce("f", 7, hp::kFlowControlError);
  EXPECT_EQ(ce.GetErrorCode(), 3u);
  EXPECT_EQ(ce.message().view(), u"Violated the flow-control protocol");
  // The results here are 0xA5532000 plus the low 12 bits of the code: 3 gives 0xA5532003.
  EXPECT_EQ(ce.result(), 0xA5532003u);
  EXPECT_STREQ(ce.file(), "f");
  EXPECT_EQ(ce.line(), 7);

  StreamError se("g", 8, 5, hp::kProxyTimeout);
  EXPECT_EQ(se.GetStreamId(), 5u);
  EXPECT_EQ(se.GetErrorCode(), 70007u);
  EXPECT_EQ(se.message().view(), u"Proxy timeout");
  // 70007 is 0x11177, and only 0x177 reaches the result. The full code can be had from
  // GetErrorCode but not from the result.
  EXPECT_EQ(se.result(), 0xA5532177u);

  // An unnamed code shows as digits; both are result-code exceptions for the catch-alls.
  ConnectionError unknown("f", 1, 14);
  EXPECT_EQ(unknown.message().view(), u"14");
  EXPECT_EQ(unknown.result(), 0xA553200Eu);
  // Bound by reference, not copied, so the object stays a whole StreamError, as it does in a
  // handler that catches the base class by reference.
  const uvo::ResultCodeException& base = se;
  EXPECT_EQ(base.result(), 0xA5532177u);
  // The description may hold more than the message, so the test looks for the text inside it.
  EXPECT_NE(base.description().view().find(u"Proxy timeout"), std::u16string_view::npos);
}

}  // namespace
