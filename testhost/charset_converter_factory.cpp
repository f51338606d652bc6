/*
 * Converts text to UTF-8 through iconv, and lets a test make creation or conversion fail. The
 * factory and its converters share one State, which holds the failure script, the asked names and
 * the counters, all under its mutex. CreateConverter opens a descriptor and hands it to a
 * converter, which closes it on destruction. Each converter also carries unfinished input from one
 * Convert call to the next, so runs of one text must go through the same converter in order.
 */
#include "testhost/charset_converter_factory.h"

#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

// Held by shared_ptr from the factory and from each converter, so a converter that outlives its
// factory can still count itself out.
struct CharsetConverterFactoryImpl::State {
  mutable std::mutex mutex;
  std::size_t create_failures = 0;
  std::size_t fail_convert_at = 0;  // in convert_calls numbering; 0 never
  ConvertFailure convert_failure = ConvertFailure::kConversion;
  std::vector<std::string> created;
  std::vector<std::string> known_asked;
  std::size_t convert_calls = 0;
  std::size_t live_converters = 0;
};

namespace {

// iconv_open's failure value.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// A result other than kNoConversion belongs to the caller, who must pass it to iconv_close.
iconv_t OpenToUtf8(const char* name) {
  if (!name || !*name) return kNoConversion;  // iconv reads "" as the locale's charset
  return iconv_open("UTF-8", name);
}

class IconvConverterImpl : public uvo::object::Ifaces<pl::ICharsetConverter> {
 public:
  IconvConverterImpl(iconv_t cd, std::shared_ptr<CharsetConverterFactoryImpl::State> state)
      : cd_(cd), state_(std::move(state)) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->live_converters;
  }
  ~IconvConverterImpl() {
    iconv_close(cd_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    --state_->live_converters;
  }

  uvo::types::vector_t<std::uint8_t> Convert(const std::uint8_t* begin, const std::uint8_t* end) override {
    // Runs first, so an empty run counts as a call too, and a scripted failure leaves pending_ and
    // the iconv state untouched.
    CountAndMaybeFail();
    // A sequence the last run cut short goes in front of this one.
    std::vector<std::uint8_t> joined;
    // With UTF-8 input, a run ending in E2 82 leaves those two bytes pending; when the next run
    // starts with AC, joined begins E2 82 AC and converts as one character. joined must live until
    // the loop ends, as begin and end now point into it.
    if (!pending_.empty()) {
      joined = std::move(pending_);
      pending_.clear();
      joined.insert(joined.end(), begin, end);
      begin = joined.data();
      end = begin + joined.size();
    }
    uvo::types::vector_t<std::uint8_t> out;
    const auto in_size = static_cast<std::size_t>(end - begin);
    if (in_size == 0) return out;
    // Most text grows by at most two in UTF-8; the loop grows the output when it does not.
    out.resize(2 * in_size + 16);
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(begin));
    std::size_t in_left = in_size;
    std::size_t used = 0;
    while (in_left > 0) {
      // Computed anew on each pass, because the resize below can move the buffer.
      char* out_next = reinterpret_cast<char*>(out.data()) + used;
      std::size_t out_left = out.size() - used;
      const std::size_t r = iconv(cd_, &in, &in_left, &out_next, &out_left);
      // Saved at once, before another library call can overwrite errno.
      const int error = errno;
      // Taken before the result is checked, since iconv may have written output before it stopped
      // with an error.
      used = out.size() - out_left;
      if (r != static_cast<std::size_t>(-1)) break;
      if (error == E2BIG) {
        // iconv has advanced in and in_left past what it converted, so the next pass goes on from
        // there. A run of 100 bytes starts with 216 bytes of output and goes to 432 here.
        out.resize(2 * out.size());
      } else if (error == EINVAL) {
        // The input ends inside a sequence: the rest waits for the next call, and what was
        // converted so far is returned.
        pending_.assign(in, in + in_left);
        break;
      } else {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
        // The offset counts from the start of the joined input, so it includes bytes carried over
        // from the last run. Output already converted in this call is lost.
        throw cf::icu::Utf8ConversionException(__FILE__, __LINE__,
                                               "Invalid byte sequence at offset " + std::to_string(in_size - in_left));
      }
    }
    out.resize(used);
    return out;
  }

