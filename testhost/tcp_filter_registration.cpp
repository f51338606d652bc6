/*
 * Imitates a host that hands out registration scopes, through which detector factories are
 * registered under numbered cookies. The service and its scopes share one state object, so a scope
 * can outlive the service, and scripted refusals also reach scopes already handed out. Records are
 * never erased: unregistering clears their flag and takes the factory out, which leaves the
 * history for tests to read. Log entries are written after the state mutex is released.
 */
#include "testhost/tcp_filter_registration.h"

#include <algorithm>
#include <string>
#include <utility>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

TcpFilterRegistrationScopeImpl::TcpFilterRegistrationScopeImpl(std::shared_ptr<TcpFilterRegistrationState> state)
    : state_(std::move(state)) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->scopes_created;
  ++state_->scopes_alive;
}

TcpFilterRegistrationScopeImpl::~TcpFilterRegistrationScopeImpl() {
  // What the scope still holds goes with it; the factories are released outside the lock.
  std::vector<uvo::ref_ptr<tm::IProtocolDetectorFactory>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& record : state_->records) {
      if (record.registered && std::find(cookies_.begin(), cookies_.end(), record.cookie) != cookies_.end()) {
        record.registered = false;
        dropped.push_back(std::move(record.factory));
      }
    }
    --state_->scopes_alive;
  }
  try {
    state_->log->Add("ReleaseScope");
  } catch (...) {
  }
}

uvo::result_t TcpFilterRegistrationScopeImpl::Register(const pl::TcpFilterRegistrationKey* key,
                                                       tm::IProtocolDetectorFactory* factory,
                                                       std::uint32_t* cookie) noexcept {
  try {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->register_result != uvo::sOk || !key || !factory || !cookie) {
      // A scripted code wins over the argument check: with one set, even a null key gets that code
      // and not eInvalidArgument.
      const uvo::result_t code = state_->register_result != uvo::sOk ? state_->register_result : uvo::eInvalidArgument;
      lock.unlock();
      state_->log->Add("Register refused");
      return code;
    }
    TcpFilterRegistrationRecord record;
    // Cookies count up from the next value: after SetNextCookie(7), two registrations get 7 and 8,
    // whichever scopes make them.
    record.cookie = state_->next_cookie++;
    record.key = *key;
    record.factory = uvo::ref_ptr<tm::IProtocolDetectorFactory>(factory);
    record.registered = true;
    // Saved because the record is moved into the list before the cookie is reported.
    const std::uint32_t given = record.cookie;
    state_->records.push_back(std::move(record));
    cookies_.push_back(given);
    *cookie = given;
    lock.unlock();
    state_->log->Add("Register " + std::to_string(given));
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t TcpFilterRegistrationScopeImpl::Unregister(std::uint32_t cookie) noexcept {
  try {
    // Outlives the lock below, so the factory is released with the mutex free.
    uvo::ref_ptr<tm::IProtocolDetectorFactory> dropped;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // A scope can remove only what it registered. A cookie from another scope, or one already
      // removed, is refused with eNotFound.
      auto mine = std::find(cookies_.begin(), cookies_.end(), cookie);
      if (mine != cookies_.end()) {
        cookies_.erase(mine);
        for (auto& record : state_->records) {
          if (record.cookie == cookie && record.registered) {
            record.registered = false;
            dropped = std::move(record.factory);
            found = true;
          }
        }
      }
    }
    state_->log->Add("Unregister " + std::to_string(cookie) + (found ? "" : " refused"));
    return found ? uvo::sOk : uvo::eNotFound;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

TcpFilterRegistrationImpl::TcpFilterRegistrationImpl(std::shared_ptr<CallLog> log)
    : state_(std::make_shared<TcpFilterRegistrationState>()) {
  // The state always has a log, so the scopes write to it without a null check.
  state_->log = log ? std::move(log) : std::make_shared<CallLog>();
}

void TcpFilterRegistrationImpl::RefuseScope(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Setting sOk lifts the refusal.
  state_->scope_result = code;
}

void TcpFilterRegistrationImpl::RefuseRegister(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->register_result = code;
}

void TcpFilterRegistrationImpl::ScopeWithoutObject(bool on) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->scope_without_object = on;
}

void TcpFilterRegistrationImpl::SetNextCookie(std::uint32_t cookie) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->next_cookie = cookie;
}

std::vector<TcpFilterRegistrationRecord> TcpFilterRegistrationImpl::records() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The copies hold their own references, so a snapshot keeps the factories of registered records
  // alive.
  return state_->records;
}

int TcpFilterRegistrationImpl::scopes_created() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->scopes_created;
}

int TcpFilterRegistrationImpl::scopes_alive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->scopes_alive;
}

uvo::ref_ptr<tm::IProtocolDetectorFactory> TcpFilterRegistrationImpl::detector_factory() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Searches from the newest: with cookies 1, 2 and 3 registered in that order and 3 since
  // removed, the factory of 2 is returned.
  for (auto it = state_->records.rbegin(); it != state_->records.rend(); ++it) {
    if (it->registered) return it->factory;
  }
  return nullptr;
}

uvo::result_t TcpFilterRegistrationImpl::CreateScope(pl::ITcpFilterRegistrationScope** out) noexcept {
  try {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // A refusal takes precedence over ScopeWithoutObject and leaves out unwritten.
    if (state_->scope_result != uvo::sOk) {
      const uvo::result_t code = state_->scope_result;
      lock.unlock();
      state_->log->Add("CreateScope refused");
      return code;
    }
    if (state_->scope_without_object) {
      lock.unlock();
      state_->log->Add("CreateScope");
      *out = nullptr;
      return uvo::sOk;
    }
    // The scope's constructor locks the same mutex, which is not recursive, so holding it here
    // would deadlock.
    lock.unlock();
    auto scope = make<TcpFilterRegistrationScopeImpl>(state_);
    state_->log->Add("CreateScope");
    *out = scope.detach();
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
