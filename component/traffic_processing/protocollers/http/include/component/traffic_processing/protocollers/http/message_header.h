/*
 * Gives filters two layers of header object over one parsed head. MessageHeader shares ownership
 * of the head and reads and edits it directly, and MessageHeaderWithAccess wraps such an object,
 * forwards reads to it and has an access object that rules on edits. Request and response variants
 * of both add the start line and cloning. Interface methods are noexcept and answer with a
 * result_t, while access checks refuse by throwing, so a refusal must become a result before it
 * leaves the method.
 */
#pragma once
// The header objects that filters read and edit. They work on the very parsed head that the
// message session holds, so an edit is what the assembler writes; the first field edit
// keeps a copy of the head so that IOriginalMessageHeader still shows the fields as parsed.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/rtl/result.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http {

using StringList = uvo::types::vector_t<uvo::types::string_t>;
using ByteVector = uvo::types::vector_t<std::uint8_t>;

// The target comes first here, unlike on the wire, so a brace initializer reads {"/a", "GET",
// "HTTP/1.1"}. CheckRequestLineChange takes the method first; all its parameters have one type, so
// a swapped pair would still compile.
struct RequestLine {
  uvo::types::string_t target;
  uvo::types::string_t method;
  uvo::types::string_t version;
};

struct StatusLine {
  uvo::types::string_t version;
  // Starts at 0 so that a line nobody has filled in holds a defined value that is no valid HTTP
  // status.
  std::uint16_t code = 0;
  uvo::types::string_t reason;
};

// Names and values are NUL-terminated; outputs are overwritten.
struct IMessageHeader : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x787759E8;
  // The declaration order fixes the vtable slots. As in the message interfaces, the first method
  // after IObject has slot 3, so this one is 3 and GetFieldByIndex is 10. A method added or moved
  // in between would shift those behind it, including the ones derived interfaces add.
  virtual uvo::result_t GetRawHeader(ByteVector& out) noexcept = 0;
  virtual uvo::result_t GetFieldValues(const char* name, StringList& out) noexcept = 0;
  virtual uvo::result_t SetFieldValues(const char* name, const StringList& values) noexcept = 0;
  virtual uvo::result_t GetField(const char* name, uvo::types::string_t& out) noexcept = 0;
  virtual uvo::result_t SetField(const char* name, const char* value) noexcept = 0;
  virtual uvo::result_t RemoveField(const char* name) noexcept = 0;
  // Indexes start at 0, so a count of 3 allows 0, 1 and 2. Ask again after an edit, since removing
  // a field can lower the count.
  virtual uvo::result_t GetFieldCount(std::uint32_t& count) noexcept = 0;
  // An index at or past the count answers eInvalidArgument.
  virtual uvo::result_t GetFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                        uvo::types::string_t& value) noexcept = 0;

 protected:
  // Protected, so nobody can delete an object through the interface; its lifetime is in its
  // reference count. It is not virtual, as a virtual destructor would take up vtable slots.
  ~IMessageHeader() = default;
};

struct IRequestMessageHeader : IMessageHeader {
  // Hides the iid of IMessageHeader, so code that names the id through its interface type asks for
  // the request interface and not for the common base.
  static constexpr uvo::iid_t iid = 0xFA12E37E;
  // Takes slot 11, right after the eight methods of IMessageHeader.
  virtual uvo::result_t GetRequestLine(RequestLine& out) noexcept = 0;
  virtual uvo::result_t SetRequestLine(const RequestLine& line) noexcept = 0;
  // The copy is a plain header object with one reference for the caller.
  virtual uvo::result_t CloneRequestHeader(IRequestMessageHeader** out) noexcept = 0;

 protected:
  ~IRequestMessageHeader() = default;
};

struct IResponseMessageHeader : IMessageHeader {
  static constexpr uvo::iid_t iid = 0x38061578;
  virtual uvo::result_t GetStatusLine(StatusLine& out) noexcept = 0;
  virtual uvo::result_t SetStatusLine(const StatusLine& line) noexcept = 0;
  virtual uvo::result_t CloneResponseHeader(IResponseMessageHeader** out) noexcept = 0;

