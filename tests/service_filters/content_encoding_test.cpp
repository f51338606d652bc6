/*
 * Checks how lists of content codings are narrowed to the supported ones and how the dropped ones
 * are reported. A field value is split into tokens, the filter edits that list in place and
 * returns a second one, and the tests compare both with the statistics record and the traces. The
 * same narrowing is then run on parsed request heads, where the serialized result is compared as a
 * whole. Rows of a table share the fixture's services, so records are cleared before each row.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/content_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "testhost/allocator.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/tracer.h"
#include "tests/service_filters/heads.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace sf = traffic_processing::protocollers::http::pipeline::service_filters;
namespace hp = traffic_processing::protocollers::http::http_parser;
using service_filters_test::Request;
using service_filters_test::Serialized;
using Strings = std::vector<std::string>;

// Compared by content with the path in the record, together with the line number checked beside
// it.
constexpr const char* kSourceFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/content_encoding";

// A field value in a heap block of exactly its size, and its tokens as views into it.
class FieldValue {
 public:
  // The block has no terminating zero, so a read past the end leaves the allocation, where a
  // memory checker can see it. An empty value still gets one byte, because !size adds 1 to a size
  // of 0.
  explicit FieldValue(std::string_view text) : size_(text.size()), data_(new char[text.size() + !text.size()]) {
    std::memcpy(data_.get(), text.data(), size_);
  }
  // The tokens point into this object's block, so the FieldValue has to outlive the list and
  // whatever is filtered from it.
  hp::FieldValues Tokens(const uvo::abi_v1_allocator& allocator = {}) const {
    hp::FieldValues tokens(allocator);
    for (std::string_view t : hp::SplitList({data_.get(), size_})) tokens.push_back(t);
    return tokens;
  }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

Strings ToStrings(const hp::FieldValues& values) { return Strings(values.begin(), values.end()); }

class ContentEncodingTest : public ::testing::Test {
 protected:
  ContentEncodingTest() { connection_->SetRemoteName("server.example", 0); }

  // The text of the one record sent, or nullopt when none was.
  std::optional<std::string> RecordText() {
    // EXPECT is used because the fatal ASSERT form cannot stand in a function that returns a
    // value. One filter call sends at most one record, however many tokens it drops.
    const auto records = statistics_->records();
    EXPECT_LE(records.size(), 1u);
    if (records.empty()) return std::nullopt;
    return std::string(records[0].record.text.view());
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> statistics_ = testhost::make<testhost::ErrorStatisticsImpl>();
};

TEST_F(ContentEncodingTest, ContentEncodingTokensNarrowAndTheChainIsTheUndoableTail) {
  // The chain is the run of supported tokens at the end of the original list. For "gzip, compress,
  // br" the list keeps gzip and br, but the chain is only br, since compress lies between them. A
  // token with ";q=0" stays in the list yet also ends the chain. That parameter must follow
  // directly: "compress; q=0" with a blank is dropped like plain compress.
  struct Row {
    const char* field;
    Strings kept;   // the list narrowed in place
    Strings chain;  // what the decoders undo
    // The dropped names without their parameters, joined by ", "; nullopt when nothing is
    // reported.
    std::optional<std::string> record;
  } rows[] = {
      {"gzip, deflate, br, zstd, identity", {"gzip", "deflate", "br", "zstd", "identity"},
       {"gzip", "deflate", "br", "zstd", "identity"}, std::nullopt},
      {"GZIP, x-gzip", {"GZIP", "x-gzip"}, {"GZIP", "x-gzip"}, std::nullopt},
      {"brotli, x-br-custom", {"brotli", "x-br-custom"}, {"brotli", "x-br-custom"}, std::nullopt},
      {"compress, gzip", {"gzip"}, {"gzip"}, "compress"},
      // gzip was applied first: the compress layer on top cannot be undone, so neither is gzip.
      {"gzip, compress", {"gzip"}, {}, "compress"},
      {"x;q=0, gzip", {"x;q=0", "gzip"}, {"gzip"}, std::nullopt},
      {"gzip, x;q=0", {"gzip", "x;q=0"}, {}, std::nullopt},
      {"gzip, compress, br", {"gzip", "br"}, {"br"}, "compress"},
      {"sdch;q=0.5, compress;level=1", {}, {}, "sdch, compress"},
      {"compress;q=0", {"compress;q=0"}, {}, std::nullopt},
      {"compress; q=0", {}, {}, "compress"},
      // A dropped token with nothing before its ';' adds no piece and no separator.
      {";q=1, sdch", {}, {}, "sdch"},
      {"", {}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    statistics_->Clear();
    tracer_->Clear();
    // Declared before the lists because they hold views into it.
    const FieldValue value(row.field);
    hp::FieldValues tokens = value.Tokens();
    const hp::FieldValues chain =
        sf::FilterSupportedEncodings(tracer_.get(), statistics_.get(), connection_.get(), 1, sf::kContentEncoding, tokens);
    EXPECT_EQ(ToStrings(tokens), row.kept);
    EXPECT_EQ(ToStrings(chain), row.chain);
    EXPECT_EQ(RecordText(), row.record);
    // Each dropped token is traced once.
    EXPECT_EQ(tracer_->texts(uvo::kTraceError).empty(), !row.record);
  }
}

TEST_F(ContentEncodingTest, AcceptEncodingKindReturnsACopyOfTheNarrowedListWithItsAllocator) {
  auto allocator = testhost::make<testhost::CountingAllocatorImpl>();
  const FieldValue value("gzip, compress");
  hp::FieldValues tokens = value.Tokens(uvo::abi_v1_allocator(allocator.get()));
  const hp::FieldValues copy =
      sf::FilterSupportedEncodings(tracer_.get(), statistics_.get(), connection_.get(), 0, sf::kAcceptEncoding, tokens);
  // For this kind the result is the narrowed list itself, not a chain: as a Content-Encoding the
  // same value would give an empty one.
  EXPECT_EQ(ToStrings(copy), Strings{"gzip"});
  EXPECT_EQ(ToStrings(tokens), Strings{"gzip"});
  // A container's copy may select another allocator, so keeping the caller's is checked
  // explicitly, as is separate storage.
  EXPECT_EQ(copy.get_allocator().get(), allocator.get());
  EXPECT_NE(copy.data(), tokens.data());
  ASSERT_EQ(statistics_->records().size(), 1u);
  EXPECT_EQ(statistics_->records()[0].record.code, 0xA5720001u);
  EXPECT_EQ(tracer_->texts(uvo::kTraceError), Strings{"Unsupported content encoding: compress"});
}

TEST_F(ContentEncodingTest, EveryRecordFieldAndTheNamingText) {
  struct Case {
    std::int32_t direction;
    std::uint32_t kind;
  } cases[] = {{0, 1}, {0, 2}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    statistics_->Clear();
    const FieldValue value("sdch;q=0.5, compress;level=1");
    // Nothing is filtered in this call: each token passed in is named as unsupported.
    sf::ReportUnsupportedEncodings(statistics_.get(), connection_.get(), c.direction, c.kind, value.Tokens());
    const auto records = statistics_->records();
    ASSERT_EQ(records.size(), 1u);
    const auto& call = records[0];
    EXPECT_EQ(call.name, "server.example");
    EXPECT_EQ(call.one, 1u);
    EXPECT_EQ(call.connection, connection_.get());
    const pl::ErrorStatisticsRecord& r = call.record;
    EXPECT_EQ(r.direction, c.direction);
    // The kind fills the low bits of the code, so kind 2 gives 0xA5720002.
    EXPECT_EQ(r.code, 0xA5720000u | c.kind);
    EXPECT_STREQ(r.source_file, kSourceFile);
    EXPECT_EQ(r.line, 29);
    EXPECT_EQ(r.returned, 0);
    EXPECT_TRUE(r.method.empty());
    EXPECT_EQ(r.text.view(), "sdch, compress");
    EXPECT_TRUE(r.referer_or_origin.empty());
    EXPECT_EQ(r.reserved, 0u);
  }
}

TEST_F(ContentEncodingTest, AFailingStatisticsServiceChangesNothing) {
  // The failing result must neither be thrown nor alter the narrowing; the chain is the same as
  // with a working service.
  statistics_->SetResult(0x80000040);
  const FieldValue value("compress, gzip");
  hp::FieldValues tokens = value.Tokens();
  const hp::FieldValues chain =
      sf::FilterSupportedEncodings(tracer_.get(), statistics_.get(), connection_.get(), 1, sf::kContentEncoding, tokens);
  EXPECT_EQ(ToStrings(chain), Strings{"gzip"});
  // And a host without the service gets no call at all.
  EXPECT_NO_THROW(sf::ReportUnsupportedEncodings(nullptr, connection_.get(), 1, 2, tokens));
}

// Mode 0 leaves the head alone, 1 drops unsupported codings and 2 drops the listed ones; 7 acts
// like 2 in its row. Listed codings match without regard to case, but only as whole tokens: "br"
// removes "BR" and leaves "br;q=1". When one of two fields is emptied, it is removed and no
// identity is written, because the other still offers something.
TEST_F(ContentEncodingTest, AcceptEncodingModesOnParsedHeads) {
  constexpr std::string_view kStart = "GET / HTTP/1.1\r\nHost: a.example\r\n";
  struct Row {
    std::uint32_t mode;
    Strings codings;
    std::string fields;  // Accept-Encoding lines, each with CRLF
    std::string expected_fields;
    std::optional<std::string> record;
  } rows[] = {
      {0, {}, "Accept-Encoding: sdch, gzip\r\n", "Accept-Encoding: sdch, gzip\r\n", std::nullopt},
      {1, {}, "Accept-Encoding: sdch, gzip\r\n", "Accept-Encoding: gzip\r\n", "sdch"},
      // Where nothing acceptable is left the field asks for identity rather than going away.
      {1, {}, "Accept-Encoding: sdch\r\n", "Accept-Encoding: identity\r\n", "sdch"},
      {1, {}, "Accept-Encoding: br;q=0, sdch\r\n", "Accept-Encoding: identity\r\n", "sdch"},
      {1, {}, "Accept-Encoding: compress;q=0, gzip\r\n", "Accept-Encoding: compress;q=0, gzip\r\n", std::nullopt},
      {1, {}, "Accept-Encoding: compress; q=0, gzip\r\n", "Accept-Encoding: gzip\r\n", "compress"},
      {1, {}, "Accept-Encoding: gzip, deflate, br, zstd, identity\r\n",
       "Accept-Encoding: gzip, deflate, br, zstd, identity\r\n", std::nullopt},
      {1, {}, "Accept-Encoding: sdch\r\nAccept-Encoding: gzip, br\r\n", "Accept-Encoding: gzip, br\r\n", "sdch"},
      {1, {}, "", "", std::nullopt},
      {2, {"br"}, "Accept-Encoding: br, gzip\r\n", "Accept-Encoding: gzip\r\n", "br"},
      {2, {"br"}, "Accept-Encoding: br;q=1, gzip\r\n", "Accept-Encoding: br;q=1, gzip\r\n", std::nullopt},
      {2, {"br"}, "Accept-Encoding: BR\r\n", "Accept-Encoding: identity\r\n", "BR"},
      {7, {"gzip", "zstd"}, "Accept-Encoding: zstd, br, GZIP\r\n", "Accept-Encoding: br\r\n", "zstd, GZIP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    statistics_->Clear();
    // The rows end with a CRLF of their own, so this last one is the blank line that closes the
    // head.
    auto request = Request(std::string(kStart) + row.fields + "\r\n");
    uvo::types::vector_t<uvo::types::string_t> codings;
    for (const std::string& c : row.codings) codings.push_back(uvo::types::string_t(c));
    sf::NarrowAcceptEncoding(tracer_.get(), statistics_.get(), connection_.get(), *request, row.mode, codings);
    // Comparing the whole head shows that the start line and Host are untouched as well.
    EXPECT_EQ(Serialized(*request), std::string(kStart) + row.expected_fields + "\r\n");
    EXPECT_EQ(RecordText(), row.record);
    if (row.record) {
      const auto call = statistics_->records()[0];
      // Direction and code are the same for codings dropped as unsupported and for those dropped
      // because they were listed.
      EXPECT_EQ(call.record.direction, 0);
      EXPECT_EQ(call.record.code, 0xA5720001u);
      EXPECT_EQ(call.name, "server.example");
    }
  }
}

}  // namespace
