// HTTP/2 heads hand the parts they build their start line from to the request and response
// views, which then skip the split. What the views show must be what the split of the line
// gives, for plain and odd parts alike; HTTP/1 heads are still split.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

// The request view over the head against SplitRequestLine over its start line; answers
// whether the head handed its parts over.
bool ExpectRequestAsSplit(const std::shared_ptr<hp::IHeader>& head) {
  // A copy of its own, since the split below works on pointers into this text and its views are
  // compared until the function returns.
  const std::string line(head->GetStartLine());
  SCOPED_TRACE("line \"" + line + "\"");
  std::string_view method;
  std::string_view target;
  std::string_view version;
  // The split is the reference for everything below: the parts handed over and the view are both
  // measured against it, never just against each other.
  const bool split = hp::SplitRequestLine(line.data(), line.data() + line.size(), method, target, version);
  std::string_view hm;
  std::string_view ht;
  std::string_view hv;
  const bool handed = head->GetRequestLineParts(hm, ht, hv);
  // A head may decline to hand over parts, and then there is nothing to compare here. If it does
  // hand them over, the line must also be one that splits, or the view would accept a head that
  // the split refuses.
  if (handed) {
    EXPECT_TRUE(split);
    EXPECT_EQ(hm, method);
    EXPECT_EQ(ht, target);
    EXPECT_EQ(hv, version);
  }
  if (!split) {
    // A line that does not split must make the view's creation throw, whichever way the view gets
    // its parts.
    EXPECT_THROW(hp::RequestHeader::Create(head), uvo::CheckFailedException);
    return handed;
  }
  // The view is compared in both cases, handed over or split, so a caller cannot tell from the
  // view which path was taken.
  const auto view = hp::RequestHeader::Create(head);
  EXPECT_EQ(view->GetMethod(), method);
  EXPECT_EQ(view->GetTarget(), target);
  EXPECT_EQ(view->GetVersion(), version);
  return handed;
}

// The counterpart for status lines, with the same answer and the same rules; the code is compared
// as a number, so "00200" and "200" are the same to it.
bool ExpectResponseAsSplit(const std::shared_ptr<hp::IHeader>& head) {
  const std::string line(head->GetStartLine());
  SCOPED_TRACE("line \"" + line + "\"");
  std::string_view version;
  std::uint16_t code = 0;
  std::string_view reason;
  const bool split = hp::SplitStatusLine(line.data(), line.data() + line.size(), version, code, reason);
  std::string_view hv;
  std::uint16_t hc = 0;
  std::string_view hr;
  const bool handed = head->GetStatusLineParts(hv, hc, hr);
  if (handed) {
    EXPECT_TRUE(split);
    EXPECT_EQ(hv, version);
    EXPECT_EQ(hc, code);
    EXPECT_EQ(hr, reason);
  }
  if (!split) {
    EXPECT_THROW(hp::ResponseHeader::Create(head), uvo::CheckFailedException);
    return handed;
  }
  const auto view = hp::ResponseHeader::Create(head);
  EXPECT_EQ(view->GetVersion(), version);
  EXPECT_EQ(view->GetStatusCode(), code);
  EXPECT_EQ(view->GetReason(), reason);
  return handed;
}

