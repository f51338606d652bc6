// The body transformers beside the plain work they wrap, on the same bytes and runs:
// - 1 MiB of windows-1251 and of ISO-8859-1 text to UTF-8 through Utf8Transformer (over the
//   test host's iconv converter) beside bare iconv calls; argument: the run size;
// - a 1 MiB form body, a third of it escaped, through UrlEncodingTransformer beside a plain
//   decoding loop;
// - the first run of a page without a declaration (16 KiB and 1 MiB) through Utf8Transformer,
//   which looks for a signature and for a meta charset as bytes and as UTF-16, beside a plain
//   case-insensitive search for "<meta".
// - a 1 MiB windows-1251 page in 16 KiB runs through a data session whose filters registered
//   chain [0], two filters beside one: the second shares the first one's node, so it adds its
//   view and its call, not a conversion.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/recording_message_sink.h"
#include "testhost/recording_owner.h"
#include "testhost/scripted_filter_factory.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/web_statistics_sink.h"
#include "tests/data_session/test_session.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

constexpr std::size_t kBody = 1u << 20;

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Markup with words of one script: single-byte text of the charset (bytes 0xC0 to 0xFF are
// letters in both windows-1251 and ISO-8859-1).
std::string MakeText(std::uint32_t seed, bool markup_only) {
  std::mt19937 rng(seed);
  static const char* const kTags[] = {"<div class=\"item\">", "</div>\n", "<p>", "</p>", "<a href=\"/path/", "\">",
                                      "</a>", "<span>", "</span>"};
  std::string s;
  while (s.size() < kBody) {
    if (rng() % 3 == 0) s += kTags[rng() % (sizeof kTags / sizeof *kTags)];
    const std::size_t letters = 2 + rng() % 9;
    for (std::size_t i = 0; i < letters; ++i) {
      s += markup_only ? static_cast<char>('a' + rng() % 26) : static_cast<char>(0xC0 + rng() % 64);
    }
    s += ' ';
  }
  s.resize(kBody);
  return s;
}

const std::string& SingleByteText() {
  static const std::string text = MakeText(1, false);
  return text;
}

const char* CharsetOf(benchmark::State& state) { return state.range(0) == 0 ? "windows-1251" : "ISO-8859-1"; }

void Finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// One message per iteration: the transformer (and its converter) is made, then fed the runs.
void ToUtf8Module(benchmark::State& state) {
  const std::string& body = SingleByteText();
  const auto run = static_cast<std::size_t>(state.range(1));
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  auto creator = pl::TransformersCreator::Create(nullptr);
  for (auto _ : state) {
    auto t = creator->Create(nullptr, factory.get(), pl::kToUtf8Transformation, CharsetOf(state));
    for (std::size_t at = 0; at < body.size(); at += run) {
      auto out = t->Transform(Bytes(body) + at, Bytes(body) + at + run);
      benchmark::DoNotOptimize(out.data());
    }
  }
  Finish(state, body.size());
}

// The same conversion with iconv alone: one descriptor per message, one output block per run.
void ToUtf8BareIconv(benchmark::State& state) {
  const std::string& body = SingleByteText();
  const auto run = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-8", CharsetOf(state));
    for (std::size_t at = 0; at < body.size(); at += run) {
      const std::size_t capacity = 2 * run + 16;
      auto* out = static_cast<char*>(std::malloc(capacity));
      char* in = const_cast<char*>(body.data()) + at;
      std::size_t in_left = run;
      char* next = out;
      std::size_t out_left = capacity;
      iconv(cd, &in, &in_left, &next, &out_left);
      benchmark::DoNotOptimize(out);
      std::free(out);
    }
    iconv_close(cd);
  }
  Finish(state, body.size());
}

void Conversions(benchmark::internal::Benchmark* b) {
  for (int charset : {0, 1}) {
    for (int run : {static_cast<int>(kBody), 16 << 10}) b->Args({charset, run});
  }
}

BENCHMARK(ToUtf8Module)->Apply(Conversions)->Unit(benchmark::kMillisecond);
BENCHMARK(ToUtf8BareIconv)->Apply(Conversions)->Unit(benchmark::kMillisecond);

