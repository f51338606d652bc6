#pragma once
// Filters as a host writes them, for the verdict tests: each keeps the session object its
// factory was given (the module's access proxy) and gives its verdicts through it and through
// the controllers it hands out, never through the data session itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "testhost/message.h"
#include "tests/data_session/harness.h"

namespace verdict_test {

using namespace session_test;

template <class F>
struct SideTypes;
template <>
struct SideTypes<pl::IRequestFilterSession> {
  using Controller = pl::IRequestSessionController;
  using Async = pl::IAsyncRequestSessionController;
  using Message = http::IRequestMessage;
};
template <>
struct SideTypes<pl::IResponseFilterSession> {
  using Controller = pl::IResponseSessionController;
  using Async = pl::IAsyncResponseSessionController;
  using Message = http::IResponseMessage;
};

// One filter of the pipeline's list: its scripted filter object and the session its factory got.
template <class F>
struct Handle {
  using Controller = typename SideTypes<F>::Controller;
  using Async = typename SideTypes<F>::Async;

  F* session = nullptr;
  uvo::ref_ptr<testhost::ScriptedFilter> filter;
  std::vector<uvo::ref_ptr<Async>> awaits;  // the controllers ForceAwait handed out
  std::vector<uvo::result_t> answers;        // what the verdicts answered, in order

  Controller* controller() const {
    Controller* c = nullptr;
    EXPECT_EQ(session->GetController(&c), uvo::sOk);
    if (c) c->Release();  // the session object keeps itself alive
    return c;
  }
  // ForceAwait; the controller handed out is kept.
  Async* Await() {
    Async* out = nullptr;
    answers.push_back(controller()->ForceAwait(&out));
    awaits.push_back(uvo::ref_ptr<Async>::adopt(out));
    return out;
  }
  Async* await(std::size_t i = 0) const { return i < awaits.size() ? awaits[i].get() : nullptr; }
  void Note(uvo::result_t answer) { answers.push_back(answer); }
  pl::IResponseSessionDataInjector* injector() const {
    void* p = nullptr;
    EXPECT_EQ(session->QueryInterface(pl::IResponseSessionDataInjector::iid, &p), uvo::sOk);
    auto* injector = static_cast<pl::IResponseSessionDataInjector*>(p);
    if (injector) injector->Release();
    return injector;
  }
};

// Adds a filter whose factory runs `on_create` with its handle inside CreateFilter.
template <class F>
std::shared_ptr<Handle<F>> AddFilter(Harness<F>& h, const std::string& name, std::uint32_t type, std::uint32_t kind,
                                     std::type_identity_t<std::function<void(Handle<F>&)>> on_create = {},
                                     std::vector<std::uint32_t> ids = {}) {
  auto handle = std::make_shared<Handle<F>>();
  handle->filter = h.Filter(name);
  auto& factory = h.Add(name, type, kind, uvo::ref_ptr<pl::IHttpFilter>(handle->filter.get()), uvo::sOk, std::move(ids));
  Handle<F>* raw = handle.get();
  factory.SetAction([raw, on_create](F* session) {
    raw->session = session;
    if (on_create) on_create(*raw);
  });
  return handle;
}

// Runs `action` in the filter's ProcessData calls (with the run and the call's number); the
// filter answers 0.
template <class F>
void OnData(Handle<F>& handle, std::function<void(const std::string& run, int call)> action) {
  handle.filter->OnProcessData([action](const std::string& run, int call) {
    action(run, call);
    return uvo::sOk;
  });
}

inline std::uint8_t* Bytes(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

}  // namespace verdict_test
