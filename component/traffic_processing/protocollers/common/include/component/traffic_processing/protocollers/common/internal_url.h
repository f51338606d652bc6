#pragma once
// The URL core of one request: its native text and the forms the host's URL services make of
// it, shared by the message sessions, the filter-facing URL objects and the trusted-URLs check.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/helpers/url_services.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers {

// Held through shared pointers; the texts never change once they are set.
class IInternalUrl {
 public:
  virtual const uvo::types::string_t& GetNative() const = 0;
  virtual const uvo::types::string_t& GetTechnical() const = 0;
  // Made on first use; may throw (allocation, or a fallback text that does not decode).
  virtual const uvo::types::u16string_t& GetUserFriendly() const = 0;
  virtual const uvo::types::string_t& GetTechnical2() const = 0;
  // Where the maker of the core worked it out: `host` := the host of the native URL when its
  // authority is a bare host name, nullopt when it is not; true. False (and `host` untouched)
  // when nobody did.
  virtual bool KnownBareHost(std::optional<std::string_view>& host) const noexcept {
    static_cast<void>(host);
    return false;
  }
  virtual ~IInternalUrl() = default;
};

// What the maker of a URL text found out about its authority, for KnownBareHost.
struct BareHostHint {
  bool known = false;
  bool bare = false;         // the authority is a bare host name...
  std::size_t offset = 0;    // ...at this offset of the text,
  std::size_t size = 0;      // this long
};

class InternalUrl final : public IInternalUrl, private uvo::TracerProvider {
  struct Token {};

 public:
  // Takes the text (keeping its allocator; a copy when it is not moved in) and makes the
  // technical form of it and the second technical form of that. Both services are required.
  // Allocation failures throw.
  static std::shared_ptr<InternalUrl> Create(uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t url,
                                             helpers::UrlFormatterService* formatter,
                                             helpers::UrlTechnical2Service* technical2_service);
  // The same, with what the maker found out about the text's authority.
  static std::shared_ptr<InternalUrl> Create(uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t url,
                                             helpers::UrlFormatterService* formatter,
                                             helpers::UrlTechnical2Service* technical2_service,
                                             const BareHostHint& hint);

  // The same, and an Extra made from the core and `args` after it, in one block that both
  // pointers share. Extra's constructor must not throw.
  template <class Extra, class... Args>
  static std::pair<std::shared_ptr<InternalUrl>, std::shared_ptr<Extra>> CreateWith(
      uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t url, helpers::UrlFormatterService* formatter,
      helpers::UrlTechnical2Service* technical2_service, const BareHostHint& hint, Args&&... args) {
    struct Block {
      Block(uvo::ref_ptr<uvo::ITracer>&& t, uvo::types::string_t&& u, helpers::UrlFormatterService* f,
            helpers::UrlTechnical2Service* s, const BareHostHint& h, Args&&... a)
          : core(Token{}, std::move(t), std::move(u), f, s, h), extra(std::as_const(core), std::forward<Args>(a)...) {}
      InternalUrl core;
      Extra extra;
    };
    // One per request, ended in bursts with its stream: from the thread's kept blocks.
    auto block = std::allocate_shared<Block>(helpers::KeptAllocator<Block>(), std::move(tracer), std::move(url),
                                             formatter, technical2_service, hint, std::forward<Args>(args)...);
    InternalUrl* const core = &block->core;
    Extra* const extra = &block->extra;
    return {std::shared_ptr<InternalUrl>(block, core), std::shared_ptr<Extra>(std::move(block), extra)};
  }

  InternalUrl(Token, uvo::ref_ptr<uvo::ITracer> tracer, uvo::types::string_t&& url,
              helpers::UrlFormatterService* formatter, helpers::UrlTechnical2Service* technical2_service,
              const BareHostHint& hint);
  ~InternalUrl() override;
  InternalUrl(const InternalUrl&) = delete;
  InternalUrl& operator=(const InternalUrl&) = delete;

  const uvo::types::string_t& GetNative() const override { return native_; }
  const uvo::types::string_t& GetTechnical() const override { return technical_; }
  const uvo::types::u16string_t& GetUserFriendly() const override;
  const uvo::types::string_t& GetTechnical2() const override { return technical2_; }
  bool KnownBareHost(std::optional<std::string_view>& host) const noexcept override;

 private:
  uvo::ref_ptr<helpers::UrlFormatterService> formatter_;
  uvo::ref_ptr<helpers::UrlTechnical2Service> technical2_service_;
  uvo::types::string_t native_;
  uvo::types::string_t technical_;
  uvo::types::string_t technical2_;
  BareHostHint bare_host_;
  // Published once by compare-and-swap; owned by the core from then on.
  mutable std::atomic<uvo::types::u16string_t*> user_friendly_{nullptr};
};

}  // namespace traffic_processing::protocollers
