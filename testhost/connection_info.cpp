/*
 * Simulates one connection for tests: state set up by plain setters is served through the
 * connection interfaces. An interface call is first logged by record; the ones that return a
 * result code then ask scripted, and a nonzero code ends them before the output is touched.
 * log_mutex_ guards the log and the scripted results, while the connection's own state is read and
 * written here without a lock. Text addresses pass through a socket address, so both kinds of
 * input share one conversion into IpEndpoint.
 */
#include "testhost/connection_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <string>

#include "component/traffic_processing/wrappers/uvo/property_bag.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;
using traffic_processing::helpers::IpEndpoint;

namespace {

// Set once any connection is given a scripted result: until then no call looks one up, and
// the connections of a long-running host take no lock for it.
std::atomic<bool> g_results_scripted{false};

// Shifting makes the result independent of the host's byte order: the bytes 20 01 0d b8 followed
// by four zeros give 0x20010db800000000. Eight bytes must be readable at p.
std::uint64_t BigEndian64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

IpEndpoint EndpointFromSockaddr(const sockaddr* address) noexcept {
  IpEndpoint e;
  // Clears padding too, so that fields not filled below read as 0, and a null address or another
  // family leaves family 0.
  std::memset(&e, 0, sizeof e);
  if (!address) return e;
  if (address->sa_family == AF_INET) {
    sockaddr_in in;
    // Only the family has been checked, so the caller must have a whole sockaddr_in behind the
    // pointer.
    std::memcpy(&in, address, sizeof in);
    e.v4.address = ntohl(in.sin_addr.s_addr);
    e.v4.port = ntohs(in.sin_port);
    e.family = 4;
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    // The first eight bytes go to high and the last eight to low, so ::1 gives high 0 and low 1.
    e.v6.address.high = BigEndian64(in6.sin6_addr.s6_addr);
    e.v6.address.low = BigEndian64(in6.sin6_addr.s6_addr + 8);
    e.v6.zone = in6.sin6_scope_id;
    e.v6.port = ntohs(in6.sin6_port);
    e.family = 6;
  }
  return e;
}

// Peels the text from the outside in: brackets, port, zone, then the bare address.
// "[fe80::1%2]:443" yields port 443, zone 2 and the address fe80::1. A missing port or zone counts
// as 0.
std::optional<IpEndpoint> EndpointFromText(std::string_view text) {
  std::string_view host = text;
  std::string_view port_text;
  const bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      // Only a colon and a port may follow the bracket: "[::1]" passes, "[::1]443" and "[::1]:" do
      // not.
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else if (const auto colon = host.find(':');
             colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon marks a port. With two or more the text is a bare IPv6 address, so
    // "fe80::1" keeps its last group and has no port.
    port_text = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  std::uint16_t port = 0;
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must fit 16 bits and use up the text: "65536" fails by range, "80x" by the
    // leftover character.
    if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  }
  std::uint32_t zone = 0;
  if (const auto percent = host.find('%'); percent != std::string_view::npos) {
    std::string_view zone_text = host.substr(percent + 1);
    auto [end, ec] = std::from_chars(zone_text.data(), zone_text.data() + zone_text.size(), zone);
    // Only a numeric zone is taken; an interface name such as "%eth0" is refused.
    if (zone_text.empty() || ec != std::errc() || end != zone_text.data() + zone_text.size()) return std::nullopt;
    host = host.substr(0, percent);
  }
  // inet_pton needs a terminated string, which a view into the middle of the text is not.
  const std::string host_z(host);
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (!bracketed && zone == 0 && inet_pton(AF_INET, host_z.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, host_z.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = zone;
  } else {
    return std::nullopt;
  }
  return EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
}

// The enumerator's value is the index, so the names must stay in the order of ConnectionOp.
const char* ConnectionOpName(ConnectionOp op) noexcept {
  static constexpr const char* kNames[] = {
      "GetValuePair",     "GetRemoteAddress",      "IsProxyConnection",        "IsTls",
      "GetSessionId",     "GetPropertyBag",        "GetValue32",               "GetLocalAddressValue",
      "GetRemoteAddressValue", "GetValueA",        "GetValueB",                "SetRemoteName",
      "GetRemoteName",    "GetRemoteNameOfKind",   "SetTlsStatus",             "GetTlsStatus",
      "MarkUnprocessed",  "DecrementProcessingDepth", "IncrementProcessingDepth", "GetProcessingDepth",
      "SetReason",        "HasReason",             "SetContext",               "GetContext",
      "GetLocalAddressRef", "GetProcess",          "IsBrowser",                "GetBrowserCategory",
      "GetMutex",         "AddTag",                "HasTag",                   "GetText",
      "GetDumpSink",      "tcp.GetRemoteAddress",
  };
  // Catches a missing or extra name as long as TcpGetRemoteAddress stays the last enumerator; two
  // swapped names would still compile.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<std::size_t>(ConnectionOp::TcpGetRemoteAddress) + 1);
  return kNames[static_cast<std::size_t>(op)];
}

ConnectionInfoImpl::ConnectionInfoImpl(uvo::IPropertyBag* bag) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so that a thread already holding the mutex can lock it again without blocking
  // itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (bag) {
    // This reference is the one the destructor's Release gives back; the caller keeps its own.
    bag->AddRef();
    bag_ = bag;
  } else {
    bag_ = HostPropertyBag::Create();
  }
}

