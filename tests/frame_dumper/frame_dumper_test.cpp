/*
 * Checks the HTTP/2 frame dumpers by feeding them hand-built frames and comparing the text and
 * binary records that come out. Received frames are parsed first and enter as objects, while sent
 * ones enter as raw bytes that the dumper has to cut into frames itself. The fixture holds a
 * tracer and a sink, which the tests read back. A dumper carries state between calls (HPACK
 * tables, unfinished header blocks, partly sent frames, the stopped flag), so the order of calls
 * within a test matters and the loops over cases build a new dumper for each case.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testhost/dump_sink.h"
#include "testhost/environment_expansion.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace hp = traffic_processing::protocollers::http::http_parser;
using Bytes = std::vector<std::uint8_t>;

// Writes big-endian, the byte order of HTTP/2, and drops whatever lies above 16 bits. PutU32 is
// built from two of these: 8192 goes out as 00 00 and then 20 00.
void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Puts the nine-byte frame header before the payload: 24 bits of length, type, flags, stream id.
// The length is taken from the payload, so 0x500000 bytes give a frame that starts with 50 00 00,
// and a malformed case has to be malformed inside its payload.
Bytes MakeFrame(std::uint32_t type, std::uint8_t flags, std::uint32_t stream_id, const Bytes& payload) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 16));
  PutU16(out, payload.size() & 0xFFFF);
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(flags);
  PutU32(out, stream_id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// HPACK literals without Huffman coding (RFC 7541 section 6.2); `pattern` 0x00 leaves the
// table alone, 0x40 adds the field to it. Names and values stay below 127 octets.
Bytes Literals(const std::vector<std::pair<std::string, std::string>>& fields, std::uint8_t pattern = 0x00) {
  Bytes out;
  for (const auto& [name, value] : fields) {
    out.push_back(pattern);
    // The top bit of a length octet is the Huffman flag, and 127 in the other seven announces a
    // longer integer. Below 127 the plain size is therefore the complete encoding.
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

std::unique_ptr<hp::Frame> ToFrame(const Bytes& bytes) {
  hp::FrameParser parser;
  // Payloads in these tests reach 2^20 - 1 bytes, far above the 16384 that HTTP/2 allows by
  // default.
  parser.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  hp::Http2Bytes in(bytes.data(), bytes.size());
  auto frame = parser.Parse(in);
  // Parse moves `in` past what it consumed, so an empty rest shows that the bytes were exactly one
  // frame.
  EXPECT_TRUE(frame && in.empty());
  return frame;
}

// The bytes in a block of exactly their size, so that ASan sees a read past them.
void SendOut(pl::IFrameDumper& dumper, std::uint32_t side, const Bytes& bytes) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  dumper.DumpOutData(side, copy.get(), copy.get() + bytes.size());
}

std::vector<std::string> Texts(const testhost::Tracer& tracer) {
  std::vector<std::string> out;
  for (const auto& r : tracer.records()) out.push_back(r.text);
  return out;
}

// GoogleTest builds a new fixture object for each test, so tracer and sink start out new there. A
// test that loops over cases has to clear them itself.
class FrameDumperTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  testhost::DumpSink sink_;
};

// ---- the switch ----

class DumpSwitchTest : public FrameDumperTest {
 protected:
  // The environment belongs to the whole process; a value left behind would reach the tests that
  // run later.
  void TearDown() override { unsetenv("DumpNetworkTraffic"); }

  // Sets or removes the variable first and then builds a new factory, so the answer belongs to
  // this value and not to an earlier one. A null value stands for an undefined variable.
  bool SwitchFor(const char* value) {
    if (value) {
      setenv("DumpNetworkTraffic", value, 1);
    } else {
      unsetenv("DumpNetworkTraffic");
    }
    return pl::FrameDumperFactory(tracer_.get(), environment_.get()).dump_enabled();
  }

  uvo::ref_ptr<testhost::EnvironmentExpansion> environment_ = testhost::make<testhost::EnvironmentExpansionImpl>();
};

// Dumping is off for an empty value, for exactly "0" and for the variable's own pattern in percent
// signs, compared without regard to ASCII case. The other values turn it on, even " 0" and "00",
// since nothing is trimmed or read as a number. The pattern without its closing percent sign no
// longer matches and counts as on.
TEST_F(DumpSwitchTest, ValuesOfTheEnvironmentSetting) {
  const struct {
    const char* value;  // null: not defined
    bool on;
  } cases[] = {
      {"1", true},          {"yes", true},   {"%DUMPNETWORKTRAFFIC", true}, {" 0", true},
      {"00", true},         {"", false},     {"0", false},                  {"%dumpnetworktraffic%", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(undefined)");
    EXPECT_EQ(SwitchFor(c.value), c.on);
  }
  EXPECT_EQ(environment_->calls().back(), "%DumpNetworkTraffic%");
  // Only ASCII letters fold.
  EXPECT_TRUE(pl::IsDumpSwitchOn(u"%DumpNetworkTraffi\u00e9%"));
  EXPECT_FALSE(pl::IsDumpSwitchOn(u"%DUMPNETWORKTRAFFIC%"));
}

TEST_F(DumpSwitchTest, FailedOrMissingExpansionLeavesDumpingOff) {
  // The value "1" would turn dumping on, so a switch that is off here can come only from the
  // failed expansion.
  environment_->Fail(uvo::eAccessDenied);
  EXPECT_FALSE(SwitchFor("1"));
  // The variable still holds "1" from the line before; the null environment alone makes the result
  // false.
  EXPECT_FALSE(pl::FrameDumperFactory(tracer_.get(), nullptr).dump_enabled());
}

// The switch decides first: when on, Create gives the full dumper. When off, the tracer decides:
// if it takes level 700 the result is the tracing dumper, otherwise, or with no tracer, the one
// that does nothing.
TEST_F(DumpSwitchTest, CreateChoosesTheDumperByTheSwitchAndTheTraceLevel) {
  setenv("DumpNetworkTraffic", "1", 1);
  pl::FrameDumperFactory on(tracer_.get(), environment_.get());
  auto full = on.Create(tracer_.get(), &sink_);
  EXPECT_NE(dynamic_cast<pl::FullFrameDumper*>(full.get()), nullptr);
  EXPECT_TRUE(tracer_->records().empty());

  unsetenv("DumpNetworkTraffic");
  pl::FrameDumperFactory off(tracer_.get(), environment_.get());
  auto traced = off.Create(tracer_.get(), &sink_);
  EXPECT_NE(dynamic_cast<pl::TraceFrameDumper*>(traced.get()), nullptr);
  ASSERT_EQ(tracer_->records().size(), 1u);
  EXPECT_EQ(tracer_->records()[0].text, "Frame dumper created");
  EXPECT_EQ(tracer_->records()[0].level, 700u);
  // The space requested is the 20 characters of the text, without a terminating zero.
  EXPECT_EQ(tracer_->requests()[0].size, std::strlen("Frame dumper created"));

  tracer_->Clear();
  // 600 is below the 700 that the dumper's records use. The same factory `off` now gives another
  // dumper than before, so the level is looked at in Create and not once in the constructor.
  tracer_->SetMaxLevel(600);
  auto null = off.Create(tracer_.get(), &sink_);
  EXPECT_NE(dynamic_cast<pl::NullFrameDumper*>(null.get()), nullptr);
  EXPECT_TRUE(tracer_->records().empty());
  EXPECT_NE(dynamic_cast<pl::NullFrameDumper*>(off.Create(nullptr, nullptr).get()), nullptr);
}

// ---- frame texts ----

struct TextCase {
  const char* label;
  // Side 0 is the client's connection and side 1 the server's. Together with `out` it selects the
  // arrow in the text: received gives C=>P or P<=S, sent gives C<=P or P=>S.
  std::uint32_t side;
  bool out;
  Bytes frame;
  // Values of cookie, set-cookie, authorization and proxy-authorization appear as a byte count, so
  // "Basic xyz" becomes <9 bytes>. Their names match in any case but as a whole: cookie2 is
  // printed in full. CR and LF are written as escapes, so a value cannot start a line of its own.
  std::string text;
  // The stream id is padded to at least three digits and never cut: 1 gives _sid001, 1234 gives
  // _sid1234. A type without a name is written as a decimal number, 0x20 as 32.
  std::string name;
};

std::vector<TextCase> TextCases() {
  // Each literal costs three octets besides its name and value, which makes 13 + 19 + 19 = 51
  // here. With the five priority octets in front, the Headers case reports Size:56.
  const Bytes headers_block = Literals({{":method", "GET"}, {":path", "/index.html"}, {"accept", "*/*/*/*/*/"}});
  // The top bit is the exclusive flag, the remaining 31 bits name stream 3, and the last octet is
  // the weight. The same five octets serve as the prefix of a Headers frame and as a complete
  // Priority payload.
  const Bytes priority = {0x80, 0x00, 0x00, 0x03, 0x10};
  // Two entries of six octets each, a 16-bit identifier and a 32-bit value, hence Size:12 in the
  // expected text.
  Bytes settings;
  PutU16(settings, 3);
  PutU32(settings, 100);
  PutU16(settings, 4);
  PutU32(settings, 65535);
  Bytes goaway;
  PutU32(goaway, 5);
  PutU32(goaway, 0);
  Bytes rst;
  PutU32(rst, 8);
  Bytes window;
  PutU32(window, 1000);
  Bytes push;
  PutU32(push, 2);
  const Bytes altsvc_value = Text("h2=\":443\"");
  // The first two octets are the length of the origin, here 3 for "abc"; the rest of the payload
  // is the field value. That gives 2 + 3 + 9 = 14 octets, and 11 when the origin is empty.
  Bytes altsvc = {0, 3, 'a', 'b', 'c'};
  altsvc.insert(altsvc.end(), altsvc_value.begin(), altsvc_value.end());
  Bytes altsvc_no_origin = {0, 0};
  altsvc_no_origin.insert(altsvc_no_origin.end(), altsvc_value.begin(), altsvc_value.end());

  // A row of the hex dump has room for 32 bytes of three characters each. Five are used, so 27 * 3
  // blanks keep the character column in place; unprintable bytes show there as dots.
  const std::string priority_row = "0000: 80 00 00 03 10 " + std::string(27 * 3, ' ') + "  .....";
  return {
      {"headers", 0, false, MakeFrame(1, 0x25, 1, Concat({priority, headers_block})),
       "Stream(1): [C=>P] Headers: Flags:0x25, Size:56, Priority, EndHeaders, EndStream"
       "\r\n\t:method: GET\r\n\t:path: /index.html\r\n\taccept: */*/*/*/*/",
       "_sid001_Headers"},
      {"credentials and line breaks", 1, false,
       MakeFrame(1, 0x04, 1234,
                 Literals({{"cookie", "a=b"}, {"Authorization", "Basic xyz"}, {"proxy-authorization", ""},
                           {"set-cookie", "id=1"}, {"x-v", "a\r\nb"}, {"cookie2", "c"}})),
       "Stream(1234): [P<=S] Headers: Flags:0x4, Size:97, EndHeaders\r\n\tcookie: <3 bytes>"
       "\r\n\tAuthorization: <9 bytes>\r\n\tproxy-authorization: <0 bytes>\r\n\tset-cookie: <4 bytes>"
       "\r\n\tx-v: a\\r\\nb\r\n\tcookie2: c",
       "_sid1234_Headers"},
      {"settings", 1, false, MakeFrame(4, 0, 0, settings),
       "Stream(0): [P<=S] Settings: Flags:0x0, Size:12\r\n\tMaxConcurrentStreams: 100\r\n\tInitialWindowSize: 65535",
       "_sid000_Settings"},
      {"settings ack", 0, true, MakeFrame(4, 1, 0, {}), "Stream(0): [C<=P] Settings: Flags:0x1, Size:0, Ack",
       "_sid000_Settings"},
      {"goaway", 0, false, MakeFrame(7, 0, 0, goaway),
       "Stream(0): [C=>P] GoAway: Flags:0x0, Size:8, LastStreamId: 5, ErrorCode: Graceful shutdown",
       "_sid000_GoAway"},
      {"goaway debug data", 1, true, MakeFrame(7, 0, 0, Concat({goaway, Text("bad\r\nend")})),
       "Stream(0): [P=>S] GoAway: Flags:0x0, Size:16, LastStreamId: 5, ErrorCode: Graceful shutdown, "
       "DebugData: bad\\r\\nend",
       "_sid000_GoAway"},
      {"ping ack", 0, false, MakeFrame(6, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
       "Stream(0): [C=>P] Ping: Flags:0x1, Size:8, Ack, OpaqueData:11223344556677", "_sid000_Ping"},
      {"ping zero", 1, true, MakeFrame(6, 0, 0, Bytes(8, 0)),
       "Stream(0): [P=>S] Ping: Flags:0x0, Size:8, OpaqueData:0", "_sid000_Ping"},
      {"rst_stream", 0, false, MakeFrame(3, 0, 3, rst), "Stream(3): [C=>P] RstStream: Flags:0x0, Size:4, ErrorCode: 0x8",
       "_sid003_RstStream"},
      {"padded data", 1, false, MakeFrame(0, 0x09, 7, {2, 'h', 'e', 'l', 'l', 'o', 0, 0}),
       "Stream(7): [P<=S] Data: Flags:0x9, Size:8, UsefulSize:5, EndStream", "_sid007_Data"},
      {"data", 0, true, MakeFrame(0, 0, 1, Text("abc")), "Stream(1): [C<=P] Data: Flags:0x0, Size:3", "_sid001_Data"},
      {"priority", 0, false, MakeFrame(2, 0, 5, priority),
       "Stream(5): [C=>P] Priority: Flags:0x0, Size:5, PriorityRaw: " + priority_row, "_sid005_Priority"},
      {"window_update", 1, true, MakeFrame(8, 0, 0, window),
       "Stream(0): [P=>S] WindowUpdate: Flags:0x0, Size:4, Increment:1000", "_sid000_WindowUpdate"},
      {"push_promise", 0, true, MakeFrame(5, 0x04, 1, Concat({push, Literals({{":path", "/a"}})})),
       "Stream(1): [C<=P] PushPromise: Flags:0x4, Size:14, EndHeaders, NewStreamId: 2\r\n\t:path: /a",
       "_sid001_PushPromise"},
      {"altsvc", 0, true, MakeFrame(0xA, 0, 0, altsvc),
       "Stream(0): [C<=P] AltSvc: Flags:0x0, Size:14 Orign: abc, FieldValue: h2=\":443\"", "_sid000_AltSvc"},
      {"altsvc without origin", 0, true, MakeFrame(0xA, 0, 1, altsvc_no_origin),
       "Stream(1): [C<=P] AltSvc: Flags:0x0, Size:11 FieldValue: h2=\":443\"", "_sid001_AltSvc"},
      {"unknown type", 1, false, MakeFrame(0x20, 0xFF, 1, {1, 2}), "Stream(1): [P<=S] 32: Flags:0xff, Size:2",
       "_sid001_32"},
  };
}

