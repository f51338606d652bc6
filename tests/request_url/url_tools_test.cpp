// The remaining URL tools: technical forms and masks through the formatter (the numbers it is
// called with, the failures), base URLs, host and path, and hosts without "www.".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "component/traffic_processing/helpers/url_tools.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/util/url/url_components.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"

namespace {

namespace helpers = traffic_processing::helpers;
using Op = testhost::UrlFormatterServiceImpl::Operation;
using uvo::types::string_t;

// The failing result given to the formatter; the exception has to carry the same value out again.
constexpr uvo::result_t kFail = static_cast<uvo::result_t>(0x80004005);

// Each test gets its own tracer and formatter, so call counts and trace records start from
// nothing.
class UrlToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix marks text that went through the formatter; a result without it shows that the
    // fallback was taken.
    formatter_->SetTechnical([](std::string_view in) { return "tech:" + std::string(in); });
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::UrlFormatterService> formatter_ = testhost::make<testhost::UrlFormatterServiceImpl>();
};

TEST_F(UrlToolsTest, TechnicalFormsCallTheFormatterAndThrowWithTheirLine) {
  static const char kUrl[] = "http://h/x";
  static const char16_t kUrl16[] = u"http://h/x";
  struct Case {
    const char* name;
    std::function<string_t(helpers::UrlFormatterService*)> call;
    Op op;
    std::uint32_t mask;
    // The source line the exception must report, so moving code in the tested source changes these
    // numbers.
    std::int32_t line;
  };
  const Case cases[] = {
      {"url8", [](auto* f) { return helpers::MakeTechnicalUrl(f, kUrl, kUrl + 10); }, Op::kTechnical, 0, 100},
      {"url16", [](auto* f) { return helpers::MakeTechnicalUrl(f, kUrl16, kUrl16 + 10); }, Op::kTechnical16, 0, 114},
      {"mask16", [](auto* f) { return helpers::MakeTechnicalUrlMask(f, kUrl16, 10); }, Op::kTechnical16, 1, 172},
      {"mask8", [](auto* f) { return helpers::MakeTechnicalUrlMask(f, kUrl, 10); }, Op::kTechnical, 1, 184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A formatter per case keeps the call log at one entry and confines the injected failure to
    // that case.
    auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
    formatter->SetTechnical([](std::string_view in) { return "tech:" + std::string(in); });
    EXPECT_EQ(c.call(formatter.get()).view(), "tech:http://h/x");
    const auto calls = formatter->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, c.op);
    EXPECT_EQ(calls[0].arg1, 0u);
    EXPECT_EQ(calls[0].mask, c.mask);
    EXPECT_EQ(calls[0].arg3, 1u);
    // The input is compared as narrow text for the 16-bit operations too.
    EXPECT_EQ(calls[0].input, "http://h/x");

    // Only the expected operation is made to fail, so the exception also shows that this function
    // depends on it.
    formatter->Fail(c.op, kFail);
    try {
      c.call(formatter.get());
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "helpers/source/url_tools");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), kFail);
    }
  }
}

TEST_F(UrlToolsTest, TechnicalUrl16FallsBackToUtf8AndTraces) {
  // The one character U+00E9 becomes the two bytes C3 A9, so the conversion to UTF-8 is visible
  // both in the result and in the fallback.
  const uvo::types::u16string_t url(std::u16string_view(u"http://h/\u00e9"));
  EXPECT_EQ(helpers::GetTechnicalUrl(tracer_.get(), formatter_.get(), url).view(), "tech:http://h/\xc3\xa9");
  EXPECT_TRUE(tracer_->records().empty());

  formatter_->Fail(Op::kTechnical16, kFail);
  EXPECT_EQ(helpers::GetTechnicalUrl(tracer_.get(), formatter_.get(), url).view(), "http://h/\xc3\xa9");
  const auto records = tracer_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, uvo::kTraceError);
  EXPECT_EQ(records[0].text, "Cannot get technical url http://h/\xc3\xa9");
  // One formatter call for the success and one for the failure: the fallback makes no second
  // attempt.
  EXPECT_EQ(formatter_->calls(Op::kTechnical16), 2u);
}

TEST_F(UrlToolsTest, NormalizeUrlMaskReportsFailureAndTraces) {
  const std::u16string_view mask = u"*.example.com/*";
  string_t out;
  // A mask goes through the same 16-bit operation as a URL, told apart by the mask argument of 1.
  EXPECT_TRUE(helpers::NormalizeUrlMask(tracer_.get(), formatter_.get(), mask.data(), mask.size(), &out));
  EXPECT_EQ(out.view(), "tech:*.example.com/*");
  ASSERT_EQ(formatter_->calls().size(), 1u);
  EXPECT_EQ(formatter_->calls()[0].mask, 1u);

  formatter_->Fail(Op::kTechnical16, kFail);
  // Failure is the return value here, not an exception, and is traced as a warning where
  // GetTechnicalUrl traces an error.
  EXPECT_FALSE(helpers::NormalizeUrlMask(tracer_.get(), formatter_.get(), mask.data(), mask.size(), &out));
  const auto records = tracer_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, uvo::kTraceWarning);
  EXPECT_EQ(records[0].text, "Failed to normalize url mask: *.example.com/*");
}

TEST(UrlTools, BaseUrlKeepsSchemeHostPortAndPath) {
  const struct {
    const char* url;
    const char* base;
  } cases[] = {
      {"http://u:p@h:8080/a/b?q=1#f", "http://h:8080/a/b"},
      {"URL:https://h/x?", "https://h/x"},
      {"http://h", "http://h"},
      {"http://[::1]:81/", "http://[::1]:81"},
  };
  for (const auto& c : cases) EXPECT_EQ(helpers::GetBaseUrl(c.url).view(), c.base) << c.url;
  EXPECT_THROW(helpers::GetBaseUrl("http:/x"), uvo::network::UrlSyntaxError);
}

TEST(UrlTools, HostAndPath) {
  const struct {
    const char* url;
    const char* composed;
  } cases[] = {{"http://u@h:8/a/b?q#f", "h/a/b"}, {"http://h", "h"}, {"https://h/", "h"}};
  for (const auto& c : cases) {
    uvo::network::url_components_t parts;
    const std::string_view url = c.url;
    helpers::ParseUrl(url.data(), url.data() + url.size(), parts);
    EXPECT_EQ(helpers::ComposeHostAndPath(parts).view(), c.composed) << c.url;
  }
  // Components that were never filled in have no host to compose, which is an error and not an
  // empty string.
  EXPECT_THROW(helpers::ComposeHostAndPath({}), uvo::network::UrlSyntaxError);
}

TEST(UrlTools, HostWithoutWww) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://www.example.com/x", "example.com"}, {"http://WWW.example.com/", "WWW.example.com"},
      {"http://www./", ""},                        {"http://www/", "www"},
      {"http://wwwx.com/", "wwwx.com"},            {"URL:http://www.h", "h"},
  };
  for (const auto& c : cases) {
    const std::string_view url = c.url;
    EXPECT_EQ(helpers::GetUrlHostWithoutWww(url.data(), url.size()), c.host) << c.url;
  }
  // The 16-bit overload follows the same rule, and the port is no part of the host.
  const std::u16string_view url16 = u"https://www.h.org:1/";
  EXPECT_EQ(helpers::GetUrlHostWithoutWww(url16.data(), url16.size()), u"h.org");
}

}  // namespace
