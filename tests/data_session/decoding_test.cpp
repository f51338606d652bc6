// A gzip body through the real content decoder: filters see the decoded runs; a decoder
// failure leaves the call; without filters the body passes as it came, coding and all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "tests/content_decoders/codec_util.h"
#include "tests/data_session/harness.h"

namespace {

using namespace session_test;
using content_test::ZLibCompress;

std::unique_ptr<hp::IContentDecoder> Gzip(uvo::ITracer* tracer) {
  hp::FieldValues tokens;
  tokens.push_back("gzip");
  return hp::CompositContentDecoder::Create(tracer, tokens, hp::DecoderLimits{129, 0});
}

const std::string kPlain = "<html><body>" + std::string(3000, 'a') + "</body></html>";

TEST(DataSessionDecoding, FiltersSeeTheDecodedBody) {
  ResponseHarness h;
  auto a = h.Filter("A");
  h.Add("A", 1, 0, uvo::ref_ptr<pl::IHttpFilter>(a.get()));
  h.Start(pl::kPassAll, Gzip(h.tracer.get()));
  const std::string coded = ZLibCompress(kPlain, 31);
  const std::size_t half = coded.size() / 2;
  h.Feed(coded.substr(0, half), false);
  h.Feed(coded.substr(half), true);
  EXPECT_EQ(a->data(), kPlain);
  EXPECT_EQ(h.sink.written(), kPlain);
  // Nothing was edited: the peer gets the original bytes.
  EXPECT_EQ(h.SinkCalls().front(), "Switch");
  std::string seen;
  for (const auto& call : h.transformations_log->calls()) {
    if (call.op == testhost::TransformationsOp::ProcessData) seen += call.data;
  }
  EXPECT_EQ(seen, kPlain);
}

TEST(DataSessionDecoding, ADecoderFailureLeavesTheCall) {
  ResponseHarness h;
  auto a = h.Filter("A");
  h.Add("A", 1, 0, uvo::ref_ptr<pl::IHttpFilter>(a.get()));
  h.Start(pl::kPassAll, Gzip(h.tracer.get()));
  const std::string coded = ZLibCompress(kPlain, 31);
  h.Feed(coded.substr(0, 20), false);
  const int before = a->data_calls();
  std::string broken = coded.substr(20);
  for (std::size_t i = 0; i < 16 && i < broken.size(); ++i) broken[i] = static_cast<char>(0xFF);
  EXPECT_THROW(h.Feed(broken, false), uvo::exception);
  EXPECT_EQ(a->data_calls(), before);  // the failing run reached no filter
}

TEST(DataSessionDecoding, WithoutFiltersTheCodingStays) {
  ResponseHarness h;
  h.Start(pl::kPassAll, Gzip(h.tracer.get()));
  const std::string coded = ZLibCompress(kPlain, 31);
  h.Feed(coded, true);
  EXPECT_EQ(h.sink.written(), coded);
}

}  // namespace
