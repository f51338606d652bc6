#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/async_session_controller.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/connection_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session.h"
#include "component/traffic_processing/protocollers/http/request_message_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/objclient.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/common/detail/data_session_impl";
constexpr std::int32_t kLineCommitFailed = 76;
constexpr std::int32_t kLineShutdownFailed = 692;
constexpr std::int32_t kLineQueryShutdown = 43;  // of the framework's query helper
constexpr std::int32_t kLineNoReplacement = 740;
constexpr std::int32_t kLineShutdownLock = 760;

constexpr std::uint64_t kTicksPerMillisecond = 10'000;

constexpr EndOfDataReason kComplete = EndOfDataReason::Complete;
constexpr EndOfDataReason kTerminated = EndOfDataReason::Terminated;

bool IsEmpty(const DataRange& range) noexcept { return range.begin == range.end; }
bool SameRange(const DataRange& a, const DataRange& b) noexcept { return a.begin == b.begin && a.end == b.end; }

// The module's controller class for each side's asynchronous interface.
template <class I>
struct ControllerOf;
template <>
struct ControllerOf<IAsyncRequestSessionController> {
  using Type = AsyncRequestSessionController;
};
template <>
struct ControllerOf<IAsyncResponseSessionController> {
  using Type = AsyncResponseSessionController;
};

const char* ReasonName(EndOfDataReason reason) noexcept {
  return reason == EndOfDataReason::Complete ? "Complete" : "Terminated";
}

}  // namespace

namespace detail {
constinit http_parser::NullContentDecoder shared_null_decoder;
constinit NullTransformationManager shared_null_transformations;
}  // namespace detail

// Marks an operation in progress: a transformation manager replaced meanwhile lives until the
// outermost operation ends, since a filter's view may still point into it.
template <class F>
struct DataSession<F>::OperationScope {
  explicit OperationScope(DataSession& s) noexcept : session(s) { ++session.depth_; }
  ~OperationScope() {
    if (--session.depth_ == 0) session.retired_transformations_.reset();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  DataSession& session;
};

template <class F>
DataSession<F>::DataSession(uvo::ITracer* tracer, const MessageDetails&, const DataSessionSettings& settings,
                            const DataSessionServices<H>& services, ExchangeContext& exchange,
                            std::unique_ptr<http_parser::IContentDecoder> decoder,
                            std::unique_ptr<ITransformationManager> transformations, IResumableSession& owner)
    : uvo::WeakTracerProvider(tracer),
      connection_(services.connection),
      clock_(services.clock),
      hold_veto_(services.hold_veto),
      sink_(services.sink),
      exchange_(exchange),
      hold_time_limit_(settings.hold_time_limit),
      hold_size_limit_(settings.hold_size_limit),
      start_time_(services.clock ? services.clock->Now() : 0),
      decoder_(decoder ? DecoderPtr(std::move(decoder)) : SharedNullDecoder()),
      owner_(owner),
      transformations_(transformations ? TransformationsPtr(std::move(transformations)) : SharedNullTransformations()) {}

template <class F>
DataSession<F>::~DataSession() {
  ShutdownHandedOut();
}

template <class F>
void DataSession<F>::ShutdownHandedOutLocked() noexcept {
  std::optional<ConnectionLock> lock;
  if (connection_) {
    try {
      lock.emplace(*connection_, kFile, kLineShutdownLock);
    } catch (...) {
      uvo::trace_exception_and_get_result(GetTracer(), "Shutdown");
    }
  }
  // No object a filter may keep reaches the session once it is gone.
  std::vector<AwaitEntry> awaits;
  awaits.swap(awaits_);
  for (AwaitEntry& entry : awaits) {
    if (entry.controller) entry.controller->Shutdown();
  }
  ClearAccessProxies();
}

template <class F>
void DataSession<F>::KeepAccessProxy(std::uint32_t kind, uvo::ref_ptr<AccessProxyObject> proxy) {
  if (kind >= std::size(proxies_)) return;
  if (proxies_[kind]) proxies_[kind]->Clear();
  proxies_[kind] = std::move(proxy);
}

template <class F>
void DataSession<F>::ClearKeptAccessProxies() noexcept {
  for (uvo::ref_ptr<AccessProxyObject>& proxy : proxies_) {
    if (!proxy) continue;
    proxy->Clear();
    proxy.reset();
  }
}

template <class F>
F* DataSession<F>::KeptAccessProxy(std::uint32_t kind) const noexcept {
  return kind < std::size(proxies_) ? proxies_[kind].get() : nullptr;
}

template <class F>
void DataSession<F>::ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool last) {
  OperationScope scope(*this);
  original_size_ += static_cast<std::uint64_t>(end - begin);
  bool commit_failed = false;
  {
    ScopedCommiter commiter(GetTracer(), modifier_, &commit_failed);
    if (last) last_ = 1;
    if (!blocked_ || original_body_sink_) BodyStep(begin, end);
    if (last_) filters_ended_ = 1;
    WriteStep();
    OriginalBodyStep();
  }
  if (commit_failed) throw Exception(kFile, kLineCommitFailed, uvo::eOutOfMemory);
  if (resume_due_) ResumeDue();
}