 protected:
  ~IResponseMessageHeader() = default;
};

// The fields as they were before the first field edit.
struct IOriginalMessageHeader : uvo::IObject {
  // This interface does not derive from IMessageHeader, so a holder of a plain header pointer has
  // to query for it by this id. It covers fields only: the request or status line has no original
  // to ask for here.
  static constexpr uvo::iid_t iid = 0x75E818D7;
  virtual uvo::result_t GetOriginalFieldValues(const char* name, StringList& out) noexcept = 0;
  virtual uvo::result_t GetOriginalField(const char* name, uvo::types::string_t& out) noexcept = 0;
  virtual uvo::result_t GetOriginalFieldCount(std::uint32_t& count) noexcept = 0;
  virtual uvo::result_t GetOriginalFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                                uvo::types::string_t& value) noexcept = 0;

 protected:
  ~IOriginalMessageHeader() = default;
};

namespace http_parser {

// Asked before every edit through a guarded header object; a check refuses by throwing.
class IRequestHeaderAccess {
 public:
  // Gets the old and the new line whole, so a check can compare them and refuse, say, a new target
  // while it lets a new method pass. The views own nothing; a check that wants to keep a part must
  // copy it.
  virtual void CheckRequestLineChange(std::string_view old_method, std::string_view old_target,
                                      std::string_view old_version, std::string_view new_method,
                                      std::string_view new_target, std::string_view new_version) = 0;
  // Sees just the name, so it can neither judge the new value nor tell a set from a removal.
  virtual void CheckFieldChange(const char* name) = 0;
  // Public and virtual, unlike the destructors above: access objects are held by std::shared_ptr
  // and have no reference count of their own.
  virtual ~IRequestHeaderAccess() = default;
};

class IResponseHeaderAccess {
 public:
  // The reason phrase is not shown to the check.
  virtual void CheckStatusLineChange(std::string_view old_version, std::uint16_t old_code,
                                     std::string_view new_version, std::uint16_t new_code) = 0;
  virtual void CheckFieldChange(const char* name) = 0;
  virtual ~IResponseHeaderAccess() = default;
};

}  // namespace http_parser

// Refuse every edit with eAccessDenied; one shared instance each.
class RequestHeaderReadOnly final : public http_parser::IRequestHeaderAccess {
 public:
  void CheckRequestLineChange(std::string_view, std::string_view, std::string_view, std::string_view,
                              std::string_view, std::string_view) override;
  void CheckFieldChange(const char* name) override;
  // The class has no data members, so one instance can serve any number of headers. The result has
  // the base type and can be passed as the access argument of Create as it is.
  static const std::shared_ptr<http_parser::IRequestHeaderAccess>& Instance();
};

class ResponseHeaderReadOnly final : public http_parser::IResponseHeaderAccess {
 public:
  void CheckStatusLineChange(std::string_view, std::uint16_t, std::string_view, std::uint16_t) override;
  void CheckFieldChange(const char* name) override;
  static const std::shared_ptr<http_parser::IResponseHeaderAccess>& Instance();
};

