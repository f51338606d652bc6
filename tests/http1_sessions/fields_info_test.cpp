// The web-socket upgrade record in the connection's property bag: what it holds, the round
// trip through the bag, and the failures of a bag that refuses.
#include "component/traffic_processing/protocollers/web_socket/fields_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/types/variant.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

namespace pr = traffic_processing::protocollers;
namespace ws = traffic_processing::protocollers::web_socket;
namespace tm = traffic_processing::traffic_monitor;

// Compared as text with the file name carried by the exceptions, which has no extension.
constexpr const char kFile[] = "component/traffic_processing/protocollers/web_socket/source/next_proto_context";
// A failure code used nowhere else in these tests, so finding it in an exception proves that the
// bag's own result was passed on and not replaced by a general one.
constexpr uvo::result_t kBagFailure = 0x80000777;

// Holds the services that a URL needs and builds complete records from plain text, so that each
// test states only flags, protocol and extensions.
class FieldsInfoTest : public ::testing::Test {
 protected:
  // Builds the URL in two layers, keeps it in url_ so a test can compare it by identity, and hands
  // a second reference to the record. Each call replaces url_, so an earlier record's URL can no
  // longer be compared through it.
  uvo::ref_ptr<ws::FieldsInfo> Make(std::uint32_t flags, std::string_view protocol,
                                    const std::vector<std::string_view>& extensions) {
    const uvo::ref_ptr<uvo::ITracer> counted(tracer_.get());
    auto core = pr::InternalUrl::Create(counted, uvo::types::string_t("wss://h/chat"), formatter_.get(),
                                        technical2_.get());
    url_ = pr::Url::Create(counted, core);
    uvo::types::string_t text(protocol);
    ws::Extensions list;
    for (std::string_view e : extensions) list.push_back(uvo::types::string_t(e));
    auto info = ws::FieldsInfo::Create(uvo::ref_ptr<pr::IUrl>(url_.get()), flags, text, list);
    // Taken over: the sources are left empty.
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(list.empty());
    return info;
  }

  uvo::ref_ptr<testhost::TracerImpl> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::UrlFormatterServiceImpl> formatter_ = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2ServiceImpl> technical2_ = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  // Declared last and therefore destroyed first, while the tracer and services used to build the
  // URL still exist.
  uvo::ref_ptr<pr::IUrl2> url_;
};

// Copies the texts in order, so a comparison of the result checks the order of the extensions as
// well.
std::vector<std::string> Texts(const ws::Extensions& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.emplace_back(e.view());
  return out;
}

TEST_F(FieldsInfoTest, RoundTripThroughTheConnectionsBag) {
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  EXPECT_FALSE(ws::GetFieldsInfo(connection.get()));  // not stored yet

  // Taken before Make, as the difference is meant to cover exactly what one record costs.
  const std::uint32_t live = uvo::detail::module_object_count();
  auto info = Make(1, "chat", {"permessage-deflate; client_max_window_bits", "x-other"});
  EXPECT_EQ(uvo::detail::module_object_count(), live + 2);  // the URL object and the record
  ws::StoreFieldsInfo(connection.get(), *info);

  const auto read = ws::GetFieldsInfo(connection.get());
  ASSERT_TRUE(read);
  // The bag gives back the very object that was stored, not a copy. The cast brings both sides to
  // the same interface pointer before the addresses are compared.
  EXPECT_EQ(read.get(), static_cast<ws::IFieldsInfo*>(info.get()));
  EXPECT_EQ(read->GetUrl(), static_cast<pr::IUrl*>(url_.get()));
  EXPECT_EQ(read->GetTrustedFlags(), 1u);
  uvo::types::string_t protocol;
  ASSERT_EQ(read->GetProtocol(&protocol), uvo::sOk);
  EXPECT_EQ(protocol.view(), "chat");
  ws::Extensions extensions;
  ASSERT_EQ(read->GetExtensions(&extensions), uvo::sOk);
  EXPECT_EQ(Texts(extensions), (std::vector<std::string>{"permessage-deflate; client_max_window_bits", "x-other"}));

  void* out = nullptr;
  EXPECT_EQ(info->QueryInterface(0x12345678, &out), uvo::eNoInterface);
  // A successful query adds a reference that the caller owns, hence the Release that follows; the
  // refused query above leaves nothing to release.
  EXPECT_EQ(info->QueryInterface(ws::IFieldsInfo::iid, &out), uvo::sOk);
  static_cast<uvo::IObject*>(out)->Release();

  // A later upgrade replaces the record; an empty one stays empty.
  auto second = Make(0, "", {});
  ws::StoreFieldsInfo(connection.get(), *second);
  const auto again = ws::GetFieldsInfo(connection.get());
  ASSERT_EQ(again.get(), static_cast<ws::IFieldsInfo*>(second.get()));
  // The variable still holds "chat" from the first record, so an empty result proves that the
  // getter overwrites its output. The same goes for the two extensions left in the list below.
  ASSERT_EQ(again->GetProtocol(&protocol), uvo::sOk);
  EXPECT_TRUE(protocol.empty());
  ASSERT_EQ(again->GetExtensions(&extensions), uvo::sOk);
  EXPECT_TRUE(extensions.empty());
}