TEST_F(FrameDumperTest, TextOfEveryFrameTypeGoesToTheTracerAndTheSink) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.label);
    tracer_->Clear();
    sink_.Clear();
    // A new dumper for each case: otherwise a case that stops it would silence the cases after it,
    // and header tables would carry over.
    pl::FullFrameDumper dumper(tracer_.get(), &sink_);
    // Sent frames go in as bytes and pass through the dumper's own parser, whereas received ones
    // are handed over already parsed. Both ways must lead to the same form of records.
    if (c.out) {
      SendOut(dumper, c.side, c.frame);
    } else {
      dumper.DumpInFrame(c.side, *ToFrame(c.frame));
    }
    EXPECT_FALSE(dumper.stopped());
    ASSERT_EQ(Texts(*tracer_), std::vector<std::string>{c.text});
    EXPECT_EQ(tracer_->records()[0].level, 700u);
    const auto dumps = sink_.dumps();
    // The binary dump comes first and the text second. The size is asserted because the lines
    // below index both entries.
    ASSERT_EQ(dumps.size(), 2u);
    // In frames keep their side as the direction; out frames of side s travel towards 1 - s.
    const std::uint32_t direction = c.out ? 1 - c.side : c.side;
    EXPECT_EQ(dumps[0].out, c.out);
    EXPECT_EQ(dumps[0].direction, direction);
    EXPECT_EQ(dumps[0].name, c.name);
    EXPECT_EQ(dumps[0].kind, "http2_bin");
    // The binary dump is the frame as it was on the wire, its nine header octets included.
    EXPECT_EQ(dumps[0].data, std::string(c.frame.begin(), c.frame.end()));
    EXPECT_EQ(dumps[1].out, c.out);
    EXPECT_EQ(dumps[1].direction, direction);
    EXPECT_EQ(dumps[1].name, c.name);
    EXPECT_EQ(dumps[1].kind, "http2_txt");
    EXPECT_EQ(dumps[1].data, c.text);
  }
}

