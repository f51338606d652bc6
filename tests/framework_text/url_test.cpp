#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/helpers/url_tools.h"
#include "component/uvo/util/url/compose_url.h"
#include "component/uvo/util/url/parse_url.h"

namespace {

using uvo::network::basic_url_components_t;
using uvo::network::url_components_t;
using uvo::network::url_range_t;
using uvo::network::UrlSyntaxError;

// ASCII text widened to CharT, on the heap at its exact size so ASan sees any read past it.
template <class CharT>
struct ExactText {
  explicit ExactText(std::string_view s) : size(s.size()), data(new CharT[s.size()]) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<CharT>(static_cast<unsigned char>(s[i]));
  }
  const CharT* begin() const { return data.get(); }
  const CharT* end() const { return data.get() + size; }
  std::size_t size;
  std::unique_ptr<CharT[]> data;
};

constexpr std::uint8_t kEmptyLogin = 1, kEmptyPassword = 2, kEmptyQuery = 4, kEmptyFragment = 8;

// nullptr: the part never occurred (both pointers null); "" present but empty.
struct Parts {
  const char* scheme = nullptr;
  const char* login = nullptr;
  const char* password = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* fragment = nullptr;
  std::uint8_t flags = 0;
};

struct SplitCase {
  const char* text;
  Parts parts;
  const char* composed;  // compose_url of the split; nullptr: compose throws compose_error
  const char* compose_error = nullptr;
};

const SplitCase kSplitCases[] = {
    {"http://user:pw@srv:8080/a/b?x=1#top",
     {.scheme = "http", .login = "user", .password = "pw", .host = "srv", .port = "8080", .path = "a/b",
      .query = "x=1", .fragment = "top"},
     "http://user:pw@srv:8080/a/b?x=1#top"},
    {"srv:443", {.host = "srv", .port = "443"}, "srv:443"},
    {"localhost:8080/x", {.host = "localhost", .port = "8080", .path = "x"}, "localhost:8080/x"},
    {"h:12/x", {.host = "h", .port = "12", .path = "x"}, "h:12/x"},
    {"host:abc", {.scheme = "host", .path = "abc"}, "host:/abc"},
    {"urn:isbn:123", {.scheme = "urn", .path = "isbn:123"}, "urn:/isbn:123"},
    {"a:b?c", {.scheme = "a", .path = "b", .query = "c"}, "a:/b?c"},
    {"1a:b", {.host = "1a", .port = "b"}, "1a:b"},  // not a scheme: it starts with a digit
    {"MAILTO:a@b", {.scheme = "MAILTO", .path = "a@b"}, "MAILTO:a@b"},
    {"mailto:", {.scheme = "mailto"}, nullptr, "URL scheme must be followed by authority or path, witch are both absent"},
    {"file:///etc/x", {.scheme = "file", .path = "etc/x"}, "file:///etc/x"},
    {"[::1]:80/x", {.host = "[::1]", .port = "80", .path = "x"}, "[::1]:80/x"},
    {"http://[::1]x:80/", {.scheme = "http", .host = "[::1]"}, "http://[::1]"},
    {"http://[::1]:8/", {.scheme = "http", .host = "[::1]", .port = "8"}, "http://[::1]:8"},
    {"http://[fe80::1%25eth0]:8080/p",
     {.scheme = "http", .host = "[fe80::1%25eth0]", .port = "8080", .path = "p"},
     "http://[fe80::1%25eth0]:8080/p"},
    {"http://h:8:9/", {.scheme = "http", .host = "h", .port = "8:9"}, "http://h:8:9"},
    {"/index.html?q", {.path = "index.html", .query = "q"}, "/index.html?q"},
    {"?", {.path = "", .query = "", .flags = kEmptyQuery}, "/?"},
    {"HTTP://h?", {.scheme = "HTTP", .host = "h", .path = "", .query = "", .flags = kEmptyQuery}, "HTTP://h/?"},
    {"x#", {.host = "x", .path = "", .fragment = "", .flags = kEmptyFragment}, "x/#"},
    {"/a#b?c", {.path = "a", .fragment = "b?c"}, "/a#b?c"},
    {"http://@host/", {.scheme = "http", .login = "", .host = "host", .flags = kEmptyLogin}, "http://@host"},
    {"a@b@host", {.login = "b", .host = "host"}, "b@host"},
    {"http://a:b@c@d/", {.scheme = "http", .login = "c", .password = "b", .host = "d"}, "http://c:b@d"},
    {"user:pass@host", {.login = "user", .password = "pass", .host = "host"}, "user:pass@host"},
    {"http://u:@h", {.scheme = "http", .login = "u", .password = "", .host = "h", .flags = kEmptyPassword},
     "http://u:@h"},
    {"http://host:/", {.scheme = "http", .host = "host", .port = ""}, "http://host"},
};

