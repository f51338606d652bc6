// The module's three exported entry points: the class factory, the unload check and the
// version record. The build hides every other symbol.
#include <cstddef>
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

#if !defined(TP_VERSION_MAJOR) || !defined(TP_VERSION_MINOR) || !defined(TP_VERSION_PATCH) || !defined(TP_VERSION_TWEAK)
#error "the build passes the module version as TP_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK"
#endif

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;

using Factory = void (*)(uvo::IObject**, const uvo::ObjectCreationParameters&);

// Pairs a class id from the host with the function that builds that class. A factory reports
// failure by throwing, and uvoCreateObject turns the exception into a result code.
struct ClassEntry {
  std::uint32_t class_id;
  Factory factory;
};

// Searched in order; the first equal id wins.
constexpr ClassEntry kClasses[] = {
    {http::kInterceptorClassId, &http::CreateInterceptor},
    {pl::kPipelineClassId, &pl::CreatePipeline},
    {pl::kPipeline2ClassId, &pl::CreatePipeline2},
    {zul::kPipelineProxyClassId, &zul::CreatePipelineProxy},
    {zul::kPipeline2ProxyClassId, &zul::CreatePipeline2Proxy},
    {zul::kInterceptorProxyClassId, &zul::CreateInterceptorProxy},
};

// "+ 0" keeps an empty component (a project version with fewer parts) a valid zero.
constexpr std::uint16_t kVersion[4] = {
    static_cast<std::uint16_t>(TP_VERSION_MAJOR + 0), static_cast<std::uint16_t>(TP_VERSION_MINOR + 0),
    static_cast<std::uint16_t>(TP_VERSION_PATCH + 0), static_cast<std::uint16_t>(TP_VERSION_TWEAK + 0)};

// Includes the terminating NUL, so the text itself may take at most 511 characters.
constexpr std::size_t kVersionTextCapacity = 512;

// Text builder that runs during compilation. The data is zero-filled and size counts the
// characters written so far, without a NUL; each append continues at data[size].
struct VersionText {
  char data[kVersionTextCapacity] = {};
  std::size_t size = 0;

  // Copies up to the NUL but not the NUL itself, so that the next append joins on directly.
  constexpr void append(const char* text) {
    while (*text) data[size++] = *text++;
  }
  // Writes the decimal digits without leading zeros. 120 is collected as '0', '2', '1' and then
  // copied backwards as "120".
  constexpr void append_number(std::uint16_t value) {
    // Five digits are enough for 65535, the largest 16-bit value.
    char digits[5] = {};
    std::size_t n = 0;
    // The test comes after the first digit, so that 0 gives "0" and not an empty string.
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0);
    while (n != 0) data[size++] = digits[--n];
  }
  constexpr void append_version() {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i != 0) append(".");
      append_number(kVersion[i]);
    }
  }
  // "$Key: value $", lines joined by a line feed.
  template <class Value>
  constexpr void line(const char* key, Value&& value) {
    // The first line finds size at 0 and gets no separator, so the text neither starts nor ends
    // with a line feed.
    if (size != 0) append("\n");
    append("$");
    append(key);
    append(": ");
    // The value is a callable that appends itself to this object, which lets fixed texts and the
    // version number share one line format.
    value(*this);
    append(" $");
  }
};

// The lines appear in the order of these calls, for example "$InternalName: http_pipeline $". A
// write past the array is not a constant expression, so a text that is too long stops the build.
constexpr VersionText MakeVersionText() {
  VersionText t;
  auto text = [](const char* value) { return [value](VersionText& out) { out.append(value); }; };
  auto version = [](VersionText& out) { out.append_version(); };
  t.line("Company", text("HTTP traffic-processing module project"));
  t.line("FileDescription", text("HTTP traffic-processing pipeline module"));
  t.line("FileVersion", version);
  t.line("LegalCopyright", text("Copyright (C) the HTTP traffic-processing module project"));
  t.line("LegalTrademarks", text("none"));
  t.line("ProductName", text("HTTP traffic-processing module"));
  t.line("ProductVersion", version);
  t.line("InternalName", text("http_pipeline"));
  t.line("OriginalFilename", text("libhttp_pipeline.so"));
  // MakeVersionText terminates the text itself, because the append methods leave the NUL out.
  t.data[t.size] = '\0';
  return t;
}

constexpr VersionText kVersionText = MakeVersionText();
// Strictly less, because the byte at data[size] must still belong to the array to hold the NUL.
static_assert(kVersionText.size < kVersionTextCapacity);

}  // namespace

// The layout is read by the host.
struct ModuleVersionRecord {
  std::uint32_t format;
  std::uint16_t version[4];
  std::uint16_t version_again[4];
  // Fills offsets 20 to 23, so that the pointers start at 24 on an 8-byte boundary without hidden
  // padding.
  std::uint8_t zero[4];
  const char* text_begin;
  const char* text_end;  // the terminating NUL lies outside the range
};
// 4 + 8 + 8 + 4 bytes and two 8-byte pointers make 40, so a target with 32-bit pointers fails to
// compile here.
static_assert(sizeof(ModuleVersionRecord) == 40);
static_assert(offsetof(ModuleVersionRecord, version) == 4);
static_assert(offsetof(ModuleVersionRecord, version_again) == 12);
static_assert(offsetof(ModuleVersionRecord, text_begin) == 24);
static_assert(offsetof(ModuleVersionRecord, text_end) == 32);

extern "C" {

// Writable and relocated by the loader, so both pointers hold before the host can call anything.
__attribute__((visibility("default"))) ModuleVersionRecord uvoModuleVersion = {
    1,
    {kVersion[0], kVersion[1], kVersion[2], kVersion[3]},
    {kVersion[0], kVersion[1], kVersion[2], kVersion[3]},
    {0, 0, 0, 0},
    kVersionText.data,
    kVersionText.data + kVersionText.size,
};

// Looks up the class id and runs its factory. *out is written only on success, and params must be
// valid for a known id, since it is dereferenced without a check. No factory exception may leave
// this C entry point.
__attribute__((visibility("default"))) std::uint32_t uvoCreateObject(std::uint32_t class_id,
                                                                     const uvo::ObjectCreationParameters* params,
                                                                     uvo::IObject** out) {
  for (const ClassEntry& entry : kClasses) {
    if (entry.class_id != class_id) continue;
    // The factory writes to a local first, so that a throw leaves the caller's *out as it was.
    uvo::IObject* created = nullptr;
    try {
      entry.factory(&created, *params);
    } catch (...) {
      // The locator alone: a fast provider is not trusted on the error path.
      void* tracer = nullptr;
      // Without a locator, or after a failed query, the tracer is null, so the Release below is
      // skipped.
      if (params->locator && uvo::failed(params->locator->GetInterface(uvo::ITracer::iid, 0, &tracer))) {
        tracer = nullptr;
      }
      const uvo::result_t code = uvo::trace_exception_and_get_result(static_cast<uvo::ITracer*>(tracer), nullptr);
      // Gives back the reference obtained from the locator, after the last use of the tracer.
      if (tracer) static_cast<uvo::ITracer*>(tracer)->Release();
      return code;
    }
    *out = created;
    return uvo::sOk;
  }
  return uvo::eClassNotFound;
}

// Answers 0 when the module's object count is zero and unloading is possible, and 1 while
// something still counts.
__attribute__((visibility("default"))) std::uint32_t uvoCanUnloadModule() {
  return uvo::detail::module_object_count() == 0 ? 0 : 1;
}

}  // extern "C"
