/*
 * Hands out binding ids, queued ones first and then counted ones, and keeps a record of each
 * binding and each unbind. Unbinding clears a record's active flag instead of removing it, so
 * bindings() is the full history and active_ids() filters it. One mutex guards this state; the log
 * is written after it is released, so with several threads the log order can differ from the
 * record order.
 */
#include "testhost/tls_filter_binding.h"

#include <string>
#include <utility>

namespace testhost {

TlsFilterBindingImpl::TlsFilterBindingImpl(std::shared_ptr<CallLog> log)
    : log_(log ? std::move(log) : std::make_shared<CallLog>()) {}

void TlsFilterBindingImpl::QueueIds(std::vector<std::uint32_t> ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.insert(queued_.end(), ids.begin(), ids.end());
}

void TlsFilterBindingImpl::RefuseBind(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  bind_result_ = code;
}

void TlsFilterBindingImpl::SetUnbindResult(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  unbind_result_ = code;
}

std::vector<TlsFilterBindingRecord> TlsFilterBindingImpl::bindings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindings_;
}

std::vector<std::uint32_t> TlsFilterBindingImpl::unbound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unbound_;
}

std::vector<std::uint32_t> TlsFilterBindingImpl::active_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint32_t> ids;
  for (const auto& b : bindings_) {
    if (b.active) ids.push_back(b.id);
  }
  return ids;
}

uvo::result_t TlsFilterBindingImpl::Bind(const std::uint64_t* second, std::uint64_t first,
                                         std::uint32_t* binding_id) noexcept {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    if (bind_result_ != uvo::sOk || !second || !binding_id) {
      // A scripted refusal takes precedence over eInvalidArgument for a null pointer. Neither case
      // uses up a queued id.
      const uvo::result_t code = bind_result_ != uvo::sOk ? bind_result_ : uvo::eInvalidArgument;
      lock.unlock();
      log_->Add("Bind refused");
      return code;
    }
    TlsFilterBindingRecord record;
    if (!queued_.empty()) {
      record.id = queued_.front();
      queued_.pop_front();
    } else {
      record.id = next_id_;
    }
    // Keeps next_id_ above the ids given so far. With 7 and 3 queued, 7 moves it from 1 to 8, 3
    // leaves it there, and the next Bind without a queued id gives 8.
    if (record.id >= next_id_) next_id_ = record.id + 1;
    record.first = first;
    record.second = *second;
    bindings_.push_back(record);
    *binding_id = record.id;
    lock.unlock();
    log_->Add("Bind " + std::to_string(record.id));
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t TlsFilterBindingImpl::Unbind(std::uint32_t binding_id) noexcept {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    unbound_.push_back(binding_id);
    // Queued ids may repeat, so the loop does not stop at the first match. An unknown id changes
    // no record but is still listed, logged and answered with the scripted code.
    for (auto& b : bindings_) {
      if (b.id == binding_id) b.active = false;
    }
    const uvo::result_t code = unbind_result_;
    lock.unlock();
    log_->Add("Unbind " + std::to_string(binding_id));
    return code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
