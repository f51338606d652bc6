#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_auth_failure_counter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "component/statistics/statistics_agregator.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {
namespace {

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/"
    "http_auth_failure_counter";
constexpr std::int32_t kLockInitLine = 40;
constexpr std::int32_t kLockLine = 41;
constexpr std::int32_t kNoSettingsLine = 52;

std::string_view HostText(const char* host, std::uint64_t length) noexcept {
  return length ? std::string_view(host, static_cast<std::size_t>(length)) : std::string_view();
}

bool SamePath(const ProcessImagePath& a, const ProcessImagePath& b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

uvo::ref_ptr<IHttpAuthFailureCounter> HttpAuthFailureCounter::Create(const uvo::ObjectCreationParameters& params,
                                                                     std::unique_ptr<IHttpEpaAuthProvider> back_end) {
  // The host hands the record over: its lists move into the counter.
  auto* settings = static_cast<HttpAuthFailureCounterSettings*>(const_cast<void*>(params.settings));
  if (!settings) throw uvo::CheckFailedException(kFile, kNoSettingsLine);
  auto sink = uvo::TryLookupService<ITelemetrySink>(params);
  auto error_statistics = uvo::LookupService<IErrorStatistics>(params);
  auto timer = uvo::LookupService<ITimerService>(params);
  const auto tracer = uvo::LookupService<uvo::ITracer>(params);
  uvo::optional_ptr<ITelemetrySink> optional_sink;
  if (sink) optional_sink = uvo::optional_ptr<ITelemetrySink>(sink.detach());
  return uvo::ref_ptr<IHttpAuthFailureCounter>::adopt(uvo::detail::ObjectImpl<HttpAuthFailureCounter>::Create(
      *settings, tracer.get(), std::move(timer), std::move(optional_sink), std::move(error_statistics),
      std::move(back_end)));
}

HttpAuthFailureCounter::HttpAuthFailureCounter(HttpAuthFailureCounterSettings& settings, uvo::ITracer* tracer,
                                               uvo::ref_ptr<ITimerService> timer,
                                               uvo::optional_ptr<ITelemetrySink> sink,
                                               uvo::ref_ptr<IErrorStatistics> error_statistics,
                                               std::unique_ptr<IHttpEpaAuthProvider> back_end)
    : lock_(kFile, kLockInitLine, kLockLine),
      // Grows on demand up to the entry limit; when full, the next entry replaces the oldest.
      table_(Table::capacity_type(settings.entry_limit, 0)),
      threshold_(settings.threshold),
      epa_enabled_(settings.epa_enabled != 0),
      sha384_nids_(std::move(settings.sha384_nids)),
      sha512_nids_(std::move(settings.sha512_nids)),
      agregator_(statistics::StatisticsAgregator::Create(settings.statistics, tracer, std::move(timer),
                                                         std::move(sink), std::move(error_statistics))),
      factory_(HttpEpaHandlerFactory::Create(std::move(back_end), agregator_, sha384_nids_, sha512_nids_)) {}

HttpAuthFailureCounter::~HttpAuthFailureCounter() = default;

template <class T>
auto* HttpAuthFailureCounter::Find(T& table, std::uint64_t process_id, const ProcessImagePath& image_path,
                                   std::string_view host, std::uint16_t port) noexcept {
  // Compared in this order: process, image path, host, port.
  const auto found = std::find_if(table.begin(), table.end(), [&](const Entry& entry) {
    return entry.process_id == process_id && SamePath(entry.image_path, image_path) && entry.host.view() == host &&
           entry.port == port;
  });
  return found == table.end() ? nullptr : &*found;
}

std::uint32_t HttpAuthFailureCounter::RegisterFailure(std::uint64_t process_id, const ProcessImagePath& image_path,
                                                      const char* host, std::uint64_t host_length, std::uint16_t port,
                                                      bool* threshold_reached) {
  if (threshold_ == 0) {
    *threshold_reached = false;
    return 0;
  }
  const std::string_view host_text = HostText(host, host_length);
  std::uint32_t count = 1;
  {
    helpers::WriteGuard guard(lock_);
    if (Entry* found = Find(table_, process_id, image_path, host_text, port)) {
      count = ++found->count;
    } else {
      // Copied before the table changes, so that a failed copy leaves it as it was.
      Entry entry{process_id, image_path, uvo::types::string_t(host_text), port, 1};
      table_.push_back(std::move(entry));
    }
  }
  *threshold_reached = count >= threshold_;
  return count;
}

void HttpAuthFailureCounter::ResetFailures(std::uint64_t process_id, const ProcessImagePath& image_path,
                                           const char* host, std::uint64_t host_length, std::uint16_t port) {
  helpers::WriteGuard guard(lock_);
  if (Entry* found = Find(table_, process_id, image_path, HostText(host, host_length), port)) found->count = 0;
}

bool HttpAuthFailureCounter::IsThresholdReached(std::uint64_t process_id, const ProcessImagePath& image_path,
                                                const char* host, std::uint64_t host_length, std::uint16_t port) {
  if (threshold_ == 0) return false;
  helpers::ReadGuard guard(lock_);
  const Entry* found = Find(std::as_const(table_), process_id, image_path, HostText(host, host_length), port);
  return found && found->count >= threshold_;
}

bool HttpAuthFailureCounter::IsEpaEnabled() { return epa_enabled_; }

IHttpEpaHandler* HttpAuthFailureCounter::CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                                       traffic_monitor::IConnectionInfoEx* connection) {
  if (!epa_enabled_) return nullptr;
  return factory_->CreateHandler(tracer, request, connection);
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
