#pragma once
// One message's body through the filters created for it. The processor's session feeds the
// body as received; the data session decodes it into an editable accumulator, converts it for
// the filters that asked, hands each filter its view, applies the filters' verdicts after every
// call, tells the notification callbacks before each write and writes what is accepted to the
// message sink: the original bytes when nothing was changed, the edited ones otherwise.
//
// DataSession<F> serves requests (F = IRequestFilterSession) and responses
// (F = IResponseFilterSession). The request and response data sessions derive from it, supply
// the filter session objects and the side-only verdicts, and run the creation passes.
// Everything runs on the connection's data thread, or under the connection's mutex; the data
// session takes no lock of its own.
#include <cstdint>
#include <memory>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_modifier.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/internal_session_controller.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_access_proxy.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// Given by the creator; the data session neither reads nor keeps it.
struct MessageDetails {
  uvo::types::string_t text;
  std::uint64_t value = 0;
  std::uint32_t code = 0;
  std::uint8_t flag = 0;
};

// The host objects a data session uses. The processor that makes the session holds them for
// longer than the session lives, so the session keeps plain pointers: counting them per message
// would bounce their counters between the worker threads.
template <class H>
struct DataSessionServices {
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  IClock* clock = nullptr;
  IHoldVeto* hold_veto = nullptr;
  IMessageSink<H>* sink = nullptr;
};

// A host object the session uses and does not keep alive (see DataSessionServices).
template <class T>
class ServicePtr {
 public:
  ServicePtr(T* p = nullptr) noexcept : p_(p) {}
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_;
};

// Which filters a creation pass creates.
enum FilterPass : std::uint32_t {
  kPassKind2 = 0,     // only kind-2 filters
  kPassNotKind2 = 1,  // only filters of the other kinds
  kPassAll = 2,
};

constexpr bool PassSelects(std::uint32_t pass, std::uint32_t kind) noexcept {
  switch (pass) {
    case kPassKind2:
      return kind == 2;
    case kPassNotKind2:
      return kind != 2;
    case kPassAll:
      return true;
    default:
      return false;
  }
}

// Whether the pass asks any factory of the list for a filter.
template <class List>
bool PassSelectsAny(const List& list, std::uint32_t pass) noexcept {
  for (const auto& info : list) {
    if (PassSelects(pass, info.kind)) return true;
  }
  return false;
}

// Deletes what it holds, except the shared null objects below, which are stateless and live as
// long as the module: a message nobody filters allocates none.
template <class T>
struct UnlessShared {
  bool owned = true;
  UnlessShared() noexcept = default;
  explicit UnlessShared(bool owns) noexcept : owned(owns) {}
  template <class U>
  UnlessShared(std::default_delete<U>) noexcept {}  // takes over a plain unique_ptr
  void operator()(T* p) const noexcept {
    if (owned) delete p;
  }
};
using DecoderPtr = std::unique_ptr<http_parser::IContentDecoder, UnlessShared<http_parser::IContentDecoder>>;
using TransformationsPtr = std::unique_ptr<ITransformationManager, UnlessShared<ITransformationManager>>;
namespace detail {
// Constant-initialised: usable from any static initialiser.
extern http_parser::NullContentDecoder shared_null_decoder;
extern NullTransformationManager shared_null_transformations;
}  // namespace detail
inline DecoderPtr SharedNullDecoder() noexcept {
  return DecoderPtr(&detail::shared_null_decoder, UnlessShared<http_parser::IContentDecoder>(false));
}
inline TransformationsPtr SharedNullTransformations() noexcept {
  return TransformationsPtr(&detail::shared_null_transformations, UnlessShared<ITransformationManager>(false));
}

// The verdict word: what the filters' calls decided, reset before every call into a filter or
// callback and applied right after it.
enum Verdict : std::uint32_t {
  kVerdictGoOn = 0,
  kVerdictDetach = 1,     // the current filter leaves
  kVerdictExclusive = 2,  // the current filter goes on alone
  kVerdictStop = 3,       // every filter leaves: the message was blocked, replaced or answered
};

// One created filter.
struct FilterEntry {
  std::uint32_t type = 0;  // the FilterId
  std::uint32_t kind = 0;
  std::uint32_t order_key = 0;
  TransformationIds transformation_ids;
  uvo::types::string_t name;
  std::uint32_t registration_id = 0;
  uvo::ref_ptr<IHttpFilter> filter;  // null once the filter left while its callback stays
  uvo::ref_ptr<IProcessingNotificationsCallback> callback;
  // Identifies the entry within its session; ascending in list order. Walks keep their place
  // by it, so that entries may go during any call.
  std::uint64_t serial = 0;
};

