/*
 * Declares a reference-counted connection that answers both the module's table and the TCP one
 * from a single set of fields. Calls on names, TLS status, reasons, contexts and depth go through
 * the ConnectionStateSlots base into state_, while the remaining ones are overridden here. Most
 * fields are fixed at construction; state_, tags_ and the cached browser answer change afterwards,
 * and callers guard them with the mutex that the object lends out.
 */
#pragma once
// A connection information object that stores every attribute itself. The module uses the
// host's objects and its own tunnel objects; this one stands for a connection without either.
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "component/traffic_processing/helpers/process_categorizer.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_state.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::traffic_monitor {

class ConnectionInfo : public ConnectionStateSlots<ConnectionInfo>, private uvo::TracerProvider {
 public:
  // Read during construction only, but the characters behind text and remote_name must stay alive
  // until Create returns.
  struct Attributes {
    // Stored as a plain pointer without a reference, so the sink must outlive its use through this
    // connection.
    IDumpSink* dump_sink = nullptr;
    std::uint32_t session_id = 0;
    std::uint32_t value32 = 0;
    std::uint64_t value_a = 0;
    std::uint64_t value_b = 0;
    helpers::IpEndpoint remote{};
    helpers::IpEndpoint local{};
    uvo::IObject* process = nullptr;  // a reference is taken
    std::string_view text;
    std::string_view remote_name;  // set with kind 0
    bool ssl_decode_impossible = false;  // sets reason 2
  };

  // The tracer, the detector and the bag are taken over.
  static uvo::ref_ptr<IConnectionInfoEx> Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                uvo::ref_ptr<helpers::BrowserDetectorService> detector,
                                                uvo::ref_ptr<uvo::IPropertyBag> bag, const Attributes& attributes);

  uvo::result_t GetValuePair(ValuePair* out) noexcept override;
  // Not an override: ConnectionInfoExSlots::GetRemoteAddress casts itself to this class and calls
  // it by name, as TcpConnectionInfoSlots does with TcpRemoteAddress. Renaming either breaks that
  // base.
  uvo::result_t ConnectionRemoteAddress(helpers::IpEndpoint* out) noexcept;
  uvo::result_t TcpRemoteAddress(helpers::IpEndpoint* out) noexcept;
  uvo::result_t IsProxyConnection(bool* out) noexcept override;
  uvo::result_t IsTls(bool* out) noexcept override;
  uvo::result_t GetSessionId(std::uint32_t* out) noexcept override;
  uvo::result_t GetPropertyBag(uvo::IPropertyBag** out) noexcept override;
  // This name hides the tcp base's overload with an out argument; the using declarations below
  // make it visible again, also for GetValueA and GetValueB.
  std::uint32_t GetValue32() noexcept override;
  helpers::IpEndpoint GetLocalAddressValue() noexcept override;
  helpers::IpEndpoint GetRemoteAddressValue() noexcept override;
  std::uint64_t GetValueA() noexcept override;
  std::uint64_t GetValueB() noexcept override;
  const helpers::IpEndpoint* GetLocalAddressRef() noexcept override;
  uvo::IObject* GetProcess() noexcept override;
  // The detector is asked once; its answer is kept, also a "no" that came from its failure.
  bool IsBrowser() noexcept override;
  std::optional<BrowserCategory> GetBrowserCategory() noexcept override;
  pthread_mutex_t* GetMutex() noexcept override;
  void AddTag(std::uint32_t tag) noexcept override;
  bool HasTag(std::uint32_t tag) noexcept override;
  const uvo::types::string_t* GetText() noexcept override;
  IDumpSink* GetDumpSink() noexcept override;

  using TcpConnectionInfoSlots<ConnectionInfo>::GetValue32;
  using TcpConnectionInfoSlots<ConnectionInfo>::GetValueA;
  using TcpConnectionInfoSlots<ConnectionInfo>::GetValueB;

 protected:
  // Protected like the destructor, so outside code has to go through Create and cannot put the
  // object on the stack or delete it.
  ConnectionInfo(uvo::ref_ptr<uvo::ITracer> tracer, uvo::ref_ptr<helpers::BrowserDetectorService> detector,
                 uvo::ref_ptr<uvo::IPropertyBag> bag, const Attributes& attributes);
  ~ConnectionInfo();

 private:
  // Lets the base reach state_, names_bag() and GetTracer(), which are private here.
  friend class ConnectionStateSlots<ConnectionInfo>;

  bool browser() noexcept;
  // Lent without a reference; bag_ keeps the object alive.
  uvo::IPropertyBag* names_bag() noexcept { return bag_.get(); }

  uvo::ref_ptr<helpers::BrowserDetectorService> detector_;
  uvo::ref_ptr<uvo::IPropertyBag> bag_;
  IDumpSink* dump_sink_;
  std::uint32_t session_id_;
  std::uint32_t value32_;
  std::uint64_t value_a_;
  std::uint64_t value_b_;
  helpers::IpEndpoint remote_;
  // GetLocalAddressRef lends a pointer to this field, valid only as long as the connection lives.
  helpers::IpEndpoint local_;
  uvo::ref_ptr<uvo::IObject> process_;
  // Must stay declared before state_: members are initialised in declaration order, and state_
  // takes its allocator from this string.
  uvo::types::string_t text_;
  ConnectionState state_;
  pthread_mutex_t mutex_;
  uvo::types::vector_t<std::uint32_t> tags_;
  // Empty until the first browser query, then true or false for good.
  std::optional<bool> browser_;
  // Has a meaning only while browser_ holds true.
  BrowserCategory category_{};
};

}  // namespace traffic_processing::traffic_monitor
