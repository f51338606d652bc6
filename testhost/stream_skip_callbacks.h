#pragma once
// The host's stream-skip and error-callback service (0x06F278C6): every call is recorded with
// its arguments, and each operation answers what the test scripted (false unless told), so the
// proxy skips nothing and reports every failure.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

enum class StreamSkipOp {
  CheckRequestUrl,
  CheckRequestHead,
  OnRequestError,
  CheckResponseUrl,
  CheckResponseHead,
  OnResponseError,
};

const char* StreamSkipOpName(StreamSkipOp op) noexcept;

class StreamSkipCallbacksImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IStreamSkipCallbacks>,
      public RecordingSwitch {
 public:
  struct Call {
    StreamSkipOp op;
    const void* process = nullptr;
    std::string url;
    std::string bytes;  // the head or message bytes; empty for the URL checks
  };

  // What every later call of `op` answers.
  void SetAnswer(StreamSkipOp op, bool answer);
  std::vector<Call> calls() const;

  bool CheckRequestUrl(uvo::IObject* process, const uvo::types::string_t& url) noexcept override;
  bool CheckRequestHead(uvo::IObject* process, const uvo::types::string_t& url, const std::uint8_t* begin,
                        const std::uint8_t* end) noexcept override;
  bool OnRequestError(uvo::IObject* process, const uvo::types::string_t& url, const std::uint8_t* begin,
                      const std::uint8_t* end) noexcept override;
  bool CheckResponseUrl(uvo::IObject* process, const uvo::types::string_t& url) noexcept override;
  bool CheckResponseHead(uvo::IObject* process, const uvo::types::string_t& url, const std::uint8_t* begin,
                         const std::uint8_t* end) noexcept override;
  bool OnResponseError(uvo::IObject* process, const uvo::types::string_t& url, const std::uint8_t* begin,
                       const std::uint8_t* end) noexcept override;

 private:
  static constexpr std::size_t kOps = 6;

  bool Record(StreamSkipOp op, const void* process, const uvo::types::string_t& url, const std::uint8_t* begin,
              const std::uint8_t* end) noexcept;

  mutable std::mutex mutex_;
  // Set once an answer is scripted: until then, a call that keeps no record takes no lock.
  std::atomic<bool> scripted_{false};
  bool answers_[kOps] = {};
  std::vector<Call> calls_;
};

using StreamSkipCallbacks = HostObject<StreamSkipCallbacksImpl>;

}  // namespace testhost
