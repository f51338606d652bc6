#pragma once
// A recording authentication back end for the EPA handler: it notes every argument, whether the
// calling thread was impersonating the client at the time, and answers canned tokens. What it
// records lives in a shared log, so that the test keeps it once the factory owns the back end.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_auth_provider.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/process_event_control.h"

namespace epa_test {

namespace epa = traffic_processing::protocollers::http::pipeline::service_filters::epa;

struct BackEndLog {
  struct Context {
    bool spnego;
    std::vector<std::uint8_t> channel_binding;
    std::string service_principal_name;
    bool impersonating;
  };
  struct Token {
    std::string challenge;
    bool impersonating;
  };

  // The tokens GenerateToken answers in turn; the last one stays.
  void Answer(std::vector<std::string> tokens) {
    std::lock_guard lock(mutex);
    answers.assign(tokens.begin(), tokens.end());
  }

  std::mutex mutex;
  // Asked for the impersonation state of the calling thread; none means "not impersonating".
  uvo::ref_ptr<testhost::ProcessEventControl> control;
  std::deque<std::string> answers;
  bool fail_context = false;
  bool fail_token = false;
  std::vector<Context> contexts;
  std::vector<Token> tokens;
};

constexpr const char* kBackEndFile = "tests/epa_handler/fake_back_end";

class FakeContext : public epa::IHttpEpaAuthContext {
 public:
  explicit FakeContext(std::shared_ptr<BackEndLog> log) : log_(std::move(log)) {}
  uvo::types::string_t GenerateToken(const char* challenge, std::size_t length) override {
    const bool impersonating = log_->control && log_->control->IsImpersonating();
    std::lock_guard lock(log_->mutex);
    log_->tokens.push_back({std::string(challenge, length), impersonating});
    if (log_->fail_token) throw uvo::CheckFailedException(kBackEndFile, 2);
    std::string token = log_->answers.empty() ? std::string() : log_->answers.front();
    if (log_->answers.size() > 1) log_->answers.pop_front();
    return uvo::types::string_t(token);
  }

 private:
  std::shared_ptr<BackEndLog> log_;
};

class FakeBackEnd : public epa::IHttpEpaAuthProvider {
 public:
  explicit FakeBackEnd(std::shared_ptr<BackEndLog> log) : log_(std::move(log)) {}
  std::unique_ptr<epa::IHttpEpaAuthContext> CreateContext(bool spnego, const traffic_processing::protocollers::http::pipeline::ChannelBinding& binding,
                                                          std::string_view principal) override {
    const bool impersonating = log_->control && log_->control->IsImpersonating();
    {
      std::lock_guard lock(log_->mutex);
      log_->contexts.push_back({spnego, {binding.begin(), binding.end()}, std::string(principal), impersonating});
      if (log_->fail_context) throw uvo::CheckFailedException(kBackEndFile, 1);
    }
    return std::make_unique<FakeContext>(log_);
  }

 private:
  std::shared_ptr<BackEndLog> log_;
};

}  // namespace epa_test