template <class F>
void DataSession<F>::BodyStep(const std::uint8_t* begin, const std::uint8_t* end) {
  std::string_view range(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  decoder_->Decode(range);
  const auto* decoded = reinterpret_cast<const std::uint8_t*>(range.data());
  decoded_ = {decoded, decoded + range.size()};
  modifier_.SetData(decoded_.begin, decoded_.end);
  transformations_->ProcessData(decoded_.begin, decoded_.end);
  FilterWalk();
  // What is kept back: the decoded bytes not written yet, and the raw bytes received since
  // the last write, which the sink keeps until then (empty gzip members decode to nothing).
  const std::uint64_t kept = std::max(modifier_.GetTotalSize() - modifier_.GetTotalTaken(), original_size_ - original_written_);
  if (kept != 0 && kept >= hold_size_limit_) KeepWithinHoldLimit();
}

template <class F>
DataRange DataSession<F>::FilterView(const FilterEntry& entry) {
  // A filter without transformation ids has nothing to ask the manager for.
  if (!entry.transformation_ids.empty()) {
    const DataRange converted = transformations_->GetData(entry.transformation_ids);
    if (!SameRange(converted, decoded_)) {
      view_converted_ = 1;
      return converted;
    }
  }
  // The run itself, with the edits of the filters before this one, so that this filter's
  // offsets are the modifier's.
  DataRange run = modifier_.GetCurrentData();
  if (!SameRange(run, decoded_)) {
    // Edited: the run lies in the modifier's buffer, which this filter's own edits may move.
    view_copy_.Assign(run.begin, run.end);
    run = {view_copy_.begin(), view_copy_.end()};
  }
  return run;
}

template <class F>
typename DataSession<F>::HoldFigures DataSession<F>::Figures() const noexcept {
  const std::uint64_t now = clock_ ? clock_->Now() : start_time_;
  // A clock stepped back counts as no time; a hold time past the u32 range stops at its top.
  const std::uint64_t elapsed = now > start_time_ ? (now - start_time_) / kTicksPerMillisecond : 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return {static_cast<std::uint32_t>(std::min(elapsed, kMax)), original_size_, modifier_.GetTotalSize()};
}

template <class F>
void DataSession<F>::KeepWithinHoldLimit() {
  if (blocked_ || exchange_.state == kExchangeBlocked) return;
  if (IsAwaitingOrHeld()) {
    // Letting it go would pass bytes that no filter judged: the message ends here.
    CancelAwaits();
    const bool partially = MarkBlocked();
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Blocked ", partially ? "partially" : "fully",
                      " at the hold size limit of ", hold_size_limit_, " bytes");
    DropAllFilters();
    UseNullTransformations();
  } else if (held_) {
    // As a hold past the limits is: discarded, the step writes, later steps are not held.
    held_ = 0;
    hold_discarded_ = 1;
    exclusive_released_ = 1;
    const FilterEntry* holder = FindEntry(hold_owner_);
    if (!holder && !filters_.empty()) holder = &filters_.front();
    const HoldFigures figures = Figures();
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Hold() by filter ", FilterLabel{holder},
                      " discarded TimeHeld=", figures.time_held, ", OriginalDataSize=", figures.original,
                      ", DecodedDataSize=", figures.decoded);
  }
}

