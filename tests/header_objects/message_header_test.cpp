// Header objects offered to filters: the current and the original view, start lines,
// clones, guards, refused texts and what the assembler then writes.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "header_objects_util.h"
#include "testhost/tracer.h"

namespace {

using namespace header_test;
namespace http = traffic_processing::protocollers::http;
using uvo::types::string_t;

// Five fields, with X three times: Host is index 0, Accept 1 and the X fields 2 to 4. The counts,
// indexes and texts expected below depend on this layout.
constexpr char kHead[] = "GET /p HTTP/1.1\r\nHost: h\r\nAccept: a\r\nX: 1\r\nX: 2\r\nX: 3\r\n\r\n";

std::string Raw(http::IMessageHeader* h) {
  http::ByteVector bytes;
  EXPECT_EQ(h->GetRawHeader(bytes), uvo::sOk);
  return std::string(bytes.begin(), bytes.end());
}

std::string Field(http::IMessageHeader* h, const char* name) {
  string_t v;
  EXPECT_EQ(h->GetField(name, v), uvo::sOk);
  return std::string(v.view());
}

// An absent field also answers sOk with an empty string, so a result of "" does not tell an absent
// field from an empty one.
std::string Original(http::IOriginalMessageHeader* h, const char* name) {
  string_t v;
  EXPECT_EQ(h->GetOriginalField(name, v), uvo::sOk);
  return std::string(v.view());
}

std::uint32_t Count(http::IMessageHeader* h) {
  std::uint32_t n = 0;
  EXPECT_EQ(h->GetFieldCount(n), uvo::sOk);
  return n;
}

std::uint32_t OriginalCount(http::IOriginalMessageHeader* h) {
  std::uint32_t n = 0;
  EXPECT_EQ(h->GetOriginalFieldCount(n), uvo::sOk);
  return n;
}

// Lengths are measured up to the first NUL, so values with a NUL inside have to be built with an
// explicit length instead.
http::StringList Strings(std::initializer_list<const char*> values) {
  http::StringList list;
  for (const char* v : values) list.emplace_back(string_t(v, std::char_traits<char>::length(v)));
  return list;
}

// A guard of the message sessions' kind: refuses with uvo::CheckFailedException.
class RefusingGuard final : public http::http_parser::IRequestHeaderAccess {
 public:
  void CheckRequestLineChange(std::string_view, std::string_view, std::string_view, std::string_view,
                              std::string_view, std::string_view) override {
    // Counted before the throw, so a test can tell that the guard was asked even though the edit
    // failed.
    ++line_checks;
    throw uvo::CheckFailedException("guard", 1);
  }
  void CheckFieldChange(const char* name) override {
    last_name = name;
    if (refuse_fields) throw uvo::CheckFailedException("guard", 2);
  }
  int line_checks = 0;
  // Off at first: field edits pass and only their names are recorded, until a test turns refusal
  // on.
  bool refuse_fields = false;
  std::string last_name;
};

// The header object works on the same head that the fixture keeps in head_. An edit through
// header_ can be checked on head_, and a change made directly on head_ bypasses the header object.
class MessageHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The edit traces are written at level 700, so the limit has to be above that for the tracer
    // to record them.
    tracer_->SetMaxLevel(1000);
    head_ = ParseRequest(kHead);
    // Create returns an object that already carries one reference. The pointer adopts it; adding
    // another would keep the object alive after the test.
    header_ = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
        http::RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), head_));
    ASSERT_EQ(header_->QueryInterface(http::IOriginalMessageHeader::iid, original_.put_void()), uvo::sOk);
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  std::shared_ptr<hp::IRequestHeader> head_;
  uvo::ref_ptr<http::IRequestMessageHeader> header_;
  uvo::ref_ptr<http::IOriginalMessageHeader> original_;
};

TEST_F(MessageHeaderTest, AnswersItsInterfacesOnly) {
  void* p = nullptr;
  for (uvo::iid_t iid : {0u, 0x787759E8u, 0xFA12E37Eu, 0x75E818D7u}) {
    ASSERT_EQ(header_->QueryInterface(iid, &p), uvo::sOk) << iid;
    // Each successful query hands out a reference, which has to be given back.
    static_cast<uvo::IObject*>(p)->Release();
  }
  EXPECT_EQ(header_->QueryInterface(http::IResponseMessageHeader::iid, &p), uvo::eNoInterface);
}

