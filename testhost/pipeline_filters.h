#pragma once
// Recording doubles of the filter-registration services that the host registers: IPipelineFilters
// (what a Pipeline offers; it also answers the traffic monitor's IProtocolDetectorFactory with a
// detector-less factory, so that an Interceptor can be created over it) and IPipelineFilters2.
// Each records its calls, answers scripted codes and hands out ids 1, 2, 3, ...; the
// IPipelineFilters double holds each registered factory until its id is unregistered.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "testhost/host_object.h"

namespace testhost {

enum class FiltersOp {
  kRegisterRequest,
  kUnregisterRequest,
  kRegisterResponse,
  kUnregisterResponse,
  kRegisterLinked,
  kUnregisterLinked,
};

struct FiltersCall {
  FiltersOp op;
  // The id given to an unregistration, or the id handed out by a registration (0 if refused).
  std::uint64_t id = 0;
  // Descriptor types and factories as given (identity only; not held by the record).
  std::uint32_t request_type = 0;
  std::uint32_t response_type = 0;
  const void* request_factory = nullptr;
  const void* response_factory = nullptr;
  // Only IPipelineFilters2: the binding request, copied.
  traffic_processing::protocollers::http::pipeline::TlsFilterBinding binding{};
};

// Scripted answers shared by both doubles.
class FiltersScript {
 public:
  // The operation answers this code from now on (a registration then hands out nothing);
  // 0 restores success.
  void SetResult(FiltersOp op, uvo::result_t code);
  void SetNextId(std::uint32_t id);
  // QueryInterface for `iid` answers `code` and hands out nothing (a success then comes without
  // an interface, as a faulty host might answer).
  void ScriptQuery(uvo::iid_t iid, uvo::result_t code);
  std::vector<FiltersCall> calls() const;
  void ClearCalls();

 protected:
  uvo::result_t result(FiltersOp op) const;
  // The scripted answer of a query for `iid`, if there is one.
  bool scripted_query(uvo::iid_t iid, uvo::result_t& code) const;
  std::uint32_t next_id();
  void record(FiltersCall call);

  mutable std::mutex mutex_;

 private:
  std::map<FiltersOp, uvo::result_t> results_;
  std::map<uvo::iid_t, uvo::result_t> queries_;
  std::uint32_t next_id_ = 1;
  std::vector<FiltersCall> calls_;
};

// Not a HostObject: its QueryInterface is scripted.
class PipelineFilters final : public traffic_processing::protocollers::http::pipeline::IPipelineFilters,
                              public traffic_processing::traffic_monitor::IProtocolDetectorFactory,
                              public FiltersScript {
 public:
  static uvo::ref_ptr<PipelineFilters> Create();

  // Whether QueryInterface answers IProtocolDetectorFactory (default yes).
  void AnswerDetectorFactory(bool on);

  std::uint32_t refs() const noexcept { return refs_.load(); }
  // The factories registered under `id` and not yet unregistered (null when none).
  uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory> request_factory(
      std::uint32_t id) const;
  uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> response_factory(
      std::uint32_t id) const;
  int detector_requests() const noexcept { return detector_requests_.load(); }

  std::uint32_t AddRef() noexcept override;
  std::uint32_t Release() noexcept override;
  uvo::result_t QueryInterface(uvo::iid_t iid, void** out) noexcept override;

  uvo::result_t RegisterRequestFilter(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& descriptor,
      traffic_processing::protocollers::http::pipeline::IRequestFilterFactory* factory,
      std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterRequestFilter(std::uint32_t id) noexcept override;
  uvo::result_t RegisterResponseFilter(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& descriptor,
      traffic_processing::protocollers::http::pipeline::IResponseFilterFactory* factory,
      std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterResponseFilter(std::uint32_t id) noexcept override;
  uvo::result_t RegisterLinkedFilters(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& request,
      traffic_processing::protocollers::http::pipeline::IRequestFilterFactory* request_factory,
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& response,
      traffic_processing::protocollers::http::pipeline::IResponseFilterFactory* response_factory,
      std::uint32_t* id) noexcept override;
  uvo::result_t UnregisterLinkedFilters(std::uint32_t id) noexcept override;

  // Makes no detector: answers eNotImplemented.
  uvo::result_t CreateProtocolDetector(traffic_processing::traffic_monitor::IConnectionInfoEx* connection,
                                       traffic_processing::traffic_monitor::IProtocolDetector** out) noexcept override;

 private:
  PipelineFilters() = default;
  ~PipelineFilters() = default;
  // Holds the factories that `call.op` registers under the id handed out.
  uvo::result_t Register(FiltersCall call,
                         traffic_processing::protocollers::http::pipeline::IRequestFilterFactory* request,
                         traffic_processing::protocollers::http::pipeline::IResponseFilterFactory* response,
                         std::uint32_t* id) noexcept;
  uvo::result_t Unregister(FiltersOp op, std::uint32_t id) noexcept;

  std::atomic<std::uint32_t> refs_{1};
  std::atomic<int> detector_requests_{0};
  bool answer_detector_factory_ = true;
  std::map<std::uint32_t, uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory>>
      requests_;
  std::map<std::uint32_t, uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IResponseFilterFactory>>
      responses_;
};

// Not a HostObject either: its QueryInterface is scripted the same way.
class PipelineFilters2 final : public traffic_processing::protocollers::http::pipeline::IPipelineFilters2,
                               public FiltersScript {
 public:
  static uvo::ref_ptr<PipelineFilters2> Create();

  std::uint32_t refs() const noexcept { return refs_.load(); }

  std::uint32_t AddRef() noexcept override;
  std::uint32_t Release() noexcept override;
  uvo::result_t QueryInterface(uvo::iid_t iid, void** out) noexcept override;

  uvo::result_t RegisterRequestFilter(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& descriptor,
      traffic_processing::protocollers::http::pipeline::IRequestFilterFactory* factory,
      const traffic_processing::protocollers::http::pipeline::TlsFilterBinding* binding,
      std::uint64_t* cookie) noexcept override;
  uvo::result_t UnregisterRequestFilter(std::uint64_t cookie) noexcept override;
  uvo::result_t RegisterResponseFilter(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& descriptor,
      traffic_processing::protocollers::http::pipeline::IResponseFilterFactory* factory,
      const traffic_processing::protocollers::http::pipeline::TlsFilterBinding* binding,
      std::uint64_t* cookie) noexcept override;
  uvo::result_t UnregisterResponseFilter(std::uint64_t cookie) noexcept override;
  uvo::result_t RegisterLinkedFilters(
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& request,
      traffic_processing::protocollers::http::pipeline::IRequestFilterFactory* request_factory,
      const traffic_processing::protocollers::http::pipeline::FilterDescriptor& response,
      traffic_processing::protocollers::http::pipeline::IResponseFilterFactory* response_factory,
      const traffic_processing::protocollers::http::pipeline::TlsFilterBinding* binding,
      std::uint64_t* cookie) noexcept override;
  uvo::result_t UnregisterLinkedFilters(std::uint64_t cookie) noexcept override;

 private:
  PipelineFilters2() = default;
  ~PipelineFilters2() = default;
  uvo::result_t Register(FiltersCall call,
                         const traffic_processing::protocollers::http::pipeline::TlsFilterBinding* binding,
                         std::uint64_t* cookie) noexcept;
  uvo::result_t Unregister(FiltersOp op, std::uint64_t cookie) noexcept;

  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace testhost