template <class F>
template <class Visit>
void DataSession<F>::WalkEntries(Visit&& visit) {
  // A message nobody filters has nothing to walk.
  if (filters_.empty()) {
    current_ = 0;
    return;
  }
  std::uint64_t after = 0;
  std::size_t index = 0;
  while (FilterEntry* entry = NextEntry(after, index)) {
    after = entry->serial;
    current_ = after;
    if (!visit(*entry)) break;
  }
  current_ = 0;
}

template <class F>
void DataSession<F>::FilterWalk() {
  held_ = exchange_.exclusive && !last_ && !exclusive_released_;
  hold_owner_ = 0;
  WalkEntries([this](FilterEntry& entry) {
    if (!entry.filter) return true;
    const std::uint64_t serial = entry.serial;
    verdict_ = kVerdictGoOn;
    DataRange view = FilterView(entry);
    if (!(IsEmpty(view) && last_)) {
      TraceWithLabel(uvo::kTraceInfo, &entry, "ProcessData() for filter ");
      // The call keeps its filter alive whatever a verdict does to the entry meanwhile.
      const uvo::ref_ptr<IHttpFilter> filter = entry.filter;
      const uvo::result_t result = filter->ProcessData(&view);
      view_converted_ = 0;
      if (uvo::failed(result)) {
        uvo::trace::write(GetTracer(), uvo::kTraceError, "ProcessData() failed");
        Detach();
      } else if (result == uvo::sFalse) {
        Detach();
      }
      if (ApplyVerdict()) return true;
    }
    if (!last_) return true;
    FilterEntry* still = FindEntry(serial);
    if (!still || !still->filter) return true;
    verdict_ = kVerdictGoOn;
    TraceWithLabel(uvo::kTraceInfo, still, "EndOfData(Complete) for filter ");
    const uvo::ref_ptr<IHttpFilter> filter = still->filter;
    filter->EndOfData(&kComplete);
    ApplyVerdict();
    return true;
  });
}

template <class F>
bool DataSession<F>::WriteStep() {
  if (final_written_ || IsSuspended()) return false;
  NotificationWalk();
  if (IsSuspended()) return false;
  if (!switched_ && !sink_->IsDataSent() && !modifier_.IsModified()) {
    // Nothing was changed: the peer gets the bytes as they came, coding and all.
    modifier_.Disable();
    switched_ = 1;
    sink_->SwitchToOriginalDataOutput();
  }
  const DataRange data = modifier_.TakeData();
  if (last_) final_written_ = 1;
  original_written_ = original_size_;
  sink_->WriteData(data.begin, data.end, modifier_.IsModified(), last_ != 0);
  return true;
}

template <class F>
void DataSession<F>::NotificationWalk() {
  WalkEntries([this](FilterEntry& entry) {
    if (!entry.callback) return true;
    const std::uint64_t serial = entry.serial;
    verdict_ = kVerdictGoOn;
    TraceWithLabel(uvo::kTraceInfo, &entry, "OnDataSending() for filter ");
    const uvo::ref_ptr<IProcessingNotificationsCallback> callback = entry.callback;
    const uvo::result_t result = callback->OnDataSending(last_ != 0);
    if (uvo::failed(result)) uvo::trace::write(GetTracer(), uvo::kTraceError, "OnDataSending() failed");
    if ((uvo::failed(result) || result == uvo::sFalse) && verdict_ != kVerdictStop) {
      FilterEntry* still = FindEntry(serial);
      // A callback that set another one during its call leaves the new one in place.
      if (still && still->callback.get() == callback.get()) {
        still->callback.reset();
        if (!still->filter) Detach();
      }
    }
    ApplyVerdict();
    return true;
  });
}

