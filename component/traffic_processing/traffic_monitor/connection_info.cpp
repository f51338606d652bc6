/*
 * Builds a connection object out of a set of attributes and answers queries about it. Create runs
 * the constructor, which keeps the fixed values and passes the remote name and the decode flag on
 * to state_; later getters read either those values or the live state. The browser verdict is
 * worked out on first request and then kept. None of these methods locks the mutex: it is only
 * lent out through GetMutex.
 */
#include "component/traffic_processing/traffic_monitor/connection_info.h"

#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::traffic_monitor {

uvo::ref_ptr<IConnectionInfoEx> ConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                       uvo::ref_ptr<helpers::BrowserDetectorService> detector,
                                                       uvo::ref_ptr<uvo::IPropertyBag> bag,
                                                       const Attributes& attributes) {
  // The class has two interface tables, so the cast picks the one handed out; adopting passes the
  // object's first reference to the caller.
  auto* object =
      uvo::detail::ObjectImpl<ConnectionInfo>::Create(std::move(tracer), std::move(detector), std::move(bag), attributes);
  return uvo::ref_ptr<IConnectionInfoEx>::adopt(static_cast<IConnectionInfoEx*>(object));
}

// state_ gets the allocator of text_, so the text and the remote names use the same one.
ConnectionInfo::ConnectionInfo(uvo::ref_ptr<uvo::ITracer> tracer,
                               uvo::ref_ptr<helpers::BrowserDetectorService> detector,
                               uvo::ref_ptr<uvo::IPropertyBag> bag, const Attributes& a)
    : TracerProvider(tracer.get()),
      detector_(std::move(detector)),
      bag_(std::move(bag)),
      dump_sink_(a.dump_sink),
      session_id_(a.session_id),
      value32_(a.value32),
      value_a_(a.value_a),
      value_b_(a.value_b),
      remote_(a.remote),
      local_(a.local),
      process_(a.process),
      text_(a.text),
      state_(text_.get_allocator()) {
  // Recursive, so a thread that already holds the mutex can lock it again without deadlocking.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  // Needs bag_ and state_ ready. An empty name equals the initial stored name, so it is not traced
  // as a change.
  state_.SetRemoteName(GetTracer(), bag_.get(), a.remote_name, kRemoteNameHost);
  if (a.ssl_decode_impossible) state_.SetReason(GetTracer(), kReasonSslDecodeImpossible);
}

// POSIX leaves destroying a locked mutex undefined, so a holder must unlock before letting the
// last reference go.
ConnectionInfo::~ConnectionInfo() { pthread_mutex_destroy(&mutex_); }

uvo::result_t ConnectionInfo::GetValuePair(ValuePair* out) noexcept {
  *out = {value_a_, 0};
  return uvo::sOk;
}

uvo::result_t ConnectionInfo::ConnectionRemoteAddress(helpers::IpEndpoint* out) noexcept {
  *out = remote_;
  return uvo::sOk;
}

uvo::result_t ConnectionInfo::TcpRemoteAddress(helpers::IpEndpoint* out) noexcept {
  *out = remote_;
  return uvo::sOk;
}

// Read from the live state: the answer turns true once reason 0 is set and then stays so.
uvo::result_t ConnectionInfo::IsProxyConnection(bool* out) noexcept {
  *out = state_.HasReason(GetTracer(), kReasonProxyConnection);
  return uvo::sOk;
}

// Any status but kTlsNone counts, so Found (1) and Skipped (3) also give true.
uvo::result_t ConnectionInfo::IsTls(bool* out) noexcept {
  *out = state_.tls_status() != kTlsNone;
  return uvo::sOk;
}

uvo::result_t ConnectionInfo::GetSessionId(std::uint32_t* out) noexcept {
  *out = session_id_;
  return uvo::sOk;
}

uvo::result_t ConnectionInfo::GetPropertyBag(uvo::IPropertyBag** out) noexcept {
  return bag_->QueryInterface(uvo::IPropertyBag::iid, reinterpret_cast<void**>(out));
}

std::uint32_t ConnectionInfo::GetValue32() noexcept { return value32_; }

helpers::IpEndpoint ConnectionInfo::GetLocalAddressValue() noexcept { return local_; }

helpers::IpEndpoint ConnectionInfo::GetRemoteAddressValue() noexcept { return remote_; }

std::uint64_t ConnectionInfo::GetValueA() noexcept { return value_a_; }

std::uint64_t ConnectionInfo::GetValueB() noexcept { return value_b_; }

const helpers::IpEndpoint* ConnectionInfo::GetLocalAddressRef() noexcept { return &local_; }

uvo::IObject* ConnectionInfo::GetProcess() noexcept { return process_.get(); }

bool ConnectionInfo::browser() noexcept {
  // An empty browser_ means "not asked yet", which keeps a stored false from triggering another
  // lookup.
  if (!browser_) browser_ = helpers::IsBrowser(GetTracer(), detector_.get(), process_.get(), category_);
  return *browser_;
}

bool ConnectionInfo::IsBrowser() noexcept { return browser(); }

std::optional<BrowserCategory> ConnectionInfo::GetBrowserCategory() noexcept {
  // browser() must run before category_ is read, because its lookup is what receives category_.
  if (!browser()) return std::nullopt;
  return category_;
}

pthread_mutex_t* ConnectionInfo::GetMutex() noexcept { return &mutex_; }

void ConnectionInfo::AddTag(std::uint32_t tag) noexcept {
  try {
    // Duplicates are kept. A failed allocation is traced and the tag is lost, since no exception
    // may leave a noexcept method.
    tags_.push_back(tag);
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "AddTag");
  }
}

bool ConnectionInfo::HasTag(std::uint32_t tag) noexcept {
  for (std::uint32_t t : tags_) {
    // A stored 0 matches everything: with tags {5}, HasTag(7) is false; after AddTag(0) it is
    // true.
    if (t == tag || t == 0) return true;
  }
  return false;
}

const uvo::types::string_t* ConnectionInfo::GetText() noexcept { return &text_; }

IDumpSink* ConnectionInfo::GetDumpSink() noexcept { return dump_sink_; }

}  // namespace traffic_processing::traffic_monitor
