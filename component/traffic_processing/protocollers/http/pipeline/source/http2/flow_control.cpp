/*
 * Decides how much HTTP/2 receive window to grant to a sender by following another window, the
 * mirrored one. current_ holds what the sender may still use; when the mirrored window is larger,
 * Reopen and OnWindowGrown grant the difference with a WINDOW_UPDATE and add it to current_.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/flow_control.h"

#include <algorithm>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/flow_control";
constexpr std::int32_t kLineOverdraft = 34;

}  // namespace

FlowControl::FlowControl(uvo::ITracer* tracer, std::uint32_t stream_id, ISourceOutput& update_output,
                         std::uint32_t initial_window, const IStreamSourceWindowManager& mirrored)
    : TracerProvider(tracer),
      stream_id_(stream_id),
      update_output_(update_output),
      mirrored_(mirrored),
      target_(initial_window),
      current_(initial_window) {
  TraceWindow();
}

// With a mirrored window of 100000 and current_ at 65535 this gives 34465; with a mirrored window
// of 50000 it gives 0, since a window already granted cannot be taken back by WINDOW_UPDATE.
std::int64_t FlowControl::Available() const { return std::max<std::int64_t>(0, mirrored_.GetWindow() - current_); }

void FlowControl::ThrowOverdraft() const {
  // Stream 0 stands for the whole connection in HTTP/2, so an overdraft there is a connection
  // error, elsewhere an error of that stream.
  if (stream_id_ == 0) throw ConnectionError(kFile, kLineOverdraft, hp::kFlowControlError);
  throw StreamError(kFile, kLineOverdraft, stream_id_, hp::kFlowControlError);
}

void FlowControl::Reopen() {
  const std::uint32_t a = Grantable();
  // A WINDOW_UPDATE with increment 0 is a protocol error, so nothing is sent.
  if (a == 0) return;
  current_ += a;
  update_output_.SendWindowUpdate(stream_id_, a);
  TraceWindow();
}

void FlowControl::OnWindowGrown() {
  const std::uint32_t a = Grantable();
  current_ += a;
  TraceWindow();
  if (a == 0) return;
  update_output_.SendWindowUpdate(stream_id_, a);
  TraceWindow();
}

// Moves both values by the same signed amount, which keeps what the sender has already used:
// target 65535 and current 20000 with a delta of 10000 become 75535 and 30000. No WINDOW_UPDATE is
// sent here.
void FlowControl::AdjustTarget(std::int32_t delta) {
  target_ += delta;
  current_ += delta;
  TraceWindow();
}

std::uint32_t FlowControl::Grantable() const {
  // One WINDOW_UPDATE carries at most 2^31-1; the rest is granted next time.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(Available(), static_cast<std::int64_t>(hp::kMaxWindowSize)));
}

void FlowControl::TraceWindow() const noexcept {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, " window size is ", current_);
}

}  // namespace traffic_processing::protocollers::http::pipeline
