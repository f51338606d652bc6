/*
 * Answers a process id and an image path, each with its own scripted result, and passes
 * event-control queries on to an attached object. A query is counted before its result is checked,
 * so failed ones count too, and a scripted failure leaves the output unwritten. The control
 * pointer changes at run time and is guarded by control_mutex_.
 */
#include "testhost/client_process.h"

namespace testhost {

ClientProcessImpl::ClientProcessImpl(std::uint64_t id, std::string_view image_path)
    : id_(id), image_path_(image_path) {}

uvo::result_t ClientProcessImpl::GetProcessId(std::uint64_t* id) noexcept {
  ++id_queries_;
  if (uvo::failed(id_result_)) return id_result_;
  *id = id_;
  return uvo::sOk;
}

uvo::result_t ClientProcessImpl::GetImagePath(traffic_processing::wrappers::ProcessImagePath* path) noexcept {
  ++image_path_queries_;
  if (uvo::failed(image_path_result_)) return image_path_result_;
  try {
    // Cleared first, because the path is appended and the caller's object may already hold text.
    path->clear();
    path->append_copy(reinterpret_cast<const std::uint8_t*>(image_path_.data()),
                      reinterpret_cast<const std::uint8_t*>(image_path_.data() + image_path_.size()));
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return uvo::sOk;
}

}  // namespace testhost

namespace testhost {

void ClientProcessImpl::SetEventControl(ProcessEventControl* control) {
  std::lock_guard lock(control_mutex_);
  control_ = uvo::ref_ptr<ProcessEventControl>(control);
}

ProcessEventControl* ClientProcessImpl::event_control() const {
  std::lock_guard lock(control_mutex_);
  return control_.get();
}

uvo::result_t ClientProcessImpl::QueryOther(uvo::iid_t iid, void** out) noexcept {
  // Held through the forwarded query, so SetEventControl cannot detach the control in the middle
  // of it.
  std::lock_guard lock(control_mutex_);
  if (iid != traffic_processing::wrappers::IProcessEventControl::iid || !control_) return uvo::eNoInterface;
  return control_->QueryInterface(iid, out);
}

}  // namespace testhost
