#pragma once
// A transformation manager for tests that converts nothing: every filter's view is the run
// given to ProcessData. Register answers what the test scripts. The calls go to a log that the
// test keeps, since the data session owns the manager and may replace it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"

namespace testhost {

enum class TransformationsOp { Register, Unregister, ProcessData, GetData };

struct TransformationsLog {
  struct Call {
    TransformationsOp op;
    std::vector<std::uint32_t> ids = {};
    std::string data = {};  // ProcessData: the run
  };

  // Register's answer for the given ids; unset answers true.
  std::function<bool(const std::vector<std::uint32_t>&)> register_answer;
  // Off: nothing is recorded (for benchmarks).
  bool recording = true;

  std::vector<Call> calls() const;
  std::vector<TransformationsOp> ops() const;
  int destroyed() const;

  void Add(Call call);
  void AddDestroyed();

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  int destroyed_ = 0;
};

class PassThroughTransformations final : public traffic_processing::protocollers::http::pipeline::ITransformationManager {
 public:
  using TransformationIds = traffic_processing::protocollers::http::pipeline::TransformationIds;

  static std::unique_ptr<PassThroughTransformations> Create(std::shared_ptr<TransformationsLog> log = nullptr) {
    return std::make_unique<PassThroughTransformations>(std::move(log));
  }
  explicit PassThroughTransformations(std::shared_ptr<TransformationsLog> log = nullptr);
  ~PassThroughTransformations() override;

  bool Register(const TransformationIds& ids) override;
  void Unregister(const TransformationIds& ids) override;
  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end) override;
  traffic_processing::protocollers::http::pipeline::DataRange GetData(const TransformationIds& ids) override;

  const std::shared_ptr<TransformationsLog>& log() const noexcept { return log_; }

 private:
  void Add(TransformationsOp op, const TransformationIds& ids, std::string data = {});

  std::shared_ptr<TransformationsLog> log_;
  traffic_processing::protocollers::http::pipeline::DataRange current_{nullptr, nullptr};
};

}  // namespace testhost
