/*
 * Counts and hashes the body bytes one filter receives and, when the body ends, writes the size
 * and SHA-256 into the exchange's flow. The factory takes the URL object from the session, since
 * that pointer is the key under which the flow was entered. The flow is looked up only at the end,
 * so the filter itself holds no reference that would delay the flow's line.
 */
#include "testhost/filters/view_filter.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace testhost::filters {

namespace pl = traffic_processing::protocollers::http::pipeline;

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

class ViewingImpl : public uvo::object::Ifaces<pl::IHttpFilter> {
 public:
  ViewingImpl(std::shared_ptr<FlowBook> book, uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange,
              bool response)
      : book_(std::move(book)), exchange_(std::move(exchange)), response_(response), digest_(EVP_MD_CTX_new()) {
    // The exception reaches Create, which turns it into eOutOfMemory.
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }

  uvo::result_t ProcessData(const pl::DataRange* data) noexcept override {
    if (!data || data->begin == data->end) return uvo::sOk;
    size_ += static_cast<std::uint64_t>(data->end - data->begin);
    if (EVP_DigestUpdate(digest_.get(), data->begin, static_cast<std::size_t>(data->end - data->begin)) != 1) {
      return uvo::eUnexpected;
    }
    return uvo::sOk;
  }

  uvo::result_t EndOfData(const pl::EndOfDataReason*) noexcept override {
    try {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      // Finalising ends the digest, so no bytes may be added after this. A body without bytes
      // still gets a view: size 0 and the digest of empty input.
      if (EVP_DigestFinal_ex(digest_.get(), md, &length) != 1) return uvo::eUnexpected;
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f becomes "3f", and 32 bytes become 64 characters.
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 15]);
      }
      // Null when no flow is entered under this URL object; the view is then dropped.
      if (auto flow = book_->Find(exchange_.get())) flow->SetView(response_, size_, std::move(hex));
      return uvo::sOk;
    } catch (...) {
      return uvo::eOutOfMemory;
    }
  }

 private:
  const std::shared_ptr<FlowBook> book_;
  // Held so that the address stays this exchange's key until EndOfData.
  const uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange_;
  const bool response_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  std::uint64_t size_ = 0;
};

using Viewing = HostObject<ViewingImpl>;

}  // namespace

template <class Session>
uvo::result_t ViewFilterImpl::Create(Session* session, bool response, pl::IHttpFilter** filter) noexcept {
  if (!session || !filter) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<traffic_processing::protocollers::IUrl> url;
    if (uvo::failed(session->GetUrl(url.put())) || !url) return uvo::sFalse;
    *filter = Viewing::Create(book_, std::move(url), response);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t ViewFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter** filter) noexcept {
  return Create(session, false, filter);
}

uvo::result_t ViewFilterImpl::CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter** filter) noexcept {
  return Create(session, true, filter);
}

}  // namespace testhost::filters
