/*
 * Records how a transformation manager is used while leaving the data as it is. Each recording
 * call on the manager goes through its private Add into a log shared by pointer, whose mutex
 * guards the calls and the destruction count. ProcessData sets the range that later GetData calls
 * return.
 */
#include "testhost/pass_through_transformations.h"

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

std::vector<TransformationsLog::Call> TransformationsLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<TransformationsOp> TransformationsLog::ops() const {
  std::lock_guard lock(mutex_);
  std::vector<TransformationsOp> ops;
  for (const Call& call : calls_) ops.push_back(call.op);
  return ops;
}

int TransformationsLog::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

void TransformationsLog::Add(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void TransformationsLog::AddDestroyed() {
  std::lock_guard lock(mutex_);
  ++destroyed_;
}

// A null log is replaced by a fresh one, so the other methods can dereference log_ unchecked.
PassThroughTransformations::PassThroughTransformations(std::shared_ptr<TransformationsLog> log)
    : log_(log ? std::move(log) : std::make_shared<TransformationsLog>()) {}

PassThroughTransformations::~PassThroughTransformations() { log_->AddDestroyed(); }

void PassThroughTransformations::Add(TransformationsOp op, const TransformationIds& ids, std::string data) {
  if (!log_->recording) return;
  log_->Add({op, std::vector<std::uint32_t>(ids.begin(), ids.end()), std::move(data)});
}

bool PassThroughTransformations::Register(const TransformationIds& ids) {
  Add(TransformationsOp::Register, ids);
  // Calling an empty std::function would throw, hence the test first.
  if (!log_->register_answer) return true;
  return log_->register_answer(std::vector<std::uint32_t>(ids.begin(), ids.end()));
}

void PassThroughTransformations::Unregister(const TransformationIds& ids) { Add(TransformationsOp::Unregister, ids); }

void PassThroughTransformations::ProcessData(const std::uint8_t* begin, const std::uint8_t* end) {
  // Only the two pointers are kept, so the caller's buffer must outlive every GetData that
  // follows.
  current_ = {begin, end};
  // An empty run, even one given as two null pointers, is logged as an empty string without
  // reading begin.
  if (log_->recording)
    Add(TransformationsOp::ProcessData, {}, begin == end ? std::string() : std::string(reinterpret_cast<const char*>(begin), end - begin));
}

pl::DataRange PassThroughTransformations::GetData(const TransformationIds& ids) {
  if (log_->recording) Add(TransformationsOp::GetData, ids);
  return current_;
}

}  // namespace testhost