ConnectionInfoImpl::~ConnectionInfoImpl() {
  if (bag_) bag_->Release();
  pthread_mutex_destroy(&mutex_);
}

// Code 0 removes the entry, but the process-wide flag stays set, so from the first scripted code
// on, calls that can fail take the lock on every connection.
void ConnectionInfoImpl::SetResult(ConnectionOp op, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (code == 0) {
    results_.erase(op);
  } else {
    results_[op] = code;
    // Pairs with the acquire load in scripted.
    g_results_scripted.store(true, std::memory_order_release);
  }
}

std::vector<ConnectionInfoImpl::Call> ConnectionInfoImpl::calls() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return calls_;
}

std::vector<ConnectionOp> ConnectionInfoImpl::ops() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<ConnectionOp> v;
  for (const Call& c : calls_) v.push_back(c.op);
  return v;
}

void ConnectionInfoImpl::ClearCalls() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  calls_.clear();
}

// Reads the count by adding a reference and returning what Release reports after dropping it. An
// unknown key or an empty slot gives 0.
std::uint32_t ConnectionInfoImpl::context_refs(std::int32_t key) const noexcept {
  if (!tm::IsKnownContextKey(key) || !contexts_[key]) return 0;
  uvo::IObject* p = contexts_[key].get();
  p->AddRef();
  return p->Release();
}

void ConnectionInfoImpl::record(ConnectionOp op, std::uint64_t arg) const noexcept {
  // Tested before the lock, so a connection with recording off neither waits nor allocates here.
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(log_mutex_);
  // An exception leaving this noexcept function would end the process.
  try {
    calls_.push_back({op, arg});
  } catch (...) {
    // A lost record only weakens a test's view; the call itself goes on.
  }
}

// Success is 0, which lets callers test the returned code directly and go on with the normal
// answer.
uvo::result_t ConnectionInfoImpl::scripted(ConnectionOp op) const noexcept {
  if (!g_results_scripted.load(std::memory_order_acquire)) return uvo::sOk;
  std::lock_guard<std::mutex> lock(log_mutex_);
  auto it = results_.find(op);
  return it == results_.end() ? uvo::sOk : it->second;
}

uvo::result_t ConnectionInfoImpl::GetValuePair(tm::ValuePair* out) noexcept {
  record(ConnectionOp::GetValuePair, arg_of(out));
  if (auto r = scripted(ConnectionOp::GetValuePair)) return r;
  *out = value_pair_;
  return uvo::sOk;
}

uvo::result_t ConnectionInfoImpl::ConnectionRemoteAddress(IpEndpoint* out) noexcept {
  record(ConnectionOp::GetRemoteAddress, arg_of(out));
  if (auto r = scripted(ConnectionOp::GetRemoteAddress)) return r;
  *out = remote_;
  return uvo::sOk;
}

// Answers the same remote_ as ConnectionRemoteAddress but under its own operation, so that a test
// can tell the two slots apart and fail just one.
uvo::result_t ConnectionInfoImpl::TcpRemoteAddress(IpEndpoint* out) noexcept {
  record(ConnectionOp::TcpGetRemoteAddress, arg_of(out));
  if (auto r = scripted(ConnectionOp::TcpGetRemoteAddress)) return r;
  *out = remote_;
  return uvo::sOk;
}

// There is no separate proxy flag: the answer turns true once SetReason has been given
// kReasonProxyConnection.
uvo::result_t ConnectionInfoImpl::IsProxyConnection(bool* out) noexcept {
  record(ConnectionOp::IsProxyConnection, arg_of(out));
  if (auto r = scripted(ConnectionOp::IsProxyConnection)) return r;
  *out = reasons_[tm::kReasonProxyConnection];
  return uvo::sOk;
}