TEST_F(FrameDumperTest, HeaderBlockContinuedOverTwoContinuationFrames) {
  const Bytes block = Literals({{":status", "200"}, {"server", "test"}, {"x-long", "0123456789"}});
  pl::FullFrameDumper dumper(tracer_.get(), nullptr);  // no sink offered: the tracer alone
  // Both cuts fall inside a name: the first part ends after ":st", the second after "serve". No
  // part can be decoded alone, so the fields must appear under the last frame, the one with
  // EndHeaders. EndStream stays with the Headers frame that carried the flag.
  const Bytes a(block.begin(), block.begin() + 5), b(block.begin() + 5, block.begin() + 20), c(block.begin() + 20, block.end());
  dumper.DumpInFrame(1, *ToFrame(MakeFrame(1, 0x01, 3, a)));
  dumper.DumpInFrame(1, *ToFrame(MakeFrame(9, 0, 3, b)));
  dumper.DumpInFrame(1, *ToFrame(MakeFrame(9, 0x04, 3, c)));
  EXPECT_EQ(Texts(*tracer_), (std::vector<std::string>{
                                 "Stream(3): [P<=S] Headers: Flags:0x1, Size:5, EndStream",
                                 "Stream(3): [P<=S] Continuation: Flags:0x0, Size:15",
                                 "Stream(3): [P<=S] Continuation: Flags:0x4, Size:" + std::to_string(c.size()) +
                                     ", EndHeaders\r\n\t:status: 200\r\n\tserver: test\r\n\tx-long: 0123456789",
                             }));
}

