/*
 * Answers three URL formatting calls, by default with the input itself, decoded to UTF-16 for the
 * user-friendly form. Each call views its range as text and passes through enter, which may record
 * it or answer a scripted failure; then it writes the default or a scripted function's answer. The
 * scripts are stored under the mutex together with a flag that stays set, so a call that keeps no
 * record can skip the lock until the first script arrives. Exceptions end as eOutOfMemory because
 * the interface methods are noexcept.
 */
#include "testhost/url_formatter_service.h"

#include <utility>

#include "component/uvo/text/utf.h"

namespace testhost {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// UTF-8 to UTF-16; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string DecodeUtf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = lead;
    char32_t least = 0;
    // Leads C0 and C1 could only start overlong forms, and F5 and up only values above U+10FFFF.
    // They match no branch, keep extra at 0 and fail the test below, as do stray continuation
    // bytes 80 to BF.
    if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3, cp = lead & 0x07, least = 0x10000;
    }
    bool ok = lead < 0x80 || extra > 0;
    // The bytes left include the lead, so extra must be smaller: a three-byte lead with two bytes
    // left has 2 >= 2 and is refused before the loop could read past the end.
    if (ok && extra >= text.size() - i) ok = false;
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if (ok && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      // Only one byte is skipped, so those after it are tried on their own: E2 82 41 gives two
      // U+FFFD and then A.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The 20 bits left are split into two halves of ten: U+1F600 becomes 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace

void UrlFormatterServiceImpl::Fail(Operation operation, uvo::result_t code, std::size_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces whatever was still counting for this operation and leaves the others alone. The index
  // relies on the enum running from 0 to 2, the size of failures_.
  failures_[static_cast<int>(operation)] = {code, times};
  scripted_.store(true, std::memory_order_release);
}

void UrlFormatterServiceImpl::SetTechnical(std::function<std::string(std::string_view)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  technical_ = std::move(answer);
  scripted_.store(true, std::memory_order_release);
}

void UrlFormatterServiceImpl::SetUserFriendly(std::function<std::u16string(std::string_view)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_friendly_ = std::move(answer);
  scripted_.store(true, std::memory_order_release);
}

std::vector<UrlFormatterServiceImpl::Call> UrlFormatterServiceImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::size_t UrlFormatterServiceImpl::calls(Operation operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const Call& c : calls_) n += c.operation == operation;
  return n;
}

uvo::result_t UrlFormatterServiceImpl::enter(Operation operation, std::uint32_t arg1, std::uint32_t mask,
                                             std::uint32_t arg3, std::string_view input, std::u16string_view input16) {
  if (!recording() && !scripted_.load(std::memory_order_acquire)) return uvo::sOk;
  std::lock_guard<std::mutex> lock(mutex_);
  Failure& f = failures_[static_cast<int>(operation)];
  // Recorded before the failure is looked at, so a call that is made to fail shows up in calls()
  // too.
  if (recording()) calls_.push_back({operation, arg1, mask, arg3, std::string(input), std::u16string(input16)});
  if (f.left == 0) return uvo::sOk;
  // kAlways is not counted down, so such a failure lasts until the next Fail or Succeed for the
  // operation.
  if (f.left != kAlways) --f.left;
  return f.code;
}

void UrlFormatterServiceImpl::technical(std::string_view input, uvo::types::string_t* out) const {
  std::function<std::string(std::string_view)> answer;
  if (scripted_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied here and run after the lock is released: a function that blocks, or that calls back
    // into this service, would otherwise hold up or deadlock on the mutex.
    if (technical_) answer = technical_;
  }
  if (!answer) {
    *out = uvo::types::string_t(input.data(), input.size());
    return;
  }
  const std::string text = answer(input);
  *out = uvo::types::string_t(text.data(), text.size());
}

uvo::result_t UrlFormatterServiceImpl::FormatTechnical(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                                       const traffic_processing::helpers::url_text_range_t<char>* url,
                                                       uvo::types::string_t* out) noexcept {
  try {
    const std::string_view input(url->begin, static_cast<std::size_t>(url->end - url->begin));
    if (!recording() && !scripted_.load(std::memory_order_acquire)) {
      // Nothing to record, fail or answer instead: the input unchanged.
      *out = uvo::types::string_t(input.data(), input.size());
      return uvo::sOk;
    }
    if (uvo::result_t r = enter(Operation::kTechnical, arg1, mask, arg3, input); r != uvo::sOk) return r;
    technical(input, out);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t UrlFormatterServiceImpl::FormatTechnical16(
    std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
    const traffic_processing::helpers::url_text_range_t<char16_t>* url, uvo::types::string_t* out) noexcept {
  try {
    // Both the record and a scripted answer get this UTF-8 copy, and input16 keeps the original
    // units for the record. The copy must outlive input, which only points into it.
    const uvo::types::string_t utf8 = uvo::text::utf16_to_utf8(url->begin, url->end);
    const std::string_view input(utf8.data(), utf8.size());
    const std::u16string_view input16(url->begin, static_cast<std::size_t>(url->end - url->begin));
    if (uvo::result_t r = enter(Operation::kTechnical16, arg1, mask, arg3, input, input16); r != uvo::sOk) return r;
    technical(input, out);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t UrlFormatterServiceImpl::FormatUserFriendly(
    std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
    const traffic_processing::helpers::url_text_range_t<char>* url, uvo::types::u16string_t* out) noexcept {
  try {
    const std::string_view input(url->begin, static_cast<std::size_t>(url->end - url->begin));
    if (uvo::result_t r = enter(Operation::kUserFriendly, arg1, mask, arg3, input); r != uvo::sOk) return r;
    std::function<std::u16string(std::string_view)> answer;
    if (scripted_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = user_friendly_;
    }
    // As in technical, the scripted function runs on a copy, outside the lock.
    const std::u16string text = answer ? answer(input) : DecodeUtf8(input);
    *out = uvo::types::u16string_t(text.data(), text.size());
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
