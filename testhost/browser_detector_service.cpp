/*
 * Logs each process it is asked about and answers with the scripted result and category, all under
 * one mutex.
 */
#include "testhost/browser_detector_service.h"

namespace testhost {

void BrowserDetectorServiceImpl::Answer(uvo::result_t result, BrowserCategory category) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  category_ = category;
}

std::vector<uvo::IObject*> BrowserDetectorServiceImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uvo::result_t BrowserDetectorServiceImpl::Detect(uvo::IObject* process, BrowserCategory* category) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    calls_.push_back(process);
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  // The category is written only for exactly sOk; with another result, even a different success
  // code, the caller's value stays as it was.
  if (result_ == uvo::sOk) *category = category_;
  return result_;
}

}  // namespace testhost
