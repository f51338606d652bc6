// TransformersCreator: which transformation applies to which message, and what it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/tracer.h"
#include "tests/transformers/transformer_test_util.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using pl::TransformAction;
using transformer_test::Bytes;
using transformer_test::Str;

// One call of Decide and what it must answer. The action and the warning are independent: id 1
// skips both for UTF-8 text, silently, and for image/png, with a warning, while id 7 answers
// kProcess and still warns.
struct DecideCase {
  std::uint32_t id;
  const char* mime;
  const char* charset;
  bool is_request;
  TransformAction action;
  bool unsupported;  // the level-500 trace names the mime
};

const DecideCase kDecideCases[] = {
    // Text: UTF-8 needs nothing; requests are converted only with a charset.
    {0, "text/html", "UTF-8", false, TransformAction::kSkip, false},
    {0, "text/html", "utf8", false, TransformAction::kSkip, false},
    {0, "text/html", "\"utf-8\"", false, TransformAction::kSkip, false},
    {0, "text/html", "", false, TransformAction::kProcess, false},
    {0, "text/html", "", true, TransformAction::kSkip, false},
    {0, "text/html", "windows-1251", true, TransformAction::kProcess, false},
    {1, "application/json", "koi8-r", false, TransformAction::kProcess, false},
    {0, "multipart/form-data", "", false, TransformAction::kProcess, false},
    {0, "text/x-json", "", false, TransformAction::kProcess, false},
    // Media types compare case-insensitively.
    {0, "Text/HTML", "", false, TransformAction::kProcess, false},
    {1, "APPLICATION/XHTML", "", false, TransformAction::kSkip, true},
    {0, "Application/Xslt+XML", "", false, TransformAction::kProcess, false},
    // Other types: id 0 drops the filter, id 1 passes the body unconverted.
    {0, "image/png", "", false, TransformAction::kBreak, true},
    {1, "image/png", "", false, TransformAction::kSkip, true},
    {0, "text", "", false, TransformAction::kBreak, true},
    {0, "/html", "", false, TransformAction::kBreak, true},
    {0, "text/htmlx", "", false, TransformAction::kBreak, true},
    {0, "", "", false, TransformAction::kBreak, true},
    // Forms: no type at all, "/", or the form type.
    {2, "", "", true, TransformAction::kProcess, false},
    {2, "/", "", true, TransformAction::kProcess, false},
    {2, "application/x-www-form-urlencoded", "", true, TransformAction::kProcess, false},
    {2, "Application/X-WWW-Form-Urlencoded", "", false, TransformAction::kProcess, false},
    {2, "text/html", "", false, TransformAction::kSkip, true},
    {2, "image/png", "", false, TransformAction::kSkip, true},
    // Ids without a transformer.
    {7, "text/html", "", false, TransformAction::kProcess, true},
};

// Gives the word that ends the creator's info trace, so these spellings must match the traced ones
// exactly.
const char* ActionText(TransformAction a) {
  return a == TransformAction::kProcess ? "Process" : a == TransformAction::kSkip ? "Skip" : "Break";
}

TEST(TransformersCreator, DecideTable) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto creator = pl::TransformersCreator::Create(tracer.get());
  for (const DecideCase& c : kDecideCases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.mime << " [" << c.charset << "] " << c.is_request);
    // One tracer serves all rows. Without clearing it, the exact comparisons below would also see
    // the traces of earlier rows.
    tracer->Clear();
    EXPECT_EQ(creator->Decide(c.id, c.mime, c.charset, c.is_request), c.action);
    std::vector<std::string> warnings;
    // The warning repeats the mime as it was passed in, letter case included, even though matching
    // ignores case: "APPLICATION/XHTML" stays in capitals.
    if (c.unsupported) warnings.push_back(std::string("Mime is not supported: ") + c.mime);
    EXPECT_EQ(tracer->texts(uvo::kTraceWarning), warnings);
    // Any id other than 0 and 1 is traced under the form transformer's name, so the row with id 7
    // expects "UrlEncodingTransformer action: Process".
    const char* name = c.id == 0 ? "ToUtf8EncodingTransformer"
                       : c.id == 1 ? "ToUtf8PassingEncodingTransformer"
                                   : "UrlEncodingTransformer";
    // Comparing the whole list also proves that one decision leaves exactly one info trace.
    EXPECT_EQ(tracer->texts(uvo::kTraceInfo),
              std::vector<std::string>{std::string(name) + " action: " + ActionText(c.action)});
  }
}

