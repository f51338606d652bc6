/*
 * Replaces %NAME% references with values of the process environment, searching in UTF-8 between
 * UTF-16 input and output. A call is logged before a scripted failure applies, so failed calls
 * appear in calls() too, and the output is written only once the whole text is done.
 */
#include "testhost/environment_expansion.h"

#include <cstdlib>
#include <string_view>

#include "component/uvo/text/utf.h"

namespace testhost {

void EnvironmentExpansionImpl::Fail(uvo::result_t code, std::size_t times) {
  std::lock_guard lock(mutex_);
  fail_code_ = code;
  fail_left_ = times;
}

std::vector<std::string> EnvironmentExpansionImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

uvo::result_t EnvironmentExpansionImpl::Expand(const char16_t* text, uvo::types::u16string_t* expanded) noexcept {
  if (!text || !expanded) return uvo::eInvalidArgument;
  try {
    const std::u16string_view wide(text);
    const uvo::types::string_t narrow = uvo::text::utf16_to_utf8(wide.data(), wide.data() + wide.size());
    const std::string_view in = narrow.view();
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(in);
      if (fail_left_) {
        // kAlways is not counted down, so that failure lasts until the next Fail.
        if (fail_left_ != kAlways) --fail_left_;
        return fail_code_;
      }
    }
    std::string out;
    std::size_t at = 0;
    while (at < in.size()) {
      const std::size_t open = in.find('%', at);
      const std::size_t close = open == std::string_view::npos ? open : in.find('%', open + 1);
      if (close == std::string_view::npos) {
        out.append(in.substr(at));
        break;
      }
      out.append(in.substr(at, open - at));
      const std::string name(in.substr(open + 1, close - open - 1));
      // "%%" has an empty name and is treated as undefined.
      const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
      if (value) {
        out.append(value);
        at = close + 1;
      } else {
        // Undefined: the text stays, and its closing '%' may open the next reference.
        out.append(in.substr(open, close - open));
        // With A undefined, "%A%HOME%" first yields "%A", then the second '%' opens %HOME%, which
        // is expanded.
        at = close;
      }
    }
    *expanded = uvo::text::to_utf16(out.data(), out.size());
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
