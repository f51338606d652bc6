// The h2c upgrade context: the client's settings read from "HTTP2-Settings" (values as sent,
// an invalid value traced and left out, the upgrade going on), and the upgraded request's
// exchange taken over whole.
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"
#include "tests/http1_bodies/body_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace pr = traffic_processing::protocollers;

// A plain copy of one settings entry with an equality operator, so that whole lists can be
// compared with those in the tables.
struct Setting {
  std::uint16_t id;
  std::uint32_t value;
  bool operator==(const Setting&) const = default;
};

// Keeps the order of the context's list, so the comparisons also fail when settings are right but
// reordered.
std::vector<Setting> Settings(pl::INextProtoHttp2Context& context) {
  std::vector<Setting> out;
  for (const hp::SettingsEntry& e : context.GetSettings()) out.push_back({e.id, e.value});
  return out;
}

// The copied bytes are destroyed on return, while the tests read the settings afterwards, so the
// context must not keep pointers into the value. An empty value gives two equal pointers, that is,
// an empty range.
uvo::ref_ptr<pl::NextProtoHttp2Context> Create(testhost::TracerImpl* tracer, std::string_view value,
                                               pl::ExchangeContext& source) {
  // An exact-size copy, so that a read past the value shows under AddressSanitizer.
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  return pl::CreateNextProtoHttp2Context(tracer, bytes.data(), bytes.data() + bytes.size(), source);
}

