/*
 * Answers each hold question with the boolean set for its side, after counting it and, while
 * recording is on, storing its details. One mutex covers answers, counts and records, so setters
 * and readers may run on other threads than the questions. Answer takes no lock itself and expects
 * its caller to hold that mutex.
 */
#include "testhost/hold_veto.h"

namespace testhost {

void HoldVetoImpl::SetRequestAnswer(bool veto) {
  std::lock_guard lock(mutex_);
  request_answer_ = veto;
}

void HoldVetoImpl::SetResponseAnswer(bool veto) {
  std::lock_guard lock(mutex_);
  response_answer_ = veto;
}

int HoldVetoImpl::request_calls() const {
  std::lock_guard lock(mutex_);
  return request_calls_;
}

int HoldVetoImpl::response_calls() const {
  std::lock_guard lock(mutex_);
  return response_calls_;
}

std::vector<HoldVetoImpl::Call> HoldVetoImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool HoldVetoImpl::IsRequestHoldVetoed(uvo::IObject* process, const IRequestHeader& request) noexcept {
  std::lock_guard lock(mutex_);
  ++request_calls_;
  return Answer(process, request, 0, request_answer_);
}

bool HoldVetoImpl::IsResponseHoldVetoed(uvo::IObject* process, const IRequestHeader& request,
                                        const IResponseHeader& response) noexcept {
  std::lock_guard lock(mutex_);
  ++response_calls_;
  return Answer(process, request, response.GetStatusCode(), response_answer_);
}

bool HoldVetoImpl::Answer(uvo::IObject* process, const IRequestHeader& request, std::uint16_t status,
                          bool veto) noexcept {
  try {
    // Counting happened in the caller, so the totals rise even with recording off. The process is
    // kept as a bare pointer, which does not keep it alive.
    if (recording()) calls_.push_back({process, std::string(request.GetTarget()), status});
  } catch (...) {
    // A question that cannot be recorded is still answered.
  }
  return veto;
}

}  // namespace testhost
