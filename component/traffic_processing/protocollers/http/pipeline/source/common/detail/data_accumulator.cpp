#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {

std::uint64_t DataAccumulator::SetData(const std::uint8_t* begin, const std::uint8_t* end) {
  current_begin_ = begin;
  current_end_ = end;
  const auto n = static_cast<std::uint64_t>(end - begin);
  total_size_ += n;
  committed_ = 0;
  if (taken_) {
    // What the buffer held went out; its memory is reused.
    buffer_.Clear();
    taken_ = 0;
  }
  return n;
}

void DataAccumulator::Commit() {
  if (committed_) return;
  const std::uint64_t n = current_size();
  buffer_.Append(current_begin_, current_end_);
  committed_ = 1;
  PointAtBufferTail(n);
}

DataRange DataAccumulator::TakeData() {
  if (taken_) return {nullptr, nullptr};
  if (buffer_.empty()) {
    // Nothing held from earlier: the run goes out as it is, without a copy.
    committed_ = 1;
    taken_ = 1;
    total_taken_ += current_size();
    return {current_begin_, current_end_};
  }
  Commit();
  total_taken_ += buffer_.size();
  taken_ = 1;
  return {buffer_.begin(), buffer_.end()};
}

ScopedCommiter::~ScopedCommiter() {
  try {
    commitable_.Commit();
  } catch (...) {
    *failed_ = true;
    uvo::trace_exception_and_get_result(tracer_, "~ScopedCommiter");
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