TEST(StartLineHandover, RequestPartsAreWhatTheSplitGives) {
  // 1 + 70 + 3 + 30 = 104 octets, far longer than the other targets in the table.
  const std::string long_path = "/" + std::string(70, 'p') + "?q=" + std::string(30, 'v');
  struct Row {
    Fields fields;
    bool handed;
  };
  // A space inside a part makes the joined line ambiguous: path "/x HTTP/1.1" gives "GET /x
  // HTTP/1.1 HTTP/2.0", whose pieces need not be the fields' own texts. Such heads must answer
  // false and leave the line to the split. For a plain CONNECT the authority is the target, so a
  // space there counts too.
  const Row rows[] = {
      {{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}}, true},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html?q=1&r=2"}}, true},
      {{{":method", "POST"}, {":scheme", "https"}, {":path", long_path}}, true},
      {{{":method", "CONNECT"}, {":authority", "example.com:443"}}, true},
      {{{":method", "CONNECT"}, {":protocol", "websocket"}, {":scheme", "https"}, {":path", "/chat"}}, true},
      {{{":method", "get"}, {":scheme", "https"}, {":path", "*"}}, true},
      // A space inside a part: split as it stands, whether that fails or finds other parts.
      {{{":method", "GE T"}, {":scheme", "https"}, {":path", "/"}}, false},
      {{{":method", "GET "}, {":scheme", "https"}, {":path", "/"}}, false},
      {{{":method", " GET"}, {":scheme", "https"}, {":path", "/"}}, false},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", "/a b"}}, false},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", " /lead"}}, false},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", "/trail "}}, false},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", "/x HTTP/1.1"}}, false},
      {{{":method", "GET"}, {":scheme", "https"}, {":path", long_path + " x"}}, false},
      {{{":method", "CONNECT"}, {":authority", "a b:443"}}, false},
  };
  for (const Row& row : rows) {
    auto head = hp::Http2Header::Create(hp::Http2Header::kRequest, Listed(row.fields));
    EXPECT_EQ(ExpectRequestAsSplit(head), row.handed) << head->GetStartLine();
    // A request head is no status line, whatever it hands over.
    EXPECT_FALSE(ExpectResponseAsSplit(head));
  }
}

TEST(StartLineHandover, StatusPartsAreWhatTheSplitGives) {
  struct Row {
    const char* status;
    bool handed;
  };
  // Only digits with a value above zero are handed over, and the rows mark the bounds: nine digits
  // pass and ten do not, leading zeros are allowed, but "000" is refused like "0". 65736 is 65536
  // + 200, more than the uint16_t code can hold; that row asks that the handed code and the
  // split's code agree.
  const Row rows[] = {
      {"200", true},        {"1", true},           {"404", true},         {"65736", true},
      {"999999999", true},  {"0", false},          {"000", false},        {"00200", true},
      {"9999999999", false}, {"99999999999999999999999", false},          {"+200", false},
      {"-1", false},        {" 200", false},       {"200 ", false},       {"2 00", false},
      {"20x", false},       {"x", false},          {"200 OK", false},
  };
  for (const Row& row : rows) {
    auto head = hp::Http2Header::Create(hp::Http2Header::kResponse, Listed({{":status", row.status}}));
    EXPECT_EQ(ExpectResponseAsSplit(head), row.handed) << row.status;
    // The opposite direction of the check above: a response head must not offer request parts,
    // even when its status is well formed.
    EXPECT_FALSE(ExpectRequestAsSplit(head));
  }
}

// Every length around the word-wide space test's bounds, with a space at every place or none.
TEST(StartLineHandover, SpacesFoundAtEveryPlaceOfShortParts) {
  auto sweep = [](std::size_t length, auto make) {
    // Runs one step past the last place, and that step stands for no space at all: length 3 tries
    // places 0, 1 and 2, then the plain "aaa". Only the plain text may be handed over.
    for (std::size_t space = 0; space <= length; ++space) {
      std::string part(length, 'a');
      if (space < length) part[space] = ' ';
      SCOPED_TRACE(testing::Message() << "length " << length << ", space at " << space);
      EXPECT_EQ(ExpectRequestAsSplit(make(part)), space == length);
    }
  };
  // Method and target are swept apart, each with the other part held fixed and free of spaces, so
  // a failure points to one of them. That makes 230 heads for the method and 860 for the target.
  for (std::size_t length = 1; length <= 20; ++length) {
    sweep(length, [](const std::string& method) {
      return hp::Http2Header::Create(hp::Http2Header::kRequest,
                                     Listed({{":method", method}, {":scheme", "https"}, {":path", "/p"}}));
    });
  }
  for (std::size_t length = 1; length <= 40; ++length) {
    sweep(length, [](const std::string& target) {
      return hp::Http2Header::Create(hp::Http2Header::kRequest,
                                     Listed({{":method", "GET"}, {":scheme", "https"}, {":path", target}}));
    });
  }
}

