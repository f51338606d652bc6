// Utf8Transformer over text that the iconv program made, cut into runs in every way, and the
// rules for where the charset comes from.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/tracer.h"
#include "tests/transformers/transformer_test_util.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using transformer_test::Bytes;
using transformer_test::IconvProgram;
using transformer_test::RunOver;
using transformer_test::Str;

// A text with its encoding and the way the transformer learns of it: an empty head_charset leaves
// the choice to the signature or the meta tag in the body.
struct Sample {
  const char* name;
  std::string utf8;
  const char* encoding;      // for the iconv program
  const char* head_charset;  // the Content-Type charset
  std::size_t first_cut;     // the first run holds at least this much
};

// Built once, on first use, and returned by reference; the static keeps it alive for the whole
// run.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"windows-1251 from the head",
       "<html><body><p>Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация "
       "южных губерний даст мощный толчок подъёму сельского хозяйства.</p></body></html>",
       "WINDOWS-1251", "windows-1251", 1},
      {"ISO-8859-2 from a meta tag",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>"
       "<body>Příliš žluťoučký kůň úpěl ďábelské ódy. Zażółć gęślą jaźń.</body></html>",
       "ISO-8859-2", "", 1},
      {"Shift_JIS from the head",
       "<html><body>いろはにほへと ちりぬるを わかよたれそ つねならむ うゐのおくやま けふこえて "
       "あさきゆめみし ゑひもせす 日本語のテキスト</body></html>",
       "SHIFT_JIS", "Shift_JIS", 1},
      {"UTF-16LE with a byte-order mark, from the head",
       "\xEF\xBB\xBF<html><body>Grüße, мир, 日本, €</body></html>", "UTF-16LE", "utf-16le", 1},
      // A signature is read from the first non-empty run only: it must hold the whole mark.
      {"UTF-16LE with a byte-order mark, from the signature",
       "\xEF\xBB\xBF<html><body>Grüße, мир, 日本, €</body></html>", "UTF-16LE", "", 2},
  };
  return samples;
}

// Each Make call gives a transformer without history, which matters because the charset is settled
// by the first runs and kept for the later ones. The tracer is shared by all transformers of a
// test, so its traces add up until Clear.
class Utf8TransformerTest : public ::testing::Test {
 protected:
  std::unique_ptr<pl::ITransformer> Make(std::string_view head_charset) {
    return creator_->Create(tracer_.get(), factory_.get(), pl::kToUtf8Transformation, head_charset);
  }
  // Feeds the body as one single run. The temporary transformer lives until RunOver has returned.
  std::string Whole(std::string_view body, std::string_view head_charset = "") {
    return RunOver(*Make(head_charset), body, {});
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::CharsetConverterFactory> factory_ = testhost::make<testhost::CharsetConverterFactoryImpl>();
  std::unique_ptr<pl::TransformersCreator> creator_ = pl::TransformersCreator::Create(tracer_.get());
};

TEST_F(Utf8TransformerTest, EveryCutGivesTheWholeConversion) {
  // A fixed seed gives the same cuts each time, so a failing round can be repeated.
  std::mt19937 rng(19);
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    const std::string body = IconvProgram(s.utf8, "UTF-8", s.encoding);
    const std::string expected = IconvProgram(body, s.encoding, "UTF-8");
    ASSERT_EQ(expected, s.utf8);  // the byte-order mark stays in the UTF-8 text
    // The loop below cuts at up to 64, and RunOver does not check its cuts against the body's
    // size. A shorter body would be read past its end.
    ASSERT_GT(body.size(), 64u);
    // These cuts also fall inside characters of two bytes, in Shift_JIS and UTF-16LE, and inside
    // the meta tag of the ISO-8859-2 sample, which starts at byte 12 and ends after byte 64.
    for (std::size_t cut = s.first_cut; cut <= 64; ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(RunOver(*Make(s.head_charset), body, {cut}), expected);
    }
    for (int round = 0; round < 40; ++round) {
      std::vector<std::size_t> cuts;
      // RunOver needs ascending cuts within the body. The start is at least first_cut, each step
      // adds 1 to 24, and the loop stops at the body's size, so no run is empty.
      std::size_t at = s.first_cut + rng() % 8;
      while (at < body.size()) {
        cuts.push_back(at);
        at += 1 + rng() % 24;
      }
      SCOPED_TRACE(::testing::Message() << "round " << round);
      EXPECT_EQ(RunOver(*Make(s.head_charset), body, cuts), expected);
    }
  }
}

TEST_F(Utf8TransformerTest, AnInvalidByteRaisesTheHostsException) {
  auto t = Make("windows-1251");
  const std::string bad = "abc\x98";  // 0x98 has no character in windows-1251
  // The exception takes the place of the result, so the valid "abc" in front of the bad byte is
  // not returned either.
  EXPECT_THROW(t->Transform(Bytes(bad), Bytes(bad) + bad.size()), cf::icu::Utf8ConversionException);
  // The converter goes on with the next run.
  const std::string next = "\xC0";
  EXPECT_EQ(Str(t->Transform(Bytes(next), Bytes(next) + 1)), "\xD0\x90");
}