// A form whose characters are a third "%XX" escapes or "+".
const std::string& FormBody() {
  static const std::string body = [] {
    std::mt19937 rng(2);
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    while (s.size() < kBody) {
      const auto r = rng();
      if (r % 3 != 0) {
        s += static_cast<char>('a' + r % 26);
      } else if (r % 2 == 0) {
        s += '+';
      } else {
        s += '%';
        s += kHex[(r >> 8) % 16];
        s += kHex[(r >> 12) % 16];
      }
    }
    s.resize(kBody);
    return s;
  }();
  return body;
}

void FormModule(benchmark::State& state) {
  const std::string& body = FormBody();
  pl::UrlEncodingTransformer t;
  for (auto _ : state) {
    auto out = t.Transform(Bytes(body), Bytes(body) + body.size());
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, body.size());
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FormPlainLoop(benchmark::State& state) {
  const std::string& body = FormBody();
  for (auto _ : state) {
    std::string out(body.size(), '\0');
    std::size_t o = 0;
    for (std::size_t i = 0; i < body.size();) {
      const auto c = static_cast<unsigned char>(body[i]);
      int hi, lo;
      if (c == '+') {
        out[o++] = ' ';
        ++i;
      } else if (c == '%' && i + 2 < body.size() && (hi = HexValue(body[i + 1])) >= 0 &&
                 (lo = HexValue(body[i + 2])) >= 0) {
        out[o++] = static_cast<char>(hi << 4 | lo);
        i += 3;
      } else {
        out[o++] = static_cast<char>(c);
        ++i;
      }
    }
    out.resize(o);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, body.size());
}

BENCHMARK(FormModule)->Unit(benchmark::kMicrosecond);
BENCHMARK(FormPlainLoop)->Unit(benchmark::kMicrosecond);

// A page without a signature, a head charset or a declaration.
const std::string& UndeclaredPage() {
  static const std::string page = MakeText(3, true);
  return page;
}

void FirstRunModule(benchmark::State& state) {
  const std::string& page = UndeclaredPage();
  const auto size = static_cast<std::size_t>(state.range(0));
  auto factory = testhost::make<testhost::CharsetConverterFactoryImpl>();
  auto creator = pl::TransformersCreator::Create(nullptr);
  for (auto _ : state) {
    auto t = creator->Create(nullptr, factory.get(), pl::kToUtf8Transformation, "");
    auto out = t->Transform(Bytes(page), Bytes(page) + size);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, size);
}

void FirstRunPlainSearch(benchmark::State& state) {
  const std::string& page = UndeclaredPage();
  const auto size = static_cast<std::size_t>(state.range(0));
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  for (auto _ : state) {
    std::size_t found = size;
    for (std::size_t i = 0; i + 5 <= size; ++i) {
      if (page[i] == '<' && lower(page[i + 1]) == 'm' && lower(page[i + 2]) == 'e' && lower(page[i + 3]) == 't' &&
          lower(page[i + 4]) == 'a') {
        found = i;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  Finish(state, size);
}

BENCHMARK(FirstRunModule)->Arg(16 << 10)->Arg(static_cast<int>(kBody))->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstRunPlainSearch)->Arg(16 << 10)->Arg(static_cast<int>(kBody))->Unit(benchmark::kMicrosecond);

// Reads only the length of its view, so that the module's work is what counts.
class LengthFilterImpl : public uvo::object::Ifaces<pl::IHttpFilter> {
 public:
  uvo::result_t ProcessData(const pl::DataRange* data) noexcept override {
    seen += static_cast<std::size_t>(data->end - data->begin);
    return uvo::sOk;
  }
  uvo::result_t EndOfData(const pl::EndOfDataReason*) noexcept override { return uvo::sOk; }
  std::size_t seen = 0;
};

// Messages of one windows-1251 page through a response data session with the real
// transformation manager; the filters of the list all registered chain [0].
class ChainZeroMessages {
 public:
  ChainZeroMessages() {
    auto parser = http::http_parser::Http1HeaderParser::CreateForResponse();
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=windows-1251\r\n\r\n";
    std::string_view input = text;
    head_ = parser->Parse(input);
  }

  void SetFilters(int count) {
    list_.clear();
    for (int i = 0; i < count; ++i) {
      pl::ResponseFilterInfo info;
      info.id = 1 + static_cast<std::uint32_t>(i);
      info.type = 0x100 + static_cast<std::uint32_t>(i);
      info.transformation_ids.push_back(pl::kToUtf8Transformation);
      info.name = uvo::types::string_t("utf8", 4);
      using Factory = testhost::ScriptedFilterFactoryImpl<pl::IResponseFilterFactory, pl::IResponseFilterSession>;
      info.factory = uvo::ref_ptr<pl::IResponseFilterFactory>(
          testhost::make<Factory>(uvo::sOk, uvo::ref_ptr<pl::IHttpFilter>(filter_.get())).get());
      list_.push_back(std::move(info));
    }
  }

  // One message: the manager and the session are made, fed the page and destroyed.
  void Run(const std::string& body, std::size_t run) {
    auto manager = pl::CreateTransformationManager(
        nullptr, converters_.get(), false,
        {nullptr, uvo::ref_ptr<pl::IStatisticsRecordAllocator>(allocator_.get()),
         uvo::ref_ptr<pl::IWebStatisticsSink>(statistics_.get())},
        "http://example.test/", "", "192.0.2.1", false, *head_, *creator_);
    pl::DataSessionServices<http::IResponseMessageHeader> services{nullptr, nullptr, nullptr, &sink_};
    session_test::ResponseTestSession session(nullptr, pl::MessageDetails{}, settings_, services, exchange_,
                                              nullptr, std::move(manager), owner_);
    session.CreateFilters(list_, pl::kPassAll);
    for (std::size_t at = 0; at < body.size(); at += run) {
      const std::size_t n = std::min(run, body.size() - at);
      session.ProcessData(Bytes(body) + at, Bytes(body) + at + n, at + n == body.size());
    }
    sink_.Clear();
  }

  std::size_t seen() const { return filter_->seen; }

 private:
  std::shared_ptr<http::http_parser::IHeader> head_;
  uvo::ref_ptr<testhost::CharsetConverterFactory> converters_ = testhost::make<testhost::CharsetConverterFactoryImpl>();
  uvo::ref_ptr<testhost::StatisticsRecordAllocator> allocator_ = testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  uvo::ref_ptr<testhost::WebStatisticsSink> statistics_ = testhost::make<testhost::WebStatisticsSinkImpl>();
  std::unique_ptr<pl::TransformersCreator> creator_ = pl::TransformersCreator::Create(nullptr);
  uvo::ref_ptr<testhost::HostObject<LengthFilterImpl>> filter_ = testhost::make<LengthFilterImpl>();
  pl::DataSessionSettings settings_{1000, 16u << 20, 129, 1, {}, false};
  pl::ExchangeContext exchange_;
  testhost::RecordingResponseSink sink_;
  testhost::RecordingOwner owner_;
  pl::ResponseFilterInfoList list_;
};

double MedianOf(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Each iteration times a message with one filter and one with two, in alternating order; the
// iteration's time is the two-filter message's. second_adds_pct is the median of the pairs'
// ratios.
void SecondFilterOnChainZero(benchmark::State& state) {
  const std::string& body = SingleByteText();
  const std::size_t run = 16 << 10;
  ChainZeroMessages one, two;
  one.SetFilters(1);
  two.SetFilters(2);
  std::vector<double> one_ns, two_ns;
  auto timed = [&](ChainZeroMessages& messages) {
    const auto start = std::chrono::steady_clock::now();
    messages.Run(body, run);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    if (one_ns.size() % 2 == 0) {
      one_ns.push_back(timed(one));
      two_ns.push_back(timed(two));
    } else {
      two_ns.push_back(timed(two));
      one_ns.push_back(timed(one));
    }
    state.SetIterationTime(two_ns.back() * 1e-9);
  }
  if (two.seen() != 2 * one.seen()) state.SkipWithError("the filters did not see every run");
  // Each pair ran back to back, so its ratio is little moved by the machine's load drifting.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < one_ns.size(); ++i) ratios.push_back(two_ns[i] / one_ns[i]);
  state.counters["one_ms"] = MedianOf(one_ns) / 1e6;
  state.counters["two_ms"] = MedianOf(two_ns) / 1e6;
  state.counters["second_adds_pct"] = 100.0 * (MedianOf(ratios) - 1.0);
  Finish(state, body.size());
}

BENCHMARK(SecondFilterOnChainZero)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
