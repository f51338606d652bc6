// The HTML meta charset search, the charset-name aliases and form decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"
#include "testhost/charset_converter_factory.h"
#include "tests/transformers/transformer_test_util.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using transformer_test::Bytes;
using transformer_test::Str;

std::optional<std::string> Find(std::string_view text, std::size_t offset = 0) {
  // An exact-size block; `offset` shifts the text to an odd address.
  std::vector<std::uint8_t> block(offset + text.size());
  if (!text.empty()) std::memcpy(block.data() + offset, text.data(), text.size());
  auto found = pl::FindMetaCharset(block.data() + offset, block.data() + block.size());
  if (!found) return std::nullopt;
  return std::string(found->view());
}

std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct MetaCase {
  const char* text;
  std::optional<std::string> charset;
};

const MetaCase kMetaCases[] = {
    {R"(<meta charset="windows-1251">)", "windows-1251"},
    {R"(<head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2"></head>)", "iso-8859-2"},
    {R"(<META CHARSET=KOI8-R>)", "KOI8-R"},
    {R"(<meta charset = " gbk " >)", "gbk"},
    // Single quotes are skipped and end the name, as in the HTML encoding prescan.
    {R"(<meta charset='windows-1251'>)", "windows-1251"},
    {R"(<meta content='text/html; charset='koi8-u''>)", "koi8-u"},
    // A "/" belongs to an unquoted name.
    {R"(<meta charset=utf-8/>)", "utf-8/"},
    // The first tag with a charset counts; text after a tag's ">" is not part of it.
    {R"(<meta name="a" content="b"><meta charset="euc-kr">)", "euc-kr"},
    {R"(<meta name="viewport" content="width=device-width">charset=koi8-r)", std::nullopt},
    {R"(<meta x><meta charset=a>)", "a"},  // a tag of under 7 bytes is passed over
    {R"(<meta charset=;>)", ""},
    // A tag without ">", or a charset without a name, ends the search.
    {R"(<meta charset="koi8-r")", std::nullopt},
    {R"(<meta charset=" ><meta charset="koi8-r">)", std::nullopt},
    {R"(<p>charset=koi8-r</p>)", std::nullopt},
    {R"(text ending in <meta)", std::nullopt},
    {"<met", std::nullopt},
    {"", std::nullopt},
};

TEST(MetaCharset, ByteSearchTable) {
  for (const MetaCase& c : kMetaCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Find(c.text), c.charset);
  }
}

TEST(MetaCharset, Utf16LeSearchAtAnyAddress) {
  for (std::size_t offset : {0, 1}) {
    SCOPED_TRACE(offset);
    for (const MetaCase& c : kMetaCases) {
      if (std::strlen(c.text) < 5) continue;
      SCOPED_TRACE(c.text);
      EXPECT_EQ(Find(Utf16Le(c.text), offset), c.charset);
    }
    // The name is converted from UTF-16.
    std::string text = Utf16Le("<meta charset=\"");
    text += std::string("\xDF\x00\xAC\x20", 4);  // U+00DF, U+20AC
    text += Utf16Le("\">");
    EXPECT_EQ(Find(text, offset), "\xC3\x9F\xE2\x82\xAC");
  }
  // Behind a byte-order mark, and with an odd byte at the end.
  EXPECT_EQ(Find("\xFF\xFE" + Utf16Le("<html><meta charset=\"koi8-r\">") + "x"), "koi8-r");
}

TEST(CharsetNames, AliasesAgainstGlibcNames) {
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  struct Case {
    const char* name;
    const char* normalized;
  } const cases[] = {
      {"_iso-2022-jp$ESC", "csISO2022JP"},
      {"eucJP-win", "euc-jp"},
      {"_ISO-2022-JP$ESC", ""},  // aliases compare exactly
      {"windows-1251", "windows-1251"},
      {"x-no-such-charset", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pl::NormalizeCharsetName(c.name, *factory).view(), c.normalized);
  }
  EXPECT_TRUE(pl::IsUtf8Name("UTF-8"));
  EXPECT_TRUE(pl::IsUtf8Name("Utf8"));
  EXPECT_FALSE(pl::IsUtf8Name("utf-8 "));
  EXPECT_FALSE(pl::IsUtf8Name("utf-16"));
  EXPECT_EQ(pl::UnquoteCharset("\"koi8-r\""), "koi8-r");
  EXPECT_EQ(pl::UnquoteCharset("\"koi8-r"), "koi8-r");
  EXPECT_EQ(pl::UnquoteCharset("koi8-r"), "koi8-r");
}

TEST(FormDecoding, Table) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } const cases[] = {
      {"a%2Bb+c%zz", "a+b c%zz"},
      {"%41%4a%4A", "AJJ"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"+++", "   "},
      {"%%41", "%A"},
      {"%", "%"},
      {"%4", "%4"},
      {"%G1%1G", "%G1%1G"},
      {"%00", std::string_view("\0", 1)},
      {"plain", "plain"},
      {"", ""},
  };
  pl::UrlEncodingTransformer t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::uint8_t> run(c.in.begin(), c.in.end());
    auto out = t.Transform(run.data(), run.data() + run.size());
    EXPECT_EQ(Str(out), c.out);
    if (c.in.size() >= 4) {
      EXPECT_EQ(out.capacity(), c.in.size());
    }
  }
  // A "%XX" cut by a run's end is not joined with the next run.
  EXPECT_EQ(transformer_test::RunOver(t, "a%41b", {2}), "a%41b");
  EXPECT_EQ(transformer_test::RunOver(t, "a%41b", {1}), "aAb");
}

}  // namespace
