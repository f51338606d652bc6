// The response start: the connection's reason for an error status, sessions without filters
// (the channel-binding threshold, the exclusive hold of the request) that neither decode nor
// convert, and the content coding state that the sinks read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

constexpr const char* kGet = "GET /r HTTP/1.1\r\nHost: example.com\r\n\r\n";

std::string Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A text that does not compress well, so that its gzip form is long enough to cut.
std::string Text() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  return text;
}

std::vector<std::string> Strings(const hp::FieldStrings& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.emplace_back(s.view());
  return out;
}

TEST(ResponseStart, ErrorStatusesMarkTheConnection) {
  struct Case {
    std::uint16_t status;
    bool reason;
  };
  const Case cases[] = {{400, true}, {401, true}, {403, true}, {404, true}, {500, true}, {503, true},
                        {402, false}, {302, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Exchange x;
    ASSERT_NE(x.StartRequest(kGet, true), nullptr);
    const std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: 0\r\n\r\n";
    ASSERT_NE(x.StartResponse(head), nullptr);
    EXPECT_EQ(x.connection->HasReason(tm::kReasonConnectionError), c.reason);
    EXPECT_TRUE(x.Traced("Response start"));
  }
}

class UnfilteredResponses : public ::testing::Test {
 protected:
  // A gzip body whose second run is corrupt: a decoder that settled on the first one throws.
  void FeedCorruptGzip(Exchange& x) {
    const std::string gzip = Gzip(Text());
    ASSERT_GT(gzip.size(), 4000u);
    x.FeedResponse(gzip.substr(0, 2000), false);
    std::string broken = gzip.substr(2000);
    for (std::size_t i = 0; i < 16; ++i) broken[i] = '\xff';
    x.FeedResponse(broken, false);
  }
  static constexpr const char* kGzipOk = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
};

TEST_F(UnfilteredResponses, AFilteredSessionThrowsOnTheCorruptRun) {
  Exchange x;
  ASSERT_NE(x.StartRequest(kGet, true), nullptr);
  x.AddResponse("reader", 0);
  ASSERT_NE(x.StartResponse(kGzipOk), nullptr);
  EXPECT_ANY_THROW(FeedCorruptGzip(x));
}

// The channel-binding threshold blocks the exchange: the response session has no filters,
// nothing of the response reaches the client, and its corrupt body raises nothing.
TEST_F(UnfilteredResponses, TheChannelBindingThreshold) {
  Exchange x;
  x.connection->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
  x.counter->SetThresholdReached(true);
  ASSERT_NE(x.StartRequest("GET /r HTTP/1.1\r\nHost: intranet.example\r\nAuthorization: NTLM TlRMTVNTUAADAAAA\r\n\r\n",
                           true),
            nullptr);
  x.AddResponse("reader", 2);
  ASSERT_NE(x.StartResponse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Encoding: gzip\r\n\r\n"),
            nullptr);
  EXPECT_EQ(x.exchange.state, 1u);
  EXPECT_TRUE(x.response_session()->filter_entries().empty());
  EXPECT_TRUE(x.response_filters[0]->session == nullptr);
  EXPECT_TRUE(x.Traced("Blocked fully by filter ChannelBinding, adding to autoexcludes: intranet.example"));
  ASSERT_EQ(x.auto_exclusion->calls().size(), 1u);
  EXPECT_EQ(x.auto_exclusion->calls()[0].host, "intranet.example");
  EXPECT_NO_THROW(FeedCorruptGzip(x));
  x.FeedResponse("", true);
  EXPECT_TRUE(x.response_sink.calls().empty());
  EXPECT_FALSE(x.response_codings->decoded);
}

// A request filter that took the exchange alone: its response gets no filters and goes out as
// it came, corrupt body and all (held to its end, as every step of that exchange is).
TEST_F(UnfilteredResponses, TheExclusiveHoldOfTheRequest) {
  Exchange x;
  x.AddRequest("alone", 2, [](RequestFilter& f) {
    f.Note(f.As<pl::IRequestSessionExclusiveController>()->HoldForExlusiveProcessing());
  });
  x.StartRequest(kGet, true);
  ASSERT_EQ(x.exchange.exclusive, 1);
  x.AddResponse("reader", 2);
  ASSERT_NE(x.StartResponse(kGzipOk), nullptr);
  EXPECT_TRUE(x.response_session()->filter_entries().empty());
  EXPECT_EQ(x.response_filters[0]->filter->ends().size(), 0u);
  EXPECT_NO_THROW(FeedCorruptGzip(x));
  x.FeedResponse("", true);
  const auto calls = Exchange::Calls(x.response_sink);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "Switch");
  EXPECT_FALSE(x.response_codings->decoded);
}

struct CodingRow {
  const char* name;
  const char* content_encoding;
  bool filtered;
  bool corrupt_start;  // the body does not decode from its first bytes
  // Expected after the first run (`kept` matters only with `decoded`):
  bool decoded;
  std::vector<std::string> kept;
  int reports;  // records of codings that will not be decoded
};

const CodingRow kCodingRows[] = {
    {"gzip", "gzip", true, false, true, {}, 0},
    {"gzip without filters", "gzip", false, false, false, {}, 0},
    {"gzip that falls back on its first bytes", "gzip", true, true, false, {"gzip"}, 0},
    {"a coding that is not decodable", "compress", true, false, false, {"compress"}, 1},
    {"an undecodable coding before gzip", "compress, gzip", true, false, true, {"compress"}, 1},
    {"gzip before an undecodable coding", "gzip, compress", true, false, false, {"gzip", "compress"}, 1},
    {"identity", "identity", true, false, false, {}, 0},
};

TEST(ContentCodingState, WhatTheSinksAreTold) {
  const std::string gzip = Gzip(Text());
  for (const CodingRow& row : kCodingRows) {
    SCOPED_TRACE(row.name);
    Exchange x;
    ASSERT_NE(x.StartRequest(kGet, true), nullptr);
    if (row.filtered) x.AddResponse("reader", 0);
    ASSERT_NE(x.StartResponse(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + row.content_encoding + "\r\n\r\n"),
              nullptr);
    x.FeedResponse(row.corrupt_start ? std::string(100, 'z') : gzip.substr(0, 100), false);
    EXPECT_EQ(x.response_codings->decoded, row.decoded);
    EXPECT_EQ(Strings(x.response_codings->kept), row.kept);
    int reports = 0;
    for (const auto& r : x.error_statistics->records()) reports += r.record.code == 0xA5720002u ? 1 : 0;
    EXPECT_EQ(reports, row.reports);
  }
}

TEST(ContentCodingState, TheRequestSideToo) {
  Exchange x;
  x.AddRequest("reader", 0);
  ASSERT_NE(x.StartRequest("POST /u HTTP/1.1\r\nHost: a\r\nContent-Encoding: x-custom, gzip\r\nContent-Length: 9\r\n\r\n",
                           false),
            nullptr);
  EXPECT_TRUE(x.request_codings->decoded);
  EXPECT_EQ(Strings(x.request_codings->kept), std::vector<std::string>{"x-custom"});
}

}  // namespace
}  // namespace message_sessions_test