// Until the first field edit, both views read the same head. That edit keeps a copy of the fields
// as they were, and later edits must not renew it.
TEST_F(MessageHeaderTest, OriginalViewKeepsTheFieldsBeforeTheFirstEdit) {
  EXPECT_EQ(Original(original_.get(), "Accept"), Field(header_.get(), "Accept"));
  EXPECT_EQ(OriginalCount(original_.get()), Count(header_.get()));

  ASSERT_EQ(header_->SetField("New", "n"), uvo::sOk);
  EXPECT_EQ(Field(header_.get(), "new"), "n");
  EXPECT_EQ(Original(original_.get(), "New"), "");
  // Five original fields against six current ones.
  EXPECT_EQ(OriginalCount(original_.get()) + 1, Count(header_.get()));

  ASSERT_EQ(header_->SetField("Accept", "b"), uvo::sOk);
  EXPECT_EQ(Original(original_.get(), "Accept"), "a");
  // If the Accept edit had taken a second copy, "New" would now read "n" here.
  EXPECT_EQ(Original(original_.get(), "New"), "");  // the state before the first edit

  http::StringList values;
  ASSERT_EQ(original_->GetOriginalFieldValues("x", values), uvo::sOk);
  EXPECT_EQ(values.size(), 3u);
}

TEST_F(MessageHeaderTest, RequestLineEditShowsInRawTextButTakesNoSnapshot) {
  // The members are in the order target, method, version, unlike the order in the text of the
  // line.
  http::RequestLine line{string_t("/q", 2), string_t("POST", 4), string_t("HTTP/1.1", 8)};
  ASSERT_EQ(header_->SetRequestLine(line), uvo::sOk);
  http::RequestLine now;
  ASSERT_EQ(header_->GetRequestLine(now), uvo::sOk);
  EXPECT_EQ(now.method.view(), "POST");
  EXPECT_EQ(now.target.view(), "/q");
  // "POST /q HTTP/1.1" is 16 characters, and the line end makes 18.
  EXPECT_EQ(Raw(header_.get()).substr(0, 18), "POST /q HTTP/1.1\r\n");
  EXPECT_EQ(Original(original_.get(), "Accept"), "a");
}

// One call removes all three X fields, whatever the letter case of the name given. Removing a name
// that is not there is a success, not an error.
TEST_F(MessageHeaderTest, RemovedRepeatedFieldIsGoneFromTheRawText) {
  ASSERT_EQ(header_->RemoveField("x"), uvo::sOk);
  EXPECT_EQ(Raw(header_.get()), "GET /p HTTP/1.1\r\nHost: h\r\nAccept: a\r\n\r\n");
  ASSERT_EQ(header_->RemoveField("absent"), uvo::sOk);
}

// The new values take the place of the first X, and surplus old ones go: three fields become "p"
// and "q". An HPACK list edited directly keeps its surplus fields instead.
TEST_F(MessageHeaderTest, SetFieldValuesStandWhereTheFirstStood) {
  ASSERT_EQ(header_->SetFieldValues("X", Strings({"p", "q"})), uvo::sOk);
  EXPECT_EQ(Raw(header_.get()), "GET /p HTTP/1.1\r\nHost: h\r\nAccept: a\r\nX: p\r\nX: q\r\n\r\n");
}

TEST_F(MessageHeaderTest, CloneCarriesEditsAndIsIndependent) {
  ASSERT_EQ(header_->SetField("Accept", "b"), uvo::sOk);
  http::IRequestMessageHeader* raw = nullptr;
  ASSERT_EQ(header_->CloneRequestHeader(&raw), uvo::sOk);
  auto clone = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(raw);
  uvo::ref_ptr<http::IOriginalMessageHeader> clone_original;
  ASSERT_EQ(clone->QueryInterface(http::IOriginalMessageHeader::iid, clone_original.put_void()), uvo::sOk);
  EXPECT_EQ(Field(clone.get(), "Accept"), "b");
  // The clone starts a history of its own: its original view shows "b", the state when it was
  // cloned, not the "a" the source started with.
  EXPECT_EQ(Original(clone_original.get(), "Accept"), "b");
  ASSERT_EQ(clone->SetField("Accept", "c"), uvo::sOk);
  EXPECT_EQ(Field(header_.get(), "Accept"), "b");
  // The edit of the clone must not reach the shared head either, which still holds the source's
  // value.
  EXPECT_EQ(head_->GetField("Accept"), "b");
}

