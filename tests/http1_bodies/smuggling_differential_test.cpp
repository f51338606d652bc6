// For smuggling-prone request streams, the messages the module finds must be the messages a
// standard parser (picohttpparser) finds in what the module would send, or the module ends
// the connection. Checked for bytes forwarded unchanged and for re-framed messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "body_test_util.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "tests/reference/picohttpparser.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using namespace std::literals;

// Each stream is read by the module's own parser and decoder, which yields a list of messages and
// the bytes the module would forward. Those forwarded bytes, not the original stream, go to an
// independent reader, and the two lists must be equal. Requests and responses have a pair of
// reader functions each, joined by the same View type, and every stream runs through both
// forwarding modes. The hygiene rows go further and fix the exact bytes sent. The last test puts
// the forwarded requests before a running nginx, whose answers may stop early after a refusal but
// may not differ.
struct Message {
  std::string method, target, body;
  bool operator==(const Message&) const = default;
};

// Used by the test framework when a comparison fails; the body is printed in escaped form so that
// CR, LF and other control bytes can be seen.
std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << m.method << " " << m.target << " body=" << testing::PrintToString(m.body);
}

// Messages read before a refusal stay in the list. A stream that merely stops in the middle of a
// message leaves ended false, so refused and incomplete can be told apart. The standard readers
// leave sent empty.
struct View {
  std::vector<Message> messages;
  bool ended = false;  // the reader refused the bytes: the connection ends
  std::string sent;    // what the module forwards
};

enum class Mode { kUnchanged, kReframed };

// The module's reading, and what it would forward: unchanged messages go out through the
// assembler that passes the received bytes on (the head as the store serialises it, the body
// bytes as they came, chunked framing with CR LF line ends); re-framed ones through the
// assembler of a filtered, complete body. Line breaks before a head are skipped, as the
// processors do.
View ModuleView(std::string_view stream, Mode mode) {
  View view;
  std::string_view rest = stream;
  try {
    while (!rest.empty()) {
      auto parser = hp::Http1HeaderParser::CreateForRequest();
      // Line breaks alone are not the start of a message, so when nothing else is left the loop
      // stops without an error.
      hp::SkipLeadingLineBreaks(rest);
      if (rest.empty()) break;
      // Parsing moves rest past the head. An empty result means that the head is incomplete, which
      // is no refusal: the module would wait for more bytes.
      auto head = parser->Parse(rest);
      if (!head) break;
      auto request = hp::RequestHeader::Create(head);
      auto decoder = hp::CreateRequestTransferDecoder(*request);
      // Decode moves rest to the end of the body. The start is kept so that the received bytes,
      // chunk lines included, can be cut out afterwards as the range from here to the new rest.
      const char* body_begin = rest.data();
      std::string_view output;
      const bool complete = decoder->Decode(rest, output);
      if (!complete) break;  // held until the rest arrives
      Message m{std::string(request->GetMethod()), std::string(request->GetTarget()), std::string(output)};
      // The limit is 1048576 bytes. The factory gets the request as parsed, before either mode
      // writes anything.
      auto factory = hp::RequestAssemblerFactory::Create(nullptr, request, 1 << 20);
      if (mode == Mode::kUnchanged) {
        std::string_view bytes(body_begin, static_cast<std::size_t>(rest.data() - body_begin));
        auto assembler = factory->CreateForMessage();
        assembler->AddLastBody(bytes, {});
        // Bytes are added only once the whole message has been decoded. A message that is refused
        // or incomplete therefore leaves no trace in sent, which the hygiene test relies on.
        view.sent.append(bytes);
      } else {
        std::string_view bytes = m.body;
        auto assembler = factory->Create(true, true);
        // The body now comes from the decoded message, so the received chunk sizes and extensions
        // are gone. What the decoder hands over from TakeRest is passed as the trailer section.
        assembler->AddLastBody(bytes, decoder->TakeRest());
        view.sent.append(bytes);
      }
      view.messages.push_back(std::move(m));
      // What follows a CONNECT head is tunnel data and must not be parsed as a request. In the
      // hygiene row with three bytes after the head, only the head is sent.
      if (hp::EqualsIgnoreCase(request->GetMethod(), "CONNECT")) break;  // a tunnel may follow
    }
  } catch (const hp::MalformedMessageError&) {
    // Messages and bytes collected before the bad one are kept, as they would already have been
    // forwarded.
    view.ended = true;
  } catch (const hp::IHttp1HeaderParser::Error&) {
    view.ended = true;
  }
  return view;
}