// ---- sent bytes ----

TEST_F(FrameDumperTest, SplitOutFrameIsDumpedOnceAfterItsLastByteWithOneParserPerSide) {
  pl::FullFrameDumper dumper(tracer_.get(), &sink_);
  const Bytes to_server = MakeFrame(0, 0x01, 1, Text("request body"));
  const Bytes to_client = MakeFrame(8, 0, 0, {0, 0, 0x10, 0});
  // The client preface goes to the server ahead of its frames.
  const Bytes preface(hp::kClientConnectionPreface, hp::kClientConnectionPreface + hp::kClientConnectionPrefaceSize);
  const Bytes first = Concat({Bytes(preface.begin(), preface.begin() + 10)});
  // The remaining 14 octets of the preface, then the complete frame header and three octets of
  // payload, so one call crosses the border between preface and frame.
  const Bytes second = Concat({Bytes(preface.begin() + 10, preface.end()), Bytes(to_server.begin(), to_server.begin() + 12)});
  const Bytes third(to_server.begin() + 12, to_server.end());

  SendOut(dumper, 1, first);
  SendOut(dumper, 1, second);
  // Neither the preface nor a frame that lacks its last nine octets may produce a dump.
  EXPECT_TRUE(sink_.dumps().empty());
  // With one parser shared by both sides, these 13 octets would be taken as payload of the Data
  // frame still open on side 1.
  SendOut(dumper, 0, to_client);  // the other side's bytes in between
  SendOut(dumper, 1, third);

  EXPECT_FALSE(dumper.stopped());
  EXPECT_EQ(Texts(*tracer_), (std::vector<std::string>{
                                 "Stream(0): [C<=P] WindowUpdate: Flags:0x0, Size:4, Increment:4096",
                                 "Stream(1): [P=>S] Data: Flags:0x1, Size:12, EndStream",
                             }));
  const auto dumps = sink_.dumps();
  // Two frames with a binary and a text dump each. Index 2 is the binary dump of the Data frame,
  // which completes last.
  ASSERT_EQ(dumps.size(), 4u);
  EXPECT_TRUE(dumps[2].out);
  EXPECT_EQ(dumps[2].direction, 0u);
  EXPECT_EQ(dumps[2].name, "_sid001_Data");
  EXPECT_EQ(dumps[2].data, std::string(to_server.begin(), to_server.end()));
}

