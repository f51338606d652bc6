/*
 * Plays the part of a message sink for a test: it logs the output calls in order, can fail chosen
 * operations, and answers IsDataSent from a preset or from what was written. An output call first
 * passes MaybeThrow and only then reaches Record, so a call that was made to fail is not logged.
 * The mutex guards settings and log alike, but it is taken separately for each step, so a call is
 * not atomic as a whole.
 */
#include "testhost/recording_message_sink.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace testhost {

namespace http = traffic_processing::protocollers::http;

namespace {
constexpr const char* kFile = "testhost/recording_message_sink";

std::string Bytes(const std::uint8_t* begin, const std::uint8_t* end) {
  return begin == end ? std::string() : std::string(reinterpret_cast<const char*>(begin), end - begin);
}
}  // namespace

const char* SinkOpName(SinkOp op) noexcept {
  switch (op) {
    case SinkOp::IsDataSent:
      return "IsDataSent";
    case SinkOp::SwitchToOriginalDataOutput:
      return "SwitchToOriginalDataOutput";
    case SinkOp::WriteData:
      return "WriteData";
    case SinkOp::WriteMessage:
      return "WriteMessage";
    case SinkOp::Flush:
      return "Flush";
    case SinkOp::Commit:
      return "Commit";
  }
  return "?";
}

// An empty answer lets IsDataSent go by written_ again.
template <class H>
void RecordingMessageSink<H>::SetDataSent(std::optional<bool> answer) {
  std::lock_guard lock(mutex_);
  data_sent_ = answer;
}

template <class H>
void RecordingMessageSink<H>::ThrowOn(SinkOp op, uvo::result_t code) {
  std::lock_guard lock(mutex_);
  // A planned failure repeats on each call of the operation until it is set to sOk.
  if (code == uvo::sOk) {
    throws_.erase(op);
  } else {
    throws_[op] = code;
  }
}

template <class H>
void RecordingMessageSink<H>::OnCall(std::function<void(const Call&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

template <class H>
std::vector<typename RecordingMessageSink<H>::Call> RecordingMessageSink<H>::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

template <class H>
std::vector<SinkOp> RecordingMessageSink<H>::ops() const {
  std::lock_guard lock(mutex_);
  std::vector<SinkOp> ops;
  for (const Call& call : calls_) ops.push_back(call.op);
  return ops;
}

// Bodies and heads given to WriteMessage are left out: WriteData "ab", WriteMessage with body
// "cd", then WriteData "e" gives "abe".
template <class H>
std::string RecordingMessageSink<H>::written() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const Call& call : calls_) {
    if (call.op == SinkOp::WriteData) all += call.data;
  }
  return all;
}

template <class H>
int RecordingMessageSink<H>::data_sent_queries() const {
  std::lock_guard lock(mutex_);
  return data_sent_queries_;
}

// The preset answer, planned failures, hook and written_ survive, so IsDataSent can still answer
// true after this.
template <class H>
void RecordingMessageSink<H>::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  data_sent_queries_ = 0;
}

template <class H>
void RecordingMessageSink<H>::MaybeThrow(SinkOp op) const {
  uvo::result_t code = uvo::sOk;
  {
    std::lock_guard lock(mutex_);
    const auto it = throws_.find(op);
    if (it != throws_.end()) code = it->second;
  }
  if (code != uvo::sOk) throw uvo::ResultCodeException(kFile, static_cast<std::int32_t>(op), code);
}

template <class H>
void RecordingMessageSink<H>::Record(Call call) {
  std::function<void(const Call&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The hook is copied so that it can run without the lock: it may then query the sink, or even
    // replace itself, without deadlock. The log already holds the call by then.
    hook = hook_;
  }
  if (hook) hook(call);
}

template <class H>
bool RecordingMessageSink<H>::IsDataSent() {
  // A query that throws is not counted; one that answers is counted but does not enter the log.
  MaybeThrow(SinkOp::IsDataSent);
  std::lock_guard lock(mutex_);
  ++data_sent_queries_;
  return data_sent_ ? *data_sent_ : written_;
}

template <class H>
void RecordingMessageSink<H>::SwitchToOriginalDataOutput() {
  MaybeThrow(SinkOp::SwitchToOriginalDataOutput);
  Record({SinkOp::SwitchToOriginalDataOutput, {}, {}});
}

template <class H>
void RecordingMessageSink<H>::WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) {
  MaybeThrow(SinkOp::WriteData);
  {
    std::lock_guard lock(mutex_);
    // Set before Record, so a hook that asks IsDataSent already sees this write, even if it
    // carried no bytes.
    written_ = true;
  }
  Record({SinkOp::WriteData, Bytes(begin, end), {}, modified, last});
}

template <class H>
void RecordingMessageSink<H>::WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) {
  MaybeThrow(SinkOp::WriteMessage);
  Call call{SinkOp::WriteMessage, Bytes(body_begin, body_end), {}};
  if (header) {
    http::ByteVector raw;
    // If the raw header cannot be had, head stays empty, just as for a null header, and the call
    // is still logged.
    if (uvo::succeeded(header->GetRawHeader(raw))) call.head = Bytes(raw.data(), raw.data() + raw.size());
  }
  {
    std::lock_guard lock(mutex_);
    written_ = true;
  }
  Record(std::move(call));
}

template <class H>
void RecordingMessageSink<H>::Flush() {
  MaybeThrow(SinkOp::Flush);
  Record({SinkOp::Flush, {}, {}});
}

template <class H>
void RecordingMessageSink<H>::Commit() {
  MaybeThrow(SinkOp::Commit);
  Record({SinkOp::Commit, {}, {}});
}

// The method bodies are visible only here, so a sink for another header type needs its own
// instantiation to link.
template class RecordingMessageSink<http::IRequestMessageHeader>;
template class RecordingMessageSink<http::IResponseMessageHeader>;

}  // namespace testhost
