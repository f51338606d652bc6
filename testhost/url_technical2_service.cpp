/*
 * Answers MakeTechnical2 with the input unchanged until a test scripts something else. Fail and
 * SetAnswer store their script under the mutex and set a flag that stays set; from then on, or
 * while recording, a call takes the lock, and a pending failure wins over an answer function.
 */
#include "testhost/url_technical2_service.h"

#include <utility>

namespace testhost {

void UrlTechnical2ServiceImpl::Fail(uvo::result_t code, std::size_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_code_ = code;
  fail_left_ = times;
  scripted_.store(true, std::memory_order_release);
}

void UrlTechnical2ServiceImpl::SetAnswer(std::function<std::string(std::string_view)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
  scripted_.store(true, std::memory_order_release);
}

std::vector<UrlTechnical2ServiceImpl::Call> UrlTechnical2ServiceImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uvo::result_t UrlTechnical2ServiceImpl::MakeTechnical2(const uvo::types::string_t* url, const std::uint32_t* form,
                                                       uvo::types::string_t* technical2) noexcept {
  try {
    const std::string_view input(url->data(), url->size());
    if (!recording() && !scripted_.load(std::memory_order_acquire)) {
      *technical2 = uvo::types::string_t(input.data(), input.size());
      return uvo::sOk;
    }
    std::function<std::string(std::string_view)> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Failed calls are recorded too. The form does not influence the answer and is read only
      // here, so it is dereferenced only while recording.
      if (recording()) calls_.push_back({std::string(input), *form});
      if (fail_left_ != 0) {
        if (fail_left_ != kAlways) --fail_left_;
        return fail_code_;
      }
      // Taken as a copy so that the function can run after the lock is gone.
      if (answer_) answer = answer_;
    }
    if (!answer) {
      *technical2 = uvo::types::string_t(input.data(), input.size());
      return uvo::sOk;
    }
    const std::string text = answer(input);
    *technical2 = uvo::types::string_t(text.data(), text.size());
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