// Four characters carry three bytes and a setting takes six, so a valid payload is a multiple of 6
// bytes: the 24-character row gives 18 bytes and three settings. The row with 12 characters, two
// of them padding, gives 7 bytes and is refused, as is the 10-character one, whose last two
// characters add a seventh byte.
TEST(NextProtoHttp2Context, SettingsFromTheUpgradeValue) {
  struct Case {
    const char* name;
    std::string_view value;
    std::vector<Setting> settings;
    // An invalid value costs the whole list: several of these rows begin with the same characters
    // as a valid one and still expect no settings at all, not the part before the error.
    bool invalid;
  };
  const Case cases[] = {
      {"three settings in payload order", "AAMAAABkAARAAAAAAAIAAAAA", {{3, 100}, {4, 1073741824}, {2, 0}}, false},
      {"absent: an empty list, no trace", "", {}, false},
      // The HTTP/2 side answers out-of-range values as a peer would; they are kept as sent.
      {"values are not range-checked", "AAIAAAACAAT_____", {{2, 2}, {4, 0xFFFFFFFF}}, false},
      {"a plus sign is outside the URL-safe alphabet", "AAMAAABk+ARAAAAAAAIAAAAA", {}, true},
      {"white space", "AAMAAABk AAAAAA", {}, true},
      {"a payload of 7 bytes", "AAAAAAAAAA==", {}, true},
      {"a last group cut short without padding", "AAMAAABkAA", {}, true},
      {"padding followed by more", "AAAAAAAAAA==AAAA", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracer = testhost::make<testhost::TracerImpl>();
    pl::ExchangeContext exchange;
    const auto context = Create(tracer.get(), c.value, exchange);
    // A context is made in every case, since bad settings do not stop the upgrade.
    ASSERT_TRUE(context);
    EXPECT_EQ(Settings(*context), c.settings);
    EXPECT_EQ(context->HasUpgradedRequest(), 1);
    const auto errors = tracer->texts(uvo::kTraceError);
    if (c.invalid) {
      // An invalid value leaves two error traces, first one that names the creating function and
      // then the fixed text. A test that adds another error trace would break this count.
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_NE(errors[0].find("CreateNextProtoHttp2Context"), std::string::npos) << errors[0];
      EXPECT_EQ(errors[1], "Http2 settings are invalid");
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

struct ShutdownImpl : uvo::object::Ifaces<uvo::IShutdown> {
  uvo::result_t Shutdown() noexcept override { return uvo::sOk; }
};

// Fills in the exchange's fields, lets the context take it over, then checks both sides: what left
// the source, what arrived, and what is freed with the last reference.
TEST(NextProtoHttp2Context, TakesOverTheExchangeAndKeepsItsState) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  const uvo::ref_ptr<uvo::ITracer> counted(tracer.get());
  auto responder = testhost::make<ShutdownImpl>();
  auto answer = testhost::make<ShutdownImpl>();
  auto linked = testhost::make<ShutdownImpl>();

  pl::ExchangeContext source;
  source.request_head = hp::RequestHeader::Create(
      bodies_test::ParseHead("GET / HTTP/1.1\r\nHost: h\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABk\r\n\r\n"));
  source.guarded_request_header = uvo::ref_ptr<traffic_processing::protocollers::http::IRequestMessageHeader>::adopt(
      traffic_processing::protocollers::http::RequestMessageHeader::Create(counted, source.request_head));
  source.request_url = pr::InternalUrl::Create(counted, uvo::types::string_t("http://h/"), formatter.get(),
                                               technical2.get());
  source.filter_url = pr::Url::Create(counted, source.request_url);
  // The flags and states are given values other than zero, so that a field left out of the
  // takeover cannot pass unnoticed on the context's side.
  source.flags = 1;
  source.exclusive = 1;
  uvo::ref_ptr<uvo::IShutdown> given(answer.get());
  ASSERT_TRUE(source.response_holder.Set(given));
  source.state = pl::kExchangeTunnel;
  source.async_responder = uvo::ref_ptr<uvo::IShutdown>(responder.get());
  source.pass_through = 1;
  source.request_incomplete_at_response = 1;
  source.linked_objects.push_back({7, uvo::ref_ptr<uvo::IObject>(linked.get())});
  // Remembered before the takeover empties the source, to show later that the same head object was
  // moved and not rebuilt.
  const auto* head = source.request_head.get();

  // Counted after the source is filled, so the guarded header and the filter URL are already in
  // it. Creating the context then adds just one object, the context itself, which shows that
  // nothing was cloned.
  const std::uint32_t live = uvo::detail::module_object_count();
  auto context = Create(tracer.get(), "AAMAAABk", source);
  EXPECT_EQ(uvo::detail::module_object_count(), live + 1);
  EXPECT_EQ(Settings(*context), (std::vector<Setting>{{3, 100}}));

  // The HTTP/1 exchange keeps its flags and state, and nothing that the HTTP/2 side takes.
  EXPECT_FALSE(source.request_head);
  EXPECT_FALSE(source.guarded_request_header);
  EXPECT_FALSE(source.request_url);
  EXPECT_FALSE(source.filter_url);
  EXPECT_FALSE(source.async_responder);
  EXPECT_EQ(source.response_holder.Get(), nullptr);
  EXPECT_TRUE(source.linked_objects.empty());
  EXPECT_EQ(source.flags, 1u);
  EXPECT_EQ(source.exclusive, 1);
  // The holder loses its object but stays armed: the takeover moves the content and leaves this
  // mark with the HTTP/1 side.
  EXPECT_TRUE(source.response_holder.armed());
  EXPECT_EQ(source.state, pl::kExchangeTunnel);
  EXPECT_EQ(source.pass_through, 1);
  EXPECT_EQ(source.request_incomplete_at_response, 1);

  // A reference into the context, so it must not be used once the context is reset below.
  pl::ExchangeContext& taken = context->GetExchangeContext();
  EXPECT_EQ(taken.request_head.get(), head);
  EXPECT_TRUE(taken.guarded_request_header);
  EXPECT_TRUE(taken.request_url);
  EXPECT_TRUE(taken.filter_url);
  EXPECT_EQ(taken.response_holder.Get(), static_cast<uvo::IObject*>(static_cast<uvo::IShutdown*>(answer.get())));
  EXPECT_EQ(taken.async_responder.get(), static_cast<uvo::IShutdown*>(responder.get()));
  ASSERT_EQ(taken.linked_objects.size(), 1u);
  EXPECT_EQ(taken.linked_objects[0].registration_id, 7u);
  EXPECT_EQ(taken.state, pl::kExchangeTunnel);
  EXPECT_EQ(taken.flags, 1u);

  // One interface besides IObject; the last reference frees what the exchange still holds.
  void* out = nullptr;
  // Interface id 0 asks for the base object. Each successful query is paired with a Release, or
  // the reset below would not be the last one and nothing would be freed.
  EXPECT_EQ(context->QueryInterface(0, &out), uvo::sOk);
  static_cast<uvo::IObject*>(out)->Release();
  EXPECT_EQ(context->QueryInterface(pl::INextProtoHttp2Context::iid, &out), uvo::sOk);
  static_cast<uvo::IObject*>(out)->Release();
  EXPECT_EQ(context->QueryInterface(0x12345678, &out), uvo::eNoInterface);
  // The two references are the test's own and the one in the taken exchange. The local "given"
  // adds none, since the holder took its reference over.
  EXPECT_EQ(answer->refs(), 2u);
  context.reset();
  // The context goes, and with it the header and URL objects it held.
  EXPECT_EQ(uvo::detail::module_object_count(), live - 2);
  // Back to one reference each, the test's own: the context released the answer, the responder and
  // the linked object exactly once.
  EXPECT_EQ(answer->refs(), 1u);
  EXPECT_EQ(responder->refs(), 1u);
  EXPECT_EQ(linked->refs(), 1u);
}

}  // namespace
