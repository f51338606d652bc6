/*
 * Builds the URL core and serves its derived texts. The constructor makes both technical forms at
 * once, while the user-friendly form waits for its first reader and is published through an atomic
 * pointer. After construction that pointer is the one member that changes, and it changes at most
 * once, so readers on several threads need no lock.
 */
#include "component/traffic_processing/protocollers/common/internal_url.h"

#include <utility>

#include "component/traffic_processing/helpers/url_forms.h"

namespace traffic_processing::protocollers {

std::shared_ptr<InternalUrl> InternalUrl::Create(uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t url,
                                                 helpers::UrlFormatterService* formatter,
                                                 helpers::UrlTechnical2Service* technical2_service) {
  return std::make_shared<InternalUrl>(Token{}, std::move(tracer), std::move(url), formatter, technical2_service,
                                       BareHostHint{});
}

std::shared_ptr<InternalUrl> InternalUrl::Create(uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t url,
                                                 helpers::UrlFormatterService* formatter,
                                                 helpers::UrlTechnical2Service* technical2_service,
                                                 const BareHostHint& hint) {
  return std::make_shared<InternalUrl>(Token{}, std::move(tracer), std::move(url), formatter, technical2_service,
                                       hint);
}

// The initialisers depend on the declaration order of the members: native_ feeds technical_, which
// feeds technical2_, and each service pointer must be set before the form it makes.
InternalUrl::InternalUrl(Token, uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t&& url,
                         helpers::UrlFormatterService* formatter, helpers::UrlTechnical2Service* technical2_service,
                         const BareHostHint& hint)
    : uvo::TracerProvider(tracer.get()),
      formatter_(formatter),
      technical2_service_(technical2_service),
      native_(std::move(url)),
      // Every filter and the trusted-URLs check read both technical forms: made once, here.
      technical_(helpers::GetTechnicalUrl(GetTracer(), formatter_.get(), native_)),
      technical2_(helpers::GetTechnical2Url(GetTracer(), technical2_service_.get(), technical_)) {
  // A hint that does not fit the text is not used.
  if (hint.known && (!hint.bare || (hint.offset <= native_.size() && hint.size <= native_.size() - hint.offset))) {
    bare_host_ = hint;
  }
}

bool InternalUrl::KnownBareHost(std::optional<std::string_view>& host) const noexcept {
  if (!bare_host_.known) return false;
  // The view points into native_, so it is valid only while the core lives.
  host = bare_host_.bare ? std::optional<std::string_view>(native_.view().substr(bare_host_.offset, bare_host_.size))
                         : std::nullopt;
  return true;
}

// Deleting null is harmless when nobody asked for the user-friendly text.
InternalUrl::~InternalUrl() { delete user_friendly_.load(std::memory_order_acquire); }

const uvo::types::u16string_t& InternalUrl::GetUserFriendly() const {
  if (const uvo::types::u16string_t* known = user_friendly_.load(std::memory_order_acquire)) return *known;
  // No lock: concurrent first callers may each make the text; the first one published wins.
  auto fresh = std::make_unique<uvo::types::u16string_t>(
      helpers::GetUserFriendlyUrl(GetTracer(), formatter_.get(), native_));
  // Must start as null: the exchange succeeds only while nothing is published, and on failure it
  // stores the winner's pointer here.
  uvo::types::u16string_t* expected = nullptr;
  if (user_friendly_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    // The core owns the text now, so the unique_ptr has to give it up or it would be freed on
    // return.
    return *fresh.release();
  }
  // Another thread won; this thread's own text is freed with `fresh`.
  return *expected;
}

}  // namespace traffic_processing::protocollers