uvo::result_t ConnectionInfoImpl::IsTls(bool* out) noexcept {
  record(ConnectionOp::IsTls, arg_of(out));
  if (auto r = scripted(ConnectionOp::IsTls)) return r;
  *out = tls_status_ != tm::kTlsNone;
  return uvo::sOk;
}

uvo::result_t ConnectionInfoImpl::GetSessionId(std::uint32_t* out) noexcept {
  record(ConnectionOp::GetSessionId, arg_of(out));
  if (auto r = scripted(ConnectionOp::GetSessionId)) return r;
  *out = session_id_;
  return uvo::sOk;
}

uvo::result_t ConnectionInfoImpl::GetPropertyBag(uvo::IPropertyBag** out) noexcept {
  record(ConnectionOp::GetPropertyBag, arg_of(out));
  if (auto r = scripted(ConnectionOp::GetPropertyBag)) return r;
  if (bag_missing_) {
    *out = nullptr;
    // The caller sees success with a null pointer, so checking the code alone is not enough.
    return uvo::sOk;
  }
  return bag_->QueryInterface(uvo::IPropertyBag::iid, reinterpret_cast<void**>(out));
}

std::uint32_t ConnectionInfoImpl::GetValue32() noexcept {
  record(ConnectionOp::GetValue32);
  return value32_;
}

IpEndpoint ConnectionInfoImpl::GetLocalAddressValue() noexcept {
  record(ConnectionOp::GetLocalAddressValue);
  return local_;
}

IpEndpoint ConnectionInfoImpl::GetRemoteAddressValue() noexcept {
  record(ConnectionOp::GetRemoteAddressValue);
  return remote_;
}

std::uint64_t ConnectionInfoImpl::GetValueA() noexcept {
  record(ConnectionOp::GetValueA);
  return value_a_;
}

std::uint64_t ConnectionInfoImpl::GetValueB() noexcept {
  record(ConnectionOp::GetValueB);
  return value_b_;
}

void ConnectionInfoImpl::SetRemoteName(std::string_view name, std::int32_t kind) noexcept {
  // Going through 32 bits first keeps a negative kind from being sign-extended: -1 is logged as
  // 0xFFFFFFFF.
  record(ConnectionOp::SetRemoteName, static_cast<std::uint64_t>(static_cast<std::uint32_t>(kind)));
  // Any other kind shares slot 0, which also keeps the index inside names_.
  const std::int32_t k = kind == tm::kRemoteNameDomain || kind == tm::kRemoteNameRequestHost ? kind : 0;
  try {
    names_[k] = uvo::types::string_t(name);
  } catch (...) {
    return;
  }
  // Reached only after the name is stored, so highest_kind_ never points at a name that failed to
  // copy.
  if (k > highest_kind_) highest_kind_ = k;
}

// Falls back to the name of the highest kind set, with two exceptions. A domain request gets the
// domain slot even if it is empty, and a request-host query gets the empty string when only kind 0
// is set. The pointer refers to a member, so a later SetRemoteName can change the text behind it.
const uvo::types::string_t* ConnectionInfoImpl::GetRemoteName(const std::int32_t* kind) noexcept {
  record(ConnectionOp::GetRemoteName, static_cast<std::uint64_t>(static_cast<std::uint32_t>(*kind)));
  if (highest_kind_ < 0) return &empty_;
  if (*kind == tm::kRemoteNameDomain) return &names_[tm::kRemoteNameDomain];
  if (*kind == tm::kRemoteNameRequestHost && highest_kind_ == 0) return &empty_;
  return &names_[highest_kind_];
}

// Reads the slot without the fallback of GetRemoteName, so a kind not set yet gives an empty
// string.
const uvo::types::string_t* ConnectionInfoImpl::GetRemoteNameOfKind(std::int32_t kind) noexcept {
  record(ConnectionOp::GetRemoteNameOfKind, static_cast<std::uint64_t>(static_cast<std::uint32_t>(kind)));
  const std::int32_t k = kind == tm::kRemoteNameDomain || kind == tm::kRemoteNameRequestHost ? kind : 0;
  return &names_[k];
}

