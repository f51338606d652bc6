// Header objects offered to filters, and their guarded wrappers.
#include "component/traffic_processing/protocollers/http/message_header.h"

#include <cstdio>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/request_message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_header_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http {
namespace {

// Passed with one of the codes below to the exceptions thrown here, so a failure can be traced
// back to this module.
constexpr const char kFile[] = "component/traffic_processing/protocollers/http/source/message_header";
// Each code names a kind of failure, not a single throw: a null name, a null value and a framing
// byte all carry kLineFramingByte.
constexpr std::int32_t kLineReadOnly = 20;
constexpr std::int32_t kLineFramingByte = 30;
constexpr std::int32_t kLineIndexOutOfRange = 40;
constexpr std::int32_t kLineNoOriginal = 50;

using uvo::types::string_t;

// Building a string_view from a null pointer is undefined, so null reads as empty text. Getters
// and traces can therefore take a caller's name before anything has checked it.
std::string_view View(const char* text) noexcept { return text ? std::string_view(text) : std::string_view(); }

// CR, LF or NUL would let the text end the field, the line or the head early: what goes out
// would then carry other fields than the filters saw.
void CheckText(std::string_view text) {
  // A NUL can only be met in text that carries its own length, such as the string_t values of
  // SetFieldValues. A plain C string already ends at its first NUL, so for those the loop finds CR
  // or LF.
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw uvo::ResultCodeException(kFile, kLineFramingByte, uvo::eInvalidArgument);
    }
  }
}

// Null is refused before CheckText, whose string_view parameter cannot be built from it. Both
// cases raise eInvalidArgument, which the calling setter turns into its result.
void CheckName(const char* name) {
  if (!name) throw uvo::ResultCodeException(kFile, kLineFramingByte, uvo::eInvalidArgument);
  CheckText(name);
}

// Letter case is ignored because HTTP field names are case-insensitive: "Cookie" and "COOKIE" must
// both keep their values out of the trace.
bool IsCredential(std::string_view name) noexcept {
  using http_parser::EqualsIgnoreCase;
  return EqualsIgnoreCase(name, "authorization") || EqualsIgnoreCase(name, "proxy-authorization") ||
         EqualsIgnoreCase(name, "cookie") || EqualsIgnoreCase(name, "set-cookie");
}

// A credential's value is written as its length only.
void AppendTraced(string_t& text, std::string_view name, std::string_view value) {
  if (!IsCredential(name)) {
    text.append(value);
    return;
  }
  // The longest text is 28 characters: "<", up to 20 digits of a 64-bit size, and " bytes>". With
  // the ending NUL it fits in 32, so n is the full length and nothing is cut off.
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "<%zu bytes>", value.size());
  text.append(digits, static_cast<std::size_t>(n));
}

// The head hands out views, so each value is copied into a string the caller can keep after the
// head changes. The list is built aside and swapped in last; a failed lookup or allocation leaves
// out as it was.
void CopyValues(const http_parser::IHeader& head, const char* name, StringList& out) {
  http_parser::FieldValues views;
  head.GetFieldValues(View(name), views);
  StringList values;
  values.reserve(views.size());
  for (std::string_view v : views) values.emplace_back(v);
  out.swap(values);
}

// Indexes run from 0 to the count less one: with three fields, 2 is the last accepted and 3 raises
// eInvalidArgument. Both copies are made before either swap, so a failed allocation cannot leave a
// new name beside an old value.
void CopyByIndex(const http_parser::IHeader& head, std::uint32_t index, string_t& name, string_t& value) {
  if (index >= head.GetFieldCount()) throw uvo::ResultCodeException(kFile, kLineIndexOutOfRange, uvo::eInvalidArgument);
  std::string_view n;
  std::string_view v;
  head.GetFieldByIndex(index, n, v);
  string_t name_copy(n);
  string_t value_copy(v);
  name.swap(name_copy);
  value.swap(value_copy);
}

