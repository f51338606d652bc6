#pragma once
// Asynchronous session controllers for tests, as the module hands them to awaiting filters:
// every operation is recorded; after Shutdown every operation answers eInvalidState. Shutdown's
// own answer can be scripted (a failing shutdown).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "testhost/host_object.h"

namespace testhost {

enum class AsyncOp { Block, Detach, Resume, ReplaceMessage, ResponseWith, Shutdown };

class AsyncControllerState {
 public:
  void SetShutdownResult(uvo::result_t code) noexcept { shutdown_result_ = code; }
  // What Block writes to `partial` and ReplaceMessage to `blocked`.
  void SetAnswer(std::int32_t value) noexcept { answer_ = value; }
  std::vector<AsyncOp> ops() const;
  bool shut_down() const noexcept { return shut_down_; }

 protected:
  // Records op; answers eInvalidState once shut down, else 0.
  uvo::result_t Record(AsyncOp op);
  uvo::result_t DoShutdown();
  std::int32_t answer() const noexcept { return answer_; }

 private:
  mutable std::mutex mutex_;
  std::vector<AsyncOp> ops_;
  std::atomic<bool> shut_down_{false};
  std::atomic<uvo::result_t> shutdown_result_{uvo::sOk};
  std::atomic<std::int32_t> answer_{0};
};

class AsyncRequestSessionControllerImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IAsyncRequestSessionController,
                                 uvo::IShutdown>,
      public AsyncControllerState {
 public:
  uvo::result_t Block(std::int32_t* partial) noexcept override;
  uvo::result_t Detach() noexcept override { return Record(AsyncOp::Detach); }
  uvo::result_t Resume() noexcept override { return Record(AsyncOp::Resume); }
  uvo::result_t ReplaceMessage(traffic_processing::protocollers::http::IRequestMessage* message, std::int32_t* blocked,
                               traffic_processing::protocollers::http::pipeline::IHttpFilter* sink) noexcept override;
  uvo::result_t ResponseWith(traffic_processing::protocollers::http::IResponseMessage* response) noexcept override;
  uvo::result_t Shutdown() noexcept override { return DoShutdown(); }
};

class AsyncResponseSessionControllerImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IAsyncResponseSessionController,
                                 uvo::IShutdown>,
      public AsyncControllerState {
 public:
  uvo::result_t Block(std::int32_t* partial) noexcept override;
  uvo::result_t Detach() noexcept override { return Record(AsyncOp::Detach); }
  uvo::result_t Resume() noexcept override { return Record(AsyncOp::Resume); }
  uvo::result_t ReplaceMessage(traffic_processing::protocollers::http::IResponseMessage* message, std::int32_t* blocked,
                               traffic_processing::protocollers::http::pipeline::IHttpFilter* sink) noexcept override;
  uvo::result_t Shutdown() noexcept override { return DoShutdown(); }
};

using AsyncRequestSessionController = HostObject<AsyncRequestSessionControllerImpl>;
using AsyncResponseSessionController = HostObject<AsyncResponseSessionControllerImpl>;

}  // namespace testhost