void ConnectionInfoImpl::SetTlsStatus(std::int32_t status) noexcept {
  record(ConnectionOp::SetTlsStatus, static_cast<std::uint64_t>(static_cast<std::uint32_t>(status)));
  // The status only rises: after 2, a 1 is ignored. The signed comparison keeps -1 from passing as
  // a huge value.
  if (status > static_cast<std::int32_t>(tls_status_)) tls_status_ = static_cast<std::uint32_t>(status);
}

std::uint32_t ConnectionInfoImpl::GetTlsStatus() noexcept {
  record(ConnectionOp::GetTlsStatus);
  return tls_status_;
}

// Later steps count on from -1, so one increment brings the depth back to 0.
void ConnectionInfoImpl::MarkUnprocessed() noexcept {
  record(ConnectionOp::MarkUnprocessed);
  depth_ = -1;
}

void ConnectionInfoImpl::DecrementProcessingDepth() noexcept {
  record(ConnectionOp::DecrementProcessingDepth);
  --depth_;
}

void ConnectionInfoImpl::IncrementProcessingDepth() noexcept {
  record(ConnectionOp::IncrementProcessingDepth);
  ++depth_;
}

std::int32_t ConnectionInfoImpl::GetProcessingDepth() noexcept {
  record(ConnectionOp::GetProcessingDepth);
  return depth_;
}

void ConnectionInfoImpl::SetReason(std::int32_t reason) noexcept {
  record(ConnectionOp::SetReason, static_cast<std::uint64_t>(static_cast<std::uint32_t>(reason)));
  // An unknown reason is logged but not stored, since it would index outside reasons_. A stored
  // one is never cleared.
  if (tm::IsKnownReason(reason)) reasons_[reason] = true;
}

bool ConnectionInfoImpl::HasReason(std::int32_t reason) noexcept {
  record(ConnectionOp::HasReason, static_cast<std::uint64_t>(static_cast<std::uint32_t>(reason)));
  return tm::IsKnownReason(reason) && reasons_[reason];
}

void ConnectionInfoImpl::SetContext(std::int32_t key, uvo::IObject* context) noexcept {
  record(ConnectionOp::SetContext, static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)));
  // Replaces the context held under the key; a null pointer empties the slot.
  if (tm::IsKnownContextKey(key)) contexts_[key] = uvo::ref_ptr<uvo::IObject>(context);
}

// No reference is added for the caller, so the pointer is good only while the slot or someone else
// holds the object.
uvo::IObject* ConnectionInfoImpl::GetContext(std::int32_t key) noexcept {
  record(ConnectionOp::GetContext, static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)));
  return tm::IsKnownContextKey(key) ? contexts_[key].get() : nullptr;
}

// Points at the live member, unlike GetLocalAddressValue, so later address changes show through
// it.
const IpEndpoint* ConnectionInfoImpl::GetLocalAddressRef() noexcept {
  record(ConnectionOp::GetLocalAddressRef);
  return &local_;
}

uvo::IObject* ConnectionInfoImpl::GetProcess() noexcept {
  record(ConnectionOp::GetProcess);
  return process_.get();
}

bool ConnectionInfoImpl::IsBrowser() noexcept {
  record(ConnectionOp::IsBrowser);
  return browser_.has_value();
}

std::optional<tm::BrowserCategory> ConnectionInfoImpl::GetBrowserCategory() noexcept {
  record(ConnectionOp::GetBrowserCategory);
  return browser_;
}

// Locking is left to the caller; the methods here do not take this mutex themselves.
pthread_mutex_t* ConnectionInfoImpl::GetMutex() noexcept {
  record(ConnectionOp::GetMutex);
  return &mutex_;
}

void ConnectionInfoImpl::AddTag(std::uint32_t tag) noexcept {
  record(ConnectionOp::AddTag, tag);
  try {
    tags_.push_back(tag);
  } catch (...) {
  }
}

bool ConnectionInfoImpl::HasTag(std::uint32_t tag) noexcept {
  record(ConnectionOp::HasTag, tag);
  for (std::uint32_t t : tags_) {
    // A stored 0 matches any tag: after AddTag(0), HasTag(7) is true.
    if (t == tag || t == 0) return true;
  }
  return false;
}

const uvo::types::string_t* ConnectionInfoImpl::GetText() noexcept {
  record(ConnectionOp::GetText);
  return &text_;
}

// The sink is a plain pointer without a reference, so its owner must keep it alive while the
// connection may hand it out.
tm::IDumpSink* ConnectionInfoImpl::GetDumpSink() noexcept {
  record(ConnectionOp::GetDumpSink);
  return dump_sink_;
}

}  // namespace testhost