template <class F>
void DataSession<F>::OriginalBodyStep() {
  if (!original_body_sink_) return;
  const DataRange data = modifier_.TakeData();
  if (!IsEmpty(data)) {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "OriginalBodySink->ProcessData()");
    const uvo::ref_ptr<IHttpFilter> sink = original_body_sink_;
    const uvo::result_t result = sink->ProcessData(&data);
    if (uvo::failed(result) || result == uvo::sFalse) {
      if (uvo::failed(result)) {
        uvo::trace::write(GetTracer(), uvo::kTraceError, "OriginalBodySink->ProcessData() failed");
      } else {
        uvo::trace::write(GetTracer(), uvo::kTraceNotice, "OriginalBodySink->ProcessData() cancelled by client");
      }
      if (original_body_sink_.get() == sink.get()) original_body_sink_.reset();
      return;
    }
  }
  if (last_ && original_body_sink_) EndOriginalBodySink(kComplete);
}

template <class F>
void DataSession<F>::EndOriginalBodySink(EndOfDataReason reason) {
  // Let go first: the sink hears the end once.
  const uvo::ref_ptr<IHttpFilter> sink = std::move(original_body_sink_);
  const char* name = ReasonName(reason);
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "OriginalBodySink->EndOfData(", name, ")");
  if (uvo::failed(sink->EndOfData(&reason))) {
    uvo::trace::write(GetTracer(), uvo::kTraceError, "OriginalBodySink->EndOfData(", name, ") failed");
  } else {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "OriginalBodySink->EndOfData(", name, ") finished");
  }
}

template <class F>
void DataSession<F>::Resume(bool flush_only) {
  if (InOperation()) {
    // A resume from inside one of this session's own calls (a controller used on the data
    // thread): that call's write step writes what is due, once, after every filter had its say.
    resume_due_ = 1;
    if (flush_only) resume_flush_ = 1;
    return;
  }
  OperationScope scope(*this);
  ResumeStep(flush_only);
  ResumeDue();
}

template <class F>
void DataSession<F>::ResumeStep(bool flush_only) {
  if (deferred_replacement_) {
    WriteReplacement();
    return;
  }
  if (!last_) return;  // what is held goes out with the next ProcessData
  if (flush_only) {
    sink_->Flush();
  } else if (!WriteStep()) {
    return;
  }
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Session resumed with send data");
}

template <class F>
void DataSession<F>::WriteReplacement() {
  const uvo::ref_ptr<M> message = std::move(deferred_replacement_);
  const uvo::ref_ptr<H> header = wrapper::GetHeader(*message);
  const ByteVector body = wrapper::GetBody(*message);
  sink_->WriteMessage(header.get(), body.data(), body.data() + body.size());
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Session resumed with message replacement");
}

template <class F>
void DataSession<F>::ResumeDue() {
  if (!resume_due_ || depth_ > 1) return;
  resume_due_ = 0;
  const bool flush = resume_flush_ != 0;
  resume_flush_ = 0;
  if (deferred_replacement_) {
    WriteReplacement();
  } else if (flush && final_written_) {
    sink_->Flush();
  }
}

template <class F>
void DataSession<F>::Terminate() {
  OperationScope scope(*this);
  if (!filters_ended_) {
    filters_ended_ = 1;
    WalkEntries([this](FilterEntry& entry) {
      if (!entry.filter) return true;
      verdict_ = kVerdictGoOn;
      TraceWithLabel(uvo::kTraceInfo, &entry, "EndOfData(Terminated) for filter ");
      const uvo::ref_ptr<IHttpFilter> filter = entry.filter;
      filter->EndOfData(&kTerminated);
      // A stop or a filter going on alone ends the notifying.
      return (verdict_ & kVerdictExclusive) == 0;
    });
  }
  // A replacement's sink learns that the original body was cut off.
  if (original_body_sink_) EndOriginalBodySink(kTerminated);
  if (IsAwaitingOrHeld() || blocked_ || exchange_.state == kExchangeBlocked || final_written_) {
    ResumeDue();
    return;
  }
  // The message ends here: nothing more goes out, whatever comes later.
  final_written_ = 1;
  original_written_ = original_size_;
  const DataRange data = modifier_.TakeData();
  sink_->WriteData(data.begin, data.end, modifier_.IsModified(), false);
  sink_->Flush();
  ResumeDue();
}