struct SplitErrorCase {
  const char* text;
  const char* message;
};

const SplitErrorCase kSplitErrors[] = {
    {"", "No authority information or path present after URL scheme"},
    {"http://", "No authority information or path present after URL scheme"},
    {"http:/path", "If URL without scheme contains a colon after host it must contain a port after colon"},
    {"[::1]:", "If URL without scheme contains a colon after host it must contain a port after colon"},
    {"http://:80/", "URL string can not contain port without a host name or address"},
    {"http://u@/x", "URL string con not contain user information without a host name or address"},
    {"http://:pw@h/", "URL string can not contain password without a user name"},
    // The password of an earlier segment counts against a later empty login.
    {"http://a:b@@d/", "URL string can not contain password without a user name"},
    {"[::1", "Host name is specified the IPv6 address, which is not closed by ']'"},
    {"http://[::1/x]", "Host name is specified the IPv6 address, which is not closed by ']'"},
};

template <class CharT>
std::string Narrow(const url_range_t<CharT>& r) {
  std::string s;
  for (const CharT* p = r.begin; p != r.end; ++p) s.push_back(static_cast<char>(*p));
  return s;
}

template <class CharT>
void ExpectPart(const url_range_t<CharT>& r, const char* expected, const char* name) {
  if (expected == nullptr) {
    EXPECT_TRUE(r.begin == nullptr && r.end == nullptr) << name << " is \"" << Narrow(r) << "\"";
  } else {
    EXPECT_NE(r.begin, nullptr) << name;
    EXPECT_EQ(Narrow(r), expected) << name;
  }
}

template <class CharT>
void ExpectParts(const basic_url_components_t<CharT>& url, const Parts& p) {
  ExpectPart(url.scheme, p.scheme, "scheme");
  ExpectPart(url.login, p.login, "login");
  ExpectPart(url.password, p.password, "password");
  ExpectPart(url.host, p.host, "host");
  ExpectPart(url.port, p.port, "port");
  ExpectPart(url.path, p.path, "path");
  ExpectPart(url.query, p.query, "query");
  ExpectPart(url.fragment, p.fragment, "fragment");
  EXPECT_EQ(url.empty_login, (p.flags & kEmptyLogin) ? 1 : 0);
  EXPECT_EQ(url.empty_password, (p.flags & kEmptyPassword) ? 1 : 0);
  EXPECT_EQ(url.empty_query, (p.flags & kEmptyQuery) ? 1 : 0);
  EXPECT_EQ(url.empty_fragment, (p.flags & kEmptyFragment) ? 1 : 0);
}

template <class CharT>
class UrlSplit : public testing::Test {};
using CharTypes = testing::Types<char, char16_t>;
TYPED_TEST_SUITE(UrlSplit, CharTypes);

TYPED_TEST(UrlSplit, SplitsTheTable) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.text);
    ExactText<TypeParam> text(c.text);
    basic_url_components_t<TypeParam> url;
    ASSERT_NO_THROW(uvo::network::detail::parse_url(text.begin(), text.end(), url));
    ExpectParts(url, c.parts);
  }
}

TYPED_TEST(UrlSplit, RejectsTheErrorTable) {
  for (const auto& c : kSplitErrors) {
    SCOPED_TRACE(c.text);
    ExactText<TypeParam> text(c.text);
    basic_url_components_t<TypeParam> url;
    try {
      uvo::network::detail::parse_url(text.begin(), text.end(), url);
      ADD_FAILURE() << "no exception";
    } catch (const UrlSyntaxError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// 16-bit units are compared by their whole value: U+013A is not ':' although its low byte is.
TEST(UrlSplit16, UnitsAboveAsciiAreNoDelimiters) {
  const std::u16string text = u"http://h\u013A80\u012F\u0140x\u0123y/p";
  uvo::network::u16url_components_t url;
  uvo::network::detail::parse_url(text.data(), text.data() + text.size(), url);
  EXPECT_EQ(std::u16string(url.host.view()), u"h\u013A80\u012F\u0140x\u0123y");
  EXPECT_TRUE(url.port.empty());
  EXPECT_EQ(std::u16string(url.path.view()), u"p");
}

std::string Compose(const url_components_t& url) {
  uvo::types::string_t out;
  uvo::network::compose_url(url, out);
  return std::string(out.view());
}

TEST(UrlRoundTrip, SplitThenComposeGivesTheTableText) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.text);
    ExactText<char> text(c.text);
    url_components_t url;
    uvo::network::detail::parse_url(text.begin(), text.end(), url);
    if (c.composed != nullptr) {
      EXPECT_EQ(Compose(url), c.composed);
    } else {
      try {
        Compose(url);
        ADD_FAILURE() << "no exception";
      } catch (const UrlSyntaxError& e) {
        EXPECT_STREQ(e.what(), c.compose_error);
      }
    }
  }
}