TEST_F(MessageHeaderTest, IndexPastTheCountIsAnInvalidArgument) {
  string_t name;
  string_t value;
  // The first index past the end, as the fields are numbered 0 to 4.
  EXPECT_EQ(header_->GetFieldByIndex(5, name, value), uvo::eInvalidArgument);
  EXPECT_EQ(original_->GetOriginalFieldByIndex(5, name, value), uvo::eInvalidArgument);
  // The largest index checks that the range test does not wrap around, as it would if it added one
  // to the index before comparing.
  EXPECT_EQ(header_->GetFieldByIndex(0xFFFFFFFFu, name, value), uvo::eInvalidArgument);
  ASSERT_EQ(header_->GetFieldByIndex(4, name, value), uvo::sOk);
  EXPECT_EQ(name.view(), "X");
  EXPECT_EQ(value.view(), "3");
}

// CR, LF and NUL would change where a line or field ends in the raw text, so an edit carrying one
// is refused in names, values and each part of the start line that is tried here. The refusal has
// to come before anything is touched, the original view included.
TEST_F(MessageHeaderTest, FramingBytesInEditsAreRefusedAndChangeNothing) {
  const std::string before = Raw(header_.get());
  // Explicit lengths carry the control bytes into the strings; the second one would otherwise end
  // at its NUL.
  const string_t crlf("a\r\nEvil: 1", 10);
  const string_t nul("a\0b", 3);
  EXPECT_EQ(header_->SetField("Accept", "a\r\nEvil: 1"), uvo::eInvalidArgument);
  EXPECT_EQ(header_->SetField("Bad\nName", "v"), uvo::eInvalidArgument);
  http::StringList values;
  values.push_back(nul);
  EXPECT_EQ(header_->SetFieldValues("Accept", values), uvo::eInvalidArgument);
  EXPECT_EQ(header_->RemoveField("X\r"), uvo::eInvalidArgument);
  EXPECT_EQ(header_->SetRequestLine({crlf, string_t("GET", 3), string_t("HTTP/1.1", 8)}), uvo::eInvalidArgument);
  EXPECT_EQ(header_->SetRequestLine({string_t("/", 1), nul, string_t("HTTP/1.1", 8)}), uvo::eInvalidArgument);
  EXPECT_EQ(Raw(header_.get()), before);
  // No snapshot was taken: the original view still follows the head.
  head_->SetField("Accept", "z");
  EXPECT_EQ(Original(original_.get(), "Accept"), "z");

  auto response = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeader::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), ParseResponse("HTTP/1.1 200 OK\r\n\r\n")));
  EXPECT_EQ(response->SetStatusLine({string_t("HTTP/1.1", 8), 200, crlf}), uvo::eInvalidArgument);
  http::StatusLine status;
  ASSERT_EQ(response->GetStatusLine(status), uvo::sOk);
  EXPECT_EQ(status.reason.view(), "OK");
}

