/*
 * Reduces the detector's result code to yes or no, and fetches that detector from a service
 * locator. The two halves report trouble differently: detection is noexcept and sends unexpected
 * failures to the tracer, while fetching throws. IsBrowser calls the detector without a null
 * check, and GetBrowserDetector keeps to that by never returning an empty pointer.
 */
#include "component/traffic_processing/helpers/process_categorizer.h"

#include <exception>
#include <string_view>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::helpers {

namespace {

constexpr const char* kSourceFile = "helpers/source/process_categorizer";
constexpr std::int32_t kDetectFailedLine = 44;

constexpr const char* kGetIfaceFile = "helpers/get_iface";
constexpr std::int32_t kGetIfaceLine = 19;

void TraceDetectFailure(uvo::ITracer* tracer, uvo::result_t code) noexcept {
  uvo::trace::record_handle_t handle;
  auto record = uvo::trace::begin_record(handle, tracer, uvo::kTraceError);
  // Without a record there is nothing to commit, and the exception text is not built at all.
  if (!record) return;
  try {
    // The exception only carries the text; it is never thrown.
    const uvo::ResultCodeException failure(kSourceFile, kDetectFailedLine, code,
                                           uvo::types::u16string_t(std::u16string_view(u"Failed to detect browser")));
    *record << static_cast<const std::exception&>(failure);
  } catch (...) {
    // Out of memory for the text: the record goes out as far as it got.
  }
  record->commit();
}

}  // namespace

bool IsBrowser(uvo::ITracer* tracer, BrowserDetectorService* detector, uvo::IObject* process,
               BrowserCategory& category) noexcept {
  const uvo::result_t result = detector->Detect(process, &category);
  if (result == uvo::sOk) return true;
  // eNotFound is the ordinary answer for a process that is no browser, so it stays out of the
  // trace. A success code other than sOk also gives false, untraced.
  if (uvo::failed(result) && result != uvo::eNotFound) TraceDetectFailure(tracer, result);
  return false;
}

bool IsBrowser(uvo::ITracer* tracer, BrowserDetectorService* detector, uvo::IObject* process) noexcept {
  BrowserCategory scratch{};
  return IsBrowser(tracer, detector, process, scratch);
}

uvo::ref_ptr<BrowserDetectorService> GetBrowserDetector(uvo::IServiceLocator* locator) {
  void* out = nullptr;
  // A null locator takes the same path as a failed lookup: it becomes eNotFound and is thrown
  // below.
  const uvo::result_t result = locator ? locator->GetInterface(BrowserDetectorService::iid,
                                                               BrowserDetectorService::kServiceKey, &out)
                                       : uvo::eNotFound;
  if (uvo::failed(result)) throw uvo::ResultCodeException(kGetIfaceFile, kGetIfaceLine, result);
  // A success without an interface is no success.
  if (!out) throw uvo::ResultCodeException(kGetIfaceFile, kGetIfaceLine, uvo::eNotFound);
  // The cast from void* holds only because the interface was requested by this same type's iid.
  return uvo::ref_ptr<BrowserDetectorService>::adopt(static_cast<BrowserDetectorService*>(out));
}

}  // namespace traffic_processing::helpers
