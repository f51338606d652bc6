/*
 * Gives the counter tests a complete host: constructing the world registers the four services,
 * MakeCounter fills a settings record and runs the creation routine on it, and a FailureKey
 * supplies the arguments for the calls on the resulting counter. A test that wants a service
 * absent must unregister it after the world is built and before MakeCounter. The record is a
 * member of the world and the creation parameters only point to it.
 */
#pragma once
// The module's authentication-failure counter made through its creation routine, from a test
// host registry with the timer, telemetry sink, error statistics and tracer of an EPA world.
#include <memory>
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_auth_failure_counter.h"
#include "testhost/service_registry.h"
#include "tests/epa_handler/epa_world.h"

namespace epa_test {

// An aggregate, so a test can write {2, 16} for the threshold and the limit and keep EPA enabled
// with the usual statistics.
struct CounterSettings {
  std::uint32_t threshold = 3;
  std::uint32_t entry_limit = 16;
  bool epa_enabled = true;
  std::uint64_t statistics = EpaWorld::kStatistics;
};

struct CounterWorld : EpaWorld {
  // The base world and registry_ are complete before this body runs, so the services exist when
  // they are registered.
  CounterWorld() {
    registry_->Register<uvo::ITracer>(tracer_.get());
    registry_->Register<pl::ITimerService>(timer_.get());
    registry_->Register<pl::ITelemetrySink>(sink_.get());
    registry_->Register<pl::IErrorStatistics>(errors_.get());
  }

  // A counter over the recording back end (none when `back_end` is false).
  uvo::ref_ptr<pl::IHttpAuthFailureCounter> MakeCounter(const CounterSettings& s = {}, bool back_end = true,
                                                        bool with_provider = false) {
    settings_.threshold = s.threshold;
    settings_.entry_limit = s.entry_limit;
    settings_.epa_enabled = s.epa_enabled;
    // Both lists are assigned anew on each call because creation moves them out of the record; a
    // second counter from the same world would otherwise get empty ones.
    settings_.sha384_nids = epa::SignatureNidList{795};
    settings_.sha512_nids = epa::SignatureNidList{};
    settings_.statistics = s.statistics;
    uvo::ObjectCreationParameters params = registry_->Params(with_provider);
    params.settings = &settings_;
    return epa::HttpAuthFailureCounter::Create(params,
                                               back_end ? std::make_unique<FakeBackEnd>(log_) : nullptr);
  }

  uvo::ref_ptr<testhost::ServiceRegistry> registry_ = testhost::make<testhost::ServiceRegistryImpl>();
  epa::HttpAuthFailureCounterSettings settings_;
};

// A failure key: process, image path, host, port.
struct FailureKey {
  std::uint64_t process;
  std::string image_path;
  std::string host;
  std::uint16_t port;

  // Copies the characters as bytes, without a terminating zero, so the path's length is exactly
  // that of the string.
  pl::ProcessImagePath Path() const {
    pl::ProcessImagePath path;
    path.append_copy(reinterpret_cast<const std::uint8_t*>(image_path.data()),
                     reinterpret_cast<const std::uint8_t*>(image_path.data() + image_path.size()));
    return path;
  }
  std::uint32_t Register(pl::IHttpAuthFailureCounter& counter, bool* reached) const {
    // The host goes in as pointer and length into this key's own string, so the key must stay
    // alive during the call.
    return counter.RegisterFailure(process, Path(), host.data(), host.size(), port, reached);
  }
  void Reset(pl::IHttpAuthFailureCounter& counter) const {
    counter.ResetFailures(process, Path(), host.data(), host.size(), port);
  }
  bool Reached(pl::IHttpAuthFailureCounter& counter) const {
    return counter.IsThresholdReached(process, Path(), host.data(), host.size(), port);
  }
};

}  // namespace epa_test