// Authorization and Cookie values must not appear in traces; for Authorization the record gives
// only the length. "Basic " is 6 characters and the rest 8, hence 14 bytes.
TEST_F(MessageHeaderTest, EditTracesShowCredentialsAsLengthOnly) {
  ASSERT_EQ(header_->SetField("Authorization", "Basic c2VjcmV0"), uvo::sOk);
  ASSERT_EQ(header_->SetFieldValues("Cookie", Strings({"a=secret", "b=x"})), uvo::sOk);
  ASSERT_EQ(header_->SetFieldValues("Y", Strings({"", "1", "", "2"})), uvo::sOk);
  ASSERT_EQ(header_->RemoveField("Y"), uvo::sOk);
  std::vector<std::string> texts;
  for (const auto& r : tracer_->records()) {
    EXPECT_EQ(r.level, 700u);
    texts.push_back(r.text);
  }
  // One record for each of the four edits, and none for creating the header.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(texts[0], "Set header field: Authorization=<14 bytes>");
  EXPECT_EQ(texts[1].find("secret"), std::string::npos);
  // A separator is written only once the text is no longer empty. The values "", "1", "", "2"
  // build "", "1", "1, " and "1, , 2", so the leading empty value leaves no trace and the inner
  // one does.
  EXPECT_EQ(texts[2], "Set header field: Y=1, , 2");
  EXPECT_EQ(texts[3], "Remove header field: Y");
}

// The wrapper refuses edits with a result code and passes reads on to the header it wraps,
// including those of the original view.
TEST_F(MessageHeaderTest, ReadOnlyWrapperRefusesEveryEdit) {
  auto guarded = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
      http::RequestMessageHeaderWithAccess::CreateReadOnly(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), header_.get()));
  const std::string before = Raw(header_.get());
  EXPECT_EQ(guarded->SetField("Accept", "b"), uvo::eAccessDenied);
  EXPECT_EQ(guarded->SetFieldValues("Accept", Strings({"b"})), uvo::eAccessDenied);
  EXPECT_EQ(guarded->RemoveField("Accept"), uvo::eAccessDenied);
  EXPECT_EQ(guarded->SetRequestLine({string_t("/q", 2), string_t("GET", 3), string_t("HTTP/1.1", 8)}),
            uvo::eAccessDenied);
  EXPECT_EQ(Raw(guarded.get()), before);
  EXPECT_EQ(Field(guarded.get(), "Accept"), "a");
  uvo::ref_ptr<http::IOriginalMessageHeader> original;
  ASSERT_EQ(guarded->QueryInterface(http::IOriginalMessageHeader::iid, original.put_void()), uvo::sOk);
  EXPECT_EQ(Original(original.get(), "Accept"), "a");

  // A clone through the wrapper has no guard.
  http::IRequestMessageHeader* raw = nullptr;
  // The copy is separate from the wrapped head, so editing it cannot get around the refusal for
  // the message itself.
  ASSERT_EQ(guarded->CloneRequestHeader(&raw), uvo::sOk);
  auto clone = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(raw);
  EXPECT_EQ(clone->SetField("Accept", "c"), uvo::sOk);

  auto response = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeader::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), ParseResponse("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n")));
  auto guarded_response = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
      http::ResponseMessageHeaderWithAccess::CreateReadOnly(uvo::ref_ptr<uvo::ITracer>(tracer_.get()),
                                                            response.get()));
  EXPECT_EQ(guarded_response->SetField("A", "2"), uvo::eAccessDenied);
  EXPECT_EQ(guarded_response->SetStatusLine({string_t("HTTP/1.1", 8), 404, string_t("No", 2)}),
            uvo::eAccessDenied);
  EXPECT_EQ(Field(response.get(), "A"), "1");
}

TEST_F(MessageHeaderTest, RefusingGuardLeavesTheHeadAndTheSnapshotAlone) {
  auto guard = std::make_shared<RefusingGuard>();
  auto guarded = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(http::RequestMessageHeaderWithAccess::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), header_.get(), guard));
  // The guard's exception must not cross the interface: it is turned into this result code, which
  // differs from the eAccessDenied of the read-only wrapper.
  EXPECT_EQ(guarded->SetRequestLine({string_t("/q", 2), string_t("GET", 3), string_t("HTTP/1.1", 8)}),
            static_cast<uvo::result_t>(0x80000151));
  EXPECT_EQ(guard->line_checks, 1);
  // The guard is asked before the head is changed, so the old target is still in place.
  EXPECT_EQ(head_->GetTarget(), "/p");

  ASSERT_EQ(guarded->SetField("Accept", "b"), uvo::sOk);
  EXPECT_EQ(guard->last_name, "Accept");
  guard->refuse_fields = true;
  EXPECT_EQ(guarded->RemoveField("Host"), static_cast<uvo::result_t>(0x80000151));
  EXPECT_TRUE(head_->HasField("Host"));
}