url_range_t<char> Range(const char* s) {
  if (s == nullptr) return {};
  return {s, s + std::char_traits<char>::length(s)};
}

url_components_t Record(const Parts& p) {
  url_components_t url;
  url.scheme = Range(p.scheme);
  url.login = Range(p.login);
  url.password = Range(p.password);
  url.host = Range(p.host);
  url.port = Range(p.port);
  url.path = Range(p.path);
  url.query = Range(p.query);
  url.fragment = Range(p.fragment);
  url.empty_login = (p.flags & kEmptyLogin) ? 1 : 0;
  url.empty_password = (p.flags & kEmptyPassword) ? 1 : 0;
  url.empty_query = (p.flags & kEmptyQuery) ? 1 : 0;
  url.empty_fragment = (p.flags & kEmptyFragment) ? 1 : 0;
  return url;
}

struct ComposeCase {
  Parts parts;
  const char* text;   // nullptr: throws message
  const char* message = nullptr;
};

TEST(UrlCompose, ComposesTheTable) {
  const ComposeCase cases[] = {
      {{.scheme = "http", .host = "h", .path = "p"}, "http://h/p"},
      {{.scheme = "http", .host = "h"}, "http://h"},
      {{.scheme = "http", .host = "h", .query = "q"}, "http://h/?q"},
      {{.scheme = "file", .path = "etc/x"}, "file:///etc/x"},
      {{.scheme = "FiLe", .path = "x"}, "FiLe:///x"},
      {{.scheme = "mailto", .path = "a@b"}, "mailto:a@b"},
      {{.scheme = "urn", .path = "isbn:1"}, "urn:/isbn:1"},
      {{.host = "::1", .port = "80"}, "[::1]:80"},
      {{.scheme = "http", .login = "u", .host = "h", .flags = kEmptyPassword}, "http://u:@h"},
      // An empty login that is present writes only the '@'; its password is not looked at.
      {{.host = "h", .flags = kEmptyLogin | kEmptyPassword}, "@h"},
      {{.host = "h", .flags = kEmptyPassword}, "h"},
      {{.path = "x"}, "/x"},
      {{.flags = kEmptyFragment}, "/#"},
      {{.host = "h", .flags = kEmptyQuery | kEmptyFragment}, "h/?#"},
      {{}, nullptr, "URL scheme must be followed by authority or path, witch are both absent"},
      {{.scheme = "http"}, nullptr, "URL scheme must be followed by authority or path, witch are both absent"},
      {{.host = "h", .query = "q", .flags = kEmptyQuery}, nullptr,
       "URL query information is not consistent, empty query flag is set with non-empty query"},
      // The tail is checked before anything else, also when the path alone makes a tail.
      {{.password = "p", .host = "h", .path = "x", .fragment = "f", .flags = kEmptyFragment}, nullptr,
       "URL fragment information is not consistent, empty fragment flag is set with non-empty fragment"},
      {{.login = "u", .host = "h", .flags = kEmptyLogin}, nullptr,
       "URL login information is not consistent, empty login flag is set with non-empty login"},
      {{.login = "u", .password = "p", .host = "h", .flags = kEmptyPassword}, nullptr,
       "URL password information is not consistent, empty password flag is set with non-empty password"},
      {{.password = "p", .host = "h"}, nullptr, "URL string can not contain password without a user name"},
      {{.port = "80", .path = "x"}, nullptr, "URL string can not contain port without a host name or address"},
      {{.login = "u", .path = "x"}, nullptr, "URL string can not contain user information without host information"},
  };
  for (const auto& c : cases) {
    url_components_t url = Record(c.parts);
    SCOPED_TRACE(c.text ? c.text : c.message);
    if (c.text != nullptr) {
      EXPECT_EQ(Compose(url), c.text);
    } else {
      try {
        Compose(url);
        ADD_FAILURE() << "no exception";
      } catch (const UrlSyntaxError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(UrlCompose, FailureLeavesTheOutputUnchanged) {
  uvo::types::string_t out("kept text that is longer than the inline buffer", 47);
  url_components_t url = Record({.port = "80"});
  EXPECT_THROW(uvo::network::compose_url(url, out), UrlSyntaxError);
  EXPECT_EQ(out.view(), "kept text that is longer than the inline buffer");
}

// The ranges may point into the output string itself.
TEST(UrlCompose, ComposesIntoTheStringItSplit) {
  uvo::types::string_t text("http://user:secret@example.com:8080/a/b?x=1#f", 45);
  url_components_t url;
  uvo::network::detail::parse_url(text.begin(), text.end(), url);
  // Dropping the user information the way the request URL does: the flags stay as split.
  url.login = {};
  url.password = {};
  EXPECT_EQ(&uvo::network::compose_url(url, text), &text);
  EXPECT_EQ(text.view(), "http://example.com:8080/a/b?x=1#f");
}

TEST(UrlTools, ParseUrlSkipsTheMarker) {
  struct Case {
    const char* text;
    Parts parts;
  };
  const Case cases[] = {
      {"URL:http://h/", {.scheme = "http", .host = "h"}},
      {"url:http://h/", {.scheme = "http", .host = "h"}},
      {"uRl:x", {.host = "x"}},
      {"URL:", {}},
      {"", {}},
      {"URL", {.host = "URL"}},
      {"URLx:1", {.host = "URLx", .port = "1"}},
      {"URL:URL:x", {.scheme = "URL", .path = "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExactText<char> text(c.text);
    url_components_t url;
    url.host = {c.text, c.text};  // left over from an earlier use: ParseUrl clears it
    url.empty_query = 1;
    traffic_processing::helpers::ParseUrl(text.begin(), text.end(), url);
    ExpectParts(url, c.parts);
  }
}

template <class CharT>
class UrlHost : public testing::Test {};
TYPED_TEST_SUITE(UrlHost, CharTypes);

TYPED_TEST(UrlHost, FindsTheHostAfterTheMarker) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: (null, 0)
  };
  const Case cases[] = {
      {"URL:http://h:1/", "h"}, {"http://[::1]:80/", "[::1]"}, {"url:h", "h"},
      {"", nullptr},            {"URL:", nullptr},               {"/p", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExactText<TypeParam> text(c.text);
    auto host = traffic_processing::helpers::GetUrlHost(text.begin(), text.size);
    if (c.host == nullptr) {
      EXPECT_EQ(host.data(), nullptr);
      EXPECT_EQ(host.size(), 0u);
    } else {
      EXPECT_EQ(Narrow(url_range_t<TypeParam>{host.data(), host.data() + host.size()}), c.host);
    }
  }
  ExactText<TypeParam> bad("URL:[::1");
  EXPECT_THROW(traffic_processing::helpers::GetUrlHost(bad.begin(), bad.size), UrlSyntaxError);
}

TEST(UrlTools, FindNoCase) {
  struct Case {
    std::string haystack;
    std::string needle;
    std::size_t at;  // npos: not found (the haystack's end)
  };
  const Case cases[] = {
      {"multipart/mixed; BOUNDARY=x", "boundary=", 17},
      {"multipart/mixed; boundary=x", "BOUNDARY=", 17},
      {"100-Continue", "100-continue", 0},
      {"x100-continu", "100-continue", std::string::npos},
      {"abc", "", 0},
      {"", "a", 0},
      {"ab", "abc", std::string::npos},
      {"aab", "ab", 1},
      // Only 'A'..'Z' fold: these pairs differ by 0x20 too and must not match.
      {"[\\]^_", "{|}~\x7f", std::string::npos},
      {"@", "`", std::string::npos},
      {"\xc4", "\xe4", std::string::npos},
      {"x\xc4y", "\xc4Y", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    ExactText<char> hay(c.haystack);
    ExactText<char> needle(c.needle);
    const char* found = traffic_processing::helpers::FindNoCase(hay.begin(), hay.end(), needle.begin(), needle.end());
    EXPECT_EQ(found, c.at == std::string::npos ? hay.end() : hay.begin() + c.at);
  }
}

TEST(UrlSplitHelpers, FindNotDigit) {
  const std::string s = "8080/x";
  EXPECT_EQ(uvo::network::detail::find_not_digit(s.data(), s.data() + 4), s.data() + 4);
  EXPECT_EQ(uvo::network::detail::find_not_digit(s.data(), s.data() + s.size()), s.data() + 4);
  EXPECT_EQ(uvo::network::detail::find_not_digit(s.data(), s.data()), s.data());
  const char high[] = {'1', static_cast<char>(0xb9)};  // a byte that is no digit
  EXPECT_EQ(uvo::network::detail::find_not_digit(high, high + 2), high + 1);
}

}  // namespace