// An HTTP/2 head rebuilds its start line when a pseudo-header field changes; the typed
// request or response view over it must then split the new line again.
class StartLineWatch {
 public:
  // Must be built before the field change, as it records both the text of the start line and where
  // the head stores it.
  explicit StartLineWatch(const http_parser::IHeader& head) : line_(head.GetStartLine()), data_(head.GetStartLine().data()) {}
  // Call after the field change. Equal text at a new address still counts as a change, because
  // parts split from the old line would point into storage the head no longer uses. Equal
  // addresses are not enough either, since the line may have been rewritten in place.
  template <class H>
  void Resync(H& head) const {
    const std::string_view now = head.GetStartLine();
    if (now.data() == data_ && now == line_.view()) return;
    // SetStartLine gets a separate copy because `now` looks into the head's own line, which that
    // call is about to replace.
    const string_t copy(now);
    head.SetStartLine(copy.view());
  }

 private:
  // An owned copy, so the old text can still be compared after the head has rebuilt its line.
  string_t line_;
  // Address of the head's line, not of the copy above. It is only compared, not read through, so
  // it may outlive the storage it points to.
  const char* data_;
};

// Narrows the head's count to the 32 bits that the filter interface uses for counts and indexes.
std::uint32_t CountOf(const http_parser::IHeader& head) { return static_cast<std::uint32_t>(head.GetFieldCount()); }

}  // namespace

// ---- Read-only guards

void RequestHeaderReadOnly::CheckRequestLineChange(std::string_view, std::string_view, std::string_view,
                                                   std::string_view, std::string_view, std::string_view) {
  // Refuses without looking at the values, so even setting the line to what it already is fails.
  // The guarded wrapper catches the exception and returns it as a result code.
  throw uvo::ResultCodeException(kFile, kLineReadOnly, uvo::eAccessDenied);
}
void RequestHeaderReadOnly::CheckFieldChange(const char*) {
  throw uvo::ResultCodeException(kFile, kLineReadOnly, uvo::eAccessDenied);
}
const std::shared_ptr<http_parser::IRequestHeaderAccess>& RequestHeaderReadOnly::Instance() {
  // One guard serves every read-only request wrapper, since it holds no state of its own here. The
  // function-local static is built on first use, and the language makes that thread-safe.
  static const std::shared_ptr<http_parser::IRequestHeaderAccess> instance = std::make_shared<RequestHeaderReadOnly>();
  return instance;
}

void ResponseHeaderReadOnly::CheckStatusLineChange(std::string_view, std::uint16_t, std::string_view, std::uint16_t) {
  throw uvo::ResultCodeException(kFile, kLineReadOnly, uvo::eAccessDenied);
}
void ResponseHeaderReadOnly::CheckFieldChange(const char*) {
  throw uvo::ResultCodeException(kFile, kLineReadOnly, uvo::eAccessDenied);
}
// Counterpart of the request guard's Instance: returned by reference, and a wrapper that keeps it
// takes its own shared_ptr copy.
const std::shared_ptr<http_parser::IResponseHeaderAccess>& ResponseHeaderReadOnly::Instance() {
  static const std::shared_ptr<http_parser::IResponseHeaderAccess> instance =
      std::make_shared<ResponseHeaderReadOnly>();
  return instance;
}

// ---- Header objects

