#include "testhost/filters/replace_filter.h"

#include <string_view>

#include "component/uvo/rtl/query_interface_cast.h"

namespace testhost::filters {

namespace pl = traffic_processing::protocollers::http::pipeline;

namespace {

class ReplacingImpl : public uvo::object::Ifaces<pl::IHttpFilter> {
 public:
  ReplacingImpl(uvo::ref_ptr<pl::IResponseSessionDataInjector> injector, std::string_view from, std::string_view to)
      : injector_(std::move(injector)), from_(from), to_(to) {}

  uvo::result_t ProcessData(const pl::DataRange* data) noexcept override {
    if (!data) return uvo::sOk;
    try {
      const std::string_view run(reinterpret_cast<const char*>(data->begin), static_cast<std::size_t>(data->end - data->begin));
      if (first_) {
        first_ = false;
        // An empty edit: the body counts as modified, so it goes out decoded even where nothing
        // matches before the module would pass the original bytes on.
        const uvo::result_t r = injector_->CutData(0, 0);
        if (uvo::failed(r)) return r;
      }
      std::string combined;
      std::string_view text = run;
      if (!carry_.empty()) {
        combined = carry_ + std::string(run);
        text = combined;
      }
      std::string out;
      bool matched = false;
      std::size_t pos = 0;
      for (std::size_t m = text.find(from_); m != std::string_view::npos; m = text.find(from_, pos)) {
        out.append(text.substr(pos, m - pos));
        out.append(to_);
        pos = m + from_.size();
        matched = true;
      }
      const std::string_view tail = text.substr(pos);
      const std::size_t held = PartialAtEnd(tail);
      if (!matched && carry_.empty() && held == 0) {
        run_length_ = run.size();
        return uvo::sOk;
      }
      out.append(tail.substr(0, tail.size() - held));
      // The run becomes `out`; what may start a FROM waits for the next run.
      std::string next_carry(tail.substr(tail.size() - held));
      uvo::result_t r = injector_->CutData(0, run.size());
      if (uvo::succeeded(r) && !out.empty()) r = Inject(0, out);
      if (uvo::failed(r)) return r;
      carry_ = std::move(next_carry);
      run_length_ = out.size();
      return uvo::sOk;
    } catch (...) {
      return uvo::eOutOfMemory;
    }
  }

  uvo::result_t EndOfData(const pl::EndOfDataReason* reason) noexcept override {
    if (carry_.empty() || !reason || *reason != pl::EndOfDataReason::Complete) return uvo::sOk;
    // At the end of the last run. When the last delivery brought no bytes, the filter saw no
    // run in this step and the current run is empty: the end is offset 0.
    uvo::result_t r = Inject(run_length_, carry_);
    if (r == uvo::eOutOfRange) r = Inject(0, carry_);
    carry_.clear();
    return r;
  }

 private:
  // The length of the longest end of `tail` that is the start of FROM.
  std::size_t PartialAtEnd(std::string_view tail) const noexcept {
    for (std::size_t k = std::min(tail.size(), from_.size() - 1); k > 0; --k) {
      if (tail.substr(tail.size() - k) == from_.substr(0, k)) return k;
    }
    return 0;
  }
  uvo::result_t Inject(std::uint64_t offset, std::string_view bytes) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return injector_->InjectData(offset, b, b + bytes.size());
  }

  const uvo::ref_ptr<pl::IResponseSessionDataInjector> injector_;
  const std::string from_;
  const std::string to_;
  std::string carry_;
  std::uint64_t run_length_ = 0;  // of the last run as this filter left it
  bool first_ = true;
};

using Replacing = HostObject<ReplacingImpl>;

}  // namespace

uvo::result_t ReplaceFilterImpl::CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter** filter) noexcept {
  if (!session || !filter) return uvo::eInvalidArgument;
  auto injector = uvo::try_query_interface<pl::IResponseSessionDataInjector>(session);
  if (!injector) return uvo::sFalse;
  try {
    *filter = Replacing::Create(std::move(injector), from_, to_);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost::filters