TEST_F(FrameDumperTest, BytesToTheServerWithoutPrefaceAreFrames) {
  pl::FullFrameDumper dumper(tracer_.get(), &sink_);
  // The first octet of this frame is 0, which cannot begin the preface.
  const Bytes frame = MakeFrame(0, 0, 1, Bytes(80, 'x'));
  SendOut(dumper, 1, Bytes(frame.begin(), frame.begin() + 1));
  SendOut(dumper, 1, Bytes(frame.begin() + 1, frame.end()));
  EXPECT_EQ(Texts(*tracer_), std::vector<std::string>{"Stream(1): [P=>S] Data: Flags:0x0, Size:80"});

  // A frame whose first octet is the preface's 'P' (a length of 0x50xxxx): the octet that
  // looked like the preface belongs to the frame.
  tracer_->Clear();
  pl::FullFrameDumper again(tracer_.get(), nullptr);
  // The length octets are 50 00 00. The first equals 'P', and the second rules the preface out
  // because 'R' would have to follow. Sending one octet alone makes the dumper hold it back and
  // then restore it to the frame.
  const Bytes large = MakeFrame(0, 0, 1, Bytes(0x500000, 'x'));
  SendOut(again, 1, Bytes(large.begin(), large.begin() + 1));
  SendOut(again, 1, Bytes(large.begin() + 1, large.end()));
  EXPECT_EQ(Texts(*tracer_), std::vector<std::string>{"Stream(1): [P=>S] Data: Flags:0x0, Size:5242880"});
}