template <class F>
void DataSession<F>::CancelAwaits() {
  if (!IsAwaitingOrHeld()) return;
  while (!awaits_.empty()) {
    AwaitEntry entry = std::move(awaits_.front());
    awaits_.erase(awaits_.begin());
    const uvo::result_t result = entry.controller->Shutdown();
    if (uvo::failed(result)) {
      // Still live: it stays listed, so that the destructor shuts it down.
      awaits_.insert(awaits_.begin(), std::move(entry));
      throw uvo::CheckResultFailedException(kFile, kLineShutdownFailed, result);
    }
  }
}

template <class F>
bool DataSession<F>::ApplyVerdict() {
  if (last_) held_ = 0;  // a hold never stops the end of a message
  switch (verdict_) {
    case kVerdictStop:
      DropAllFilters();
      current_ = 0;
      UseNullTransformations();
      return true;
    case kVerdictDetach:
      if (FilterEntry* entry = CurrentEntry()) {
        if (entry->callback) {
          if (entry->filter) transformations_->Unregister(entry->transformation_ids);
          const uvo::ref_ptr<IHttpFilter> gone = std::move(entry->filter);
        } else {
          EraseEntry(entry->serial);
        }
      }
      return true;
    case kVerdictExclusive:
      KeepOnly(current_);
      return false;
    default:
      return false;
  }
}

template <class F>
FilterEntry* DataSession<F>::NextEntry(std::uint64_t serial, std::size_t& index) noexcept {
  const std::size_t size = filters_.size();
  // Where the list kept its place, the hint is the answer.
  if (index < size && filters_[index].serial > serial && (index == 0 || filters_[index - 1].serial <= serial)) {
    return &filters_[index++];
  }
  for (index = 0; index < size; ++index) {
    if (filters_[index].serial > serial) return &filters_[index++];
  }
  return nullptr;
}

template <class F>
FilterEntry* DataSession<F>::FindEntry(std::uint64_t serial) noexcept {
  if (serial == 0) return nullptr;
  for (FilterEntry& entry : filters_) {
    if (entry.serial == serial) return &entry;
  }
  return nullptr;
}