// Two kinds of foreign value are tried, a string and an object with other interfaces. Both read as
// "no record" without an exception, unlike a bag whose read fails, which throws in BagFailures.
TEST_F(FieldsInfoTest, WhatIsStoredUnderTheKeyIsReadOnlyAsARecord) {
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::types::variant_t text;
  text.set_string(std::string_view("not a record"));
  ASSERT_EQ(connection->bag()->SetProperty(ws::kFieldsInfoProperty, text), uvo::sOk);
  EXPECT_FALSE(ws::GetFieldsInfo(connection.get()));
  uvo::types::variant_t object;
  object.set_object(tracer_.get());  // an object that does not offer the record's interface
  ASSERT_EQ(connection->bag()->SetProperty(ws::kFieldsInfoProperty, object), uvo::sOk);
  EXPECT_FALSE(ws::GetFieldsInfo(connection.get()));
}

// A bag whose reads or writes fail as scripted.
class RefusingBagImpl : public testhost::HostPropertyBagImpl {
 public:
  // Both results start as success, so the bag behaves like its base class until a test scripts a
  // failure. Reads and writes fail independently of each other.
  uvo::result_t get_result = uvo::sOk;
  uvo::result_t set_result = uvo::sOk;

  // A scripted failure returns before the base class is asked, leaving the output value untouched.
  uvo::result_t GetProperty(std::uint32_t id, uvo::types::variant_t& value) noexcept override {
    return uvo::failed(get_result) ? get_result : testhost::HostPropertyBagImpl::GetProperty(id, value);
  }
  // A refused write never reaches the base class, so the bag keeps whatever it held before.
  uvo::result_t SetProperty(std::uint32_t id, const uvo::types::variant_t& value) noexcept override {
    return uvo::failed(set_result) ? set_result : testhost::HostPropertyBagImpl::SetProperty(id, value);
  }
};

// Runs f and requires a failed-result exception with this file, line and code. Returning normally
// is reported as a failure, and an exception of another type is not caught here, so it fails the
// test through the framework.
template <class F>
void ExpectFailure(F f, const char* file, std::int32_t line, uvo::result_t code) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), file);
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.result(), code);
  }
}

TEST_F(FieldsInfoTest, BagFailures) {
  auto info = Make(1, "chat", {});
  {
    SCOPED_TRACE("no property bag");
    auto connection = testhost::make<testhost::ConnectionInfoImpl>();
    connection->SetResult(testhost::ConnectionOp::GetPropertyBag, kBagFailure);
    const char* wrapper = tm::ConnectionInfoWrapper::kFile;
    // Storing and reading both have to get the bag first, so both fail at the same place in the
    // wrapper, before any property is touched.
    ExpectFailure([&] { ws::StoreFieldsInfo(connection.get(), *info); }, wrapper, 62, kBagFailure);
    ExpectFailure([&] { ws::GetFieldsInfo(connection.get()); }, wrapper, 62, kBagFailure);
  }
  // One bag serves both blocks below, and their order matters: the refused write is tested while
  // the bag is still empty, so the read after it can find nothing.
  auto bag = testhost::make<RefusingBagImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>(bag.get());
  {
    SCOPED_TRACE("the bag refuses the write");
    bag->set_result = kBagFailure;
    ExpectFailure([&] { ws::StoreFieldsInfo(connection.get(), *info); }, kFile, 43, kBagFailure);
    EXPECT_FALSE(ws::GetFieldsInfo(connection.get()));  // nothing stored: not found
  }
  {
    SCOPED_TRACE("the bag refuses the read");
    // Writes must work again before the record is stored, because this call is not wrapped in
    // ExpectFailure.
    bag->set_result = uvo::sOk;
    ws::StoreFieldsInfo(connection.get(), *info);
    bag->get_result = kBagFailure;
    // The record is in the bag this time, yet the failed read must surface as an exception and not
    // pass for a missing record.
    ExpectFailure([&] { ws::GetFieldsInfo(connection.get()); }, kFile, 54, kBagFailure);
  }
}

}  // namespace
