#pragma once
// The host's charset-converter factory (0xF512278B) over glibc's iconv. A name is supported
// when iconv_open("UTF-8", name) succeeds (the empty name, iconv's "the locale's charset", is
// not); DetectSignature answers iconv names for the UTF-8, UTF-16 and UTF-32 byte-order marks;
// a converter keeps a sequence cut by a run's end for the next run and throws
// cf::icu::Utf8ConversionException on an invalid one. Creation and conversion fail on demand,
// and the calls are counted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_converter.h"
#include "testhost/host_object.h"

namespace testhost {

class CharsetConverterFactoryImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ICharsetConverterFactory> {
 public:
  enum class ConvertFailure { kConversion, kOutOfMemory };

  CharsetConverterFactoryImpl();

  // The next `times` CreateConverter calls answer null.
  void FailCreate(std::size_t times = 1);
  // The `nth` Convert call from now on (1-based, over all converters of this factory) throws
  // cf::icu::Utf8ConversionException or std::bad_alloc instead of converting.
  void FailConvert(std::size_t nth, ConvertFailure kind = ConvertFailure::kConversion);

  // The names asked of CreateConverter and IsKnownCharset, in order.
  std::vector<std::string> created() const;
  std::vector<std::string> known_asked() const;
  std::size_t convert_calls() const;
  std::size_t live_converters() const;

  traffic_processing::protocollers::http::pipeline::ICharsetConverter* CreateConverter(const char* name) noexcept override;
  const char* DetectSignature(const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  bool IsKnownCharset(const char* name) noexcept override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

using CharsetConverterFactory = HostObject<CharsetConverterFactoryImpl>;

}  // namespace testhost