// Edits rebuild the line and its parts; a line set as text is split again.
TEST(StartLineHandover, PartsFollowEditsAndTextLines) {
  auto head = hp::Http2Header::Create(hp::Http2Header::kRequest,
                                      Listed({{":method", "GET"}, {":scheme", "https"}, {":path", "/one"}}));
  // This view is kept through all the edits below, while ExpectRequestAsSplit makes a new one from
  // the head each time. Both must follow: the new one shows that the edit reached the head, the
  // old one that it holds no stale parts.
  auto view = hp::RequestHeader::Create(head);
  view->SetField(":path", "/a-much-longer-path-than-the-line-held-before-past-the-short-room");
  EXPECT_TRUE(ExpectRequestAsSplit(head));
  EXPECT_EQ(view->GetTarget(), "/a-much-longer-path-than-the-line-held-before-past-the-short-room");
  view->SetField(":method", "PUT");
  EXPECT_TRUE(ExpectRequestAsSplit(head));
  EXPECT_EQ(view->GetMethod(), "PUT");
  // No ":path": the line stays as it was, and so do its parts.
  view->RemoveField(":path");
  EXPECT_TRUE(ExpectRequestAsSplit(head));
  EXPECT_EQ(view->GetMethod(), "PUT");
  // The runs of two and three spaces are skipped by the split, so joining the parts again would
  // not give this text. The parts built from the fields no longer describe the line and must not
  // be handed over.
  view->SetStartLine("DELETE  /gone   HTTP/1.1");
  EXPECT_FALSE(ExpectRequestAsSplit(head));
  EXPECT_EQ(view->GetMethod(), "DELETE");
  EXPECT_EQ(view->GetTarget(), "/gone");
  EXPECT_EQ(view->GetVersion(), "HTTP/1.1");
  // The field was removed above, so this puts it back. The line is then built from fields again,
  // and the handover resumes.
  view->SetField(":path", "/back");
  EXPECT_TRUE(ExpectRequestAsSplit(head));
  EXPECT_EQ(view->GetTarget(), "/back");

  auto response = hp::Http2Header::Create(hp::Http2Header::kResponse, Listed({{":status", "204"}}));
  auto status = hp::ResponseHeader::Create(response);
  status->SetStartLine("HTTP/1.1 404 Not Found");
  EXPECT_FALSE(ExpectResponseAsSplit(response));
  EXPECT_EQ(status->GetReason(), "Not Found");
  // The rebuilt line has no reason, so "Not Found" from the text line must not remain beside the
  // new code.
  status->SetField(":status", "503");
  EXPECT_TRUE(ExpectResponseAsSplit(response));
  EXPECT_EQ(status->GetStatusCode(), 503);
  EXPECT_EQ(status->GetReason(), "");
  // A clone must hand over its parts as well, not only show the same line.
  EXPECT_TRUE(ExpectResponseAsSplit(response->Clone()));
}

TEST(StartLineHandover, Http1HeadsAreSplitAsBefore) {
  // The lower-case "http/1.1" is there so that the version is compared as the split gives it.
  for (const char* text : {"GET / HTTP/1.1\r\n\r\n", "POST /x?y=1 HTTP/1.0\r\n\r\n",
                           "OPTIONS * http/1.1\r\nHost: a\r\n\r\n"}) {
    std::string_view input = text;
    auto head = hp::Http1HeaderParser::CreateForRequest()->Parse(input);
    EXPECT_FALSE(ExpectRequestAsSplit(head)) << text;
  }
  // The reason "Not Found" has a space of its own, which must not end it.
  for (const char* text : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.0 404 Not Found\r\n\r\n"}) {
    std::string_view input = text;
    auto head = hp::Http1HeaderParser::CreateForResponse()->Parse(input);
    EXPECT_FALSE(ExpectResponseAsSplit(head)) << text;
  }
}

}  // namespace
