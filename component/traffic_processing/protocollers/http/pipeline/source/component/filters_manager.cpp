/*
 * Holds the registered request and response filters as two immutable lists sorted by key. A change
 * builds a new list under the write lock and swaps it in, so a reader can keep the list it took
 * and never sees it change. Registration checks the factory, asks the provider for the filter's
 * data before locking, then takes an id from one counter shared by both lists. Two flags mark
 * empty lists so that readers can be answered without the lock; NotePublished has to refresh them
 * after a change.
 */
#include "component/traffic_processing/protocollers/http/pipeline/component/filters_manager.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/component/filters_manager";
constexpr std::int32_t kLineLockInit = 20;
constexpr std::int32_t kLineLock = 21;
constexpr std::int32_t kLineNullFactory = 22;

using helpers::ReadGuard;
using helpers::WriteGuard;

// Called before an id is drawn, so a null factory uses up no id and leaves the caller's id
// untouched; the noexcept callers turn the exception into a result code.
template <class F>
void CheckFactory(F* factory) {
  if (!factory) throw uvo::ResultCodeException(kFile, kLineNullFactory, uvo::eInvalidArgument);
}

// The current list with `entry` added after every entry whose key is not greater, so that
// equal keys keep their registration order. Nothing is published here.
template <class F>
std::shared_ptr<const uvo::types::vector_t<FilterInfo<F>>> WithEntry(const uvo::types::vector_t<FilterInfo<F>>& list,
                                                                      FilterInfo<F>&& entry) {
  using List = uvo::types::vector_t<FilterInfo<F>>;
  List updated;
  updated.reserve(list.size() + 1);
  // With keys 10, 20, 20, 30 a new 20 stops at the 30 and becomes the fourth of five entries.
  const FilterInfo<F>* at = list.begin();
  while (at != list.end() && at->order_key <= entry.order_key) ++at;
  // Entries are copied, not moved, because readers may still hold the current list.
  updated.append_copy(list.begin(), at);
  updated.emplace_back(std::move(entry));
  updated.append_copy(at, list.end());
  return std::make_shared<const List>(std::move(updated));
}

// An id that is not in the list just yields an equal copy, so unregistering an unknown id succeeds
// and changes nothing.
template <class F>
std::shared_ptr<const uvo::types::vector_t<FilterInfo<F>>> WithoutId(const uvo::types::vector_t<FilterInfo<F>>& list,
                                                                     std::uint32_t id) {
  using List = uvo::types::vector_t<FilterInfo<F>>;
  List updated;
  updated.reserve(list.size());
  for (const FilterInfo<F>& entry : list) {
    if (entry.id != id) updated.push_back(entry);
  }
  return std::make_shared<const List>(std::move(updated));
}

// Handed out for an empty list: owned by nobody, so that copies count nothing.
const RequestFilterInfoList kNoRequestFilters;
const ResponseFilterInfoList kNoResponseFilters;

}  // namespace

uvo::types::string_t MakeFilterLabel(std::string_view name, std::uint32_t id) {
  // Ten digits hold the largest 32-bit id, 4294967295, so to_chars cannot run out of room; it
  // writes no terminator, hence the end pointer.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  uvo::types::string_t label;
  label.reserve_extra(name.size() + 1 + static_cast<std::size_t>(end - digits));
  label.append(name);
  label.push_back('/');
  label.append(digits, end);
  return label;
}

std::shared_ptr<FiltersManager> FiltersManager::Create(uvo::ITracer* tracer, IFilterInfoProvider* provider) {
  return std::make_shared<FiltersManager>(tracer, provider);
}

// Both lists start empty but not null, which lets the other methods dereference them unchecked.
FiltersManager::FiltersManager(uvo::ITracer* tracer, IFilterInfoProvider* provider)
    : uvo::TracerProvider(tracer),
      lock_(kFile, kLineLockInit, kLineLock),
      provider_(provider),
      requests_(std::make_shared<const RequestFilterInfoList>()),
      responses_(std::make_shared<const ResponseFilterInfoList>()) {}

FiltersManager::~FiltersManager() = default;

RequestFilterListPtr FiltersManager::GetRequestFilterList() const {
  // A list published meanwhile is one this call may as well have come before.
  if (no_requests_.load(std::memory_order_acquire)) {
    // The pointer is set though no owner stands behind it, so it tests as non-null; the static
    // list it points to needs no owner.
    return RequestFilterListPtr(RequestFilterListPtr(), &kNoRequestFilters);
  }
  ReadGuard guard(lock_);
  // The shared pointer is copied while the read lock is still held; the copy then keeps this list
  // alive through later swaps.
  return requests_;
}

ResponseFilterListPtr FiltersManager::GetResponseFilterList() const {
  if (no_responses_.load(std::memory_order_acquire)) {
    return ResponseFilterListPtr(ResponseFilterListPtr(), &kNoResponseFilters);
  }
  ReadGuard guard(lock_);
  return responses_;
}

