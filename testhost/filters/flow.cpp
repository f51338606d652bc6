/*
 * Collects what happens to one exchange and prints it as a single line. MakeFlow creates a flow
 * and enters it in the book under the address of its URL object, other filters reach it through
 * Find, and the destructor prints when the last reference goes. Notes travel separately, keyed by
 * session. Each flow and the book have a mutex of their own.
 */
#include "testhost/filters/flow.h"

#include <utility>

namespace testhost::filters {

FlowImpl::FlowImpl(std::shared_ptr<FlowBook> book, std::string method, std::string url,
                   uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange)
    : book_(std::move(book)), method_(std::move(method)), url_(std::move(url)), exchange_(std::move(exchange)) {}

uvo::ref_ptr<Flow> MakeFlow(const std::shared_ptr<FlowBook>& book, std::string method, std::string url,
                            uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange) {
  // Read before the move below empties `exchange`. The flow keeps the URL object referenced, so
  // this address cannot be reused while the flow lives.
  const void* key = exchange.get();
  auto flow = make<FlowImpl>(book, std::move(method), std::move(url), std::move(exchange));
  book->Enter(key, flow.get());
  return flow;
}

FlowImpl::~FlowImpl() {
  // The entry goes before the line is built and printed, so the book no longer points at a flow
  // that is ending.
  book_->Leave(exchange_.get(), this);
  book_->Print(Line());
}

void FlowImpl::AddBody(bool response, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  // Index 0 is the request and 1 the response. Sizes add up over calls, whereas SetView replaces
  // what it had.
  body_[response ? 1 : 0] += size;
}

void FlowImpl::SetStatus(std::uint16_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FlowImpl::SetOutcome(std::string outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
}

void FlowImpl::SetView(bool response, std::uint64_t size, std::string digest) {
  std::lock_guard lock(mutex_);
  view_[response ? 1 : 0] = View{size, std::move(digest)};
}

// An outcome takes precedence over a status and leaves out the body sizes. Status 200 with bodies
// of 0 and 1200 bytes reads "200, request body 0 B, response body 1200 B". Views are appended in
// every case.
std::string FlowImpl::Line() const {
  std::lock_guard lock(mutex_);
  std::string line = "flow " + method_ + " " + url_ + " -> ";
  if (!outcome_.empty()) {
    line += outcome_;
  } else if (status_) {
    line += std::to_string(*status_) + ", request body " + std::to_string(body_[0]) + " B, response body " +
            std::to_string(body_[1]) + " B";
  } else {
    line += "no response, request body " + std::to_string(body_[0]) + " B";
  }
  static const char* const kSide[] = {"request", "response"};
  for (int side : {0, 1}) {
    if (!view_[side]) continue;
    line += std::string(", view of the ") + kSide[side] + " " + std::to_string(view_[side]->size) + " B sha256 " +
            view_[side]->digest;
  }
  return line;
}

uvo::ref_ptr<Flow> FlowBook::Find(const void* exchange) {
  std::lock_guard lock(mutex_);
  const auto it = flows_.find(exchange);
  return it == flows_.end() ? nullptr : uvo::ref_ptr<Flow>(it->second);
}

void FlowBook::Note(const void* session, std::string note) {
  std::lock_guard lock(mutex_);
  notes_[session] = std::move(note);
}

std::string FlowBook::TakeNote(const void* session) {
  std::lock_guard lock(mutex_);
  const auto it = notes_.find(session);
  if (it == notes_.end()) return {};
  std::string note = std::move(it->second);
  // A note is handed out once; left in the map, it could be picked up by a later session at the
  // same address.
  notes_.erase(it);
  return note;
}

void FlowBook::Print(const std::string& line) {
  // Runs without the book's mutex, so a slow printer does not hold up Find or Note.
  if (printer_) printer_(line);
}

void FlowBook::Enter(const void* exchange, Flow* flow) {
  std::lock_guard lock(mutex_);
  // The map stores a plain pointer; a counted one would keep the flow from ever ending and
  // printing.
  flows_[exchange] = flow;
}

void FlowBook::Leave(const void* exchange, const FlowImpl* flow) {
  std::lock_guard lock(mutex_);
  const auto it = flows_.find(exchange);
  // The pointer is compared because a newer flow may have been entered under the same key, and
  // that entry has to stay.
  if (it != flows_.end() && it->second == flow) flows_.erase(it);
}

// Gives an empty string for a null URL or a failed call, which matches no non-empty pattern.
std::string NativeUrl(traffic_processing::protocollers::IUrl* url) {
  if (!url) return {};
  uvo::types::basic_string_t<char> text;
  if (uvo::failed(url->GetNative(&text))) return {};
  return std::string(text.data(), text.size());
}

}  // namespace testhost::filters
