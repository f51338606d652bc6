#pragma once
// Whether the client process of a connection is a web browser, as the host's browser detector
// says. A failing detector is a logged "no"; the connection information caches the answer.
#include <cstdint>

#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::helpers {

// The detector's record for a browser: its category as the host defines it, kept and handed
// on unchanged. Twelve bytes, as the host lays it out.
#pragma pack(push, 4)
struct BrowserCategory {
  std::uint64_t value;
  std::uint32_t kind;
};
#pragma pack(pop)
static_assert(sizeof(BrowserCategory) == 12);

// The host's browser detector. Slot 3: Detect(process, out record) answers 0 for a browser
// (the record filled) and eNotFound for any other process.
struct BrowserDetectorService : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x7B7D152A;
  static constexpr std::uint32_t kServiceKey = 0xA81ADD27;

  virtual uvo::result_t Detect(uvo::IObject* process, BrowserCategory* category) noexcept = 0;

 protected:
  ~BrowserDetectorService() = default;
};

// True when the detector answers 0 (it then filled the record). Any other answer is false; a
// negative one other than eNotFound is also traced at level 300.
bool IsBrowser(uvo::ITracer* tracer, BrowserDetectorService* detector, uvo::IObject* process,
               BrowserCategory& category) noexcept;
// The same, the record thrown away.
bool IsBrowser(uvo::ITracer* tracer, BrowserDetectorService* detector, uvo::IObject* process) noexcept;

// The detector from the locator alone. A failure, or a success without an interface, throws
// uvo::ResultCodeException with the result as "uvo.result".
uvo::ref_ptr<BrowserDetectorService> GetBrowserDetector(uvo::IServiceLocator* locator);

}  // namespace traffic_processing::helpers
