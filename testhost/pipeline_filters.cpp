/*
 * Stands in for the host's two filter registration services and keeps a record of what was asked
 * of them. Both doubles take their scripted codes, ids and call list from FiltersScript and guard
 * them with its one mutex. A public registration method fills a FiltersCall and passes it to the
 * private Register, which looks up the scripted code, hands out an id on success and records the
 * call. Unregistration goes through the private Unregister in the same way. PipelineFilters also
 * keeps the factories in two maps by id, while PipelineFilters2 keeps none.
 */
#include "testhost/pipeline_filters.h"

#include <utility>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

namespace {

// Which sides of a registration an operation concerns.
constexpr bool ConcernsRequests(FiltersOp op) noexcept {
  // Written as exclusions so that the two linked operations pass both this test and the one for
  // responses.
  return op != FiltersOp::kRegisterResponse && op != FiltersOp::kUnregisterResponse;
}
constexpr bool ConcernsResponses(FiltersOp op) noexcept {
  return op != FiltersOp::kRegisterRequest && op != FiltersOp::kUnregisterRequest;
}

void AddRequest(FiltersCall& call, const pl::FilterDescriptor& descriptor, const void* factory) noexcept {
  call.request_type = descriptor.type;
  call.request_factory = factory;
}

void AddResponse(FiltersCall& call, const pl::FilterDescriptor& descriptor, const void* factory) noexcept {
  call.response_type = descriptor.type;
  call.response_factory = factory;
}

}  // namespace

void FiltersScript::SetResult(FiltersOp op, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[op] = code;
}

// The next successful registration gets exactly this id and later ones count up from it. In
// PipelineFilters, going back to an id still in use makes the new registration replace the factory
// stored there.
void FiltersScript::SetNextId(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_id_ = id;
}

// An entry cannot be taken out again: scripting sOk later makes the query succeed without an
// interface and does not bring back the usual answer.
void FiltersScript::ScriptQuery(uvo::iid_t iid, uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  queries_[iid] = code;
}

std::vector<FiltersCall> FiltersScript::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FiltersScript::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// The four below run under mutex_.
uvo::result_t FiltersScript::result(FiltersOp op) const {
  auto it = results_.find(op);
  return it == results_.end() ? uvo::sOk : it->second;
}

// Leaves code untouched when nothing is scripted, so a scripted sOk is told from no script by the
// return value alone.
bool FiltersScript::scripted_query(uvo::iid_t iid, uvo::result_t& code) const {
  auto it = queries_.find(iid);
  if (it == queries_.end()) return false;
  code = it->second;
  return true;
}

std::uint32_t FiltersScript::next_id() { return next_id_++; }

void FiltersScript::record(FiltersCall call) { calls_.push_back(std::move(call)); }

// PipelineFilters

uvo::ref_ptr<PipelineFilters> PipelineFilters::Create() {
  // The count starts at 1, and adopt takes over that first reference without adding another.
  return uvo::ref_ptr<PipelineFilters>::adopt(new PipelineFilters());
}

void PipelineFilters::AnswerDetectorFactory(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_detector_factory_ = on;
}

uvo::ref_ptr<pl::IRequestFilterFactory> PipelineFilters::request_factory(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  // The returned pointer is a counted copy made while the lock is held, so the factory stays alive
  // for the caller even if its id is unregistered right afterwards.
  return it == requests_.end() ? nullptr : it->second;
}

uvo::ref_ptr<pl::IResponseFilterFactory> PipelineFilters::response_factory(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = responses_.find(id);
  return it == responses_.end() ? nullptr : it->second;
}

std::uint32_t PipelineFilters::AddRef() noexcept { return refs_.fetch_add(1) + 1; }

std::uint32_t PipelineFilters::Release() noexcept {
  // fetch_sub gives the value before the subtraction: with one reference left it returns 1, left
  // becomes 0, and this call alone deletes the object.
  const std::uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

uvo::result_t PipelineFilters::QueryInterface(uvo::iid_t iid, void** out) noexcept {
  void* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The script comes before the real interfaces, so even the query for iid 0 can be made to
    // fail. This return leaves the out slot unwritten and the reference count unchanged.
    if (uvo::result_t code = uvo::sOk; scripted_query(iid, code)) return code;
    if (iid == 0 || iid == pl::IPipelineFilters::iid) {
      // The class has several bases at different addresses. The cast must name the interface asked
      // for, because the void pointer loses the type and would otherwise lead to the wrong base.
      p = static_cast<pl::IPipelineFilters*>(this);
    } else if (iid == tm::IProtocolDetectorFactory::iid && answer_detector_factory_) {
      p = static_cast<tm::IProtocolDetectorFactory*>(this);
    }
  }
  // Reached with null both for an unknown iid and for the detector factory while it is switched
  // off.
  if (!p) return uvo::eNoInterface;
  AddRef();
  *out = p;
  return uvo::sOk;
}

