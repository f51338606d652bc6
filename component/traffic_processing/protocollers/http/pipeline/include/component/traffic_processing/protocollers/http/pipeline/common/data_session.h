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
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// Carried for the creator; the data session does not read it.
struct MessageDetails {
  uvo::types::string_t text;
  std::uint64_t value = 0;
  std::uint32_t code = 0;
  std::uint8_t flag = 0;
};

// The host objects a data session uses; counted ones get a reference, the sink does not.
template <class H>
struct DataSessionServices {
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  IClock* clock = nullptr;
  IHoldVeto* hold_veto = nullptr;
  IMessageSink<H>* sink = nullptr;
};

// Which filters a creation pass creates.
enum FilterPass : std::uint32_t {
  kPassKind2 = 0,     // only kind-2 filters
  kPassNotKind2 = 1,  // only filters of the other kinds
  kPassAll = 2,
};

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
};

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
};

template <>
struct DataSessionTraits<IResponseFilterSession> {
  using Message = IResponseMessage;
  using Header = IResponseMessageHeader;
  using InternalController = IInternalResponseSessionController;
  using InternalAsyncController = IInternalAsyncResponseSessionController;
  using AsyncController = IAsyncResponseSessionController;
  using FilterList = ResponseFilterInfoList;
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

  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;
  // Shuts down every asynchronous controller still handed out.
  ~DataSession() override;

  // IDataSession.
  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool last) override;
  void Resume(bool flush_only) override;
  void Terminate() override;
  void CancelAwaits() override;
  bool IsAwaiting() override { return !awaits_.empty(); }

  // Synchronous verdicts of the current filter.
  uvo::result_t Hold() override;
  uvo::result_t Block(std::int32_t* partial) override;
  uvo::result_t Detach() override;
  uvo::result_t SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) override;
  // Asynchronous verdicts, by FilterId.
  uvo::result_t Block(FilterId filter, std::int32_t* partial) override;
  uvo::result_t Detach(FilterId filter) override;
  uvo::result_t Resume(FilterId filter) override;
  uvo::result_t ForceAwait(typename Traits::AsyncController** out) override;
  // Edits by the current filter.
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
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  uvo::ref_ptr<IClock> clock_;
  uvo::ref_ptr<IHoldVeto> hold_veto_;
  IMessageSink<H>* sink_;
  ExchangeContext& exchange_;
  std::uint8_t blocked_ = 0;  // never cleared
  std::uint8_t last_ = 0;     // the final ProcessData came
  DataSessionSettings settings_;
  MessageDetails details_;
  std::uint64_t start_time_ = 0;  // ticks at construction
  std::uint64_t original_size_ = 0;
  uvo::ref_ptr<IHttpFilter> original_body_sink_;
  std::unique_ptr<http_parser::IContentDecoder> decoder_;
  IResumableSession& owner_;
  DataModifier modifier_;
  std::vector<FilterEntry> filters_;
  std::vector<FilterEntry> parked_;  // left during CreateFilter after asking for an await
  std::uint64_t current_ = 0;        // serial of the current entry; 0 for none
  std::uint32_t verdict_ = kVerdictGoOn;
  std::vector<AwaitEntry> awaits_;
  uvo::ref_ptr<M> deferred_replacement_;  // written by the next Resume
  std::unique_ptr<ITransformationManager> transformations_;
  std::uint8_t hold_discarded_ = 0;
  std::uint8_t held_ = 0;

 private:
  struct OperationScope;

  // Calls visit(entry) for each entry in list order, making it current for the call. The walk
  // keeps its place by entry, so the list may change during any call; visit answers false to
  // stop. The entry reference is valid until the list changes.
  template <class Visit>
  void WalkEntries(Visit&& visit);
  // Decoding, conversion and the filter walk over one run.
  void BodyStep(const std::uint8_t* begin, const std::uint8_t* end);
  void FilterWalk();
  void NotificationWalk();
  void OriginalBodyStep();
  // Applies the verdict word after a call; answers true when the current entry moved or went.
  bool ApplyVerdict();
  // The first entry after `serial` in list order, or null. `index` is where the walk expects
  // it; it is left just behind the entry answered.
  FilterEntry* NextEntry(std::uint64_t serial, std::size_t& index) noexcept;
  void KeepOnly(std::uint64_t serial);
  void EndOriginalBodySink(EndOfDataReason reason);

  std::uint64_t next_serial_ = 0;
  std::unique_ptr<ITransformationManager> retired_transformations_;
  std::uint32_t depth_ = 0;             // operations in progress
  std::uint8_t switched_ = 0;           // SwitchToOriginalDataOutput was called
  std::uint8_t filters_ended_ = 0;      // the filters heard the end of the message
  std::uint8_t final_written_ = 0;      // the last run went out, or Terminate wrote what was left
  std::uint8_t null_transformations_ = 0;
};

using RequestDataSessionBase = DataSession<IRequestFilterSession>;
using ResponseDataSessionBase = DataSession<IResponseFilterSession>;

template <class F>
template <class... Items>
void DataSession<F>::TraceWithLabel(std::uint32_t level, const FilterEntry* entry, const Items&... items) noexcept {
  uvo::trace::record_handle_t handle;
  if (auto s = uvo::trace::begin_record(handle, GetTracer(), level)) {
    ((*s << items), ...);
    if (entry) *s << entry->name << '/' << entry->registration_id;
    s->commit();
  }
}

extern template class DataSession<IRequestFilterSession>;
extern template class DataSession<IResponseFilterSession>;

}  // namespace traffic_processing::protocollers::http::pipeline