// Lets each status line change through and records it, but refuses fields other than the exact
// name "X-Allowed". The comparison is case-sensitive, so the name must arrive as the caller wrote
// it.
class RecordingResponseGuard final : public http::http_parser::IResponseHeaderAccess {
 public:
  void CheckStatusLineChange(std::string_view old_version, std::uint16_t old_code, std::string_view new_version,
                             std::uint16_t new_code) override {
    seen = std::string(old_version) + " " + std::to_string(old_code) + " " + std::string(new_version) + " " +
           std::to_string(new_code);
  }
  void CheckFieldChange(const char* name) override {
    if (std::string_view(name) != "X-Allowed") throw uvo::CheckFailedException("guard", 3);
  }
  std::string seen;
};

TEST_F(MessageHeaderTest, ResponseGuardSeesOldAndNewStatusLines) {
  auto response = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeader::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), ParseResponse("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n")));
  auto guard = std::make_shared<RecordingResponseGuard>();
  auto guarded = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeaderWithAccess::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), response.get(), guard));
  ASSERT_EQ(guarded->SetStatusLine({string_t("HTTP/1.0", 8), 404, string_t("Gone", 4)}), uvo::sOk);
  // Both old and new values are there because the check runs before the line is replaced. The
  // reason is not offered to the guard, yet "Gone" is written with the rest.
  EXPECT_EQ(guard->seen, "HTTP/1.1 200 HTTP/1.0 404");
  EXPECT_EQ(Raw(response.get()), "HTTP/1.0 404 Gone\r\nA: 1\r\n\r\n");
  EXPECT_EQ(guarded->SetField("A", "2"), static_cast<uvo::result_t>(0x80000151));
  EXPECT_EQ(guarded->SetField("X-Allowed", "2"), uvo::sOk);
  EXPECT_EQ(Field(response.get(), "A"), "1");
}

// The assembler is given the shared head and not the header object, so this shows that edits made
// through the interface reach the bytes sent.
TEST_F(MessageHeaderTest, AssemblerWritesTheEditedHead) {
  ASSERT_EQ(header_->SetField("Accept", "b"), uvo::sOk);
  ASSERT_EQ(header_->RemoveField("X"), uvo::sOk);
  auto factory = hp::RequestAssemblerFactory::Create(tracer_.get(), head_, 1 << 20);
  auto assembler = factory->Create(true, true);
  std::string_view out;
  // The body ends with no bytes added, and the assembler writes "Content-Length: 0" behind the
  // existing fields.
  assembler->AddLastBody(out, {});
  // Compares up to and including the blank line. If that were missing, npos + 4 would wrap to 3
  // and the comparison would fail on three characters.
  EXPECT_EQ(out.substr(0, out.find("\r\n\r\n") + 4),
            "GET /p HTTP/1.1\r\nHost: h\r\nAccept: b\r\nContent-Length: 0\r\n\r\n");
}

TEST(MessageHeaderLifetime, ObjectsCountAsLiveUntilTheLastRelease) {
  const std::uint32_t before = uvo::detail::module_object_count();
  auto tracer = testhost::make<testhost::TracerImpl>();
  // Plain pointers rather than ref_ptr, so that the test makes each Release itself and can read
  // the remaining count.
  auto* header = http::RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(tracer.get()), ParseRequest(kHead));
  auto* guarded = http::RequestMessageHeaderWithAccess::CreateReadOnly(uvo::ref_ptr<uvo::ITracer>(tracer.get()), header);
  // Only the header and the wrapper are counted; the tracer, made after the first reading, is not.
  EXPECT_EQ(uvo::detail::module_object_count(), before + 2);
  EXPECT_EQ(header->Release(), 2u);  // the wrapper holds it twice: as header and as original view
  // The last reference to the wrapper also drops its two references to the header, so both objects
  // go and the count returns to where it began.
  EXPECT_EQ(guarded->Release(), 0u);
  EXPECT_EQ(uvo::detail::module_object_count(), before);
}

}  // namespace
