/*
 * Keeps a list of authentication failures by process, image path, host and port, and answers
 * callers from that list and from scripted settings. RegisterFailure appends a key and returns how
 * many equal keys the list holds; ResetFailures removes them again. The threshold answer is a set
 * flag and does not follow the count. mutex_ guards the two key lists, while the settings and call
 * counters are atomics used without it.
 */
#include "testhost/auth_failure_counter.h"

#include <algorithm>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

AuthFailureCounterImpl::AuthFailureCounterImpl() : factory_(make<EpaHandlerFactoryImpl>()) {}

void AuthFailureCounterImpl::SetFactoryQuery(FactoryQuery mode, uvo::result_t code) noexcept {
  factory_query_ = mode;
  factory_query_code_ = code;
}

// Copied under the lock. Keys removed by a reset are gone from it, so it can be shorter than the
// number of registered failures.
std::vector<AuthFailureCounterImpl::Key> AuthFailureCounterImpl::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<AuthFailureCounterImpl::Key> AuthFailureCounterImpl::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

AuthFailureCounterImpl::Key AuthFailureCounterImpl::MakeKey(std::uint64_t process_id, const ImagePath& image_path,
                                                            const char* host, std::uint64_t host_length,
                                                            std::uint16_t port) {
  // Copies the bytes, so a stored key outlives the caller's buffers. Both texts are taken by
  // length and need no terminator.
  return {process_id, std::string(reinterpret_cast<const char*>(image_path.data()), image_path.size()),
          std::string(host, host_length), port};
}

// The caller must hold mutex_: it is not recursive, so this method cannot lock it again.
std::uint32_t AuthFailureCounterImpl::CountOf(const Key& key) const {
  return static_cast<std::uint32_t>(std::count(failures_.begin(), failures_.end(), key));
}

std::uint32_t AuthFailureCounterImpl::RegisterFailure(std::uint64_t process_id, const ImagePath& image_path,
                                                      const char* host, std::uint64_t host_length,
                                                      std::uint16_t port, bool* threshold_reached) {
  ++calls_;
  // Comes after the call count but before the push, so a scripted throw is counted yet leaves no
  // key and does not write *threshold_reached.
  ThrowEpaFailure(register_failure_, "testhost/auth_failure_counter RegisterFailure");
  std::lock_guard lock(mutex_);
  failures_.push_back(MakeKey(process_id, image_path, host, host_length, port));
  *threshold_reached = threshold_reached_;
  // The new key is already in the list, so the answer is at least 1: after keys A, B, A the third
  // call returns 2.
  return CountOf(failures_.back());
}

void AuthFailureCounterImpl::ResetFailures(std::uint64_t process_id, const ImagePath& image_path, const char* host,
                                           std::uint64_t host_length, std::uint16_t port) {
  ++calls_;
  const Key key = MakeKey(process_id, image_path, host, host_length, port);
  std::lock_guard lock(mutex_);
  resets_.push_back(key);
  // Drops every equal key, so the next failure with this key counts from 1 again. The reset is
  // recorded above even when nothing matches.
  failures_.erase(std::remove(failures_.begin(), failures_.end(), key), failures_.end());
}

bool AuthFailureCounterImpl::IsThresholdReached(std::uint64_t, const ImagePath&, const char*, std::uint64_t,
                                                std::uint16_t) {
  ++calls_;
  return threshold_reached_;
}

bool AuthFailureCounterImpl::IsEpaEnabled() {
  ++calls_;
  ThrowEpaFailure(epa_enabled_failure_, "testhost/auth_failure_counter IsEpaEnabled");
  return epa_enabled_;
}

AuthFailureCounterImpl::Handler* AuthFailureCounterImpl::CreateHandler(
    uvo::ITracer* tracer, const traffic_processing::protocollers::http::http_parser::IRequestHeader& request,
    traffic_processing::traffic_monitor::IConnectionInfoEx* connection) {
  ++calls_;
  return factory_->CreateHandler(tracer, request, connection);
}

uvo::result_t AuthFailureCounterImpl::QueryOther(uvo::iid_t iid, void** out) noexcept {
  // Other interfaces are refused before the counters, so they raise neither calls_ nor
  // factory_queries_.
  if (iid != pl::IHttpEpaHandlerFactory::iid) return uvo::eNoInterface;
  ++calls_;
  ++factory_queries_;
  switch (factory_query_.load()) {
    // The reference added here goes to the caller; factory_ keeps its own.
    case FactoryQuery::kHandOut:
      *out = static_cast<pl::IHttpEpaHandlerFactory*>(uvo::add_ref(factory_.get()));
      return uvo::sOk;
    case FactoryQuery::kFail:
      // *out is left unwritten here, unlike in the null case below.
      return factory_query_code_;
    case FactoryQuery::kSuccessWithNull:
      *out = nullptr;
      return uvo::sOk;
  }
  return uvo::eUnexpected;
}

}  // namespace testhost