// ---- hex ----

TEST(HexDumpTest, ThousandBytesWithSixteenRows) {
  Bytes data(1000);
  // Each byte is its offset modulo 256, so the expected bytes of a row follow from where it
  // starts.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const uvo::types::string_t dump = pl::HexDump(data.data(), data.size(), 16);
  std::vector<std::string> lines;
  std::string text(dump.view());
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // Sixteen rows cover the first 512 bytes; then come the "..." line and two rows from the end, at
  // offsets 960 and 992.
  ASSERT_EQ(lines.size(), 19u);
  for (std::size_t row = 0; row < 16; ++row) {
    char offset[8];
    std::snprintf(offset, sizeof offset, "%04zx: ", row * 32);
    EXPECT_EQ(lines[row].substr(0, 6), offset);
  }
  EXPECT_EQ(lines[1].substr(0, 12), "0020: 20 21 ");
  // The character column starts after 6 characters of offset, 32 * 3 of hex and 2 blanks. Row 1
  // holds 0x20 to 0x3F, which are printable and stand for themselves.
  EXPECT_EQ(lines[1].substr(6 + 96 + 2), std::string(" !\"#$%&'()*+,-./0123456789:;<=>?"));
  EXPECT_EQ(lines[15].substr(0, 6), "01e0: ");
  EXPECT_EQ(lines[16], "...");
  EXPECT_EQ(lines[17].substr(0, 9), "03c0: C0 ");
  EXPECT_EQ(lines[17].size(), 6u + 96 + 2 + 32);
  // The last row: 8 bytes, blanks to the character column, 8 characters.
  EXPECT_EQ(lines[18], "03e0: E0 E1 E2 E3 E4 E5 E6 E7 " + std::string(24 * 3, ' ') + "  " + "........");
}

