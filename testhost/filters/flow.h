#pragma once
// What the example filters know of one exchange, and where they meet. The log filter makes a
// flow per request; the other filters add to it (the view filter its views) or note, by their
// filter session, that they blocked or answered the request. When the last holder of a flow
// lets go, the exchange is over and its line is printed:
//   flow GET http://127.0.0.1:18080/a.html -> 200, request body 0 B, response body 612 B
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "component/traffic_processing/protocollers/common/url.h"
#include "component/uvo/rtl/object.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class FlowBook;

// How a filter finds a flow behind the object the log filter passes to its response half.
struct IFlowRecord : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x7E57F10A;

 protected:
  ~IFlowRecord() = default;
};

class FlowImpl : public uvo::object::Ifaces<IFlowRecord> {
 public:
  // See MakeFlow.
  FlowImpl(std::shared_ptr<FlowBook> book, std::string method, std::string url,
           uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange);
  ~FlowImpl();
  FlowImpl(const FlowImpl&) = delete;
  FlowImpl& operator=(const FlowImpl&) = delete;

  void AddBody(bool response, std::uint64_t size);
  void SetStatus(std::uint16_t status);
  // "blocked" or "answered": the line shows it instead of the response.
  void SetOutcome(std::string outcome);
  void SetView(bool response, std::uint64_t size, std::string digest);
  std::string Line() const;

 private:
  struct View {
    std::uint64_t size = 0;
    std::string digest;
  };

  const std::shared_ptr<FlowBook> book_;
  const std::string method_;
  const std::string url_;
  const uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange_;
  mutable std::mutex mutex_;
  std::uint64_t body_[2] = {0, 0};
  std::optional<std::uint16_t> status_;
  std::string outcome_;
  std::optional<View> view_[2];
};

using Flow = HostObject<FlowImpl>;

// A flow entered in `book` under `exchange`: the request's URL object, which the filters of both
// sides and every kind are given, kept while the flow lives so that no other exchange reuses it.
uvo::ref_ptr<Flow> MakeFlow(const std::shared_ptr<FlowBook>& book, std::string method, std::string url,
                            uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange);

// Shared by the example filters of one proxy; every operation may come from any thread.
class FlowBook {
 public:
  using Printer = std::function<void(const std::string& line)>;

  explicit FlowBook(Printer printer) : printer_(std::move(printer)) {}

  // The flow of the exchange whose URL object this is, if the log filter made one.
  uvo::ref_ptr<Flow> Find(const void* exchange);
  void Note(const void* session, std::string note);
  // The note made for this filter session, which is forgotten; empty when none.
  std::string TakeNote(const void* session);
  void Print(const std::string& line);

 private:
  friend class FlowImpl;
  friend uvo::ref_ptr<Flow> MakeFlow(const std::shared_ptr<FlowBook>&, std::string, std::string,
                                     uvo::ref_ptr<traffic_processing::protocollers::IUrl>);
  void Enter(const void* exchange, Flow* flow);
  void Leave(const void* exchange, const FlowImpl* flow);

  Printer printer_;
  std::mutex mutex_;
  std::map<const void*, Flow*> flows_;
  std::map<const void*, std::string> notes_;
};

// The text forms the filters read; empty when the object does not answer.
std::string NativeUrl(traffic_processing::protocollers::IUrl* url);

}  // namespace testhost::filters