// Call with the write lock held and both lists in place. The release stores pair with the acquire
// loads in the getters.
void FiltersManager::NotePublished() noexcept {
  no_requests_.store(requests_->empty(), std::memory_order_release);
  no_responses_.store(responses_->empty(), std::memory_order_release);
}

// Leaves the id for the caller to set under the lock. The provider is called here, outside the
// lock, so a slow provider holds up no reader.
template <class F>
FilterInfo<F> FiltersManager::MakeEntry(const FilterDescriptor& descriptor, F* factory) {
  FilterRegistrationInfo info = provider_->GetFilterRegistrationInfo(descriptor.type, kFilterInfoQuery);
  FilterInfo<F> entry;
  entry.type = descriptor.type;
  entry.kind = descriptor.kind;
  entry.order_key = info.order_key;
  entry.transformation_ids = descriptor.transformation_ids;
  entry.name = info.name;
  entry.factory = uvo::ref_ptr<F>(factory);
  return entry;
}

uvo::result_t FiltersManager::RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                                    std::uint32_t* id) noexcept {
  try {
    CheckFactory(factory);
    RequestFilterInfo entry = MakeEntry(descriptor, factory);
    RequestFilterListPtr old;  // released after the lock
    WriteGuard guard(lock_);
    // The id is written out before the new list exists, so the caller must go by the result code:
    // after a failure the number belongs to no filter.
    entry.id = *id = ++last_id_;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Register request filter ", entry.name, '/', entry.id);
    // WithEntry finishes before the swap, so if it throws the current list stays in force.
    old = std::exchange(requests_, WithEntry(*requests_, std::move(entry)));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "RegisterRequestFilter");
  }
}

uvo::result_t FiltersManager::RegisterResponseFilter(const FilterDescriptor& descriptor,
                                                     IResponseFilterFactory* factory, std::uint32_t* id) noexcept {
  try {
    CheckFactory(factory);
    ResponseFilterInfo entry = MakeEntry(descriptor, factory);
    // Declared before the guard and so destroyed after it: dropping the old list, with whatever it
    // alone still holds, happens outside the lock.
    ResponseFilterListPtr old;
    WriteGuard guard(lock_);
    entry.id = *id = ++last_id_;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Register response filter ", entry.name, '/', entry.id);
    old = std::exchange(responses_, WithEntry(*responses_, std::move(entry)));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "RegisterResponseFilter");
  }
}

uvo::result_t FiltersManager::RegisterLinkedFilters(const FilterDescriptor& request,
                                                    IRequestFilterFactory* request_factory,
                                                    const FilterDescriptor& response,
                                                    IResponseFilterFactory* response_factory,
                                                    std::uint32_t* id) noexcept {
  try {
    CheckFactory(request_factory);
    CheckFactory(response_factory);
    RequestFilterInfo request_entry = MakeEntry(request, request_factory);
    ResponseFilterInfo response_entry = MakeEntry(response, response_factory);
    RequestFilterListPtr old_requests;
    ResponseFilterListPtr old_responses;
    WriteGuard guard(lock_);
    // One id for both halves lets UnregisterLinkedFilters take them out together.
    request_entry.id = response_entry.id = *id = ++last_id_;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Register linked filters: ", request_entry.name, '/',
                      request_entry.id, '/', response_entry.name, '/', response_entry.id);
    // Both lists are built before either is published: a failure leaves neither half behind.
    RequestFilterListPtr requests = WithEntry(*requests_, std::move(request_entry));
    ResponseFilterListPtr responses = WithEntry(*responses_, std::move(response_entry));
    // Swapping shared pointers cannot throw, so from here on both halves go in.
    old_requests = std::exchange(requests_, std::move(requests));
    old_responses = std::exchange(responses_, std::move(responses));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "RegisterLinkedFilters");
  }
}

uvo::result_t FiltersManager::UnregisterRequestFilter(std::uint32_t id) noexcept {
  try {
    RequestFilterListPtr old;  // the removed factories are released after the lock
    WriteGuard guard(lock_);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Unregister request filter ", id);
    old = std::exchange(requests_, WithoutId(*requests_, id));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "UnregisterRequestFilter");
  }
}

// Given the id of a linked pair, this removes the response half alone; the request half stays
// registered.
uvo::result_t FiltersManager::UnregisterResponseFilter(std::uint32_t id) noexcept {
  try {
    ResponseFilterListPtr old;
    WriteGuard guard(lock_);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Unregister response filter ", id);
    old = std::exchange(responses_, WithoutId(*responses_, id));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "UnregisterResponseFilter");
  }
}

// Ids come from one counter, so an id that was registered alone matches in one list and leaves the
// other's content as it was.
uvo::result_t FiltersManager::UnregisterLinkedFilters(std::uint32_t id) noexcept {
  try {
    RequestFilterListPtr old_requests;
    ResponseFilterListPtr old_responses;
    WriteGuard guard(lock_);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Unregister linked filters ", id);
    old_requests = std::exchange(requests_, WithoutId(*requests_, id));
    old_responses = std::exchange(responses_, WithoutId(*responses_, id));
    NotePublished();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "UnregisterLinkedFilters");
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