TEST(HexDumpTest, EdgesOfTheCutAndOffsets) {
  Bytes data(0x10040, 'A');
  EXPECT_EQ(pl::HexDump(data.data(), 0, 16).view(), "");
  // 64 bytes after the limit stay: nothing is cut.
  const std::string no_cut(pl::HexDump(data.data(), 16 * 32 + 64, 16).view());
  EXPECT_EQ(no_cut.find("..."), std::string::npos);
  EXPECT_NE(no_cut.find("\r\n0220: "), std::string::npos);
  // 65 bytes after the limit: cut, then the last 33 bytes in two rows.
  const std::string cut(pl::HexDump(data.data(), 16 * 32 + 65, 16).view());
  EXPECT_NE(cut.find("\r\n...\r\n0220: "), std::string::npos);
  EXPECT_NE(cut.find("\r\n0240: 41   "), std::string::npos);
  // An offset of five digits keeps its first four.
  const std::string big(pl::HexDump(data.data(), data.size(), 10000).view());
  // Rows start at multiples of 32, and 0x1002 is not one, so this text can come only from the
  // shortened five-digit offset.
  EXPECT_NE(big.find("\r\n1002: "), std::string::npos);  // offset 0x10020
}

TEST(HexStringTest, LimitAndEllipsis) {
  const Bytes data = {0x00, 0xAB, 0x7F, 0x10};
  EXPECT_EQ(pl::HexString(data.data(), data.size(), 4).view(), "00AB7F10");
  // The limit counts bytes, not digits, and the dots appear only when something was left out: four
  // bytes under a limit of four have none.
  EXPECT_EQ(pl::HexString(data.data(), data.size(), 2).view(), "00AB...");
  EXPECT_EQ(pl::HexString(data.data(), 0, 2).view(), "");
}

// ---- decoding state ----

TEST_F(FrameDumperTest, RefusedRecordStillDecodesTheBlockSoTheNextOneReadsRight) {
  pl::TraceFrameDumper dumper(tracer_.get());
  // The first block adds "x-id: 42" to the table; the second names it by index 62.
  tracer_->SetMaxLevel(600);
  dumper.DumpInFrame(0, *ToFrame(MakeFrame(1, 0x05, 1, Concat({Bytes{0x82}, Literals({{"x-id", "42"}}, 0x40)}))));
  EXPECT_TRUE(tracer_->records().empty());
  tracer_->SetMaxLevel(1000);
  // 0x82 is static entry 2, :method GET. 0xBE is the indexed form of 62, the first entry after the
  // 61 static ones. Had the refused block been skipped, the table would be empty and this index
  // would fail.
  dumper.DumpInFrame(0, *ToFrame(MakeFrame(1, 0x05, 3, {0x82, 0xBE})));
  EXPECT_FALSE(dumper.stopped());
  EXPECT_EQ(Texts(*tracer_),
            std::vector<std::string>{"Stream(3): [C=>P] Headers: Flags:0x5, Size:2, EndHeaders, EndStream"
                                     "\r\n\t:method: GET\r\n\tx-id: 42"});
}