// An asynchronous controller handed to a filter that awaits.
struct AwaitEntry {
  FilterId filter = 0;
  uvo::ref_ptr<uvo::IShutdown> controller;
  std::uint64_t entry = 0;   // the serial of the awaiting filter's entry
  std::uint64_t serial = 0;  // this await's own serial, which its controller names
};

// A filter's label in a trace: its name, '/' and its registration id; nothing for no entry.
struct FilterLabel {
  const FilterEntry* entry;
};

inline uvo::trace::record_stream_t& operator<<(uvo::trace::record_stream_t& s, FilterLabel label) noexcept {
  if (label.entry) s << label.entry->name << '/' << label.entry->registration_id;
  return s;
}

template <class F>
struct DataSessionTraits;

template <>
struct DataSessionTraits<IRequestFilterSession> {
  using Message = IRequestMessage;
  using Header = IRequestMessageHeader;
  using InternalController = IInternalRequestSessionController;
  using InternalAsyncController = IInternalAsyncRequestSessionController;
  using AsyncController = IAsyncRequestSessionController;
  using FilterList = RequestFilterInfoList;
  using AccessProxy = RequestSessionAccessProxy;
};

template <>
struct DataSessionTraits<IResponseFilterSession> {
  using Message = IResponseMessage;
  using Header = IResponseMessageHeader;
  using InternalController = IInternalResponseSessionController;
  using InternalAsyncController = IInternalAsyncResponseSessionController;
  using AsyncController = IAsyncResponseSessionController;
  using FilterList = ResponseFilterInfoList;
  using AccessProxy = ResponseSessionAccessProxy;
};

