#pragma once
// The module's receive window toward one peer, for one stream or the whole connection. The
// module stands between two peers, so DATA from one must fit into the other's window before
// it can move on: the window granted to the sender mirrors the room toward the other peer and
// never grows beyond it (RFC 9113 section 5.2).
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

class FlowControl : private uvo::TracerProvider {
 public:
  // `tracer` carries the prefix of the level and side ("Stream(1): [C=>P]"). `update_output`
  // leads to the peer whose DATA is counted; `mirrored` is the room toward the other peer.
  // Stream id 0 is the connection level. Both outputs outlive the flow control.
  FlowControl(uvo::ITracer* tracer, std::uint32_t stream_id, ISourceOutput& update_output,
              std::uint32_t initial_window, const IStreamSourceWindowManager& mirrored);
  FlowControl(const FlowControl&) = delete;
  FlowControl& operator=(const FlowControl&) = delete;

  // A DATA frame of that length (padding included) arrived. More than the open window is
  // FLOW_CONTROL_ERROR: a stream error, or a connection error at stream 0.
  void Consume(std::uint32_t length) {
    if (length == 0) return;
    // Any DATA against a window at or below 0 is an overdraft.
    if (length > current_) ThrowOverdraft();
    current_ -= length;
    TraceWindow();
  }
  // The frame's data was handed on: reopens the window once half of it is used.
  void OnDataPassed() {
    // Fewer, larger updates: wait until half of the window is used.
    if (2 * current_ > target_) return;
    Reopen();
  }
  // The room toward the other peer grew: reopens what now fits.
  void OnWindowGrown();
  // The initial window changed by `delta` (SETTINGS_INITIAL_WINDOW_SIZE). The peer moves its
  // own window by the same delta when it applies the change, so the open window moves with
  // the target, also below 0, and no WINDOW_UPDATE is sent (RFC 9113 section 6.9.2).
  void AdjustTarget(std::int32_t delta);
  // What may be granted now: the mirrored room beyond the open window, never below 0.
  std::int64_t Available() const;

  std::int64_t current() const noexcept { return current_; }
  std::int64_t target() const noexcept { return target_; }

 private:
  // Available() as one WINDOW_UPDATE increment.
  std::uint32_t Grantable() const;
  [[noreturn]] void ThrowOverdraft() const;
  // OnDataPassed once half of the window is used.
  void Reopen();
  void TraceWindow() const noexcept;

  std::uint32_t stream_id_;
  ISourceOutput& update_output_;
  const IStreamSourceWindowManager& mirrored_;
  // Signed: a SETTINGS decrease can take both below 0.
  std::int64_t target_;
  std::int64_t current_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
