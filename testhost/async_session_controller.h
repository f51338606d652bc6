#pragma once
// Asynchronous session controllers for tests, as the module hands them to awaiting filters:
// every operation is recorded; after Shutdown every operation answers eInvalidState. Shutdown's
// own answer can be scripted (a failing shutdown).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/message.h"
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
  // The same, writing the scripted answer to `out` on success.
  uvo::result_t Answer(AsyncOp op, std::int32_t* out);
  uvo::result_t DoShutdown();
  std::int32_t answer() const noexcept { return answer_; }

 private:
  mutable std::mutex mutex_;
  std::vector<AsyncOp> ops_;
  std::atomic<bool> shut_down_{false};
  std::atomic<uvo::result_t> shutdown_result_{uvo::sOk};
  std::atomic<std::int32_t> answer_{0};
};

// Block, Detach, Resume, ReplaceMessage and Shutdown of either side's controller I, whose
// messages are M.
template <class I, class M>
class AsyncSessionControllerBase : public uvo::object::Ifaces<I, uvo::IShutdown>, public AsyncControllerState {
 public:
  uvo::result_t Block(std::int32_t* partial) noexcept override { return Answer(AsyncOp::Block, partial); }
  uvo::result_t Detach() noexcept override { return Record(AsyncOp::Detach); }
  uvo::result_t Resume() noexcept override { return Record(AsyncOp::Resume); }
  uvo::result_t ReplaceMessage(M*, std::int32_t* blocked,
                               traffic_processing::protocollers::http::pipeline::IHttpFilter*) noexcept override {
    return Answer(AsyncOp::ReplaceMessage, blocked);
  }
  uvo::result_t Shutdown() noexcept override { return DoShutdown(); }
};

class AsyncRequestSessionControllerImpl
    : public AsyncSessionControllerBase<traffic_processing::protocollers::http::pipeline::IAsyncRequestSessionController,
                                        traffic_processing::protocollers::http::IRequestMessage> {
 public:
  uvo::result_t ResponseWith(traffic_processing::protocollers::http::IResponseMessage*) noexcept override {
    return Record(AsyncOp::ResponseWith);
  }
};

using AsyncResponseSessionControllerImpl =
    AsyncSessionControllerBase<traffic_processing::protocollers::http::pipeline::IAsyncResponseSessionController,
                               traffic_processing::protocollers::http::IResponseMessage>;

using AsyncRequestSessionController = HostObject<AsyncRequestSessionControllerImpl>;
using AsyncResponseSessionController = HostObject<AsyncResponseSessionControllerImpl>;

}  // namespace testhost