// The creator is declared after the tracer it was built with, so it is destroyed first. The
// factory is not bound to the creator but passed with each Make call, which lets a test put a new
// one into factory_ halfway through.
class CreatorTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::CharsetConverterFactory> factory_ = testhost::make<testhost::CharsetConverterFactoryImpl>();
  std::unique_ptr<pl::TransformersCreator> creator_ = pl::TransformersCreator::Create(tracer_.get());

  std::unique_ptr<pl::ITransformer> Make(std::uint32_t id, std::string_view charset) {
    return creator_->Create(tracer_.get(), factory_.get(), id, charset);
  }
};

// The head's charset gives the converter; "\xC0" is Cyrillic A in windows-1251.
TEST_F(CreatorTest, HeadCharsetGivesTheConverter) {
  // `asked` lists the charset names requested from the factory, in order. `output` is what the
  // single byte 0xC0 becomes, and an empty one means that the conversion is not tried.
  struct Case {
    const char* charset;
    std::vector<std::string> asked;
    std::string output;
  } const cases[] = {
      {"windows-1251", {"windows-1251"}, "\xD0\x90"},
      {"\"windows-1251\"", {"windows-1251"}, "\xD0\x90"},  // a quoted-string loses its quotes
      {"utf-8", {}, "\xC0"},
      {"", {}, "\xC0"},
      {"x-no-such-charset", {"x-no-such-charset"}, "\xC0"},
      {"_iso-2022-jp$ESC", {"_iso-2022-jp$ESC", "csISO2022JP"}, ""},  // ISO-2022-JP has no 0xC0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // A new factory for each row, so that created() holds only the names this row asked for.
    factory_ = testhost::make<testhost::CharsetConverterFactoryImpl>();
    auto t = Make(0, c.charset);
    ASSERT_NE(t, nullptr);
    // A name that fails is followed by its normalized form: "_iso-2022-jp$ESC" is asked for first,
    // then its alias csISO2022JP. "x-no-such-charset" normalizes to an empty name, so there is no
    // second request. UTF-8 and an empty charset ask for nothing.
    EXPECT_EQ(factory_->created(), c.asked);
    if (c.output.empty()) continue;
    const std::string body = "\xC0";
    EXPECT_EQ(Str(t->Transform(Bytes(body), Bytes(body) + 1)), c.output);
  }
}

TEST_F(CreatorTest, EachIdMakesItsTransformer) {
  // The cast checks the concrete type behind the interface. The temporary owner lives until the
  // end of the full expression, so the raw pointer is still valid when it is compared.
  EXPECT_NE(dynamic_cast<pl::Utf8Transformer*>(Make(1, "").get()), nullptr);
  EXPECT_NE(dynamic_cast<pl::UrlEncodingTransformer*>(Make(2, "windows-1251").get()), nullptr);
  // An unknown id gives null, not an exception. Decide can still answer kProcess for such an id,
  // as the table's row for 7 shows, so a caller has to check the pointer.
  EXPECT_EQ(Make(3, ""), nullptr);
  EXPECT_EQ(Make(0xFFFFFFFF, "windows-1251"), nullptr);
  // No converter was requested, although ids 2 and 0xFFFFFFFF were given a charset: form decoding
  // takes no converter from the factory.
  EXPECT_TRUE(factory_->created().empty());
}

// A factory that cannot make the converter leaves the text unconverted.
TEST_F(CreatorTest, NoConverterPassesTheBody) {
  // Two failures are needed because the name is tried twice: as given, then normalized, which for
  // windows-1251 is the same name. The expected list at the end shows both requests.
  factory_->FailCreate(2);
  auto t = Make(0, "windows-1251");
  const std::string body = "<p>\xC0\xC1</p>";
  // Bytes 0xC0 and 0xC1 come out as they went in. A missing converter is neither an error nor a
  // null transformer.
  EXPECT_EQ(Str(t->Transform(Bytes(body), Bytes(body) + body.size())), body);
  EXPECT_EQ(factory_->created(), (std::vector<std::string>{"windows-1251", "windows-1251"}));
}

}  // namespace