TEST_F(FrameDumperTest, TableSizeGrantedBySettingsIsAllowedToTheBlocksComingBack) {
  Bytes grant;
  PutU16(grant, 1);
  PutU32(grant, 8192);
  // A size update to 8192 (RFC 7541 section 6.3: 31 + 8161), then an indexed :status 200.
  const Bytes block = {0x3F, 0xE1, 0x3F, 0x88};
  {
    pl::FullFrameDumper dumper(tracer_.get(), &sink_);
    // Settings sent on side 1 limit the table that the server may use for blocks it sends back on
    // side 1. Without the grant the limit stays at the default of 4096, and an update to 8192 is a
    // decoding error.
    SendOut(dumper, 1, MakeFrame(4, 0, 0, grant));  // the module grants the server 8192
    dumper.DumpInFrame(1, *ToFrame(MakeFrame(1, 0x04, 1, block)));
    EXPECT_FALSE(dumper.stopped());
    EXPECT_EQ(Texts(*tracer_).back(), "Stream(1): [P<=S] Headers: Flags:0x4, Size:4, EndHeaders\r\n\t:status: 200");
  }
  {
    // A grant on the client side does not reach the server's blocks.
    tracer_->Clear();
    pl::FullFrameDumper dumper(tracer_.get(), &sink_);
    dumper.DumpInFrame(0, *ToFrame(MakeFrame(4, 0, 0, grant)));
    dumper.DumpInFrame(1, *ToFrame(MakeFrame(1, 0x04, 1, block)));
    EXPECT_TRUE(dumper.stopped());
  }
}

// ---- failures ----

TEST_F(FrameDumperTest, FailureIsTracedOnceAndEndsDumpingWithoutThrowing) {
  // The faults lie inside the payloads: an HPACK integer that never ends, four octets where PING
  // needs eight, and an increment of zero. The frame parser still accepts these frames, so it is
  // the dumper that must reject them.
  const struct {
    const char* label;
    Bytes frame;
  } cases[] = {
      {"bad HPACK block", MakeFrame(1, 0x04, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"short PING", MakeFrame(6, 0, 0, {1, 2, 3, 4})},
      {"zero WINDOW_UPDATE", MakeFrame(8, 0, 1, {0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tracer_->Clear();
    sink_.Clear();
    pl::FullFrameDumper dumper(tracer_.get(), &sink_);
    dumper.DumpInFrame(0, *ToFrame(c.frame));
    EXPECT_TRUE(dumper.stopped());
    // After the stop, received frames and sent bytes must both pass without a record or a dump.
    dumper.DumpInFrame(0, *ToFrame(MakeFrame(4, 1, 0, {})));
    SendOut(dumper, 0, MakeFrame(4, 1, 0, {}));
    const auto records = tracer_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 500u);
    EXPECT_EQ(records[0].text.rfind("HTTP/2 frame dumping stopped: ", 0), 0u) << records[0].text;
    // The binary dump is written before the payload is interpreted, so it exists although the text
    // was never produced.
    EXPECT_EQ(sink_.dumps().size(), 1u);  // the binary dump of the failing frame only
  }
}

TEST_F(FrameDumperTest, HeaderBlockGatheredFromContinuationsIsBounded) {
  pl::TraceFrameDumper dumper(tracer_.get());
  // Without the EndHeaders flag the block stays open and is gathered, not decoded.
  dumper.DumpInFrame(0, *ToFrame(MakeFrame(1, 0, 1, {0x82})));
  // 1 + (2^20 - 1) octets fill the limit exactly, which is still accepted. The single octet that
  // follows exceeds it and stops the dumper.
  dumper.DumpInFrame(0, *ToFrame(MakeFrame(9, 0, 1, Bytes((1u << 20) - 1, 0x82))));
  EXPECT_FALSE(dumper.stopped());
  dumper.DumpInFrame(0, *ToFrame(MakeFrame(9, 0, 1, Bytes(1, 0x82))));
  EXPECT_TRUE(dumper.stopped());
}

}  // namespace