bool IsDigits(std::string_view s) {
  // An empty string is no number, and signs, blanks and 0x prefixes fail too. The check has to
  // come before std::stoull, which would accept a value such as +5.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Only space and tab are removed, the optional white space HTTP allows around a value. Any other
  // control byte stays and makes a later comparison fail.
  return s;
}

// The framing fields of a head as picohttpparser read them.
struct Framing {
  // These views point into the bytes that were parsed, so a Framing must not outlive that buffer.
  std::vector<std::string_view> te, cl;
  std::string last_coding;  // the final coding of the last Transfer-Encoding field
};

Framing FramingOf(const phr_header* fields, std::size_t count) {
  Framing f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_len), value(fields[i].value, fields[i].value_len);
    // Names must match in full, ignoring case. X-Content-Length and Transfer-Coding therefore add
    // nothing to either list.
    if (hp::EqualsIgnoreCase(name, "Transfer-Encoding")) f.te.push_back(value);
    if (hp::EqualsIgnoreCase(name, "Content-Length")) f.cl.push_back(value);
  }
  for (std::string_view v : f.te) {
    const std::size_t comma = v.rfind(',');
    // From "gzip, chunked" the part after the last comma is trimmed to "chunked"; a value without
    // a comma is taken whole. A later field overwrites an earlier one, because several fields
    // together form one list and its final coding decides the framing.
    f.last_coding = std::string(Trimmed(comma == std::string_view::npos ? v : v.substr(comma + 1)));
  }
  return f;
}

// Needing more ends the reading quietly, while malformed also marks the view as ended.
enum class BodyRead { kDone, kNeedMore, kMalformed };

// A chunked body from body_at, by picohttpparser's decoder; at moves past it.
BodyRead ReadChunkedBody(const std::string& bytes, std::size_t body_at, std::string& body, std::size_t& at) {
  // The decoder works in place and overwrites the framing with data, so it gets a copy and the
  // caller's bytes stay intact.
  std::string chunked = bytes.substr(body_at);
  phr_chunked_decoder decoder;
  // The decoder keeps its state in this struct and expects it zeroed before the first call.
  std::memset(&decoder, 0, sizeof decoder);
  // With this set, the decoder also takes the trailer fields and the blank line after them.
  // Without it, the position computed below would lie before the trailers and they would be read
  // as the next message.
  decoder.consume_trailer = 1;
  std::size_t size = chunked.size();
  // On the way in, size is the number of bytes available; on the way out, the number of decoded
  // ones. The result is -2 for an unfinished body, -1 for an error, and otherwise the count of
  // bytes after the body.
  const ssize_t left = phr_decode_chunked(&decoder, chunked.data(), &size);
  if (left == -2) return BodyRead::kNeedMore;
  if (left < 0) return BodyRead::kMalformed;
  body = chunked.substr(0, size);
  // Counting back from the end gives the next message: with 40 bytes in all and 18 left over, it
  // starts at 22.
  at = bytes.size() - static_cast<std::size_t>(left);
  return BodyRead::kDone;
}

// A body of the one length that every Content-Length value gives (digits only).
BodyRead ReadLengthBody(const std::string& bytes, const std::vector<std::string_view>& cl, std::size_t body_at,
                        std::string& body, std::size_t& at) {
  // Callers pass at least one Content-Length value; with none, the conversion below would throw on
  // an empty string.
  std::string_view length;
  for (std::string_view v : cl) {
    // Values are compared as text after trimming, so 5 and 5 agree while 5 and 05 count as
    // malformed although the numbers are equal.
    if (!IsDigits(Trimmed(v)) || (!length.empty() && Trimmed(v) != length)) return BodyRead::kMalformed;
    length = Trimmed(v);
  }
  const std::size_t size = std::stoull(std::string(length));
  // body_at never lies beyond the end, so the subtraction cannot wrap, whereas adding a huge size
  // to body_at could.
  if (bytes.size() - body_at < size) return BodyRead::kNeedMore;
  body = bytes.substr(body_at, size);
  at = body_at + size;
  return BodyRead::kDone;
}