template <class F>
const FilterEntry* DataSession<F>::FindEntryOfType(FilterId type) const noexcept {
  for (const FilterEntry& entry : filters_) {
    if (entry.type == type) return &entry;
  }
  for (const FilterEntry& entry : parked_) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

template <class F>
void DataSession<F>::EraseEntry(std::uint64_t serial) {
  const auto it = std::find_if(filters_.begin(), filters_.end(),
                               [serial](const FilterEntry& entry) { return entry.serial == serial; });
  if (it == filters_.end()) return;
  // Out of the list before its references go, so that the list is whole if releasing calls back.
  FilterEntry gone = std::move(*it);
  filters_.erase(it);
  if (gone.filter) transformations_->Unregister(gone.transformation_ids);
}

template <class F>
void DataSession<F>::DropAllFilters() {
  std::vector<FilterEntry> gone;
  gone.swap(filters_);
  for (const FilterEntry& entry : gone) {
    if (entry.filter) transformations_->Unregister(entry.transformation_ids);
  }
}

template <class F>
void DataSession<F>::KeepOnly(std::uint64_t serial) {
  const auto it = std::find_if(filters_.begin(), filters_.end(),
                               [serial](const FilterEntry& entry) { return entry.serial == serial; });
  if (it == filters_.end()) {
    // The filter that asked to go on alone has gone meanwhile: nobody goes on.
    DropAllFilters();
    return;
  }
  std::swap(*it, filters_.front());
  std::vector<FilterEntry> gone(std::make_move_iterator(filters_.begin() + 1), std::make_move_iterator(filters_.end()));
  filters_.erase(filters_.begin() + 1, filters_.end());
  for (const FilterEntry& entry : gone) {
    if (entry.filter) transformations_->Unregister(entry.transformation_ids);
  }
}

template <class F>
void DataSession<F>::UseNullTransformations() {
  if (null_transformations_) return;
  null_transformations_ = 1;
  // The shared null manager is in place already: nothing to retire or replace.
  if (!transformations_.get_deleter().owned) return;
  if (depth_ > 0) retired_transformations_ = std::move(transformations_);
  transformations_ = SharedNullTransformations();
}

template <class F>
void DataSession<F>::CreateFilters(const FilterList& list, std::uint32_t pass) {
  OperationScope scope(*this);
  if (filters_.empty() && !list.empty()) filters_.reserve(list.size());
  for (const auto& info : list) {
    if (!PassSelects(pass, info.kind)) continue;
    verdict_ = kVerdictGoOn;
    FilterEntry fresh;
    fresh.type = info.type;
    fresh.kind = info.kind;
    fresh.order_key = info.order_key;
    fresh.transformation_ids = info.transformation_ids;
    fresh.name = info.name;
    fresh.registration_id = info.id;
    fresh.serial = ++next_serial_;
    const std::uint64_t serial = fresh.serial;
    filters_.push_back(std::move(fresh));
    current_ = serial;
    const std::size_t awaits_before = awaits_.size();
    F* session = GetFilterSession(info.kind);
    TraceWithLabel(uvo::kTraceInfo, &filters_.back(), "CreateFilter() for filter ");
    IHttpFilter* created = nullptr;
    const uvo::result_t result = info.factory->CreateFilter(session, &created);
    uvo::ref_ptr<IHttpFilter> filter = uvo::ref_ptr<IHttpFilter>::adopt(created);
    if (result == uvo::sFalse) {
      uvo::trace::write(GetTracer(), uvo::kTraceInfo, "CreateFilter() skipped");
    } else if (uvo::failed(result)) {
      uvo::trace::write(GetTracer(), uvo::kTraceError, "CreateFilter() failed");
    }
    // The factory's verdicts may have changed the list during the call.
    FilterEntry* entry = FindEntry(serial);
    bool stays = entry && filter && verdict_ != kVerdictDetach;
    if (stays && !transformations_->Register(entry->transformation_ids)) {
      stays = false;
      uvo::trace::write(GetTracer(), uvo::kTraceInfo, "CreateFilter() skipped. Not supported content type");
    }
    if (stays) {
      entry->filter = std::move(filter);
    } else if (entry && awaits_.size() > awaits_before) {
      // Never called again, but its label must still be found for its controller.
      entry->filter = std::move(filter);
      parked_.push_back(std::move(*entry));
      filters_.erase(filters_.begin() + (entry - filters_.data()));
    } else if (entry && !entry->callback) {
      EraseEntry(serial);
    }
    if (verdict_ == kVerdictStop) {
      DropAllFilters();
      break;
    }
    if (verdict_ == kVerdictExclusive) {
      // A filter that takes the message alone but does not stay leaves nobody.
      if (stays) {
        KeepOnly(serial);
      } else {
        DropAllFilters();
      }
      break;
    }
  }
  current_ = 0;
  if (filters_.empty()) {
    // Only the shared null decoder is not owned.
    if (decoder_.get_deleter().owned) decoder_ = SharedNullDecoder();
    UseNullTransformations();
  }
  ResumeDue();
}

template <class F>
uvo::result_t DataSession<F>::Detach() {
  verdict_ |= kVerdictDetach;
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), "Detach filter ");
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) {
  FilterEntry* entry = CurrentEntry();
  if (!entry) return uvo::eInvalidState;
  TraceWithLabel(uvo::kTraceInfo, entry, "Processing notification callback set by filter ");
  entry->callback = uvo::ref_ptr<IProcessingNotificationsCallback>(callback);
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) {
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), static_cast<std::uint64_t>(end - begin), " bytes inject by filter ");
  // Offsets in converted text are not offsets in the body.
  if (view_converted_) return eProhibited;
  modifier_.InsertRelative(offset, begin, end);
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::CutData(std::uint64_t offset, std::uint64_t length) {
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), length, " bytes cut by filter ");
  if (view_converted_) return eProhibited;
  modifier_.CutRelative(offset, length);
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::Hold() {
  const FilterEntry* entry = CurrentEntry();
  if (IsAwaitingOrHeld()) {
    TraceWithLabel(uvo::kTraceInfo, entry, "Session suspended: skip Hold by filter ");
    return uvo::sOk;
  }
  // Held in this step already, or a hold of this message was refused before.
  if (held_ || hold_discarded_) return uvo::sOk;
  // Counted from the start of the message, so a run of holds stays within the limits.
  const HoldFigures figures = Figures();
  if (figures.time_held < hold_time_limit_ &&
      std::max(figures.original, figures.decoded) < hold_size_limit_) {
    held_ = 1;
    hold_owner_ = current_;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Hold by filter ", FilterLabel{entry},
                      ". TimeHeld=", figures.time_held, ", OriginalDataSize=", figures.original,
                      ", DecodedDataSize=", figures.decoded);
  } else {
    hold_discarded_ = 1;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Hold() by filter ", FilterLabel{entry},
                      " discarded TimeHeld=", figures.time_held, ", OriginalDataSize=", figures.original,
                      ", DecodedDataSize=", figures.decoded);
  }
  return uvo::sOk;
}