 private:
  void CountAndMaybeFail() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->convert_calls;
    if (state_->convert_calls != state_->fail_convert_at) return;
    // Cleared before throwing, so one request fails one call.
    state_->fail_convert_at = 0;
    if (state_->convert_failure == CharsetConverterFactoryImpl::ConvertFailure::kOutOfMemory) throw std::bad_alloc();
    throw cf::icu::Utf8ConversionException(__FILE__, __LINE__, "Conversion failed as the test asked");
  }

  iconv_t cd_;
  std::shared_ptr<CharsetConverterFactoryImpl::State> state_;
  std::vector<std::uint8_t> pending_;
};

using IconvConverter = HostObject<IconvConverterImpl>;

// The length is checked first, so memcmp does not read past the end of a short input.
bool StartsWith(const std::uint8_t* begin, const std::uint8_t* end, std::string_view mark) {
  return static_cast<std::size_t>(end - begin) >= mark.size() && std::memcmp(begin, mark.data(), mark.size()) == 0;
}

}  // namespace

CharsetConverterFactoryImpl::CharsetConverterFactoryImpl() : state_(std::make_shared<State>()) {}

void CharsetConverterFactoryImpl::FailCreate(std::size_t times) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->create_failures = times;
}

void CharsetConverterFactoryImpl::FailConvert(std::size_t nth, ConvertFailure kind) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Turns a relative position into an absolute one: after 5 calls, nth = 2 stores 7, and the
  // second call from now fails. Zero cancels a pending failure.
  state_->fail_convert_at = nth == 0 ? 0 : state_->convert_calls + nth;
  state_->convert_failure = kind;
}

std::vector<std::string> CharsetConverterFactoryImpl::created() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->created;
}

std::vector<std::string> CharsetConverterFactoryImpl::known_asked() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->known_asked;
}

std::size_t CharsetConverterFactoryImpl::convert_calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->convert_calls;
}

std::size_t CharsetConverterFactoryImpl::live_converters() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->live_converters;
}

pl::ICharsetConverter* CharsetConverterFactoryImpl::CreateConverter(const char* name) noexcept {
  try {
    {
      // The lock must end with this block: the converter's constructor locks the same mutex, which
      // is not recursive. The name is logged even when creation then fails.
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->created.emplace_back(name ? name : "(null)");
      if (state_->create_failures > 0) {
        --state_->create_failures;
        return nullptr;
      }
    }
    const iconv_t cd = OpenToUtf8(name);
    if (cd == kNoConversion) return nullptr;
    return IconvConverter::Create(cd, state_);
  } catch (...) {
    return nullptr;
  }
}

const char* CharsetConverterFactoryImpl::DetectSignature(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  // UTF-32LE's mark begins with UTF-16LE's, so it is tried first.
  using namespace std::string_view_literals;
  if (StartsWith(begin, end, "\xEF\xBB\xBF"sv)) return "UTF-8";
  // The sv suffix keeps the zero bytes: this mark has length 4, where a plain C string would end
  // after FF FE and match UTF-16LE text too.
  if (StartsWith(begin, end, "\xFF\xFE\x00\x00"sv)) return "UTF-32LE";
  if (StartsWith(begin, end, "\x00\x00\xFE\xFF"sv)) return "UTF-32BE";
  if (StartsWith(begin, end, "\xFF\xFE"sv)) return "UTF-16LE";
  if (StartsWith(begin, end, "\xFE\xFF"sv)) return "UTF-16BE";
  return nullptr;
}

bool CharsetConverterFactoryImpl::IsKnownCharset(const char* name) noexcept {
  // Logging is best effort: if storing the name throws, the answer below is still given.
  try {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->known_asked.emplace_back(name ? name : "(null)");
  } catch (...) {
  }
  const iconv_t cd = OpenToUtf8(name);
  if (cd == kNoConversion) return false;
  // The descriptor was opened only to test the name.
  iconv_close(cd);
  return true;
}

}  // namespace testhost