template <class F>
class DataSession : public IDataSession,
                    public DataSessionTraits<F>::InternalController,
                    public DataSessionTraits<F>::InternalAsyncController,
                    public IInternalSessionDataModifier,
                    public uvo::WeakTracerProvider {
 public:
  using Traits = DataSessionTraits<F>;
  using M = typename Traits::Message;
  using H = typename Traits::Header;
  using FilterList = typename Traits::FilterList;

  using AccessProxyObject = typename Traits::AccessProxy::Object;

  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;
  // Shuts down every asynchronous controller still handed out and clears the access proxies.
  ~DataSession() override;

  // IDataSession.
  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool last) override;
  void Resume(bool flush_only) override;
  void Terminate() override;
  void CancelAwaits() override;
  bool IsAwaiting() override { return !awaits_.empty(); }
  bool IsBlocked() override { return blocked_ != 0; }

  // Synchronous verdicts of the current filter. Hold is the common hold rule: the derived
  // sessions apply their own refusals first.
  uvo::result_t Hold() override;
  uvo::result_t Block(std::int32_t* partial) override;
  uvo::result_t Detach() override;
  uvo::result_t SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) override;
  // Asynchronous verdicts, for the awaiting filter named; under the connection's mutex.
  uvo::result_t Block(const AwaitingFilter& filter, std::int32_t* partial) override;
  uvo::result_t Detach(const AwaitingFilter& filter) override;
  uvo::result_t Resume(const AwaitingFilter& filter) override;
  uvo::result_t ForceAwait(typename Traits::AsyncController** out) override;
  // Edits by the current filter, at offsets from the start of the run it is being given. A
  // filter whose run is a converted copy may not edit (eProhibited): its offsets are not body
  // offsets.
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) override;
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) override;

  // The filter session object for filters of this kind, or null for a kind that gets none.
  virtual F* GetFilterSession(std::uint32_t kind) = 0;

  // Asks each factory of the list that `pass` selects for a filter, in list order. The list is
  // a snapshot; it must stay alive during the call.
  void CreateFilters(const FilterList& list, std::uint32_t pass);

  // Whether the message waits for a filter or its owner.
  bool IsAwaitingOrHeld() { return !awaits_.empty() || owner_.IsHeld(); }
  // Whether nothing may be written now.
  bool IsSuspended() {
    return IsAwaitingOrHeld() || blocked_ || held_ || exchange_.state == kExchangeBlocked;
  }

  // The entries, for observers; the list changes with every verdict.
  const std::vector<FilterEntry>& filter_entries() const noexcept { return filters_; }
  const std::vector<FilterEntry>& parked_entries() const noexcept { return parked_; }
  const DataModifier& modifier() const noexcept { return modifier_; }

 protected:
  DataSession(uvo::ITracer* tracer, const MessageDetails& details, const DataSessionSettings& settings,
              const DataSessionServices<H>& services, ExchangeContext& exchange,
              std::unique_ptr<http_parser::IContentDecoder> decoder,
              std::unique_ptr<ITransformationManager> transformations, IResumableSession& owner);

  // Shuts down every asynchronous controller handed out and clears the access proxies, under
  // the connection's mutex (a controller call in progress on another thread finishes first).
  // The derived sessions call it first in their destructors, before any of their members go;
  // later calls do nothing more.
  void ShutdownHandedOut() noexcept {
    if (handed_out_shut_) return;
    handed_out_shut_ = 1;
    // No controller was ever made and no proxy is kept: no other thread can reach the session,
    // and there is nothing to end.
    if (next_await_ == 0 && !proxies_[0] && !proxies_[1] && !proxies_[2]) return;
    ShutdownHandedOutLocked();
  }
  // Keeps `proxy` as the filter session object of `kind` (0 to 2), clearing the one it
  // replaces; the session clears every proxy it keeps when it ends.
  void KeepAccessProxy(std::uint32_t kind, uvo::ref_ptr<AccessProxyObject> proxy);
  // Clears and lets go every kept proxy, as KeepAccessProxy(kind, nullptr) for each kind does.
  void ClearAccessProxies() noexcept {
    if (proxies_[0] || proxies_[1] || proxies_[2]) ClearKeptAccessProxies();
  }
  // The kept proxy of that kind, or null.
  F* KeptAccessProxy(std::uint32_t kind) const noexcept;

  // The block routine: blocked, every filter stops, the exchange is blocked; `partial` (may be
  // null) := whether some of the message already went out. Traced with the entry's label.
  void BlockRoutine(const FilterEntry* entry, std::int32_t* partial);
  // The replacement by the current filter: its awaits cancelled first, the message written at
  // once. Answers whether the message was replaced; false when bytes had already gone out (the
  // message is then blocked and `blocked` := 1). A null message throws.
  bool ReplaceByCurrentFilter(M* message, std::int32_t* blocked, IHttpFilter* original_body_sink);
  // The replacement by an awaiting filter: kept for the owner's next Resume (a null message
  // clears what was kept). Answers as above.
  bool ReplaceByAwaitingFilter(const AwaitingFilter& filter, M* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink);
  // The awaiting filter's entry (in the list, else among the parked ones), or null.
  const FilterEntry* EntryOf(const AwaitingFilter& filter) const noexcept;

  // The write step: notification walk, the switch to original output when nothing was changed
  // or sent, the write. Does nothing while suspended or once the last run went out; answers
  // whether it wrote.
  bool WriteStep();
  // Whether one of the session's own operations (ProcessData, Resume, Terminate, the creation
  // pass) is running, on this thread: a verdict arriving now is inside one of its calls.
  bool InOperation() const noexcept { return depth_ > 0; }
  // The entry whose call is in progress, or null.
  FilterEntry* CurrentEntry() noexcept { return FindEntry(current_); }
  FilterEntry* FindEntry(std::uint64_t serial) noexcept;
  // The first entry of the list, else of the parked entries, with this type; null for none.
  const FilterEntry* FindEntryOfType(FilterId type) const noexcept;
  // Removes the entry, unregistering its transformations when it still has a filter.
  void EraseEntry(std::uint64_t serial);
  void DropAllFilters();
  // The null manager in place of the current one, which lives until the running operation
  // ends (a filter's view may point into it).
  void UseNullTransformations();

  // Traces at `level`, followed by the entry's label (name, '/', registration id) when it has one.
  template <class... Items>
  void TraceWithLabel(std::uint32_t level, const FilterEntry* entry, const Items&... items) noexcept;

  // The fields the verdicts read and write.
  ServicePtr<traffic_monitor::IConnectionInfoEx> connection_;
  ServicePtr<IClock> clock_;
  ServicePtr<IHoldVeto> hold_veto_;
  IMessageSink<H>* sink_;
  ExchangeContext& exchange_;
  std::uint8_t blocked_ = 0;  // never cleared
  std::uint8_t last_ = 0;     // the final ProcessData came
  // The hold limits are all a session reads of its settings once it is made.
  std::uint32_t hold_time_limit_ = 0;
  std::uint32_t hold_size_limit_ = 0;
  std::uint64_t start_time_ = 0;  // ticks at construction
  std::uint64_t original_size_ = 0;
  uvo::ref_ptr<IHttpFilter> original_body_sink_;
  DecoderPtr decoder_;
  IResumableSession& owner_;
  DataModifier modifier_;
  std::vector<FilterEntry> filters_;
  std::vector<FilterEntry> parked_;  // left during CreateFilter after asking for an await
  std::uint64_t current_ = 0;        // serial of the current entry; 0 for none
  std::uint32_t verdict_ = kVerdictGoOn;
  std::vector<AwaitEntry> awaits_;
  uvo::ref_ptr<M> deferred_replacement_;  // written by the next Resume
  TransformationsPtr transformations_;
  std::uint8_t hold_discarded_ = 0;
  std::uint8_t held_ = 0;

 private:
  struct OperationScope;
  struct HoldFigures {
    std::uint32_t time_held;  // milliseconds since the message started
    std::uint64_t original;
    std::uint64_t decoded;
  };

  // Calls visit(entry) for each entry in list order, making it current for the call. The walk
  // keeps its place by entry, so the list may change during any call; visit answers false to
  // stop. The entry reference is valid until the list changes.
  template <class Visit>
  void WalkEntries(Visit&& visit);
  // Decoding, conversion and the filter walk over one run.
  void BodyStep(const std::uint8_t* begin, const std::uint8_t* end);
  void FilterWalk();
  // The run a filter is given: its converted copy, or the accumulator's current run with the
  // edits of the filters before it.
  DataRange FilterView(const FilterEntry& entry);
  // The bound on suspension, once the bytes kept back reached the hold size limit.
  void KeepWithinHoldLimit();
  HoldFigures Figures() const noexcept;
  // Sets the block flags; answers whether some of the message already went out.
  bool MarkBlocked();
  bool ReplacementRoutine(const FilterEntry* entry, M* message, std::int32_t* blocked, IHttpFilter* original_body_sink,
                          bool deferred);
  void ResumeStep(bool flush_only);
  void WriteReplacement();
  // At the end of the outermost operation: what a Resume during it left to do.
  void ResumeDue();
  void NotificationWalk();
  void OriginalBodyStep();
  // Applies the verdict word after a call; answers true when the current entry moved or went.
  bool ApplyVerdict();
  // The first entry after `serial` in list order, or null. `index` is where the walk expects
  // it; it is left just behind the entry answered.
  FilterEntry* NextEntry(std::uint64_t serial, std::size_t& index) noexcept;
  void KeepOnly(std::uint64_t serial);
  void ClearKeptAccessProxies() noexcept;
  // ShutdownHandedOut's work where something was handed out.
  void ShutdownHandedOutLocked() noexcept;
  void EndOriginalBodySink(EndOfDataReason reason);

  std::uint64_t next_serial_ = 0;
  std::uint64_t next_await_ = 0;
  std::uint64_t original_written_ = 0;  // the original size at the last write
  std::uint64_t hold_owner_ = 0;        // the entry whose Hold was granted in this step
  DataRange decoded_{nullptr, nullptr};  // the run of this body step, as decoded
  helpers::Buffer view_copy_;
  uvo::ref_ptr<AccessProxyObject> proxies_[3];
  TransformationsPtr retired_transformations_;
  std::uint32_t depth_ = 0;             // operations in progress
  std::uint8_t switched_ = 0;           // SwitchToOriginalDataOutput was called
  std::uint8_t filters_ended_ = 0;      // the filters heard the end of the message
  std::uint8_t final_written_ = 0;      // the last run went out, or Terminate wrote what was left
  std::uint8_t null_transformations_ = 0;
  std::uint8_t exclusive_released_ = 0;  // the exclusive hold reached the bound: no longer held
  std::uint8_t view_converted_ = 0;      // the current filter's run is a converted copy
  std::uint8_t resume_due_ = 0;          // a Resume came during an operation
  std::uint8_t resume_flush_ = 0;
  std::uint8_t handed_out_shut_ = 0;
};

using RequestDataSessionBase = DataSession<IRequestFilterSession>;
using ResponseDataSessionBase = DataSession<IResponseFilterSession>;

template <class F>
template <class... Items>
void DataSession<F>::TraceWithLabel(std::uint32_t level, const FilterEntry* entry, const Items&... items) noexcept {
  uvo::trace::write(GetTracer(), level, items..., FilterLabel{entry});
}

extern template class DataSession<IRequestFilterSession>;
extern template class DataSession<IResponseFilterSession>;

}  // namespace traffic_processing::protocollers::http::pipeline
