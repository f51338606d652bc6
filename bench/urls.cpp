// Building a request's URL: the module's BuildRequestUrl and URL object (split, compose and the
// two URL services, here passing their input through) beside libcurl's URL API on the same
// inputs, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace pl = traffic_processing::protocollers::http::pipeline;

struct Input {
  const char* target;
  const char* host;
};

// Origin-form with a query, a long path, an absolute form with user information, a host with
// a port: what browsers and API clients send.
const Input kInputs[] = {
    {"/search?q=http+parser&lang=en&page=2", "www.example.com"},
    {"/static/js/vendor/app.bundle.min.js?v=20261227", "cdn.example.net"},
    {"http://user:secret@api.example.org/v1/items/42?fields=name,price", ""},
    {"/api/v2/orders?status=open&sort=-created", "shop.example.com:8443"},
};

std::shared_ptr<hp::IRequestHeader> Parse(const Input& in) {
  std::string text = std::string("GET ") + in.target + " HTTP/1.1\r\n";
  if (*in.host) text += std::string("Host: ") + in.host + "\r\n";
  text += "Accept: */*\r\n\r\n";
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  std::string_view input = text;
  return hp::RequestHeader::Create(parser->Parse(input));
}

void BM_ModuleRequestUrl(benchmark::State& state) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  if (auto e = testhost::EndpointFromText("192.0.2.10:80")) connection->SetRemoteEndpoint(*e);
  std::vector<std::shared_ptr<hp::IRequestHeader>> heads;
  for (const Input& in : kInputs) heads.push_back(Parse(in));
  for (auto _ : state) {
    for (const auto& head : heads) {
      auto url = pl::CreateRequestUrl(tracer.get(), formatter.get(), technical2.get(), connection.get(), *head);
      benchmark::DoNotOptimize(url->GetTechnical2().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(heads.size()));
}
BENCHMARK(BM_ModuleRequestUrl);

void BM_ModuleBuildRequestUrlOnly(benchmark::State& state) {
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  if (auto e = testhost::EndpointFromText("192.0.2.10:80")) connection->SetRemoteEndpoint(*e);
  std::vector<std::shared_ptr<hp::IRequestHeader>> heads;
  for (const Input& in : kInputs) heads.push_back(Parse(in));
  for (auto _ : state) {
    for (const auto& head : heads) benchmark::DoNotOptimize(pl::BuildRequestUrl(connection.get(), *head).data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(heads.size()));
}
BENCHMARK(BM_ModuleBuildRequestUrlOnly);

// libcurl: the same absolute URL made from scheme, host and target, user information removed,
// and read back as one text.
void BM_LibcurlUrlApi(benchmark::State& state) {
  for (auto _ : state) {
    for (const Input& in : kInputs) {
      CURLU* h = curl_url();
      std::string_view target = in.target;
      if (target.substr(0, 7) == "http://") {
        curl_url_set(h, CURLUPART_URL, in.target, 0);
      } else {
        curl_url_set(h, CURLUPART_SCHEME, "http", 0);
        curl_url_set(h, CURLUPART_HOST, in.host, 0);
        curl_url_set(h, CURLUPART_URL, in.target, 0);  // relative: joined to what is set
      }
      curl_url_set(h, CURLUPART_USER, nullptr, 0);
      curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
      char* out = nullptr;
      curl_url_get(h, CURLUPART_URL, &out, 0);
      benchmark::DoNotOptimize(out);
      curl_free(out);
      curl_url_cleanup(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kInputs)));
}
BENCHMARK(BM_LibcurlUrlApi);

}  // namespace