template <class F>
bool DataSession<F>::MarkBlocked() {
  blocked_ = 1;
  verdict_ = kVerdictStop;
  const bool partially = sink_->IsDataSent();
  exchange_.state = kExchangeBlocked;
  return partially;
}

template <class F>
void DataSession<F>::BlockRoutine(const FilterEntry* entry, std::int32_t* partial) {
  const bool partially = MarkBlocked();
  if (partial) *partial = partially ? 1 : 0;
  TraceWithLabel(uvo::kTraceInfo, entry, "Blocked ", partially ? "partially" : "fully", " by filter ");
}

template <class F>
uvo::result_t DataSession<F>::Block(std::int32_t* partial) {
  CancelAwaits();
  BlockRoutine(CurrentEntry(), partial);
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::Block(const AwaitingFilter& filter, std::int32_t* partial) {
  // No cancellation here: the controller resumes next, and Resume cancels the other awaits.
  BlockRoutine(EntryOf(filter), partial);
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::Detach(const AwaitingFilter& filter) {
  // Only the caller's own filter: others may share its FilterId.
  const auto it = std::find_if(filters_.begin(), filters_.end(),
                               [&filter](const FilterEntry& entry) { return entry.serial == filter.entry; });
  if (it == filters_.end()) return uvo::sOk;
  // Out of the list before its references go; the entry is kept, without them, for the label
  // of the Resume that follows.
  FilterEntry gone = std::move(*it);
  filters_.erase(it);
  if (gone.filter) transformations_->Unregister(gone.transformation_ids);
  FilterEntry label;
  label.type = gone.type;
  label.kind = gone.kind;
  label.name = gone.name;
  label.registration_id = gone.registration_id;
  label.serial = gone.serial;
  parked_.push_back(std::move(label));
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::Resume(const AwaitingFilter& filter) {
  TraceWithLabel(uvo::kTraceInfo, EntryOf(filter), "Resume(FilterId) for filter ");
  const auto it = std::find_if(awaits_.begin(), awaits_.end(),
                               [&filter](const AwaitEntry& entry) { return entry.serial == filter.await; });
  if (it == awaits_.end()) return uvo::sOk;
  const std::size_t at = static_cast<std::size_t>(it - awaits_.begin());
  AwaitEntry entry = std::move(*it);
  awaits_.erase(it);
  const uvo::result_t result = entry.controller->Shutdown();
  if (uvo::failed(result)) {
    // Still live: it stays listed, so that it is shut down later.
    awaits_.insert(awaits_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    throw uvo::CheckResultFailedException(kFile, kLineShutdownFailed, result);
  }
  if (verdict_ == kVerdictStop) {
    // The filter's decision stopped the message: nobody else decides any more.
    CancelAwaits();
    DropAllFilters();
    UseNullTransformations();
  }
  // The owner may end the message in its Resume: nothing touches the session afterwards.
  if (awaits_.empty()) owner_.Resume();
  return uvo::sOk;
}

template <class F>
uvo::result_t DataSession<F>::ForceAwait(typename Traits::AsyncController** out) {
  *out = nullptr;
  FilterEntry* entry = CurrentEntry();
  if (!entry || !connection_) return uvo::eInvalidState;
  TraceWithLabel(uvo::kTraceInfo, entry, "ForceAwait requested by filter ");
  const AwaitingFilter filter{entry->type, entry->serial, ++next_await_};
  uvo::ref_ptr<typename Traits::AsyncController> controller =
      ControllerOf<typename Traits::AsyncController>::Type::Create(*this, GetTracer(), *connection_, filter);
  void* shutdown = nullptr;
  if (uvo::failed(controller->QueryInterface(uvo::IShutdown::iid, &shutdown)) || !shutdown) {
    throw uvo::BadQueryInterfaceException(uvo::detail::kObjclientFile, kLineQueryShutdown, "Can't query interface",
                                          uvo::IShutdown::iid);
  }
  awaits_.push_back({filter.type, uvo::ref_ptr<uvo::IShutdown>::adopt(static_cast<uvo::IShutdown*>(shutdown)),
                     filter.entry, filter.await});
  *out = controller.detach();
  return uvo::sOk;
}

template <class F>
const FilterEntry* DataSession<F>::EntryOf(const AwaitingFilter& filter) const noexcept {
  for (const FilterEntry& entry : filters_) {
    if (entry.serial == filter.entry) return &entry;
  }
  for (const FilterEntry& entry : parked_) {
    if (entry.serial == filter.entry) return &entry;
  }
  return nullptr;
}

template <class F>
bool DataSession<F>::ReplacementRoutine(const FilterEntry* entry, M* message, std::int32_t* blocked,
                                        IHttpFilter* original_body_sink, bool deferred) {
  if (sink_->IsDataSent()) {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Cannot replace message");
    if (blocked) *blocked = 1;
    BlockRoutine(entry, nullptr);
    return false;
  }
  uvo::ref_ptr<H> header;
  ByteVector body;
  if (!deferred) {
    if (!message) throw Exception(kFile, kLineNoReplacement, uvo::eInvalidArgument);
    // The whole replacement first: a message that cannot give its parts changes nothing.
    header = wrapper::GetHeader(*message);
    body = wrapper::GetBody(*message);
  }
  blocked_ = 1;
  if (deferred) {
    deferred_replacement_ = uvo::ref_ptr<M>(message);
  } else {
    sink_->WriteMessage(header.get(), body.data(), body.data() + body.size());
  }
  TraceWithLabel(uvo::kTraceInfo, entry, "Message replaced by filter ");
  if (blocked) *blocked = 0;
  verdict_ = kVerdictStop;
  // The connection's EPA handler belongs to the original request.
  if (connection_) connection_->SetContext(traffic_monitor::kContextEpaHandler, nullptr);
  if (original_body_sink) {
    original_body_sink_ = uvo::ref_ptr<IHttpFilter>(original_body_sink);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Original body sink set");
  }
  return true;
}

template <class F>
bool DataSession<F>::ReplaceByCurrentFilter(M* message, std::int32_t* blocked, IHttpFilter* original_body_sink) {
  CancelAwaits();
  return ReplacementRoutine(CurrentEntry(), message, blocked, original_body_sink, false);
}

template <class F>
bool DataSession<F>::ReplaceByAwaitingFilter(const AwaitingFilter& filter, M* message, std::int32_t* blocked,
                                             IHttpFilter* original_body_sink) {
  return ReplacementRoutine(EntryOf(filter), message, blocked, original_body_sink, true);
}

template class DataSession<IRequestFilterSession>;
template class DataSession<IResponseFilterSession>;

}  // namespace traffic_processing::protocollers::http::pipeline
