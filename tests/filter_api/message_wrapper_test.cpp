// The message wrappers: a failing call on a filter's message is "Expression failed" with the
// call's code, at the wrapper's file and line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "component/traffic_processing/protocollers/http/request_message_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_wrapper.h"
#include "testhost/fixed_message.h"
#include "tests/filter_api/message_util.h"

namespace {

namespace http = traffic_processing::protocollers::http;
using testhost::MessageOp;

// Compared in full with the path in the exception, which carries no file extension. Moving or
// renaming the wrapper header means changing this text.
constexpr const char* kRequestFile =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "request_message_wrapper";
constexpr const char* kResponseFile =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "response_message_wrapper";

// The wrappers turn the out parameters of the message calls into return values. The header must be
// the same object the message was built with, not an equal copy.
TEST(MessageWrappers, AnswerHeaderAndBody) {
  auto header = message_util::RequestHeaderObject("PUT /a HTTP/1.1\r\nHost: h\r\n\r\n");
  auto request = testhost::make<testhost::FixedRequestMessageImpl>(header.get(), "data");
  EXPECT_EQ(http::wrapper::GetHeader(*request).get(), header.get());
  EXPECT_EQ(message_util::Text(http::wrapper::GetBody(*request)), "data");

  auto rheader = message_util::ResponseHeaderObject("HTTP/1.1 404 Not Found\r\n\r\n");
  auto response = testhost::make<testhost::FixedResponseMessageImpl>(rheader.get(), "gone");
  EXPECT_EQ(http::wrapper::GetHeader(*response).get(), rheader.get());
  EXPECT_EQ(message_util::Text(http::wrapper::GetBody(*response)), "gone");
  EXPECT_EQ(message_util::Text(http::wrapper::GetRawMessage(*response)), "HTTP/1.1 404 Not Found\r\n\r\ngone");
}

TEST(MessageWrappers, FailuresThrowWithTheirLine) {
  auto header = message_util::RequestHeaderObject("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto rheader = message_util::ResponseHeaderObject("HTTP/1.1 200 OK\r\n\r\n");
  auto request = testhost::make<testhost::FixedRequestMessageImpl>(header.get(), "");
  auto response = testhost::make<testhost::FixedResponseMessageImpl>(rheader.get(), "");
  struct Row {
    const char* name;
    MessageOp op;
    std::function<void()> call;
    const char* file;
    // The line of the failing call within the wrapper header. An edit above that call in the
    // header shifts it, and the number here has to follow.
    int line;
  };
  // The lambdas hold references to the two messages above, which all rows share.
  const Row rows[] = {
      {"request GetHeader", MessageOp::GetHeader, [&] { http::wrapper::GetHeader(*request); }, kRequestFile, 15},
      {"request GetBody", MessageOp::GetBody, [&] { http::wrapper::GetBody(*request); }, kRequestFile, 29},
      {"response GetHeader", MessageOp::GetHeader, [&] { http::wrapper::GetHeader(*response); }, kResponseFile, 15},
      {"response GetBody", MessageOp::GetBody, [&] { http::wrapper::GetBody(*response); }, kResponseFile, 29},
      {"response GetRawMessage", MessageOp::GetRawMessage, [&] { http::wrapper::GetRawMessage(*response); },
       kResponseFile, 37},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both messages are set to fail, although a row calls only one of them; this way a row need
    // not say which message it uses.
    request->FailOn(row.op, 0x80000046);
    response->FailOn(row.op, 0x80000046);
    try {
      row.call();
      // Records the failure without leaving the loop, so the reset below still runs.
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), 0x80000046u);
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
      // Only the end of the text is looked for, because file and line are checked on their own
      // above.
      EXPECT_NE(std::string(e.what()).find("): Expression failed."), std::string::npos);
    }
    // Setting the operation back to sOk keeps one row's failure out of the next, so each row fails
    // through its own operation alone.
    request->FailOn(row.op, uvo::sOk);
    response->FailOn(row.op, uvo::sOk);
  }
}

}  // namespace
