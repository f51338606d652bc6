#pragma once
// Keeps body bytes past the call that brought them, and only when it must: a run that goes out
// in the same call passes without a copy; a run still pending at the end of the call is copied
// by the commit. Message sinks embed plain accumulators; each data session embeds a modifier.
#include <cstdint>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/commitable.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

class IDataAccumulator : public ICommitable {
 public:
  // The run of this call (the caller's memory, valid until the call ends); answers its length.
  virtual std::uint64_t SetData(const std::uint8_t* begin, const std::uint8_t* end) = 0;
  // Everything not handed out yet, once. Valid until the next SetData or edit.
  virtual DataRange TakeData() = 0;
  // The body position just after the current run.
  virtual std::uint64_t GetTotalSize() const = 0;
  virtual DataRange GetCurrentData() const = 0;
};

class DataAccumulator : public IDataAccumulator {
 public:
  DataAccumulator() noexcept = default;
  DataAccumulator(const DataAccumulator&) = delete;
  DataAccumulator& operator=(const DataAccumulator&) = delete;

  std::uint64_t SetData(const std::uint8_t* begin, const std::uint8_t* end) override;
  DataRange TakeData() override;
  std::uint64_t GetTotalSize() const override { return total_size_; }
  DataRange GetCurrentData() const override { return {current_begin_, current_end_}; }
  // Appends a run still in the caller's memory to the buffer (growing it by half, or to the
  // need). Allocation failures throw.
  void Commit() override;

  // The body position of the first byte not handed out yet.
  std::uint64_t GetTotalTaken() const noexcept { return total_taken_; }
  std::size_t buffer_size() const noexcept { return buffer_.size(); }
  std::size_t buffer_capacity() const noexcept { return buffer_.capacity(); }

 protected:
  std::uint64_t current_size() const noexcept { return static_cast<std::uint64_t>(current_end_ - current_begin_); }
  // The current run := the last n bytes of the buffer.
  void PointAtBufferTail(std::uint64_t n) noexcept {
    current_end_ = buffer_.end();
    current_begin_ = current_end_ - n;
  }

  const std::uint8_t* current_begin_ = nullptr;
  const std::uint8_t* current_end_ = nullptr;
  std::uint8_t committed_ = 1;  // 0 while the current run points into the caller's memory
  helpers::Buffer buffer_;
  std::uint8_t taken_ = 1;  // the pending bytes were handed out; reset by SetData
  std::uint64_t total_taken_ = 0;
  std::uint64_t total_size_ = 0;
};

// Commits at scope exit, so that whatever is still pending survives the call. A failure is
// traced and reported through the flag instead of thrown.
class ScopedCommiter {
 public:
  ScopedCommiter(uvo::ITracer* tracer, ICommitable& commitable, bool* failed) noexcept
      : tracer_(tracer), commitable_(commitable), failed_(failed) {}
  ScopedCommiter(const ScopedCommiter&) = delete;
  ScopedCommiter& operator=(const ScopedCommiter&) = delete;
  ~ScopedCommiter();

 private:
  uvo::ITracer* tracer_;
  ICommitable& commitable_;
  bool* failed_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
