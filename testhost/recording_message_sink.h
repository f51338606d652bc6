#pragma once
// A message sink for tests: records every call in order with a copy of what it was given
// (ranges and flags, a replacement's raw head and body, Flush, Commit). IsDataSent answers
// false until the first write, unless scripted; any operation can be told to throw; a hook runs
// inside every recorded call.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/commitable.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/uvo/rtl/result.h"

namespace testhost {

enum class SinkOp { IsDataSent, SwitchToOriginalDataOutput, WriteData, WriteMessage, Flush, Commit };

const char* SinkOpName(SinkOp op) noexcept;

template <class H>
class RecordingMessageSink final : public traffic_processing::protocollers::http::pipeline::IMessageSink<H>,
                                   public traffic_processing::protocollers::http::pipeline::ICommitable {
 public:
  struct Call {
    SinkOp op;
    std::string data = {};  // WriteData: the range; WriteMessage: the body
    std::string head = {};  // WriteMessage: the raw head
    bool modified = false;
    bool last = false;
  };

  // What IsDataSent answers from now on; nullopt: false until the first write.
  void SetDataSent(std::optional<bool> answer);
  // Every later call of op throws a uvo::ResultCodeException with `code`; 0 ends that.
  void ThrowOn(SinkOp op, uvo::result_t code);
  // Runs inside every later recorded call (not IsDataSent), after it was recorded.
  void OnCall(std::function<void(const Call&)> hook);

  std::vector<Call> calls() const;
  std::vector<SinkOp> ops() const;
  // Everything WriteData was given, in order.
  std::string written() const;
  int data_sent_queries() const;
  void Clear();

  bool IsDataSent() override;
  void SwitchToOriginalDataOutput() override;
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) override;
  void WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) override;
  void Flush() override;
  void Commit() override;

 private:
  void Record(Call call);
  void MaybeThrow(SinkOp op) const;

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<bool> data_sent_;
  bool written_ = false;
  int data_sent_queries_ = 0;
  std::map<SinkOp, uvo::result_t> throws_;
  std::function<void(const Call&)> hook_;
};

using RecordingRequestSink = RecordingMessageSink<traffic_processing::protocollers::http::IRequestMessageHeader>;
using RecordingResponseSink = RecordingMessageSink<traffic_processing::protocollers::http::IResponseMessageHeader>;

extern template class RecordingMessageSink<traffic_processing::protocollers::http::IRequestMessageHeader>;
extern template class RecordingMessageSink<traffic_processing::protocollers::http::IResponseMessageHeader>;

}  // namespace testhost
