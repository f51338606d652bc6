#pragma once
// The host's URL formatter (0x480E498B). By default every form is the input unchanged (the
// user-friendly form decoded from UTF-8); tests may set their own answers, inject failures
// and inspect the calls.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/url_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class UrlFormatterServiceImpl : public uvo::object::Ifaces<traffic_processing::helpers::UrlFormatterService>,
                                public RecordingSwitch {
 public:
  enum class Operation { kTechnical, kTechnical16, kUserFriendly };
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  struct Call {
    Operation operation;
    std::uint32_t arg1, mask, arg3;
    std::string input;       // the 8-bit input, or the UTF-16 input as UTF-8
    std::u16string input16;  // the UTF-16 input (kTechnical16 only)
  };

  // The next `times` calls of the operation answer `code` and leave the output alone.
  void Fail(Operation operation, uvo::result_t code, std::size_t times = kAlways);
  void Succeed(Operation operation) { Fail(operation, uvo::sOk, 0); }

  // Replaces the default answers. The functions run outside the service's lock, so they may
  // block (to line up concurrent callers).
  void SetTechnical(std::function<std::string(std::string_view)> answer);
  void SetUserFriendly(std::function<std::u16string(std::string_view)> answer);

  std::vector<Call> calls() const;
  std::size_t calls(Operation operation) const;

  uvo::result_t FormatTechnical(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                const traffic_processing::helpers::url_text_range_t<char>* url,
                                uvo::types::string_t* out) noexcept override;
  uvo::result_t FormatTechnical16(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                  const traffic_processing::helpers::url_text_range_t<char16_t>* url,
                                  uvo::types::string_t* out) noexcept override;
  uvo::result_t FormatUserFriendly(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                   const traffic_processing::helpers::url_text_range_t<char>* url,
                                   uvo::types::u16string_t* out) noexcept override;

 private:
  struct Failure {
    uvo::result_t code = uvo::sOk;
    std::size_t left = 0;
  };
  // Records the call and answers the injected failure, or success.
  // Counts down the operation's failures; the call is kept only while recording.
  uvo::result_t enter(Operation operation, std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                      std::string_view input, std::u16string_view input16 = {});
  void technical(std::string_view input, uvo::types::string_t* out) const;

  mutable std::mutex mutex_;
  // Set once a failure or answer is scripted: until then, a call that keeps no record takes no lock.
  std::atomic<bool> scripted_{false};
  Failure failures_[3];
  std::function<std::string(std::string_view)> technical_;
  std::function<std::u16string(std::string_view)> user_friendly_;
  std::vector<Call> calls_;
};

using UrlFormatterService = HostObject<UrlFormatterServiceImpl>;

}  // namespace testhost
