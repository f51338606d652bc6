// A response head refused for its Content-Length (RFC 9113 section 8.1.1) resets its stream
// like any malformed response; the session it was to start goes without ever having run.
#include <gtest/gtest.h>

#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

struct LengthRow {
  const char* name;
  Fields head;
  bool end_stream;
  const char* client;  // every frame the client got, described
  const char* server;  // every frame the server got
};

const LengthRow kLengthRows[] = {
    {"not digits", With(Status("200"), {{"content-length", "3a"}}), false, "R1:1", "H1+ R1:1"},
    {"values differ", With(Status("200"), {{"content-length", "2"}, {"content-length", "3"}}), false, "R1:1",
     "H1+ R1:1"},
    {"more than the ended head carries", With(Status("200"), {{"content-length", "100"}}), true, "R1:1", "H1+"},
};

TEST(ResponseLength, AMalformedLengthResetsTheStream) {
  for (const LengthRow& row : kLengthRows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.Open();
    EXPECT_EQ(h.ClientHeaders(1, Get(), true), 0);
    h.ServerHeaders(1, row.head, row.end_stream);
    EXPECT_EQ(h.ClientSees(), row.client);
    EXPECT_EQ(h.ServerSees(), row.server);
  }
}

}  // namespace
}  // namespace h2s
