// URL splitter and composer. The input is split as 8-bit text and, widened unit by unit, as
// 16-bit text: both must fail alike or give the same ranges, and every range lies inside the
// input. A successful split is composed; the composer may refuse it but must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "component/traffic_processing/helpers/url_tools.h"
#include "component/uvo/util/url/compose_url.h"
#include "component/uvo/util/url/parse_url.h"

namespace {

using uvo::network::basic_url_components_t;
using uvo::network::url_range_t;

struct Offsets {
  std::ptrdiff_t begin;
  std::ptrdiff_t end;
  bool operator==(const Offsets&) const = default;
};

template <class CharT>
Offsets Check(const url_range_t<CharT>& r, const CharT* first, const CharT* last) {
  if (r.begin == nullptr && r.end == nullptr) return {-1, -1};
  if (r.begin == nullptr || r.end == nullptr || r.begin < first || r.end > last || r.begin > r.end) std::abort();
  return {r.begin - first, r.end - first};
}

struct Split {
  Offsets parts[8];
  std::uint8_t flags[4];
  std::string error;
  bool operator==(const Split&) const = default;
};

template <class CharT>
Split SplitAndCheck(const CharT* first, const CharT* last, basic_url_components_t<CharT>& url) {
  Split s{};
  try {
    uvo::network::detail::parse_url(first, last, url);
  } catch (const uvo::network::UrlSyntaxError& e) {
    s.error = e.what();
  }
  // A failed split leaves the record partly filled; what is there must still be in range.
  const url_range_t<CharT>* parts[] = {&url.scheme, &url.login, &url.password, &url.host,
                                       &url.port,   &url.path,  &url.query,    &url.fragment};
  for (int i = 0; i < 8; ++i) s.parts[i] = Check(*parts[i], first, last);
  const std::uint8_t flags[] = {url.empty_login, url.empty_password, url.empty_query, url.empty_fragment};
  for (int i = 0; i < 4; ++i) {
    if (flags[i] > 1) std::abort();
    s.flags[i] = flags[i];
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const char* last = first + size;

  uvo::network::url_components_t url;
  const Split narrow = SplitAndCheck(first, last, url);

  std::unique_ptr<char16_t[]> wide(new char16_t[size ? size : 1]);
  for (std::size_t i = 0; i < size; ++i) wide[i] = data[i];
  uvo::network::u16url_components_t url16;
  if (SplitAndCheck(wide.get(), wide.get() + size, url16) != narrow) std::abort();

  if (narrow.error.empty()) {
    uvo::types::string_t out;
    try {
      uvo::network::compose_url(url, out);
    } catch (const uvo::network::UrlSyntaxError&) {
    }
  }

  // The entry points with the "URL:" rule.
  uvo::network::url_components_t tools;
  try {
    traffic_processing::helpers::ParseUrl(first, last, tools);
    if (tools.host.begin != nullptr && (tools.host.begin < first || tools.host.end > last)) std::abort();
    auto host = traffic_processing::helpers::GetUrlHost(first, size);
    if (host.data() != tools.host.begin || host.size() != tools.host.size()) std::abort();
  } catch (const uvo::network::UrlSyntaxError&) {
  }
  return 0;
}
