// The test host's charset-converter factory over iconv: what the transformers rely on.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "testhost/charset_converter_factory.h"
#include "tests/transformers/transformer_test_util.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using transformer_test::Bytes;
using transformer_test::Str;

// Runs go through one converter object, which may hold back a cut sequence, so successive calls
// act as one stream and their order matters.
std::string Convert(pl::ICharsetConverter& c, std::string_view run) {
  return Str(c.Convert(Bytes(run), Bytes(run) + run.size()));
}

TEST(CharsetConverterFactory, SignaturesNameIconvCharsets) {
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  // Views given an explicit length hold zero bytes, which would otherwise end the literal early:
  // FF FE 00 00 must arrive as four bytes to be told from UTF-16LE, whose mark is its first two. A
  // null name means no signature, as for the cut mark EF BB.
  struct Case {
    std::string_view bytes;
    const char* name;
  } const cases[] = {
      {"\xEF\xBB\xBFx", "UTF-8"},
      {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
      {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
      {std::string_view("\xFF\xFE<\x00", 4), "UTF-16LE"},
      {"\xFE\xFF", "UTF-16BE"},
      {"\xEF\xBB", nullptr},
      {"<html>", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const char* name = factory->DetectSignature(Bytes(c.bytes), Bytes(c.bytes) + c.bytes.size());
    // EXPECT_STREQ takes two null pointers as equal, so the rows without a signature need no
    // branch of their own.
    EXPECT_STREQ(name, c.name);
    if (name) {
      EXPECT_TRUE(factory->IsKnownCharset(name));
    }
  }
  EXPECT_FALSE(factory->IsKnownCharset(""));  // iconv's "" is the locale's charset
  EXPECT_FALSE(factory->IsKnownCharset("x-no-such-charset"));
  EXPECT_EQ(factory->CreateConverter(""), nullptr);
}

TEST(CharsetConverterFactory, ConvertersKeepCutSequencesAndRefuseInvalidOnes) {
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  // adopt takes over the reference that CreateConverter hands out, which is why c.reset() at the
  // end brings live_converters() down to 0.
  auto c = uvo::ref_ptr<pl::ICharsetConverter>::adopt(factory->CreateConverter("Shift_JIS"));
  ASSERT_TRUE(c);
  EXPECT_EQ(factory->live_converters(), 1u);
  // 0x93 0xFA is U+65E5: its first byte waits for the second.
  EXPECT_EQ(Convert(*c, "a\x93"), "a");
  EXPECT_EQ(Convert(*c, "\xFA"), "\xE6\x97\xA5");
  // The exception must leave no state behind: the next run, "b", converts as if nothing had come
  // before.
  EXPECT_THROW(Convert(*c, "\x80\xFF"), cf::icu::Utf8ConversionException);
  EXPECT_EQ(Convert(*c, "b"), "b");
  // The refused run counts too: two for the cut character, one that threw, one for "b".
  EXPECT_EQ(factory->convert_calls(), 4u);

  // Failures on demand: the second call from now, then creation.
  factory->FailConvert(2, testhost::CharsetConverterFactoryImpl::ConvertFailure::kOutOfMemory);
  EXPECT_EQ(Convert(*c, "c"), "c");
  // The countdown of 2 let "c" through, fails "d" once, and is then used up, so "e" converts.
  EXPECT_THROW(Convert(*c, "d"), std::bad_alloc);
  EXPECT_EQ(Convert(*c, "e"), "e");
  factory->FailConvert(1);
  EXPECT_THROW(Convert(*c, "f"), cf::icu::Utf8ConversionException);
  factory->FailCreate();
  EXPECT_EQ(factory->CreateConverter("koi8-r"), nullptr);
  // A name is recorded when it is asked for, even if creation then fails, as for koi8-r.
  EXPECT_EQ(factory->created(), (std::vector<std::string>{"Shift_JIS", "koi8-r"}));
  c.reset();
  EXPECT_EQ(factory->live_converters(), 0u);
}

// Text that grows more than twice in UTF-8 still converts whole.
TEST(CharsetConverterFactory, OutputGrowsAsNeeded) {
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  auto c = uvo::ref_ptr<pl::ICharsetConverter>::adopt(factory->CreateConverter("windows-1251"));
  // 5000 bytes in give 15000 out, so a buffer of twice the input would be too small.
  const std::string euros(5000, '\x88');  // U+20AC, three bytes each
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xE2\x82\xAC";
  EXPECT_EQ(Convert(*c, euros), expected);
}

}  // namespace