// `I` is the request or response interface and `H` the parsed head behind it. The field methods
// are the same for both kinds and live here; the derived classes add only what depends on the
// start line.
template <class I, class H>
class MessageHeader : public uvo::object::Ifaces<IMessageHeader, IOriginalMessageHeader, I>,
                      protected uvo::TracerProvider {
 public:
  uvo::result_t GetRawHeader(ByteVector& out) noexcept override;
  uvo::result_t GetFieldValues(const char* name, StringList& out) noexcept override;
  uvo::result_t SetFieldValues(const char* name, const StringList& values) noexcept override;
  uvo::result_t GetField(const char* name, uvo::types::string_t& out) noexcept override;
  uvo::result_t SetField(const char* name, const char* value) noexcept override;
  uvo::result_t RemoveField(const char* name) noexcept override;
  uvo::result_t GetFieldCount(std::uint32_t& count) noexcept override;
  uvo::result_t GetFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                uvo::types::string_t& value) noexcept override;
  uvo::result_t GetOriginalFieldValues(const char* name, StringList& out) noexcept override;
  uvo::result_t GetOriginalField(const char* name, uvo::types::string_t& out) noexcept override;
  uvo::result_t GetOriginalFieldCount(std::uint32_t& count) noexcept override;
  uvo::result_t GetOriginalFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                        uvo::types::string_t& value) noexcept override;

 protected:
  // Takes over the caller's tracer reference.
  MessageHeader(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<H> head) noexcept
      : uvo::TracerProvider(tracer.get()), head_(std::move(head)) {}
  ~MessageHeader() = default;

  // Has to run before the first field edit touches head_, and a later edit must not replace the
  // copy, or fields already edited would pass for the parsed ones.
  void TakeSnapshot();
  // With no snapshot the fields are still as parsed, so head_ itself is the original and a message
  // that is only read costs no copy. If a field "a" is changed to "b", the snapshot keeps "a"
  // while head_ has "b". Do not keep the reference across an edit: one taken earlier still points
  // to head_ and would show "b".
  const H& Original() const noexcept { return snapshot_ ? *snapshot_ : *head_; }

  // Shared with the other holders of the head, so an edit is visible to them at once, with no
  // commit step. Must not be null, since Original() dereferences it unchecked.
  std::shared_ptr<H> head_;
  // Null until a field edit needs it; that null is what Original() tests.
  std::shared_ptr<H> snapshot_;
};

class RequestMessageHeader
    : public MessageHeader<IRequestMessageHeader, http_parser::IRequestHeader> {
 public:
  // The inherited constructors keep their protected access, so outside code gets an object through
  // Create.
  static IRequestMessageHeader* Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                       std::shared_ptr<http_parser::IRequestHeader> head);

  uvo::result_t GetRequestLine(RequestLine& out) noexcept override;
  uvo::result_t SetRequestLine(const RequestLine& line) noexcept override;
  uvo::result_t CloneRequestHeader(IRequestMessageHeader** out) noexcept override;

 protected:
  using MessageHeader::MessageHeader;
};

class ResponseMessageHeader
    : public MessageHeader<IResponseMessageHeader, http_parser::IResponseHeader> {
 public:
  static IResponseMessageHeader* Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                        std::shared_ptr<http_parser::IResponseHeader> head);

  uvo::result_t GetStatusLine(StatusLine& out) noexcept override;
  uvo::result_t SetStatusLine(const StatusLine& line) noexcept override;
  uvo::result_t CloneResponseHeader(IResponseMessageHeader** out) noexcept override;

 protected:
  using MessageHeader::MessageHeader;
};

