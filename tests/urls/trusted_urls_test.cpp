// The trusted-URLs check: which texts the service is asked about, how its answers combine,
// and how its failures are reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/trusted_urls_service.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

using traffic_processing::protocollers::InternalUrl;
using traffic_processing::traffic_monitor::trusted_urls::IsUrlTrusted;

constexpr uvo::result_t kServiceFailure = 0x80004005;
// The tail of a path, without an extension: the test compares it with the end of the file name the
// exception carries, so the leading directories may differ.
constexpr std::string_view kWrapperFile = "traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper";

// Bit 0x1 in the first answer ends the check. Without it the technical text is asked about too, if
// it differs, and only bit 0x1 of that answer is added: 0x2 then 0x9 gives 0x3, while 0x2 then 0x4
// stays 0x2.
struct TrustCase {
  const char* name;
  std::string native;
  std::string technical;  // what the formatter makes of the native text
  std::vector<std::pair<std::string, std::uint32_t>> flags;
  std::uint32_t expected;
  std::vector<std::string> calls;  // as the service read them
};

// The length is given because a constructor taking only the pointer would stop at the NUL. The
// table below is built from this string at start-up, so it must stay defined first.
const std::string kNul("\0", 1);

const TrustCase kCases[] = {
    {"native trusted", "http://a/", "http://a/t", {{"http://a/", 0x5}}, 0x5, {"http://a/"}},
    {"not trusted, same technical text", "http://a/", "http://a/", {{"http://a/", 0x2}}, 0x2, {"http://a/"}},
    {"technical trusted", "http://a/", "http://a/t", {{"http://a/", 0x2}, {"http://a/t", 0x9}}, 0x3,
     {"http://a/", "http://a/t"}},
    {"neither trusted: only the first answer's bits", "http://a/", "http://a/t",
     {{"http://a/", 0x2}, {"http://a/t", 0x4}}, 0x2, {"http://a/", "http://a/t"}},
    // Changed behaviour: a text holding a NUL would reach the service cut short at the NUL.
    {"NUL in native text", "http://trusted/" + kNul + ".evil", "http://trusted/%00.evil",
     {{"http://trusted/", 0x1}, {"http://trusted/%00.evil", 0x1}}, 0x0, {}},
    {"NUL in technical text only", "http://a/x", "http://trusted/" + kNul + "x",
     {{"http://a/x", 0x2}, {"http://trusted/", 0x1}}, 0x2, {"http://a/x"}},
};

class TrustedUrlsTest : public ::testing::Test {
 protected:
  // The formatter's answer must be set before Create, which asks for the technical form at once.
  // Passing the size keeps a NUL inside the native text.
  std::shared_ptr<InternalUrl> MakeUrl(const std::string& native, const std::string& technical) {
    formatter_->SetTechnical([technical](std::string_view) { return technical; });
    return InternalUrl::Create(uvo::ref_ptr<uvo::ITracer>(), uvo::types::string_t(native.data(), native.size()),
                               formatter_.get(), technical2_.get());
  }

  uvo::ref_ptr<testhost::UrlFormatterService> formatter_ = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2Service> technical2_ = testhost::make<testhost::UrlTechnical2ServiceImpl>();
};

TEST_F(TrustedUrlsTest, AsksWithNativeThenTechnicalText) {
  for (const TrustCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto service = testhost::make<testhost::TrustedUrlsServiceImpl>();
    for (const auto& [url, flags] : c.flags) service->SetFlags(url, flags);
    auto url = MakeUrl(c.native, c.technical);
    EXPECT_EQ(IsUrlTrusted(service.get(), *url), c.expected);
    EXPECT_EQ(service->calls(), c.calls);
  }
}

TEST_F(TrustedUrlsTest, FailingServiceThrowsWithTheWrapperLocation) {
  // The last argument of Fail is how many calls succeed first: 0 fails the native question, 1 the
  // technical one. The second question is reached because 0x2 lacks bit 0x1 and the two texts
  // differ.
  for (std::size_t failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    auto service = testhost::make<testhost::TrustedUrlsServiceImpl>();
    service->SetFlags("http://a/", 0x2);
    service->Fail(kServiceFailure, 1, failing - 1);
    auto url = MakeUrl("http://a/", "http://a/t");
    try {
      IsUrlTrusted(service.get(), *url);
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      // Both rounds expect the same line, so moving the check inside the wrapper's source means
      // changing this number.
      EXPECT_EQ(e.line(), 14);
      const std::string_view file(e.file());
      // With a shorter name the unsigned subtraction below would wrap and substr would throw.
      ASSERT_GE(file.size(), kWrapperFile.size());
      EXPECT_EQ(file.substr(file.size() - kWrapperFile.size()), kWrapperFile);
      EXPECT_EQ(e.result(), kServiceFailure);
      EXPECT_STREQ(e.data()->message.c_str(), "Expression failed");
    }
    // The failing call is recorded too, and no other follows it.
    EXPECT_EQ(service->calls().size(), failing);
  }
}

}  // namespace