template <class I, class H>
void MessageHeader<I, H>::TakeSnapshot() {
  // Only the first call clones; later ones keep that copy, so a second field change cannot
  // overwrite the state from before the first. Setters call this after their checks, so a refused
  // change costs no clone, and before touching head_, or the copy would already hold the new
  // value.
  if (snapshot_) return;
  // Chosen at compile time, so each instantiation compiles only the clone call that its own head
  // type offers.
  if constexpr (std::is_same_v<H, http_parser::IRequestHeader>) {
    snapshot_ = head_->CloneRequest();
  } else {
    snapshot_ = head_->CloneResponse();
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetRawHeader(ByteVector& out) noexcept {
  // The method is noexcept, so an escaping exception would end the process. As in the other
  // methods here, the catch-all traces it and turns it into a result code.
  try {
    helpers::Buffer buffer;
    head_->Serialize(buffer);
    ByteVector bytes;
    // The bytes are copied out of the serializer's buffer, which dies with this scope, and reach
    // out only once complete.
    bytes.append_copy(buffer.begin(), buffer.end());
    out.swap(bytes);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetRawHeader");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetFieldValues(const char* name, StringList& out) noexcept {
  try {
    CopyValues(*head_, name, out);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetFieldValues");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::SetFieldValues(const char* name, const StringList& values) noexcept {
  try {
    string_t joined;
    // Builds the value list for the trace only; the head receives the values separately. A
    // separator needs text before it, so "", "a" is traced as "a", while "a", "", "b" gives "a, ,
    // b".
    for (std::size_t i = 0; i < values.size(); ++i) {
      AppendTraced(joined, View(name), values[i].view());
      if (i + 1 < values.size() && !joined.empty()) joined.append(", ", 2);
    }
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Set header field: ", View(name), '=', joined.view());
    CheckName(name);
    // The views borrow from the caller's strings, which outlive the call. Every value is checked
    // before the head is touched, so a CR in the last of three values leaves all the old ones in
    // place.
    http_parser::FieldValues views;
    views.reserve(values.size());
    for (const string_t& v : values) {
      CheckText(v.view());
      views.push_back(v.view());
    }
    TakeSnapshot();
    // The order matters: snapshot first, then the watch on the old start line, then the change,
    // then the resync against what the watch recorded.
    const StartLineWatch watch(*head_);
    head_->SetFieldValues(name, views);
    watch.Resync(*head_);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetFieldValues");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetField(const char* name, string_t& out) noexcept {
  try {
    // Copied before the swap, since the head returns a view into its own text; out keeps its old
    // value if the copy fails.
    string_t value(head_->GetField(View(name)));
    out.swap(value);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetField");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::SetField(const char* name, const char* value) noexcept {
  try {
    // 18 is the length of the literal with its final space. SetField("Cookie", "a=b") is traced as
    // "Set header field: Cookie=<3 bytes>".
    string_t text("Set header field: ", 18);
    text.append(View(name)).push_back('=');
    AppendTraced(text, View(name), View(value));
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, text.view());
    CheckName(name);
    // Null is an error, whereas an empty string passes on to the head as an empty value. The trace
    // above shows both as empty.
    if (!value) throw uvo::ResultCodeException(kFile, kLineFramingByte, uvo::eInvalidArgument);
    CheckText(value);
    TakeSnapshot();
    const StartLineWatch watch(*head_);
    head_->SetField(name, value);
    watch.Resync(*head_);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetField");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::RemoveField(const char* name) noexcept {
  try {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Remove header field: ", View(name));
    CheckName(name);
    TakeSnapshot();
    // Removing a field needs the watch as much as setting one: a pseudo-header field that goes
    // away also changes the start line.
    const StartLineWatch watch(*head_);
    head_->RemoveField(name);
    watch.Resync(*head_);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "RemoveField");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetFieldCount(std::uint32_t& count) noexcept {
  try {
    count = CountOf(*head_);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetFieldCount");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetFieldByIndex(std::uint32_t index, string_t& name, string_t& value) noexcept {
  try {
    CopyByIndex(*head_, index, name, value);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetFieldByIndex");
  }
}

// The GetOriginal methods share the helpers of the current-value getters and differ only in
// reading Original() instead of head_, so null names, copies and index limits behave alike.
template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetOriginalFieldValues(const char* name, StringList& out) noexcept {
  try {
    CopyValues(Original(), name, out);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetOriginalFieldValues");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetOriginalField(const char* name, string_t& out) noexcept {
  try {
    string_t value(Original().GetField(View(name)));
    out.swap(value);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetOriginalField");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetOriginalFieldCount(std::uint32_t& count) noexcept {
  try {
    count = CountOf(Original());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetOriginalFieldCount");
  }
}

template <class I, class H>
uvo::result_t MessageHeader<I, H>::GetOriginalFieldByIndex(std::uint32_t index, string_t& name,
                                                           string_t& value) noexcept {
  try {
    // The index is checked against the original head's own count, which can differ from the
    // current one once fields were added or removed. Pair it with GetOriginalFieldCount, not
    // GetFieldCount.
    CopyByIndex(Original(), index, name, value);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetOriginalFieldByIndex");
  }
}

// The member templates are defined in this source file, so these two instantiations are what other
// translation units link against. Another head type needs its own line here.
template class MessageHeader<IRequestMessageHeader, http_parser::IRequestHeader>;
template class MessageHeader<IResponseMessageHeader, http_parser::IResponseHeader>;

IRequestMessageHeader* RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                    std::shared_ptr<http_parser::IRequestHeader> head) {
  return uvo::detail::ObjectImpl<RequestMessageHeader>::Create(std::move(tracer), std::move(head));
}

uvo::result_t RequestMessageHeader::GetRequestLine(RequestLine& out) noexcept {
  try {
    // The target comes before the method here, while the head's SetRequestLine takes the method
    // first. All three are text, so the compiler would not notice a swap.
    RequestLine line{string_t(head_->GetTarget()), string_t(head_->GetMethod()), string_t(head_->GetVersion())};
    out = std::move(line);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetRequestLine");
  }
}

uvo::result_t RequestMessageHeader::SetRequestLine(const RequestLine& line) noexcept {
  try {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Set request line: ", line.method, ' ', line.target, ' ',
                      line.version);
    // All three parts are checked before the head changes, as a line break in any of them would
    // end the request line early.
    CheckText(line.method.view());
    CheckText(line.target.view());
    CheckText(line.version.view());
    head_->SetRequestLine(line.method.view(), line.target.view(), line.version.view());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetRequestLine");
  }
}

// The new object gets a clone of the current head, so later edits on either side do not reach the
// other. The snapshot is not passed along. out must not be null and is written only on success.
uvo::result_t RequestMessageHeader::CloneRequestHeader(IRequestMessageHeader** out) noexcept {
  try {
    *out = Create(uvo::ref_ptr<uvo::ITracer>(GetTracer()), head_->CloneRequest());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "CloneRequestHeader");
  }
}

IResponseMessageHeader* ResponseMessageHeader::Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                      std::shared_ptr<http_parser::IResponseHeader> head) {
  return uvo::detail::ObjectImpl<ResponseMessageHeader>::Create(std::move(tracer), std::move(head));
}

uvo::result_t ResponseMessageHeader::GetStatusLine(StatusLine& out) noexcept {
  try {
    StatusLine line{string_t(head_->GetVersion()), head_->GetStatusCode(), string_t(head_->GetReason())};
    out = std::move(line);
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetStatusLine");
  }
}

uvo::result_t ResponseMessageHeader::SetStatusLine(const StatusLine& line) noexcept {
  try {
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Set status line: ", line.version, ' ', line.code, ' ',
                      line.reason);
    // The code is a number and cannot carry a framing byte, so only the two texts are checked.
    CheckText(line.version.view());
    CheckText(line.reason.view());
    head_->SetStatusLine(line.version.view(), line.code, line.reason.view());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetStatusLine");
  }
}

uvo::result_t ResponseMessageHeader::CloneResponseHeader(IResponseMessageHeader** out) noexcept {
  try {
    *out = Create(uvo::ref_ptr<uvo::ITracer>(GetTracer()), head_->CloneResponse());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "CloneResponseHeader");
  }
}

// ---- Guarded wrappers

template <class I, class A>
MessageHeaderWithAccess<I, A>::MessageHeaderWithAccess(uvo::ref_ptr<uvo::ITracer> tracer, I* inner,
                                                       std::shared_ptr<A> access)
    : uvo::TracerProvider(tracer.get()), inner_(inner), access_(std::move(access)) {
  // An inner object that does not answer IOriginalMessageHeader makes construction throw, so every
  // finished wrapper has original_ set. inner is dereferenced here and must not be null.
  uvo::check_result(inner_->QueryInterface(IOriginalMessageHeader::iid, original_.put_void()), kFile,
                    kLineNoOriginal);
}

// The guard objects by throwing, so a refused change does not reach inner_. The name arrives at
// the guard as the caller gave it, possibly null, because inner_ checks it only afterwards. A
// failure code from inner_ is returned as it is.
template <class I, class A>
uvo::result_t MessageHeaderWithAccess<I, A>::SetFieldValues(const char* name, const StringList& values) noexcept {
  try {
    access_->CheckFieldChange(name);
    return inner_->SetFieldValues(name, values);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetFieldValues");
  }
}

template <class I, class A>
uvo::result_t MessageHeaderWithAccess<I, A>::SetField(const char* name, const char* value) noexcept {
  try {
    access_->CheckFieldChange(name);
    return inner_->SetField(name, value);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetField");
  }
}

template <class I, class A>
uvo::result_t MessageHeaderWithAccess<I, A>::RemoveField(const char* name) noexcept {
  try {
    access_->CheckFieldChange(name);
    return inner_->RemoveField(name);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "RemoveField");
  }
}

// Instantiated per pair of header interface and guard interface, for the same linking reason as
// MessageHeader above.
template class MessageHeaderWithAccess<IRequestMessageHeader, http_parser::IRequestHeaderAccess>;
template class MessageHeaderWithAccess<IResponseMessageHeader, http_parser::IResponseHeaderAccess>;

IRequestMessageHeader* RequestMessageHeaderWithAccess::Create(
    uvo::ref_ptr<uvo::ITracer> tracer, IRequestMessageHeader* inner,
    std::shared_ptr<http_parser::IRequestHeaderAccess> access) {
  return uvo::detail::ObjectImpl<RequestMessageHeaderWithAccess>::Create(std::move(tracer), inner, std::move(access));
}

IRequestMessageHeader* RequestMessageHeaderWithAccess::CreateReadOnly(uvo::ref_ptr<uvo::ITracer> tracer,
                                                                      IRequestMessageHeader* inner) {
  // Read-only is just a choice of guard: reads work as in any other wrapper, and each guarded
  // change ends in eAccessDenied.
  return Create(std::move(tracer), inner, RequestHeaderReadOnly::Instance());
}

uvo::result_t RequestMessageHeaderWithAccess::SetRequestLine(const RequestLine& line) noexcept {
  try {
    // The guard judges old against new, so the current line is read first; `old` owns its strings
    // and keeps the views alive during the check. Changing only the target from "/a" to "/b" gives
    // it equal methods and versions but different targets.
    const RequestLine old = wrapper::GetRequestLine(*inner_);
    access_->CheckRequestLineChange(old.method.view(), old.target.view(), old.version.view(), line.method.view(),
                                    line.target.view(), line.version.view());
    return inner_->SetRequestLine(line);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetRequestLine");
  }
}

IResponseMessageHeader* ResponseMessageHeaderWithAccess::Create(
    uvo::ref_ptr<uvo::ITracer> tracer, IResponseMessageHeader* inner,
    std::shared_ptr<http_parser::IResponseHeaderAccess> access) {
  return uvo::detail::ObjectImpl<ResponseMessageHeaderWithAccess>::Create(std::move(tracer), inner,
                                                                          std::move(access));
}

IResponseMessageHeader* ResponseMessageHeaderWithAccess::CreateReadOnly(uvo::ref_ptr<uvo::ITracer> tracer,
                                                                        IResponseMessageHeader* inner) {
  return Create(std::move(tracer), inner, ResponseHeaderReadOnly::Instance());
}

uvo::result_t ResponseMessageHeaderWithAccess::SetStatusLine(const StatusLine& line) noexcept {
  try {
    const StatusLine old = wrapper::GetStatusLine(*inner_);
    // The reason text is not handed over: going from 200 "OK" to 200 "Fine" reaches the guard as
    // equal old and new values.
    access_->CheckStatusLineChange(old.version.view(), old.code, line.version.view(), line.code);
    return inner_->SetStatusLine(line);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "SetStatusLine");
  }
}

}  // namespace traffic_processing::protocollers::http