// RFC 9112 section 6 over picohttpparser's heads and chunked decoder.
View StandardView(const std::string& bytes) {
  View view;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char *method, *path;
    // The parser takes count as the capacity of the field array and returns the number of fields
    // in it. Being declared inside the loop, it starts at 100 again for each head.
    std::size_t method_len, path_len, count = 100;
    int minor = 0;
    phr_header fields[100];
    // A positive result is the length of the head including its blank line, -2 means incomplete
    // and -1 invalid. The final 0 says that no earlier attempt was made on these bytes.
    const int n = phr_parse_request(bytes.data() + at, bytes.size() - at, &method, &method_len, &path, &path_len,
                                    &minor, fields, &count, 0);
    if (n == -2) break;
    if (n < 0) {
      view.ended = true;
      break;
    }
    Message m{std::string(method, method_len), std::string(path, path_len), ""};
    const Framing f = FramingOf(fields, count);
    const std::size_t body_at = at + static_cast<std::size_t>(n);
    const bool connect = hp::EqualsIgnoreCase(m.method, "CONNECT");
    BodyRead read = BodyRead::kDone;
    // Transfer-Encoding is looked at first and overrides Content-Length. In a request whose final
    // coding is not chunked the end of the body cannot be found, so it is malformed and the length
    // is not used instead. CONNECT skips both branches and gets an empty body.
    if (!connect && !f.te.empty()) {
      read = hp::EqualsIgnoreCase(f.last_coding, "chunked") ? ReadChunkedBody(bytes, body_at, m.body, at)
                                                            : BodyRead::kMalformed;
    } else if (!connect && !f.cl.empty()) {
      read = ReadLengthBody(bytes, f.cl, body_at, m.body, at);
    } else {
      at = body_at;
    }
    if (read == BodyRead::kNeedMore) break;
    if (read == BodyRead::kMalformed) {
      view.ended = true;
      break;
    }
    // By now at has been moved past the body by one of the three branches, so the next round
    // starts on a new head.
    view.messages.push_back(std::move(m));
    if (connect) break;
  }
  return view;
}

struct Case {
  std::string name;
  std::string stream;
};

// The corpus lives in a data file that the proxy's end-to-end suite sends through the proxy too.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end of the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'r') {
      out += '\r';
    } else if (kind == 'n') {
      out += '\n';
    } else if (kind == 'x' && i + 2 < text.size()) {
      // The index stands on the x, and the two characters after it are hexadecimal digits: \x0b
      // becomes the byte 11. The index then moves over both digits, and the loop steps past the
      // second.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      // Any other character stands for itself, so a doubled backslash gives one. An x without two
      // characters after it also ends up here and stays a plain x.
      out += kind;
    }
  }
  return out;
}

const std::vector<Case>& Corpus() {
  // Read once, on first use, and shared by all tests. The path starts from this source file and
  // goes two levels up to the tests directory, so it does not depend on the working directory. A
  // file that cannot be opened gives an empty list, which the first test asserts against.
  static const std::vector<Case> corpus = [] {
    std::vector<Case> cases;
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "http1_smuggling" /
                     "requests.txt");
    for (std::string line; std::getline(in, line);) {
      // Only the first tab separates name and stream; later tabs belong to the stream. Lines
      // without a tab are skipped like blank lines and those starting with #.
      const std::size_t tab = line.find('\t');
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      cases.push_back({line.substr(0, tab), Unescaped(std::string_view(line).substr(tab + 1))});
    }
    return cases;
  }();
  return corpus;
}

// Field hygiene, one row per stream: either refused (the connection ends and nothing of the
// message goes out) or parsed, with the bytes that go out when it is passed on unchanged.
// `method` empty: a request stream; otherwise responses to a request of that method.
struct HygieneRow {
  const char* name;
  std::string_view method;
  std::string_view stream;
  std::optional<std::string_view> sent;  // none: malformed
};
// Lets a row of the table say that the stream is refused; it converts to an empty optional in the
// sent column.
constexpr std::nullopt_t kMalformed = std::nullopt;

