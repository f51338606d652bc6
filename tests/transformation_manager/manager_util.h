#pragma once
// The host side of the transformation-manager suites: parsed heads, the iconv converter
// factory, the web-statistics sink and its record allocator, and the texts of the page.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/tracer.h"
#include "testhost/web_statistics_sink.h"

namespace manager_test {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace hp = traffic_processing::protocollers::http::http_parser;

constexpr std::string_view kUrl = "http://example.test/page";
constexpr std::string_view kReferer = "http://example.test/";
constexpr std::string_view kRemote = "192.0.2.7";

constexpr std::string_view kHtml1251 = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=windows-1251\r\n\r\n";
constexpr std::string_view kImage = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n";
// Ids 0, 1 and 2 all apply to a form with a charset.
constexpr std::string_view kForm1251 =
    "POST /form HTTP/1.1\r\nHost: example.test\r\nContent-Type: application/x-www-form-urlencoded; "
    "charset=windows-1251\r\n\r\n";

// The parser keeps its own copy of the bytes, so the head's views point into a heap block
// that ASan watches.
inline std::shared_ptr<hp::IHeader> Head(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateWithoutDetector();
  const std::string copy(text);
  std::string_view input = copy;
  auto head = parser->Parse(input);
  EXPECT_TRUE(head) << text;
  return head;
}

inline pl::TransformationIds Ids(std::initializer_list<std::uint32_t> ids) { return pl::TransformationIds(ids); }

inline std::string Str(const pl::DataRange& range) {
  return std::string(reinterpret_cast<const char*>(range.begin), static_cast<std::size_t>(range.end - range.begin));
}

struct Host {
  explicit Host(uvo::ref_ptr<testhost::Tracer> t = testhost::make<testhost::TracerImpl>()) : tracer(std::move(t)) {
    tracer->SetMaxLevel(uvo::kTraceInfo);
  }

  pl::StatisticsEnvironment Environment() const {
    return {uvo::ref_ptr<uvo::ITracer>(tracer.get()), uvo::ref_ptr<pl::IStatisticsRecordAllocator>(allocator.get()),
            uvo::ref_ptr<pl::IWebStatisticsSink>(sink.get())};
  }
  // The manager of a message with this head, as the data sessions make it.
  std::unique_ptr<pl::TransformationManager> Manager(std::string_view head_text, bool is_request,
                                                     bool statistics = false) {
    auto head = Head(head_text);
    return pl::CreateTransformationManager(tracer.get(), converters.get(), statistics, Environment(), kUrl, kReferer,
                                           kRemote, is_request, *head, *creator);
  }

  uvo::ref_ptr<testhost::Tracer> tracer;
  uvo::ref_ptr<testhost::CharsetConverterFactory> converters = testhost::make<testhost::CharsetConverterFactoryImpl>();
  uvo::ref_ptr<testhost::WebStatisticsSink> sink = testhost::make<testhost::WebStatisticsSinkImpl>();
  uvo::ref_ptr<testhost::StatisticsRecordAllocator> allocator = testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  std::unique_ptr<pl::TransformersCreator> creator = pl::TransformersCreator::Create(tracer.get());
};

}  // namespace manager_test