// Shared end of the three registration methods. A refused call is still recorded, with id 0, but
// leaves the caller's id unwritten and holds no factory.
uvo::result_t PipelineFilters::Register(FiltersCall call, pl::IRequestFilterFactory* request,
                                        pl::IResponseFilterFactory* response, std::uint32_t* id) noexcept {
  // Map insertion and the call list can throw when memory runs out. The method is noexcept, so an
  // escaping exception would end the process.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const uvo::result_t code = result(call.op);
    if (!uvo::failed(code)) {
      // One id serves both sides: if a linked registration comes third, it gets 3 and its
      // factories go under key 3 in both maps.
      call.id = *id = next_id();
      if (ConcernsRequests(call.op)) requests_[*id] = uvo::ref_ptr<pl::IRequestFilterFactory>(request);
      if (ConcernsResponses(call.op)) responses_[*id] = uvo::ref_ptr<pl::IResponseFilterFactory>(response);
    }
    record(call);
    return code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t PipelineFilters::RegisterRequestFilter(const pl::FilterDescriptor& descriptor,
                                                     pl::IRequestFilterFactory* factory, std::uint32_t* id) noexcept {
  FiltersCall call{FiltersOp::kRegisterRequest};
  AddRequest(call, descriptor, factory);
  return Register(call, factory, nullptr, id);
}

uvo::result_t PipelineFilters::RegisterResponseFilter(const pl::FilterDescriptor& descriptor,
                                                      pl::IResponseFilterFactory* factory, std::uint32_t* id) noexcept {
  FiltersCall call{FiltersOp::kRegisterResponse};
  AddResponse(call, descriptor, factory);
  return Register(call, nullptr, factory, id);
}

uvo::result_t PipelineFilters::RegisterLinkedFilters(const pl::FilterDescriptor& request,
                                                     pl::IRequestFilterFactory* request_factory,
                                                     const pl::FilterDescriptor& response,
                                                     pl::IResponseFilterFactory* response_factory,
                                                     std::uint32_t* id) noexcept {
  FiltersCall call{FiltersOp::kRegisterLinked};
  AddRequest(call, request, request_factory);
  AddResponse(call, response, response_factory);
  return Register(call, request_factory, response_factory, id);
}

uvo::result_t PipelineFilters::Unregister(FiltersOp op, std::uint32_t id) noexcept {
  // The factories are released after the lock: a proxy's release may reach back into the host.
  uvo::ref_ptr<pl::IRequestFilterFactory> request;
  uvo::ref_ptr<pl::IResponseFilterFactory> response;
  // The lock guard lives inside this block and the two pointers outside it, so every return
  // unlocks first and drops the factories second.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    FiltersCall call{op};
    call.id = id;
    record(call);
    const uvo::result_t code = result(op);
    // A scripted failure leaves the factories in the maps, so the same id can be unregistered
    // again once the script allows it. The attempt has already been recorded.
    if (uvo::failed(code)) return code;
    if (ConcernsRequests(op)) {
      // extract gives an empty node for an id that is not in the map, and the scripted code is
      // answered all the same. Unregistering only the request side of a linked id leaves its
      // response factory in place.
      if (auto node = requests_.extract(id)) request = std::move(node.mapped());
    }
    if (ConcernsResponses(op)) {
      if (auto node = responses_.extract(id)) response = std::move(node.mapped());
    }
    return code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t PipelineFilters::UnregisterRequestFilter(std::uint32_t id) noexcept {
  return Unregister(FiltersOp::kUnregisterRequest, id);
}

uvo::result_t PipelineFilters::UnregisterResponseFilter(std::uint32_t id) noexcept {
  return Unregister(FiltersOp::kUnregisterResponse, id);
}

uvo::result_t PipelineFilters::UnregisterLinkedFilters(std::uint32_t id) noexcept {
  return Unregister(FiltersOp::kUnregisterLinked, id);
}

uvo::result_t PipelineFilters::CreateProtocolDetector(tm::IConnectionInfoEx*, tm::IProtocolDetector**) noexcept {
  // Only counts the attempt, in an atomic that needs no lock, and leaves the out slot alone.
  ++detector_requests_;
  return uvo::eNotImplemented;
}

// PipelineFilters2

uvo::ref_ptr<PipelineFilters2> PipelineFilters2::Create() {
  return uvo::ref_ptr<PipelineFilters2>::adopt(new PipelineFilters2());
}

std::uint32_t PipelineFilters2::AddRef() noexcept { return refs_.fetch_add(1) + 1; }

std::uint32_t PipelineFilters2::Release() noexcept {
  const std::uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

uvo::result_t PipelineFilters2::QueryInterface(uvo::iid_t iid, void** out) noexcept {
  {
    // Only the script needs the lock here, as this double has no switchable interface.
    std::lock_guard<std::mutex> lock(mutex_);
    if (uvo::result_t code = uvo::sOk; scripted_query(iid, code)) return code;
  }
  if (iid != 0 && iid != pl::IPipelineFilters2::iid) return uvo::eNoInterface;
  AddRef();
  *out = static_cast<pl::IPipelineFilters2*>(this);
  return uvo::sOk;
}

uvo::result_t PipelineFilters2::Register(FiltersCall call, const pl::TlsFilterBinding* binding,
                                         std::uint64_t* cookie) noexcept {
  // A null binding leaves the record's value-initialized one, so a test cannot tell it from a
  // binding passed with all fields at their defaults.
  if (binding) call.binding = *binding;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const uvo::result_t code = result(call.op);
    // Ids come from the same 32-bit counter as in the other double and are widened to the cookie.
    // A refused call leaves the cookie unwritten and is recorded with id 0.
    if (!uvo::failed(code)) call.id = *cookie = next_id();
    record(call);
    return code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

// With no factories to drop, this only records the cookie and answers the scripted code, whether
// or not the cookie was ever handed out.
uvo::result_t PipelineFilters2::Unregister(FiltersOp op, std::uint64_t cookie) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    FiltersCall call{op};
    call.id = cookie;
    record(call);
    return result(op);
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t PipelineFilters2::RegisterRequestFilter(const pl::FilterDescriptor& descriptor,
                                                      pl::IRequestFilterFactory* factory,
                                                      const pl::TlsFilterBinding* binding,
                                                      std::uint64_t* cookie) noexcept {
  FiltersCall call{FiltersOp::kRegisterRequest};
  AddRequest(call, descriptor, factory);
  return Register(call, binding, cookie);
}

uvo::result_t PipelineFilters2::UnregisterRequestFilter(std::uint64_t cookie) noexcept {
  return Unregister(FiltersOp::kUnregisterRequest, cookie);
}

uvo::result_t PipelineFilters2::RegisterResponseFilter(const pl::FilterDescriptor& descriptor,
                                                       pl::IResponseFilterFactory* factory,
                                                       const pl::TlsFilterBinding* binding,
                                                       std::uint64_t* cookie) noexcept {
  FiltersCall call{FiltersOp::kRegisterResponse};
  AddResponse(call, descriptor, factory);
  return Register(call, binding, cookie);
}

uvo::result_t PipelineFilters2::UnregisterResponseFilter(std::uint64_t cookie) noexcept {
  return Unregister(FiltersOp::kUnregisterResponse, cookie);
}

uvo::result_t PipelineFilters2::RegisterLinkedFilters(const pl::FilterDescriptor& request,
                                                      pl::IRequestFilterFactory* request_factory,
                                                      const pl::FilterDescriptor& response,
                                                      pl::IResponseFilterFactory* response_factory,
                                                      const pl::TlsFilterBinding* binding,
                                                      std::uint64_t* cookie) noexcept {
  FiltersCall call{FiltersOp::kRegisterLinked};
  AddRequest(call, request, request_factory);
  AddResponse(call, response, response_factory);
  return Register(call, binding, cookie);
}

uvo::result_t PipelineFilters2::UnregisterLinkedFilters(std::uint64_t cookie) noexcept {
  return Unregister(FiltersOp::kUnregisterLinked, cookie);
}

}  // namespace testhost
