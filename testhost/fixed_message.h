/*
 * Serves a canned header and body through the message interfaces and scripts their failures. Each
 * getter first calls Count, which adds to that operation's tally and returns the code to answer,
 * so even a call told to fail is counted. The tallies and codes sit behind one mutex, while the
 * body is constant and read without it. The response message adds the raw form, joining header
 * text and body.
 */
#pragma once
// Message objects for tests that stand for a given header object and body. Every operation is
// counted and can be told to fail.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "component/traffic_processing/protocollers/http/message.h"
#include "testhost/host_object.h"

namespace testhost {

enum class MessageOp { GetHeader, GetBodySize, GetBody, GetRawMessage };

template <class Message, class Header>
class FixedMessageBase : public uvo::object::Ifaces<Message> {
 public:
  FixedMessageBase(Header* header, std::string body) : header_(header), body_(std::move(body)) {}

  // Every later call of op answers `code` and writes nothing; 0 ends that.
  void FailOn(MessageOp op, uvo::result_t code) {
    std::lock_guard lock(mutex_);
    failures_[op] = code;
  }
  int calls(MessageOp op) const {
    std::lock_guard lock(mutex_);
    // Looks up instead of indexing, so that an operation not yet called answers 0 without gaining
    // an entry.
    const auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
  }
  const std::string& body() const noexcept { return body_; }

  uvo::result_t GetHeader(Header** out) noexcept override {
    const uvo::result_t code = Count(MessageOp::GetHeader);
    // Only a failure code stops here: a success code set with FailOn is returned with the header
    // still written, and a missing header gives success with null.
    if (uvo::failed(code)) return code;
    *out = header_ ? uvo::add_ref(header_.get()) : nullptr;
    return code;
  }
  uvo::result_t GetBodySize(std::uint64_t* out) noexcept override {
    const uvo::result_t code = Count(MessageOp::GetBodySize);
    if (uvo::succeeded(code)) *out = body_.size();
    return code;
  }
  uvo::result_t GetBody(traffic_processing::protocollers::http::ByteVector* out) noexcept override {
    const uvo::result_t code = Count(MessageOp::GetBody);
    if (uvo::failed(code)) return code;
    // Copy's own result is returned, so a scripted success code is not seen here.
    return Copy(body_, out);
  }

 protected:
  uvo::result_t Count(MessageOp op) {
    std::lock_guard lock(mutex_);
    ++counts_[op];
    const auto it = failures_.find(op);
    return it == failures_.end() ? uvo::sOk : it->second;
  }
  static uvo::result_t Copy(const std::string& text, traffic_processing::protocollers::http::ByteVector* out) noexcept {
    try {
      // Replaces what the caller's vector held; running out of memory while appending becomes a
      // result, since no exception may leave.
      out->clear();
      const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
      out->append_copy(p, p + text.size());
      return uvo::sOk;
    } catch (...) {
      return uvo::eOutOfMemory;
    }
  }

  uvo::ref_ptr<Header> header_;
  const std::string body_;

 private:
  mutable std::mutex mutex_;
  std::map<MessageOp, uvo::result_t> failures_;
  std::map<MessageOp, int> counts_;
};

class FixedRequestMessageImpl
    : public FixedMessageBase<traffic_processing::protocollers::http::IRequestMessage,
                              traffic_processing::protocollers::http::IRequestMessageHeader> {
 public:
  using FixedMessageBase::FixedMessageBase;
};

class FixedResponseMessageImpl
    : public FixedMessageBase<traffic_processing::protocollers::http::IResponseMessage,
                              traffic_processing::protocollers::http::IResponseMessageHeader> {
 public:
  using FixedMessageBase::FixedMessageBase;

  // The header's raw text followed by the body.
  uvo::result_t GetRawMessage(traffic_processing::protocollers::http::ByteVector* out) noexcept override {
    // Counts as GetRawMessage alone: header_ and body_ are read directly below, so the tallies and
    // codes of GetHeader and GetBody play no part.
    const uvo::result_t code = Count(MessageOp::GetRawMessage);
    if (uvo::failed(code)) return code;
    std::string raw;
    if (header_) {
      traffic_processing::protocollers::http::ByteVector head;
      const uvo::result_t r = header_->GetRawHeader(head);
      if (uvo::failed(r)) return r;
      raw.assign(reinterpret_cast<const char*>(head.data()), head.size());
    }
    // Without a header, raw is the body alone; a head of 40 bytes and a body of 5 give 45.
    raw += body_;
    return Copy(raw, out);
  }
};

using FixedRequestMessage = HostObject<FixedRequestMessageImpl>;
using FixedResponseMessage = HostObject<FixedResponseMessageImpl>;

}  // namespace testhost
