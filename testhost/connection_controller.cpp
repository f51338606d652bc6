/*
 * Records each operation asked of a connection and answers it with a scripted code. The operations
 * build a Call with its arguments and pass it to answer(), which logs it and then picks the
 * result: a queued one first, then the fixed one for that operation, then success. Results are
 * kept separately for each operation, and one mutex guards the log and both result tables.
 */
#include "testhost/connection_controller.h"

#include <utility>

namespace testhost {

namespace {

std::string Bytes(const std::uint8_t* begin, const std::uint8_t* end) {
  // Covers a pair of null pointers as well, so no string is built from null.
  if (begin == end) return {};
  return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

const char* ControllerOpName(ControllerOp op) noexcept {
  switch (op) {
    case ControllerOp::SendData: return "SendData";
    case ControllerOp::Close: return "Close";
    case ControllerOp::Terminate: return "Terminate";
    case ControllerOp::SwitchToDetect: return "SwitchToDetect";
    case ControllerOp::SwitchToRetranslate: return "SwitchToRetranslate";
    case ControllerOp::Flush: return "Flush";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

void ConnectionControllerImpl::SetResult(ControllerOp op, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[op] = code;
}

void ConnectionControllerImpl::QueueResult(ControllerOp op, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued codes are used once each, in order. With X set and Y queued for Close, the first Close
  // answers Y and later ones X.
  queued_[op].push_back(code);
}

std::vector<ConnectionControllerImpl::Call> ConnectionControllerImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<ControllerOp> ConnectionControllerImpl::ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ControllerOp> v;
  for (const Call& c : calls_) v.push_back(c.op);
  return v;
}

std::string ConnectionControllerImpl::sent(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string s;
  for (const Call& c : calls_) {
    // Joins the sends of one direction in call order. Sends answered with a failure are included,
    // because a call is logged before its result is chosen.
    if (c.op == ControllerOp::SendData && c.direction == direction) s += c.data0;
  }
  return s;
}

void ConnectionControllerImpl::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the log is emptied; fixed and queued results stay in force.
  calls_.clear();
}

uvo::result_t ConnectionControllerImpl::answer(Call call) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before the move below gives the call away.
  const ControllerOp op = call.op;
  try {
    calls_.push_back(std::move(call));
  } catch (...) {
    // Returns before the queue is touched, so a call that could not be logged uses up no queued
    // result.
    return uvo::eOutOfMemory;
  }
  if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
    uvo::result_t r = q->second.front();
    q->second.pop_front();
    return r;
  }
  auto it = results_.find(op);
  return it == results_.end() ? uvo::sOk : it->second;
}

uvo::result_t ConnectionControllerImpl::SendData(std::uint32_t direction, const std::uint8_t* begin,
                                                 const std::uint8_t* end) noexcept {
  Call c(ControllerOp::SendData);
  c.direction = direction;
  // The raw pointers show which buffer was passed, but may dangle after the call; data0 holds a
  // copy of the bytes for later checks.
  c.begin0 = begin;
  c.end0 = end;
  try {
    c.data0 = Bytes(begin, end);
  } catch (...) {
    // Leaves without reaching answer(), so the call is neither logged nor takes a queued result.
    return uvo::eOutOfMemory;
  }
  return answer(std::move(c));
}

uvo::result_t ConnectionControllerImpl::Close(std::uint32_t direction) noexcept {
  Call c(ControllerOp::Close);
  c.direction = direction;
  return answer(std::move(c));
}

uvo::result_t ConnectionControllerImpl::Terminate() noexcept { return answer(Call(ControllerOp::Terminate)); }

uvo::result_t ConnectionControllerImpl::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                                       const std::uint8_t* begin1, const std::uint8_t* end1) noexcept {
  Call c(ControllerOp::SwitchToDetect);
  c.begin0 = begin0;
  c.end0 = end0;
  c.begin1 = begin1;
  c.end1 = end1;
  // Both ranges are copied before answer() runs, so the log never holds a call with only one of
  // them.
  try {
    c.data0 = Bytes(begin0, end0);
    c.data1 = Bytes(begin1, end1);
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return answer(std::move(c));
}

uvo::result_t ConnectionControllerImpl::SwitchToRetranslate() noexcept {
  return answer(Call(ControllerOp::SwitchToRetranslate));
}

uvo::result_t ConnectionControllerImpl::Flush(std::uint32_t direction) noexcept {
  Call c(ControllerOp::Flush);
  c.direction = direction;
  return answer(std::move(c));
}

}  // namespace testhost
