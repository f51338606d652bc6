/*
 * Funnels the host callbacks into Record, which copies the arguments into the call list while
 * recording is on and returns the answer stored for that operation. SetAnswer writes the same
 * table under the same mutex, so an answer may change while calls arrive on other threads.
 */
#include "testhost/stream_skip_callbacks.h"

namespace testhost {

const char* StreamSkipOpName(StreamSkipOp op) noexcept {
  switch (op) {
    case StreamSkipOp::CheckRequestUrl:
      return "CheckRequestUrl";
    case StreamSkipOp::CheckRequestHead:
      return "CheckRequestHead";
    case StreamSkipOp::OnRequestError:
      return "OnRequestError";
    case StreamSkipOp::CheckResponseUrl:
      return "CheckResponseUrl";
    case StreamSkipOp::CheckResponseHead:
      return "CheckResponseHead";
    case StreamSkipOp::OnResponseError:
      return "OnResponseError";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

void StreamSkipCallbacksImpl::SetAnswer(StreamSkipOp op, bool answer) {
  std::lock_guard lock(mutex_);
  // The enumerator's position is the index: CheckResponseUrl is 3. A new operation needs a larger
  // kOps, or its index runs past the table.
  answers_[static_cast<std::size_t>(op)] = answer;
  scripted_.store(true, std::memory_order_release);
}

std::vector<StreamSkipCallbacksImpl::Call> StreamSkipCallbacksImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool StreamSkipCallbacksImpl::Record(StreamSkipOp op, const void* process, const uvo::types::string_t& url,
                                     const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  try {
    if (!recording()) {
      // The flag never goes back, so after one SetAnswer, even with false, unrecorded calls take
      // the lock to read their answer.
      if (!scripted_.load(std::memory_order_acquire)) return false;
      std::lock_guard lock(mutex_);
      return answers_[static_cast<std::size_t>(op)];
    }
    // Built before locking to keep the copying outside the mutex. The process is kept as a bare
    // address without a reference, so the record may outlive the object.
    Call call{op, process, std::string(url.data(), url.size()), {}};
    // The URL checks pass null pointers, which leave bytes empty.
    if (begin && end > begin) call.bytes.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return answers_[static_cast<std::size_t>(op)];
  } catch (...) {
    // A failed copy loses the record and answers false, even where true was scripted.
    return false;
  }
}

bool StreamSkipCallbacksImpl::CheckRequestUrl(uvo::IObject* process, const uvo::types::string_t& url) noexcept {
  return Record(StreamSkipOp::CheckRequestUrl, process, url, nullptr, nullptr);
}

bool StreamSkipCallbacksImpl::CheckRequestHead(uvo::IObject* process, const uvo::types::string_t& url,
                                               const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return Record(StreamSkipOp::CheckRequestHead, process, url, begin, end);
}

bool StreamSkipCallbacksImpl::OnRequestError(uvo::IObject* process, const uvo::types::string_t& url,
                                             const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return Record(StreamSkipOp::OnRequestError, process, url, begin, end);
}

bool StreamSkipCallbacksImpl::CheckResponseUrl(uvo::IObject* process, const uvo::types::string_t& url) noexcept {
  return Record(StreamSkipOp::CheckResponseUrl, process, url, nullptr, nullptr);
}

bool StreamSkipCallbacksImpl::CheckResponseHead(uvo::IObject* process, const uvo::types::string_t& url,
                                                const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return Record(StreamSkipOp::CheckResponseHead, process, url, begin, end);
}

bool StreamSkipCallbacksImpl::OnResponseError(uvo::IObject* process, const uvo::types::string_t& url,
                                              const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return Record(StreamSkipOp::OnResponseError, process, url, begin, end);
}

}  // namespace testhost
