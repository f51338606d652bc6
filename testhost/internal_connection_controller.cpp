/*
 * Funnels each controller call through Record, which logs it and then either throws a queued code
 * or runs a hook, before the call has any effect of its own. One mutex guards the log, the sent
 * bytes, the closed flags and the scripted throws and hooks. It is not held while a hook runs, so
 * SendData and Close lock again to apply their effect. A call that throws inside Record is
 * therefore logged but sends or closes nothing.
 */
#include "testhost/internal_connection_controller.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace testhost {

namespace {

constexpr const char* kFile = "testhost/internal_connection_controller";
// Where the tunnelling session refuses inner data for a side it already closed.
constexpr const char* kSessionFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/tunneling_session";
constexpr std::int32_t kClosedSideLine = 177;
constexpr std::uint32_t kStreamId = 1;

// Copies the bytes, so a logged call stays readable after the caller's buffer is gone; two null
// pointers count as an empty range.
std::string Bytes(const std::uint8_t* begin, const std::uint8_t* end) {
  if (begin == end) return {};
  return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

void InternalConnectionController::QueueThrow(ControllerOp op, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Codes are used up in order per operation: with two queued for Flush, the next two Flush calls
  // throw and the third does not.
  throws_[op].push_back(code);
}

void InternalConnectionController::SetHook(ControllerOp op, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier hook of the same operation; an empty function switches it off.
  hooks_[op] = std::move(hook);
}

std::vector<InternalConnectionController::Call> InternalConnectionController::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<ControllerOp> InternalConnectionController::ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ControllerOp> v;
  for (const Call& c : calls_) v.push_back(c.op);
  return v;
}

std::string InternalConnectionController::sent(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction < 2 ? sent_[direction] : std::string();
}

bool InternalConnectionController::closed(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction < 2 && closed_[direction];
}

void InternalConnectionController::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the log only: sent bytes, closed sides, queued throws and hooks stay.
  calls_.clear();
}

void InternalConnectionController::Record(Call call) {
  const ControllerOp op = call.op;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    if (auto t = throws_.find(op); t != throws_.end() && !t->second.empty()) {
      const uvo::result_t code = t->second.front();
      t->second.pop_front();
      // A queued throw wins over the hook, which does not run for this call.
      throw uvo::ResultCodeException(kFile, static_cast<std::int32_t>(op), code);
    }
    if (auto h = hooks_.find(op); h != hooks_.end()) hook = h->second;
  }
  // Runs on a copy after the lock is released, because the mutex is not recursive: a hook that
  // calls back into this object, say sent() or Close, would otherwise deadlock.
  if (hook) hook();
}

void InternalConnectionController::SendData(std::uint32_t direction, const std::uint8_t* begin,
                                            const std::uint8_t* end) {
  Call c(ControllerOp::SendData);
  c.direction = direction;
  c.begin0 = begin;
  c.end0 = end;
  c.data0 = Bytes(begin, end);
  Record(c);
  // An empty send is logged but never refused, even for a closed side.
  if (begin == end) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested after Record, so a side closed by this call's own hook already refuses the data.
  // Refused bytes still show in calls(), though not in sent().
  if (direction >= 2 || closed_[direction]) {
    throw traffic_processing::protocollers::http::StreamError(
        kSessionFile, kClosedSideLine, kStreamId, traffic_processing::protocollers::http::http_parser::kProtocolError);
  }
  sent_[direction] += c.data0;
}

void InternalConnectionController::Close(std::uint32_t direction) {
  Call c(ControllerOp::Close);
  c.direction = direction;
  Record(c);
  std::lock_guard<std::mutex> lock(mutex_);
  if (direction < 2) closed_[direction] = true;
}

void InternalConnectionController::Terminate() { Record(Call(ControllerOp::Terminate)); }

void InternalConnectionController::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                                  const std::uint8_t* begin1, const std::uint8_t* end1) {
  Call c(ControllerOp::SwitchToDetect);
  c.begin0 = begin0;
  c.end0 = end0;
  c.begin1 = begin1;
  c.end1 = end1;
  c.data0 = Bytes(begin0, end0);
  c.data1 = Bytes(begin1, end1);
  Record(std::move(c));
}

void InternalConnectionController::SwitchToRetranslate() { Record(Call(ControllerOp::SwitchToRetranslate)); }

void InternalConnectionController::Flush(std::uint32_t direction) {
  Call c(ControllerOp::Flush);
  c.direction = direction;
  Record(c);
}

}  // namespace testhost