// The streams are string views made from plain literals, so each ends at its first NUL byte, and a
// stream containing NUL belongs in the corpus file as an escape. A \x escape takes every
// hexadecimal digit that follows it, so the character after one must not be such a digit.
const HygieneRow kHygiene[] = {
    // RFC 9110 section 5.1: a field name is a token; white space before the colon still goes.
    {"blank inside a name", "", "GET / HTTP/1.1\r\nHost: h\r\nX Y: 1\r\n\r\n", kMalformed},
    {"VT before a colon", "",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding\x0b: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", kMalformed},
    {"FF inside a name", "", "GET / HTTP/1.1\r\nHost: h\r\nX\x0cY: 1\r\n\r\n", kMalformed},
    {"byte above 0x7E in a name", "", "GET / HTTP/1.1\r\nHost: h\r\nX\xc3\xa9: 1\r\n\r\n", kMalformed},
    {"DEL in a name", "", "GET / HTTP/1.1\r\nHost: h\r\nX\x7f: 1\r\n\r\n", kMalformed},
    {"empty name", "", "GET / HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", kMalformed},
    {"every punctuation a token allows", "", "GET / HTTP/1.1\r\nHost: h\r\n!#$%&'*+-.^_`|~09AZaz: 1\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: h\r\n!#$%&'*+-.^_`|~09AZaz: 1\r\n\r\n"},
    {"obs-text in a value", "", "GET / HTTP/1.1\r\nHost: h\r\nX: caf\xc3\xa9 \xff\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: h\r\nX: caf\xc3\xa9 \xff\r\n\r\n"},
    {"white space before a colon", "", "GET / HTTP/1.1\r\nHost: h\r\nX \t: 1\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\n"},
    {"trailer name not a token", "",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT X: 1\r\n\r\n", kMalformed},
    // RFC 9112 section 3.2: one Host.
    {"differing Host fields", "", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kMalformed},
    {"Host fields differing in case", "", "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nhost: A\r\n\r\n", kMalformed},
    {"identical Host fields", "", "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nhost: a\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\n"},
    {"single Host", "", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
    // RFC 9110 section 9.3.6: a CONNECT request has no body, and announces none.
    {"CONNECT with Content-Length", "", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 5\r\n\r\nhello",
     kMalformed},
    {"CONNECT with Transfer-Encoding", "",
     "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kMalformed},
    {"CONNECT without framing fields", "", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03\x01",
     "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
    // RFC 9112 section 2.2: a bare LF ends a line for the module; what goes out ends in CR LF.
    {"bare LF head", "", "GET / HTTP/1.1\nHost: h\n\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"one bare LF in a head", "", "GET / HTTP/1.1\r\nHost: h\nX: 1\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\n"},
    {"bare LF chunk lines", "", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;x\nabc\n0\n\n",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;x\r\nabc\r\n0\r\n\r\n"},
    {"bare LF trailer lines", "",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nT: 1\n\n",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nT: 1\r\n\r\n"},
    {"CR LF throughout", "",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;a\r\nz\r\n0\r\nT: 1\r\n\r\n",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;a\r\nz\r\n0\r\nT: 1\r\n\r\n"},
    // RFC 9112 section 2.2: empty lines before a request line are skipped, and not sent.
    {"CR LF before a request line", "", "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"blank line before a request line", "", "  \r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"CR LF between pipelined requests", "",
     "POST /1 HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n",
     "POST /1 HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nxGET /2 HTTP/1.1\r\nHost: h\r\n\r\n"},
    // Responses follow the same rules.
    {"response name with a blank", "GET", "HTTP/1.1 200 OK\r\nX Y: 1\r\nContent-Length: 0\r\n\r\n", kMalformed},
    {"response empty first line", "GET", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kMalformed},
    {"bare LF response head", "GET", "HTTP/1.1 200 OK\nContent-Length: 1\n\nz", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz"},
    {"bare LF chunked response", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\nz\n0\n\n",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"},
};

// The streams of each side that the differential tests read: the corpus and the hygiene rows.
std::vector<Case> RequestStreams() {
  std::vector<Case> streams = Corpus();
  for (const HygieneRow& row : kHygiene) {
    // Rows with a method hold responses, which the request parser would refuse for the wrong
    // reason. They are picked up by the response list instead.
    if (row.method.empty()) streams.push_back({row.name, std::string(row.stream)});
  }
  return streams;
}

TEST(SmugglingDifferential, ModuleAndStandardParserAgree) {
  // Without this check an unreadable file would leave only the hygiene rows, and the test would
  // still pass.
  ASSERT_FALSE(Corpus().empty()) << "the corpus file was not read";
  for (const Case& c : RequestStreams()) {
    for (Mode mode : {Mode::kUnchanged, Mode::kReframed}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kUnchanged ? " (unchanged)" : " (re-framed)"));
      const View module = ModuleView(c.stream, mode);
      const View standard = StandardView(module.sent);
      // Whatever the module forwards must be acceptable to the standard reader. If the module
      // refused the very first message, sent is empty and both lists are empty, so this test alone
      // cannot notice a module that refuses too much.
      EXPECT_FALSE(standard.ended) << testing::PrintToString(module.sent);
      EXPECT_EQ(standard.messages, module.messages) << testing::PrintToString(module.sent);
    }
  }
}

// The corpus is not vacuous: the module reads these as messages, and ends the others.
TEST(SmugglingDifferential, CorpusOutcomes) {
  // Gives the number of messages, -1 when the module ended the connection, or -2 when the corpus
  // has no such name. The separate -2 keeps a renamed or missing row from passing as a refusal.
  auto count = [](std::string_view name) {
    for (const Case& c : Corpus()) {
      if (name == c.name) {
        const View v = ModuleView(c.stream, Mode::kUnchanged);
        return v.ended ? -1 : static_cast<int>(v.messages.size());
      }
    }
    return -2;
  };
  EXPECT_EQ(count("CL.TE"), 2);  // chunked wins: the body is empty, GET /smuggled is a request
  EXPECT_EQ(count("TE.CL"), 1);
  EXPECT_EQ(count("TE list"), 1);
  EXPECT_EQ(count("GET with body"), 2);
  EXPECT_EQ(count("X-Content-Length alias"), 2);
  EXPECT_EQ(count("Transfer-Coding alias"), -1);  // "0\r\n\r\n" is no request line
  for (std::string_view ended : {"TE xchunked", "TE chunked, identity", "TE quoted", "CL twice differing", "CL plus",
                                 "chunk size 0x", "chunk size sign", "chunk size overflow", "chunk data too long",
                                 "chunk bare CR in ext", "trailer folded end", "NUL in head", "space-only line"}) {
    EXPECT_EQ(count(ended), -1) << ended;
  }
}

// Responses, read as the answers to requests of one method. A body without length ends with
// the connection, which here is the end of the stream. (The multipart terminator, which ends
// such a body earlier by design, is left out.)
View ModuleResponses(std::string_view stream, std::string_view method, Mode mode) {
  View view;
  // Only the method matters here. The response decoder and the assembler factory both need the
  // request, because a response to HEAD has no body whatever its fields say.
  auto request = bodies_test::Request("", std::string(method) + " / HTTP/1.1");
  std::string_view rest = stream;
  try {
    // Unlike the request reader, this loop skips no line breaks before a head: a response stream
    // that begins with an empty line must be refused.
    while (!rest.empty()) {
      auto parser = hp::Http1HeaderParser::CreateForResponse();
      auto head = parser->Parse(rest);
      if (!head) break;
      auto response = hp::ResponseHeader::Create(head);
      auto decoder = hp::CreateResponseTransferDecoder(*request, *response);
      const char* body_begin = rest.data();
      std::string_view output;
      bool complete = decoder->Decode(rest, output);
      // An incomplete body with a known length is still waiting for bytes, but one without a
      // length ends with the stream. In the row "HTTP/1.0 until close" the second status line is
      // therefore body text, not another response.
      if (!complete && !decoder->IsLengthKnown()) {
        complete = true;  // the connection closes here
        output = std::string_view(body_begin, static_cast<std::size_t>(stream.data() + stream.size() - body_begin));
        // Everything has been taken as body, so nothing remains and the loop ends after this
        // message.
        rest = {};
      }
      if (!complete) break;
      // The status code takes the place of the method and the target stays empty, which lets
      // responses use the same Message comparison as requests.
      Message m{std::to_string(response->GetStatusCode()), "", std::string(output)};
      auto factory = hp::ResponseAssemblerFactory::Create(nullptr, response, *request, 1 << 20);
      if (mode == Mode::kUnchanged) {
        // After the until-close case rest is a default view with a null pointer, so the end of the
        // body has to come from the stream and not from rest.data().
        const char* body_end = rest.empty() ? stream.data() + stream.size() : rest.data();
        std::string_view bytes(body_begin, static_cast<std::size_t>(body_end - body_begin));
        auto assembler = factory->CreateForMessage();
        assembler->AddLastBody(bytes, {});
        view.sent.append(bytes);
      } else {
        std::string_view bytes = m.body;
        auto assembler = factory->Create(true, true);
        assembler->AddLastBody(bytes, decoder->TakeRest());
        view.sent.append(bytes);
      }
      view.messages.push_back(std::move(m));
    }
  } catch (const hp::MalformedMessageError&) {
    view.ended = true;
  } catch (const hp::IHttp1HeaderParser::Error&) {
    view.ended = true;
  }
  return view;
}

// Differs from the request reader in two ways: some responses have no body by method or status,
// and a body whose end is not announced runs to the end of the bytes instead of being an error.
View StandardResponses(const std::string& bytes, std::string_view method) {
  View view;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char* msg;
    std::size_t msg_len, count = 100;
    int minor = 0, status = 0;
    phr_header fields[100];
    const int n = phr_parse_response(bytes.data() + at, bytes.size() - at, &minor, &status, &msg, &msg_len, fields,
                                     &count, 0);
    if (n == -2) break;
    if (n < 0) {
      view.ended = true;
      break;
    }
    Message m{std::to_string(status), "", ""};
    const Framing f = FramingOf(fields, count);
    const std::size_t body_at = at + static_cast<std::size_t>(n);
    // These tests come first because such a response may still carry Content-Length or
    // Transfer-Encoding. In the row "204 with CL" the four announced bytes do not exist, and
    // counting them would eat the start of the next response.
    const bool no_body = hp::EqualsIgnoreCase(method, "HEAD") || status / 100 == 1 || status == 204 || status == 304;
    BodyRead read = BodyRead::kDone;
    if (no_body) {
      at = body_at;
    } else if (!f.te.empty() && hp::EqualsIgnoreCase(f.last_coding, "chunked")) {
      read = ReadChunkedBody(bytes, body_at, m.body, at);
    } else if (f.te.empty() && !f.cl.empty()) {
      read = ReadLengthBody(bytes, f.cl, body_at, m.body, at);
    } else {
      // Also reached when Transfer-Encoding is present without chunked as its final coding. A
      // Content-Length beside it is then ignored, so in the row "TE gzip CL" the body does not
      // stop after two bytes.
      m.body = bytes.substr(body_at);  // until the connection closes
      at = bytes.size();
    }
    if (read == BodyRead::kNeedMore) break;
    if (read == BodyRead::kMalformed) {
      view.ended = true;
      break;
    }
    view.messages.push_back(std::move(m));
  }
  return view;
}

struct ResponseCase {
  const char* name;
  std::string_view method;
  std::string_view stream;
};

// The order matters: the end of the ResponsesAgree test picks rows 1, 11 and 12 by index. New rows
// belong at the end, or those indexes have to move with them.
const ResponseCase kResponses[] = {
    {"CL pipelined", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 404 No\r\nContent-Length: 1\r\n\r\nz"},
    {"TE.CL", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    {"TE not final", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n0\r\n\r\nxyz"},
    {"TE gzip CL", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\n\r\n"},
    {"X-Content-Length", "GET", "HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\n\r\n"},
    {"Transfer-Coding", "GET", "HTTP/1.1 200 OK\r\nTransfer-Coding: chunked\r\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
    {"HEAD with CL", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
    {"HEAD chunked", "HEAD", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 204 No\r\n\r\n"},
    {"304 chunked", "GET", "HTTP/1.1 304 NM\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz"},
    {"204 with CL", "GET", "HTTP/1.1 204 No\r\nContent-Length: 4\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz"},
    {"100 then 200", "POST", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz"},
    {"CL differing", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
    {"chunk 0x", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n"},
    {"trailers", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nT: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    {"HTTP/1.0 until close", "GET", "HTTP/1.0 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
};

std::vector<ResponseCase> ResponseStreams() {
  std::vector<ResponseCase> streams(std::begin(kResponses), std::end(kResponses));
  for (const HygieneRow& row : kHygiene) {
    // Takes the rows that the request list leaves out, so each hygiene row is read on exactly one
    // side.
    if (!row.method.empty()) streams.push_back({row.name, row.method, row.stream});
  }
  return streams;
}

TEST(SmugglingDifferential, ResponsesAgree) {
  for (const ResponseCase& c : ResponseStreams()) {
    for (Mode mode : {Mode::kUnchanged, Mode::kReframed}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kUnchanged ? " (unchanged)" : " (re-framed)"));
      const View module = ModuleResponses(c.stream, c.method, mode);
      const View standard = StandardResponses(module.sent, c.method);
      EXPECT_FALSE(standard.ended) << testing::PrintToString(module.sent);
      EXPECT_EQ(standard.messages, module.messages) << testing::PrintToString(module.sent);
    }
  }
  // Agreement alone would also hold if the module read nothing, so three outcomes are fixed:
  // differing lengths and a 0x chunk size are refused, and the chunked response with an extra
  // Content-Length is followed by a second response.
  EXPECT_TRUE(ModuleResponses(kResponses[11].stream, "GET", Mode::kUnchanged).ended);
  EXPECT_TRUE(ModuleResponses(kResponses[12].stream, "GET", Mode::kUnchanged).ended);
  EXPECT_EQ(ModuleResponses(kResponses[1].stream, "GET", Mode::kUnchanged).messages.size(), 2u);
}

TEST(FieldHygiene, Http1RowsAreRefusedOrGoOutAsParsed) {
  for (const HygieneRow& row : kHygiene) {
    SCOPED_TRACE(row.name);
    const View view = row.method.empty() ? ModuleView(row.stream, Mode::kUnchanged)
                                         : ModuleResponses(row.stream, row.method, Mode::kUnchanged);
    if (!row.sent) {
      EXPECT_TRUE(view.ended);
      // Each refused row has its fault in the first message, so not even a part of that message
      // may have been forwarded.
      EXPECT_EQ(view.sent, "") << testing::PrintToString(view.sent);
      continue;
    }
    EXPECT_FALSE(view.ended);
    EXPECT_EQ(view.sent, *row.sent);
  }
}

// A real server's view: nginx on a loopback port answers every request it reads with its
// method and path, so the answers show where nginx found each message to end.
class Nginx {
 public:
  // Starts the server and waits until it accepts connections. A step that fails leaves ready_
  // false and throws nothing, so the test can be skipped on machines without nginx.
  Nginx() {
    if (access("/usr/sbin/nginx", X_OK) != 0) return;
    char dir_template[] = "/tmp/tp_bodies_nginx_XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, which is why the template is a writable
    // array.
    if (!mkdtemp(dir_template)) return;
    dir_ = dir_template;
    port_ = FreePort();
    std::ofstream conf(dir_ + "/nginx.conf");
    // With no daemon and no master process, the forked child is itself the server, so pid_ is the
    // process to signal and wait for. All temporary paths lie in the private directory, so no
    // system directory has to be writable. The answer body is the method and path followed by a
    // line feed.
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "error_log " << dir_ << "/error.log; pid " << dir_ << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "http { access_log off; client_body_temp_path " << dir_ << "/body; proxy_temp_path " << dir_
         << "/proxy; fastcgi_temp_path " << dir_ << "/fcgi; uwsgi_temp_path " << dir_ << "/uwsgi; scgi_temp_path "
         << dir_ << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << port_ << "; location / { return 200 \"$request_method $uri\\n\"; } } }\n";
    // Closing writes out the buffered text before the fork; the child must find the complete file
    // when it opens it.
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf_path = dir_ + "/nginx.conf", log = dir_ + "/error.log";
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-e", log.c_str(), "-c", conf_path.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves the child at once, without running the exit
      // handlers or flushing the buffers it copied from the test process.
      _exit(127);
    }
    // Up to 100 tries with 20 ms before each, so about two seconds at most. The first connection
    // that succeeds proves the port is open, and it is closed without sending anything.
    for (int i = 0; i < 100 && !ready_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int fd = Connect();
      if (fd >= 0) {
        close(fd);
        ready_ = true;
      }
    }
  }
  ~Nginx() {
    // The test for a positive id matters: with the initial -1, kill would signal every process
    // this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting first makes sure that the server is gone before its directory is removed.
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  bool ready() const { return ready_; }

  // Sends the bytes, closes the sending side and answers the "method path" of each answer
  // until nginx closes; "ended" when it answered something else (it refused the bytes).
  std::vector<std::string> Requests(const std::string& bytes, bool& ended) const {
    ended = false;
    std::vector<std::string> seen;
    const int fd = Connect();
    if (fd < 0) {
      ended = true;
      return seen;
    }
    timeval timeout{3, 0};
    // If the server neither answers nor closes, recv fails after three seconds and the reading
    // loop ends, so the test cannot hang.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (std::size_t at = 0; at < bytes.size();) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
      // closed early by the server into an error result; otherwise SIGPIPE would end the test
      // process.
      const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Tells nginx that no more requests will come, while the receiving side stays open for its
    // answers. Without it an idle connection would be kept open until the timeout.
    shutdown(fd, SHUT_WR);
    std::string answers;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answers.append(buf, static_cast<std::size_t>(n));
    close(fd);
    std::size_t at = 0;
    while (at < answers.size()) {
      const std::size_t head_end = answers.find("\r\n\r\n", at);
      if (head_end == std::string::npos) break;
      const std::string head = answers.substr(at, head_end - at);
      // The first 12 characters cover version and status code. Any other status means that nginx
      // refused the bytes, and nothing after it is counted.
      if (head.compare(0, 12, "HTTP/1.1 200") != 0) {
        ended = true;
        break;
      }
      const std::size_t cl = head.find("Content-Length: ");
      // The 16 is the length of "Content-Length: ", and the conversion stops at the CR after the
      // digits. An answer of "GET /a" and a line feed has length 7, so the next head starts 4 + 7
      // bytes after head_end.
      const std::size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
      std::string body = answers.substr(head_end + 4, length);
      if (!body.empty() && body.back() == '\n') body.pop_back();
      seen.push_back(body);
      at = head_end + 4 + length;
    }
    return seen;
  }

 private:
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, which asks the system to pick a free one; getsockname then tells which.
    // The socket is closed again so that nginx can bind to that port.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }
  // The caller owns the returned descriptor and has to close it; after a failed connection it is
  // closed here and -1 is returned.
  int Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(SmugglingDifferential, NginxReadsTheSameRequests) {
  Nginx nginx;
  if (!nginx.ready()) GTEST_SKIP() << "nginx could not be started";
  std::string refused;
  for (const Case& c : RequestStreams()) {
    for (Mode mode : {Mode::kUnchanged, Mode::kReframed}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kUnchanged ? " (unchanged)" : " (re-framed)"));
      // nginx refuses HTTP/1.1 requests without Host: every request line gets one.
      std::string stream(c.stream);
      for (std::string_view line_end : {" HTTP/1.1\r\n"sv, " HTTP/1.1\n"sv}) {
        // The inserted field uses the same line end as the request line it follows, so a stream
        // written with bare LF keeps testing bare LF.
        const std::string host = line_end.back() == '\n' && line_end[line_end.size() - 2] == '\r' ? "Host: h\r\n" : "Host: h\n";
        for (std::size_t at = 0; (at = stream.find(line_end, at)) != std::string::npos;) {
          at += line_end.size();
          // A Host directly after the request line is left alone, as a second one with another
          // value would be refused. The position was already moved past the request line, so the
          // search cannot find the same line again.
          if (stream.compare(at, 5, "Host:") != 0) stream.insert(at, host);
        }
      }
      // Read after the insertion, because the added text can also fall inside a body and change
      // where a Content-Length ends it.
      const View module = ModuleView(stream, mode);
      std::vector<std::string> expected;
      for (const Message& m : module.messages) {
        // nginx answers CONNECT itself and ends; it normalises nothing else in these paths.
        if (m.method == "CONNECT") break;
        expected.push_back(m.method + " " + m.target);
      }
      // The lists differ in size only when the stream contains a CONNECT, and such a stream is
      // left out of the comparison with nginx.
      if (module.messages.size() != expected.size()) continue;
      bool ended = false;
      const std::vector<std::string> seen = nginx.Requests(module.sent, ended);
      // nginx may refuse what RFC 9112 allows (a tab before a value, Transfer-Encoding in two
      // lines) and close: safe. It must never read other messages than the module did.
      ASSERT_LE(seen.size(), expected.size()) << testing::PrintToString(module.sent);
      EXPECT_TRUE(std::equal(seen.begin(), seen.end(), expected.begin())) << testing::PrintToString(module.sent);
      if (seen.size() < expected.size()) {
        // Fewer answers are acceptable only with an explicit refusal. Without one, nginx would
        // have joined messages or still be waiting for bytes.
        EXPECT_TRUE(ended) << testing::PrintToString(module.sent);
        refused += std::string(refused.empty() ? "" : ", ") + c.name;
      }
    }
  }
  // Goes into the test report only and does not affect the result.
  RecordProperty("refused_by_nginx", refused);
  // The streams the module refuses, as nginx reads them when they reach it unchanged.
  std::string accepted;
  for (const HygieneRow& row : kHygiene) {
    // Keeps only the request rows that the module refuses. Their raw streams are sent, as the
    // module forwards nothing for them.
    if (row.sent || !row.method.empty()) continue;
    bool ended = false;
    nginx.Requests(std::string(row.stream), ended);
    if (!ended) accepted += std::string(accepted.empty() ? "" : ", ") + row.name;
  }
  RecordProperty("refused_by_module_accepted_by_nginx", accepted);
}

}  // namespace