TEST_F(Utf8TransformerTest, ASignatureOverridesTheHeadAndItsMarkStays) {
  const std::string utf8_page = "\xEF\xBB\xBF<p>\xD0\x90</p>";
  // Had the head's windows-1251 been used, D0 90 would have been converted as two separate
  // characters. The signature says UTF-8, so the page passes unchanged.
  EXPECT_EQ(Whole(utf8_page, "windows-1251"), utf8_page);
  EXPECT_EQ(tracer_->texts(uvo::kTraceInfo).back(), "Got charset from signature: UTF-8");

  // The length is given because the text contains zero bytes: a two-byte mark and three characters
  // of two bytes each make 8.
  const std::string utf16_page("\xFF\xFE<\0p\0>\0", 8);
  EXPECT_EQ(Whole(utf16_page, "windows-1251"), "\xEF\xBB\xBF<p>");
  EXPECT_EQ(factory_->created().back(), "UTF-16LE");
}

// Declarations are found however the body's start was cut, within its first 1024 bytes.
TEST_F(Utf8TransformerTest, MetaDetectionDoesNotDependOnTheCuts) {
  // KOI8-R 0xE1 is Cyrillic capital A. Runs before the decision pass as they are.
  const std::string body = "\xE1<meta charset=koi8-r>\xE1";
  // The runs are E1 "<m", then "eta c", then the rest. The first 0xE1 has already gone out raw
  // when the third run completes the tag; that run is then converted whole, so its 0xE1 becomes D0
  // 90.
  EXPECT_EQ(RunOver(*Make(""), body, {3, 8}), "\xE1<m" "eta ch" "arset=koi8-r>\xD0\x90");
  // A single trace for three runs shows that the charset is settled once. This check must come
  // before the next RunOver, which adds to the same tracer.
  EXPECT_EQ(tracer_->texts(uvo::kTraceInfo), std::vector<std::string>{"Got charset from meta: koi8-r"});
  EXPECT_EQ(factory_->created(), std::vector<std::string>{"koi8-r"});
  // Bytes that only together make the tag.
  EXPECT_EQ(RunOver(*Make(""), "<meta charset=koi8-r>\xE1", {5, 20}), "<meta charset=koi8-r>\xD0\x90");

  // A first run of 1024 bytes decides alone.
  const std::string long_start(pl::kMetaSearchLimit, 'x');
  const std::string late = long_start + "<meta charset=koi8-r>\xE1";
  // The tag starts right after the limit, in the second run, so it is not searched for and 0xE1
  // stays raw.
  EXPECT_EQ(RunOver(*Make(""), late, {long_start.size()}), late);
  // Short runs are searched until 1024 bytes were seen.
  const std::string start(300, 'x');
  const std::string in_reach = start + start + start + "<meta charset=koi8-r>\xE1";
  // After three runs 900 bytes were seen, fewer than 1024, so the fourth run is still searched and
  // its tag counts.
  EXPECT_EQ(RunOver(*Make(""), in_reach, {300, 600, 900}), start + start + start + "<meta charset=koi8-r>\xD0\x90");
  const std::string beyond = start + start + start + start + "<meta charset=koi8-r>\xE1";
  // Here the fourth run brings the total to 1200, past the limit, so the tag in the fifth run is
  // ignored.
  EXPECT_EQ(RunOver(*Make(""), beyond, {300, 600, 900, 1200}), beyond);
}

TEST_F(Utf8TransformerTest, MetaNamesAreCheckedWithTheFactory) {
  struct Case {
    const char* page;
    std::vector<std::string> traces;
    std::vector<std::string> created;
  } const cases[] = {
      {"<meta charset=\"_iso-2022-jp$ESC\">",
       {"Got charset from meta: _iso-2022-jp$ESC", "Updated unsupported meta charset to: csISO2022JP"},
       {"csISO2022JP"}},
      {"<meta charset=\"x-no-such-charset\">",
       {"Got charset from meta: x-no-such-charset", "Updated unsupported meta charset to: "},
       {}},
      {"<meta charset=\"UTF-8\">", {"Got charset from meta: UTF-8"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    tracer_->Clear();
    // Make passes the current factory_, so the row's transformer uses this new one and created()
    // starts empty.
    factory_ = testhost::make<testhost::CharsetConverterFactoryImpl>();
    // The pages are plain ASCII and come out the same with or without a converter. What tells the
    // rows apart is the traces and the requested names: an unknown name normalizes to an empty
    // one, and no converter is asked for.
    EXPECT_EQ(Whole(c.page), c.page);
    EXPECT_EQ(tracer_->texts(uvo::kTraceInfo), c.traces);
    EXPECT_EQ(factory_->created(), c.created);
  }
}

TEST_F(Utf8TransformerTest, EmptyRunsDecideNothing) {
  auto t = Make("");
  // An empty run may be a pair of null pointers. It must not count as the first run, or the
  // signature in the next one would no longer be looked for.
  EXPECT_EQ(t->Transform(nullptr, nullptr).size(), 0u);
  const std::string page = "\xEF\xBB\xBFtext";
  EXPECT_EQ(Str(t->Transform(Bytes(page), Bytes(page) + page.size())), page);
  EXPECT_EQ(tracer_->texts(uvo::kTraceInfo), std::vector<std::string>{"Got charset from signature: UTF-8"});
}

}  // namespace
