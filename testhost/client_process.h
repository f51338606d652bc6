#pragma once
// The host's process object of a connection's client: a process id and an image path, either
// query can be told to fail, and the calls are counted. It answers the process event control
// (0x434A01B7) with the one attached to it, and not at all while none is.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "component/traffic_processing/wrappers/app_ctrl/process.h"
#include "testhost/host_object.h"
#include "testhost/process_event_control.h"

namespace testhost {

class ClientProcessImpl : public uvo::object::Ifaces<traffic_processing::wrappers::IProcess> {
 public:
  explicit ClientProcessImpl(std::uint64_t id = 0, std::string_view image_path = {});

  void SetIdResult(uvo::result_t code) noexcept { id_result_ = code; }
  void SetImagePathResult(uvo::result_t code) noexcept { image_path_result_ = code; }
  int id_queries() const noexcept { return id_queries_; }
  int image_path_queries() const noexcept { return image_path_queries_; }
  // Null detaches it.
  void SetEventControl(ProcessEventControl* control);
  ProcessEventControl* event_control() const;

  uvo::result_t Reserved() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t GetProcessId(std::uint64_t* id) noexcept override;
  uvo::result_t GetImagePath(traffic_processing::wrappers::ProcessImagePath* path) noexcept override;

 protected:
  // The process event control query (see HostObject).
  uvo::result_t QueryOther(uvo::iid_t iid, void** out) noexcept;

 private:
  mutable std::mutex control_mutex_;
  uvo::ref_ptr<ProcessEventControl> control_;
  const std::uint64_t id_;
  const std::string image_path_;
  std::atomic<uvo::result_t> id_result_{uvo::sOk};
  std::atomic<uvo::result_t> image_path_result_{uvo::sOk};
  std::atomic<int> id_queries_{0};
  std::atomic<int> image_path_queries_{0};
};

using ClientProcess = HostObject<ClientProcessImpl>;

}  // namespace testhost