// `A` is the access interface that matches `I`. The guard keeps no fields of its own, so it shows
// whatever the wrapped object holds now, including edits made there directly, which access_ is not
// asked about.
template <class I, class A>
class MessageHeaderWithAccess : public uvo::object::Ifaces<IMessageHeader, IOriginalMessageHeader, I>,
                                protected uvo::TracerProvider {
 public:
  uvo::result_t GetRawHeader(ByteVector& out) noexcept override { return inner_->GetRawHeader(out); }
  uvo::result_t GetFieldValues(const char* name, StringList& out) noexcept override {
    return inner_->GetFieldValues(name, out);
  }
  // The edits need more than the forwarding that reads get. The check must come before the call on
  // inner_, because an edit there works on the live head and nothing here would undo it. An
  // exception from the check must be caught inside: leaving a noexcept method would end the
  // process.
  uvo::result_t SetFieldValues(const char* name, const StringList& values) noexcept override;
  uvo::result_t GetField(const char* name, uvo::types::string_t& out) noexcept override {
    return inner_->GetField(name, out);
  }
  uvo::result_t SetField(const char* name, const char* value) noexcept override;
  uvo::result_t RemoveField(const char* name) noexcept override;
  uvo::result_t GetFieldCount(std::uint32_t& count) noexcept override { return inner_->GetFieldCount(count); }
  uvo::result_t GetFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                uvo::types::string_t& value) noexcept override {
    return inner_->GetFieldByIndex(index, name, value);
  }
  uvo::result_t GetOriginalFieldValues(const char* name, StringList& out) noexcept override {
    return original_->GetOriginalFieldValues(name, out);
  }
  uvo::result_t GetOriginalField(const char* name, uvo::types::string_t& out) noexcept override {
    return original_->GetOriginalField(name, out);
  }
  uvo::result_t GetOriginalFieldCount(std::uint32_t& count) noexcept override {
    return original_->GetOriginalFieldCount(count);
  }
  uvo::result_t GetOriginalFieldByIndex(std::uint32_t index, uvo::types::string_t& name,
                                        uvo::types::string_t& value) noexcept override {
    return original_->GetOriginalFieldByIndex(index, name, value);
  }

 protected:
  // Takes a reference to `inner`; throws uvo::CheckResultFailedException when it does not
  // answer IOriginalMessageHeader.
  MessageHeaderWithAccess(uvo::ref_ptr<uvo::ITracer> tracer, I* inner, std::shared_ptr<A> access);
  ~MessageHeaderWithAccess() = default;

  // A counted reference, so the wrapped object lives at least as long as the guard.
  uvo::ref_ptr<I> inner_;
  std::shared_ptr<A> access_;
  // Queried once in the constructor, so an unsuitable `inner` fails there and the original-field
  // calls can use this without a test.
  uvo::ref_ptr<IOriginalMessageHeader> original_;
};

class RequestMessageHeaderWithAccess
    : public MessageHeaderWithAccess<IRequestMessageHeader, http_parser::IRequestHeaderAccess> {
 public:
  // `inner` may itself be a guard, since guards also implement IOriginalMessageHeader; an edit
  // then has to pass both checks.
  static IRequestMessageHeader* Create(uvo::ref_ptr<uvo::ITracer> tracer, IRequestMessageHeader* inner,
                                       std::shared_ptr<http_parser::IRequestHeaderAccess> access);
  static IRequestMessageHeader* CreateReadOnly(uvo::ref_ptr<uvo::ITracer> tracer, IRequestMessageHeader* inner);

  uvo::result_t GetRequestLine(RequestLine& out) noexcept override { return inner_->GetRequestLine(out); }
  // The check wants the old line as well, so the current one has to be read from inner_ before the
  // new one is set.
  uvo::result_t SetRequestLine(const RequestLine& line) noexcept override;
  // The copy comes straight from inner_ and is not wrapped, so access_ has no say in edits made to
  // it.
  uvo::result_t CloneRequestHeader(IRequestMessageHeader** out) noexcept override {
    return inner_->CloneRequestHeader(out);
  }

 protected:
  using MessageHeaderWithAccess::MessageHeaderWithAccess;
};

class ResponseMessageHeaderWithAccess
    : public MessageHeaderWithAccess<IResponseMessageHeader, http_parser::IResponseHeaderAccess> {
 public:
  static IResponseMessageHeader* Create(uvo::ref_ptr<uvo::ITracer> tracer, IResponseMessageHeader* inner,
                                        std::shared_ptr<http_parser::IResponseHeaderAccess> access);
  static IResponseMessageHeader* CreateReadOnly(uvo::ref_ptr<uvo::ITracer> tracer,
                                                IResponseMessageHeader* inner);

  uvo::result_t GetStatusLine(StatusLine& out) noexcept override { return inner_->GetStatusLine(out); }
  // A change of the reason alone, such as 200 "OK" to 200 "Fine", reaches the check with equal old
  // and new values.
  uvo::result_t SetStatusLine(const StatusLine& line) noexcept override;
  uvo::result_t CloneResponseHeader(IResponseMessageHeader** out) noexcept override {
    return inner_->CloneResponseHeader(out);
  }

 protected:
  using MessageHeaderWithAccess::MessageHeaderWithAccess;
};

}  // namespace traffic_processing::protocollers::http
