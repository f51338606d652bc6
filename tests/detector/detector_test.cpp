// The protocol detector over the host's connection object: verdicts for the first bytes of a
// connection, its failures, and what it hands to the processor it makes.
#include "component/traffic_processing/protocollers/http/pipeline/component/detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/source/component/detector_processor_makers.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
namespace pl = traffic_processing::protocollers::http::pipeline;
using testhost::ConnectionOp;

// Written into the verdict before each call, so a Detect that returns without setting it can be
// told from one that answered; no case expects this value as a verdict.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
// Scripted as the result of a connection call and expected back from Detect unchanged, so a
// failure that was replaced by another code on the way would show.
constexpr uvo::result_t kHostFailure = 0x80000045;

// The 24 octets matter to the tests that cut it: a split after 10 leaves 14, and the last octet
// alone decides the byte-by-byte run.
const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24);
// An empty SETTINGS frame, as a client sends it right behind the preface.
const std::string kSettingsFrame("\0\0\0\x04\0\0\0\0\0", 9);
// Equals kPartialLine followed by "TP/1.1\r\n", the two pieces the split-line tests deliver.
const std::string kRequestLine = "GET / HTTP/1.1\r\n";

// The context an h2c upgrade leaves on the connection.
class UpgradeContextImpl : public uvo::object::Ifaces<pl::INextProtoHttp2Context> {
 public:
  const pl::Http2SettingsList& GetSettings() noexcept override { return settings_; }
  std::uint8_t HasUpgradedRequest() noexcept override { return 1; }
  pl::ExchangeContext& GetExchangeContext() noexcept override { return exchange_; }

 private:
  pl::Http2SettingsList settings_;
  pl::ExchangeContext exchange_;
};

// Something else under the same key: no proof of HTTP/2.
class OtherContextImpl : public uvo::object::Ifaces<uvo::IShutdown> {
 public:
  uvo::result_t Shutdown() noexcept override { return uvo::sOk; }
};

// Accepts everything and does nothing: the tests compare only its address and its reference count.
class StubProcessorImpl : public uvo::object::Ifaces<tm::IProtocolProcessor> {
 public:
  uvo::result_t ProcessData(std::uint32_t, const std::uint8_t*, const std::uint8_t*) noexcept override {
    return uvo::sOk;
  }
  uvo::result_t EndOfData(std::uint32_t) noexcept override { return uvo::sOk; }
};

// The count includes the reference `p` itself holds, so an object nobody but the test refers to
// reads 1, not 0.
template <class C>
std::uint32_t Refs(const uvo::ref_ptr<testhost::HostObject<C>>& p) {
  return p->refs();
}

tm::IConnectionInfoEx* AsConnection(testhost::ConnectionInfo* c) { return c; }

using IpEndpoint = traffic_processing::helpers::IpEndpoint;

// The address is the same for every port, so cases built with this helper differ in the port
// alone.
IpEndpoint V4(std::uint16_t port) {
  IpEndpoint e{};
  e.family = 4;
  e.v4.address = 0x7F000001;
  e.v4.port = port;
  return e;
}

IpEndpoint V6(std::uint16_t port) {
  IpEndpoint e{};
  e.family = 6;
  e.v6.address = {1, 0};
  e.v6.port = port;
  return e;
}

// Keeps a filled-in IPv4 part and clears only the family. With port 80 a partial line is held
// under V4 but refused here, which shows that the port counts only when the family is known.
IpEndpoint NoFamily(std::uint16_t port) {
  IpEndpoint e = V4(port);
  e.family = 0;
  return e;
}

// Holds what a detector is made from, rebuilt for each test. A test sets up the tracer and the
// remote address first and then calls MakeDetector. detector_ is declared last and therefore
// destroyed first.
class DetectorTest : public ::testing::Test {
 protected:
  // Port 443 is the strict default: an unfinished HTTP/1 request line is refused there at once.
  // Tests that need the detector to wait for the rest of the line choose port 80.
  DetectorTest() { connection_->SetRemoteEndpoint(V4(443)); }

  // Takes whatever tracer_ and connection_ hold at this moment, so replacing either one has to
  // come before this call. Assigning detector_ also releases the detector of the previous round.
  void MakeDetector() {
    detector_ = pl::CreateDetector(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), AsConnection(connection_.get()),
                                   http1_settings_, http1_services_, http2_settings_, http2_services_);
  }

  // The bytes go in as an exact-size heap copy, so that ASan sees a read past them.
  uvo::result_t Detect(std::uint32_t direction, std::string_view bytes, std::uint32_t& verdict) {
    // The copy dies when the call returns, so under ASan a detector that kept a pointer into an
    // earlier delivery, instead of its own state, would be caught when the next piece arrives.
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // Overwrites whatever the caller had in the variable, so a caller's own initial value plays no
    // part in its later checks.
    verdict = kUntouched;
    return detector_->Detect(direction, copy.data(), copy.data() + copy.size(), &verdict);
  }
  // For calls that must succeed. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value; if the call fails without writing, kUntouched comes back and the caller's
  // comparison fails as well.
  std::uint32_t Verdict(std::uint32_t direction, std::string_view bytes) {
    std::uint32_t verdict = kUntouched;
    EXPECT_EQ(Detect(direction, bytes, verdict), uvo::sOk);
    return verdict;
  }

  std::vector<std::string> Traces(std::uint32_t level) const { return tracer_->texts(level); }

  // The tracer collects texts for as long as it lives, so tests that compare the whole list in a
  // loop put a new tracer here before each MakeDetector.
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
  // The four records are separate objects, so a test can tell by address which pair a maker was
  // given. The fixture holds one owner of each; a living detector adds a second.
  std::shared_ptr<const pl::Http1ProcessorSettings> http1_settings_ = std::make_shared<pl::Http1ProcessorSettings>();
  std::shared_ptr<const pl::Http1ProcessorServices> http1_services_ = std::make_shared<pl::Http1ProcessorServices>();
  std::shared_ptr<const pl::Http2Settings> http2_settings_ = std::make_shared<pl::Http2Settings>();
  std::shared_ptr<const pl::Http2ProcessorServices> http2_services_ = std::make_shared<pl::Http2ProcessorServices>();
  uvo::ref_ptr<tm::IProtocolDetector> detector_;
};

// ---------------------------------------------------------------------------------------------
// Verdicts

enum class Context { kNone, kUpgrade, kOther };

// One call of Detect. Direction 0 carries client bytes and 1 server bytes. Verdict 0 means
// detected, 1 means hold and wait for more, and 3 means that neither protocol is possible any
// more.
struct Delivery {
  std::uint32_t direction;
  std::string bytes;
  std::uint32_t verdict;
};

// The deliveries go in order to one detector, so each expected verdict depends on the pieces
// before it, and a case with several deliveries tests what the detector remembers.
struct VerdictCase {
  const char* name;
  IpEndpoint remote;
  bool tls;
  Context context;
  std::vector<Delivery> deliveries;
  const char* detected;  // the level-700 trace of the last delivery, or null
};

// Stops inside the version, so whether the detector waits or gives up depends on the port and TLS.
// It must stay above the table, which copies it during dynamic initialization; within one source
// file that runs in order of definition.
const std::string kPartialLine = "GET / HT";

// Example of a late mismatch: after 16 matching preface octets, "\r\n" still matches, but X stands
// where the preface has S, so the verdict turns from 1 to 3. Among the server frames, only a
// SETTINGS frame that is no acknowledgement, is on stream 0 and has a length divisible by 6 leaves
// HTTP/2 possible; the refused length here is 5. A refusal is final: after the server's "220
// ready", even a whole preface gets 3.
const VerdictCase kVerdictCases[] = {
    {"request line", V4(443), false, Context::kNone, {{0, kRequestLine, 0}}, "HTTP1 detected"},
    {"request line in two pieces on port 80", V4(80), false, Context::kNone,
     {{0, kPartialLine, 1}, {0, "TP/1.1\r\n", 0}}, "HTTP1 detected"},
    {"preface whole", V4(443), false, Context::kNone, {{0, kPreface, 0}}, "HTTP2 detected"},
    {"preface with a SETTINGS frame behind it", V4(443), false, Context::kNone, {{0, kPreface + kSettingsFrame, 0}},
     "HTTP2 detected"},
    {"first 10 octets of the preface", V4(443), false, Context::kNone, {{0, kPreface.substr(0, 10), 1}}, nullptr},
    {"preface split 10 + 14", V4(443), false, Context::kNone,
     {{0, kPreface.substr(0, 10), 1}, {0, kPreface.substr(10), 0}}, "HTTP2 detected"},
    {"preface split 10 + 14 on port 80", V4(80), false, Context::kNone,
     {{0, kPreface.substr(0, 10), 1}, {0, kPreface.substr(10), 0}}, "HTTP2 detected"},
    {"preface split, the rest with a frame behind it", V4(443), false, Context::kNone,
     {{0, kPreface.substr(0, 5), 1}, {0, kPreface.substr(5) + kSettingsFrame, 0}}, "HTTP2 detected"},
    {"preface beginning, then other bytes", V4(443), false, Context::kNone,
     {{0, kPreface.substr(0, 16), 1}, {0, "\r\nXM", 3}}, nullptr},
    {"preface beginning, then the server speaks", V4(443), false, Context::kNone,
     {{0, kPreface.substr(0, 8), 1}, {1, "HTTP/1.1 200 OK\r\n", 3}}, nullptr},
    // An HTTP/2 server may send its SETTINGS frame before the client's preface arrives.
    {"server SETTINGS before the preface", V4(443), false, Context::kNone,
     {{1, kSettingsFrame, 1}, {0, kPreface, 0}}, "HTTP2 detected"},
    {"server SETTINGS split, inside a split preface", V4(443), false, Context::kNone,
     {{0, kPreface.substr(0, 10), 1}, {1, kSettingsFrame.substr(0, 2), 1}, {1, kSettingsFrame.substr(2), 1},
      {0, kPreface.substr(10), 0}},
     "HTTP2 detected"},
    {"server SETTINGS acknowledgement first", V4(443), false, Context::kNone,
     {{1, std::string("\x00\x00\x00\x04\x01\x00\x00\x00\x00", 9), 3}}, nullptr},
    {"server frame on a stream first", V4(443), false, Context::kNone,
     {{1, std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x01", 9), 3}}, nullptr},
    {"server SETTINGS of a length no list has", V4(443), false, Context::kNone,
     {{1, std::string("\x00\x00\x05\x04\x00\x00\x00\x00\x00", 9), 3}}, nullptr},
    {"server speaks first", V4(80), false, Context::kNone,
     {{1, "220 ready\r\n", 3}, {0, kPreface, 3}, {0, kRequestLine, 3}}, nullptr},
    {"h2c context, client bytes", V4(443), false, Context::kUpgrade, {{0, "whatever", 0}}, "HTTP2 detected"},
    {"h2c context, server bytes", V4(443), false, Context::kUpgrade, {{1, "HTTP/1.1 101 ", 0}}, "HTTP2 detected"},
    {"other object under the context key", V4(443), false, Context::kOther, {{0, kRequestLine, 0}}, "HTTP1 detected"},
    {"other object under the context key, server bytes", V4(443), false, Context::kOther,
     {{1, "HTTP/1.1 101 ", 3}}, nullptr},
    {"partial line on port 443", V4(443), false, Context::kNone, {{0, kPartialLine, 3}}, nullptr},
    {"partial line on port 8080", V4(8080), false, Context::kNone, {{0, kPartialLine, 1}}, nullptr},
    {"partial line on port 80", V4(80), false, Context::kNone, {{0, kPartialLine, 1}}, nullptr},
    {"partial line on port 3128", V4(3128), false, Context::kNone, {{0, kPartialLine, 1}}, nullptr},
    {"partial line on TLS to port 443", V4(443), true, Context::kNone, {{0, kPartialLine, 1}}, nullptr},
    {"partial line on IPv6 port 8080", V6(8080), false, Context::kNone, {{0, kPartialLine, 1}}, nullptr},
    {"partial line on IPv6 port 443", V6(443), false, Context::kNone, {{0, kPartialLine, 3}}, nullptr},
    {"partial line, address of no known family", NoFamily(80), false, Context::kNone, {{0, kPartialLine, 3}},
     nullptr},
    // Once excluded by the port, the rest of the line is not looked at.
    {"excluded HTTP/1 stays excluded", V4(443), false, Context::kNone,
     {{0, kPartialLine, 3}, {0, "TP/1.1\r\n", 3}}, nullptr},
    {"TLS record on port 8080", V4(8080), false, Context::kNone, {{0, "\x16\x03\x01\x02\x00", 3}}, nullptr},
};

// Every row gets its own tracer, connection and detector, so neither traces nor a stored context
// reach the next row. Only EXPECT is used, so one failing row does not hide the others.
TEST_F(DetectorTest, VerdictTable) {
  for (const VerdictCase& c : kVerdictCases) {
    SCOPED_TRACE(c.name);
    tracer_ = testhost::make<testhost::TracerImpl>();
    connection_ = testhost::make<testhost::ConnectionInfoImpl>();
    // The new connection object lacks the endpoint the fixture's constructor set, so each row has
    // to supply its own.
    connection_->SetRemoteEndpoint(c.remote);
    // A decoded TLS connection makes the detector wait where it would otherwise give up: the
    // partial line on port 443 gets 1 with this status and 3 without it.
    if (c.tls) connection_->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
    if (c.context == Context::kUpgrade) {
      // The test's own reference is a temporary that ends with this statement; from then on the
      // connection's reference keeps the context alive.
      connection_->SetContext(pl::kNextProtoHttp2ContextKey, testhost::make<UpgradeContextImpl>().get());
    } else if (c.context == Context::kOther) {
      connection_->SetContext(pl::kNextProtoHttp2ContextKey, testhost::make<OtherContextImpl>().get());
    }
    MakeDetector();
    for (std::size_t i = 0; i < c.deliveries.size(); ++i) {
      SCOPED_TRACE("delivery " + std::to_string(i));
      EXPECT_EQ(Verdict(c.deliveries[i].direction, c.deliveries[i].bytes), c.deliveries[i].verdict);
    }
    // Read after the last delivery but covering all of them: the exact comparison also shows that
    // holding traces nothing at this level and that a detection is traced once.
    const auto traces = Traces(uvo::kTraceInfo);
    if (c.detected) {
      EXPECT_EQ(traces, std::vector<std::string>{c.detected});
    } else {
      EXPECT_TRUE(traces.empty());
    }
  }
}

// The preface cut at every point, and byte by byte, on a port where HTTP/1 gives up at once
// and on one where it waits for the method.
TEST_F(DetectorTest, PrefaceSplitAnywhereIsHttp2) {
  for (std::uint16_t port : {443, 80}) {
    // Cuts run from 1 to 23, so neither piece is ever empty.
    for (std::size_t cut = 1; cut < kPreface.size(); ++cut) {
      SCOPED_TRACE("port " + std::to_string(port) + ", cut at " + std::to_string(cut));
      // The trace list is compared as a whole below, so texts of the previous cut must not be in
      // it. The connection is kept and only its port changes.
      tracer_ = testhost::make<testhost::TracerImpl>();
      connection_->SetRemoteEndpoint(V4(port));
      MakeDetector();
      // On port 443 HTTP/1 is already out after the first piece, so this hold comes from HTTP/2
      // alone.
      EXPECT_EQ(Verdict(0, kPreface.substr(0, cut)), tm::kVerdictHold);
      // The frame arrives in the same delivery as the end of the preface: bytes behind a complete
      // match must not undo it.
      EXPECT_EQ(Verdict(0, kPreface.substr(cut) + kSettingsFrame), tm::kVerdictDetected);
      EXPECT_EQ(Traces(uvo::kTraceInfo), std::vector<std::string>{"HTTP2 detected"});
    }
    SCOPED_TRACE("port " + std::to_string(port) + ", byte by byte");
    // The detector of the last cut has already reached its verdict, so the run by single octets
    // needs a new one.
    MakeDetector();
    // Covers octets 0 to 22, each of which must hold; octet 23 is delivered after the loop and
    // completes the match. ASSERT stops at the first wrong octet, since the verdicts after it
    // would say nothing.
    for (std::size_t i = 0; i + 1 < kPreface.size(); ++i) {
      ASSERT_EQ(Verdict(0, kPreface.substr(i, 1)), tm::kVerdictHold) << "octet " << i;
    }
    EXPECT_EQ(Verdict(0, kPreface.substr(kPreface.size() - 1)), tm::kVerdictDetected);
  }
}

// The first octet of the partial line already differs from the preface and rules HTTP/2 out, while
// port 80 keeps HTTP/1 waiting. A context stored after that must neither be looked up nor change
// the outcome.
TEST_F(DetectorTest, ContextStoredAfterHttp2WasExcludedIsNotNoticed) {
  connection_->SetRemoteEndpoint(V4(80));
  MakeDetector();
  EXPECT_EQ(Verdict(0, kPartialLine), tm::kVerdictHold);
  auto context = testhost::make<UpgradeContextImpl>();
  connection_->SetContext(pl::kNextProtoHttp2ContextKey, context.get());
  // Forgets the calls made so far, among them any lookup during the first delivery, so the loop
  // below judges the second delivery alone.
  connection_->ClearCalls();
  EXPECT_EQ(Verdict(0, "TP/1.1\r\n"), tm::kVerdictDetected);
  EXPECT_EQ(Traces(uvo::kTraceInfo), std::vector<std::string>{"HTTP1 detected"});
  for (ConnectionOp op : connection_->ops()) EXPECT_NE(op, ConnectionOp::GetContext);
  // A third reference would mean that the detector had fetched the context after all.
  EXPECT_EQ(Refs(context), 2u);  // the test's and the connection's
}

// A failing connection call is the call's result; the verdict is not written and the check
// stays undecided, so detection goes on once the connection answers again.
TEST_F(DetectorTest, FailingConnectionCallIsTheResult) {
  // `at` is the text the error trace must contain to name the connection call that failed.
  const struct {
    const char* name;
    ConnectionOp op;
    const char* at;
  } cases[] = {{"IsTls", ConnectionOp::IsTls, "connection_info_wrapper(38)"},
               {"GetRemoteAddress", ConnectionOp::GetRemoteAddress, "connection_info_wrapper(22)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracer_ = testhost::make<testhost::TracerImpl>();
    // With port 80 the partial line is held once the connection answers. On port 443 it would be
    // refused, and the second half of the test could not reach a detection.
    connection_->SetRemoteEndpoint(V4(80));
    connection_->SetResult(c.op, kHostFailure);
    MakeDetector();
    std::uint32_t verdict = 0;
    EXPECT_EQ(Detect(0, kPartialLine, verdict), kHostFailure);
    EXPECT_EQ(verdict, kUntouched);
    // One failure gives exactly one error trace; the size is asserted first because the next
    // checks index into the list.
    const auto errors = Traces(uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the method's name.
    EXPECT_EQ(errors[0].rfind("Detect ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.at), std::string::npos) << errors[0];

    // Lets the same detector go on, and also clears the scripted failure for the next case, which
    // shares this connection.
    connection_->SetResult(c.op, uvo::sOk);
    // Only the rest of the line is sent. It completes a request line only if the detector kept
    // "GET / HT" from the call that failed, so a caller does not repeat those bytes.
    EXPECT_EQ(Verdict(0, "TP/1.1\r\n"), tm::kVerdictDetected);
    EXPECT_EQ(Traces(uvo::kTraceInfo), std::vector<std::string>{"HTTP1 detected"});
  }
}

// Takes the counts before the detector exists, checks what it adds, and expects the same numbers
// back after it is gone. A reference leaked anywhere in between, by the test as well, fails the
// last block.
TEST_F(DetectorTest, LifetimeCountsAndReferences) {
  const std::uint32_t objects = uvo::detail::module_object_count();
  const std::uint32_t connection_refs = Refs(connection_);
  const std::uint32_t tracer_refs = Refs(tracer_);
  MakeDetector();
  // Only the detector is counted here. The context made further down is still alive when the count
  // is back at its start, so the test's host objects do not enter into it.
  EXPECT_EQ(uvo::detail::module_object_count(), objects + 1);
  EXPECT_EQ(Refs(connection_), connection_refs + 1);
  EXPECT_EQ(Refs(tracer_), tracer_refs + 1);
  // One owner is the fixture and one the detector; copies made while creating it are already gone.
  EXPECT_EQ(http1_services_.use_count(), 2);
  EXPECT_EQ(http2_services_.use_count(), 2);

  void* p = nullptr;
  // A successful query hands out a reference of its own, which has to be released by hand because
  // `p` is a raw pointer; otherwise the detector would outlive the reset below.
  ASSERT_EQ(detector_->QueryInterface(tm::IProtocolDetector::iid, &p), uvo::sOk);
  EXPECT_EQ(p, detector_.get());
  static_cast<tm::IProtocolDetector*>(p)->Release();
  EXPECT_EQ(detector_->QueryInterface(tm::IProtocolProcessor::iid, &p), uvo::eNoInterface);

  // A held upgrade context goes with the detector too.
  auto context = testhost::make<UpgradeContextImpl>();
  connection_->SetContext(pl::kNextProtoHttp2ContextKey, context.get());
  // "x" begins neither protocol, so the detection rests on the stored context alone.
  EXPECT_EQ(Verdict(0, "x"), tm::kVerdictDetected);
  // The test, the connection and the detector hold one each. Clearing the key next drops the
  // connection's, and the reset of the detector must drop the last but the test's own.
  EXPECT_EQ(Refs(context), 3u);
  connection_->SetContext(pl::kNextProtoHttp2ContextKey, nullptr);

  detector_.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), objects);
  EXPECT_EQ(Refs(connection_), connection_refs);
  EXPECT_EQ(Refs(tracer_), tracer_refs);
  EXPECT_EQ(Refs(context), 1u);
  EXPECT_EQ(http1_services_.use_count(), 1);
  EXPECT_EQ(http2_services_.use_count(), 1);
}

// ---------------------------------------------------------------------------------------------
// CreateProtocolProcessor with recording makers in place of the processors.

struct Handed {
  // Counted per maker, so a test can check both that the right one ran and that the other did not.
  int http1_calls = 0;
  int http2_calls = 0;
  // Raw pointers, compared by address only; they keep nothing alive. The settings and services are
  // untyped so that the records of both protocols fit the same fields.
  uvo::ITracer* tracer = nullptr;
  const void* settings = nullptr;
  const void* services = nullptr;
  // These three own their references, standing in for a processor that keeps them, so reference
  // counts stay raised until the record is cleared.
  uvo::ref_ptr<pl::INextProtoHttp2Context> upgrade;
  uvo::ref_ptr<tm::IConnectionInfoEx> connection;
  uvo::ref_ptr<tm::IConnectionController> controller;
};
// The makers are free functions that cannot reach the fixture, so what they receive and the
// processor they return pass through globals.
Handed g_handed;
uvo::ref_ptr<testhost::HostObject<StubProcessorImpl>> g_processor;

// Shared by both recording makers. Connection and controller are moved on into the record, so the
// count shows the detector's handover and no extra copy from the recording itself.
void Hand(tm::IProtocolProcessor** out, uvo::ITracer* tracer, const void* settings, const void* services,
          uvo::ref_ptr<tm::IConnectionInfoEx> connection, uvo::ref_ptr<tm::IConnectionController> controller) {
  g_handed.tracer = tracer;
  g_handed.settings = settings;
  g_handed.services = services;
  g_handed.connection = std::move(connection);
  g_handed.controller = std::move(controller);
  // The pointer returned through `out` carries a reference that the caller must release; without
  // this AddRef that release would take away the test's own.
  g_processor->AddRef();
  *out = g_processor.get();
}

void RecordingHttp1(tm::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                    std::shared_ptr<const pl::Http1ProcessorSettings> settings,
                    std::shared_ptr<const pl::Http1ProcessorServices> services,
                    uvo::ref_ptr<tm::IConnectionInfoEx> connection,
                    uvo::ref_ptr<tm::IConnectionController> controller) {
  ++g_handed.http1_calls;
  Hand(out, tracer.get(), settings.get(), services.get(), std::move(connection), std::move(controller));
}

// As for HTTP/1, with the upgrade context in addition, which is null when the protocol was
// recognized by its preface.
void RecordingHttp2(tm::IProtocolProcessor** out, uvo::ref_ptr<uvo::ITracer> tracer,
                    std::shared_ptr<const pl::Http2Settings> settings,
                    std::shared_ptr<const pl::Http2ProcessorServices> services,
                    uvo::ref_ptr<pl::INextProtoHttp2Context> upgrade, uvo::ref_ptr<tm::IConnectionInfoEx> connection,
                    uvo::ref_ptr<tm::IConnectionController> controller) {
  ++g_handed.http2_calls;
  g_handed.upgrade = std::move(upgrade);
  Hand(out, tracer.get(), settings.get(), services.get(), std::move(connection), std::move(controller));
}

class DetectorMakersTest : public DetectorTest {
 protected:
  DetectorMakersTest() {
    // Assigns to makers that outlive the fixture, so the destructor has to put the empty value
    // back or later tests would run with these.
    pl::detector_detail::DetectorProcessorMakers() = {&RecordingHttp1, &RecordingHttp2};
    g_processor = testhost::make<StubProcessorImpl>();
  }
  ~DetectorMakersTest() override {
    pl::detector_detail::DetectorProcessorMakers() = {};
    // The record may still hold the connection and the context; clearing it here also gives the
    // next test zero counts to start from.
    g_handed = {};
    g_processor.reset();
  }
};

// ---------------------------------------------------------------------------------------------
// CreateProtocolProcessor with makers that fail as a processor's constructor can: the failure
// comes back, nothing is written, and what the detector handed over is released.

void FailingHttp1(tm::IProtocolProcessor**, uvo::ref_ptr<uvo::ITracer>, std::shared_ptr<const pl::Http1ProcessorSettings>,
                  std::shared_ptr<const pl::Http1ProcessorServices>, uvo::ref_ptr<tm::IConnectionInfoEx>,
                  uvo::ref_ptr<tm::IConnectionController>) {
  // The parameters are taken by value, so they are released as the exception leaves, and the code
  // it carries is the one CreateProtocolProcessor must return.
  throw uvo::ResultCodeException("tests/detector/detector_test", 1, uvo::eNotImplemented);
}

void FailingHttp2(tm::IProtocolProcessor**, uvo::ref_ptr<uvo::ITracer>, std::shared_ptr<const pl::Http2Settings>,
                  std::shared_ptr<const pl::Http2ProcessorServices>, uvo::ref_ptr<pl::INextProtoHttp2Context>,
                  uvo::ref_ptr<tm::IConnectionInfoEx>, uvo::ref_ptr<tm::IConnectionController>) {
  throw uvo::ResultCodeException("tests/detector/detector_test", 2, uvo::eNotImplemented);
}

class DetectorFailingMakersTest : public DetectorTest {
 protected:
  DetectorFailingMakersTest() { pl::detector_detail::DetectorProcessorMakers() = {&FailingHttp1, &FailingHttp2}; }
  ~DetectorFailingMakersTest() override { pl::detector_detail::DetectorProcessorMakers() = {}; }
};

// Covers the three ways to a detection, since each hands over a different set: HTTP/1, HTTP/2
// without a context, and HTTP/2 with one.
TEST_F(DetectorFailingMakersTest, FailingProcessorCreationReleasesWhatWasHandedOver) {
  const struct {
    const char* name;
    bool upgrade;
    std::string bytes;
  } cases[] = {{"HTTP/1", false, kRequestLine}, {"HTTP/2 preface", false, kPreface}, {"h2c upgrade", true, "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracer_ = testhost::make<testhost::TracerImpl>();
    auto context = testhost::make<UpgradeContextImpl>();
    // Storing null for the other two cases makes sure that no context is under the key.
    connection_->SetContext(pl::kNextProtoHttp2ContextKey, c.upgrade ? context.get() : nullptr);
    auto controller = testhost::make<testhost::ConnectionControllerImpl>();
    const std::uint32_t objects = uvo::detail::module_object_count();
    // No detector exists at this point, since the previous case reset its own, so this is the
    // count without a detector's reference.
    const std::uint32_t connection_refs = Refs(connection_);
    MakeDetector();
    EXPECT_EQ(Verdict(0, c.bytes), tm::kVerdictDetected);

    // An arbitrary non-null pointer that is never dereferenced; finding it unchanged shows that
    // the failed call left the output alone.
    auto* out = reinterpret_cast<tm::IProtocolProcessor*>(std::uintptr_t{0x1234});
    EXPECT_EQ(detector_->CreateProtocolProcessor(controller.get(), &out), uvo::eNotImplemented);
    EXPECT_EQ(out, reinterpret_cast<tm::IProtocolProcessor*>(std::uintptr_t{0x1234}));
    // The detector is still alive, yet the count is back to that of no detector: its reference
    // went to the maker and was released when that threw. The call uses the reference up even when
    // it fails.
    EXPECT_EQ(Refs(connection_), connection_refs);
    EXPECT_EQ(Refs(controller), 1u);
    // With an upgrade, the test and the connection hold the context; the detector's reference went
    // to the maker and is gone.
    EXPECT_EQ(Refs(context), c.upgrade ? 2u : 1u);
    const auto errors = Traces(uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("CreateProtocolProcessor ", 0), 0u) << errors[0];

    detector_.reset();
    EXPECT_EQ(uvo::detail::module_object_count(), objects);
    connection_->SetContext(pl::kNextProtoHttp2ContextKey, nullptr);
  }
}

// Checks that each detection reaches its own maker with the matching settings and services, and
// that references are handed on, not copied. The third case shows that a foreign object under the
// key neither prevents detection by preface nor gets passed as an upgrade context.
TEST_F(DetectorMakersTest, ProcessorGetsTheDetectedProtocolsRecords) {
  const struct {
    const char* name;
    Context context;
    std::string bytes;
    bool http1;
  } cases[] = {{"HTTP/1", Context::kNone, kRequestLine, true},
               {"HTTP/2 preface", Context::kNone, kPreface, false},
               {"HTTP/2 preface with another object under the context key", Context::kOther, kPreface, false},
               {"h2c upgrade", Context::kUpgrade, "x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the references recorded in the previous case before new counts are taken, and sets the
    // call counts back to zero.
    g_handed = {};
    auto upgrade = testhost::make<UpgradeContextImpl>();
    auto other = testhost::make<OtherContextImpl>();
    // Both objects are cast to their common interface because the branches of the conditional need
    // one type.
    uvo::IObject* stored = c.context == Context::kUpgrade ? static_cast<uvo::IObject*>(upgrade.get())
                           : c.context == Context::kOther ? static_cast<uvo::IObject*>(other.get())
                                                          : nullptr;
    connection_->SetContext(pl::kNextProtoHttp2ContextKey, stored);
    auto controller = testhost::make<testhost::ConnectionControllerImpl>();
    const std::uint32_t connection_refs = Refs(connection_);
    MakeDetector();
    EXPECT_EQ(Verdict(0, c.bytes), tm::kVerdictDetected);

    tm::IProtocolProcessor* out = nullptr;
    ASSERT_EQ(detector_->CreateProtocolProcessor(controller.get(), &out), uvo::sOk);
    EXPECT_EQ(out, g_processor.get());
    EXPECT_EQ(Refs(g_processor), 2u);  // the test's and the caller's
    // Gives back the caller's reference; the stub is shared by all cases, and each one expects to
    // find exactly 2 after creation.
    out->Release();

    EXPECT_EQ(g_handed.http1_calls, c.http1 ? 1 : 0);
    EXPECT_EQ(g_handed.http2_calls, c.http1 ? 0 : 1);
    EXPECT_EQ(g_handed.tracer, tracer_.get());
    EXPECT_EQ(g_handed.settings, c.http1 ? static_cast<const void*>(http1_settings_.get())
                                         : static_cast<const void*>(http2_settings_.get()));
    EXPECT_EQ(g_handed.services, c.http1 ? static_cast<const void*>(http1_services_.get())
                                         : static_cast<const void*>(http2_services_.get()));
    EXPECT_EQ(g_handed.connection.get(), connection_.get());
    EXPECT_EQ(g_handed.controller.get(), controller.get());
    // Null for the foreign object too: only an object that really offers the upgrade interface is
    // handed on.
    EXPECT_EQ(static_cast<uvo::IObject*>(g_handed.upgrade.get()),
              c.context == Context::kUpgrade ? static_cast<uvo::IObject*>(upgrade.get()) : nullptr);

    // The connection and the context now belong to the processor alone.
    EXPECT_EQ(Refs(connection_), connection_refs + 1);
    // One reference is the test's and one the record's; the detector keeps none of its own.
    EXPECT_EQ(Refs(controller), 2u);
    // Destroying the detector must not change the connection's count, which proves that its
    // reference was given away and not duplicated.
    detector_.reset();
    EXPECT_EQ(Refs(connection_), connection_refs + 1);
    // Plays the part of the processor going away: with the record empty, the counts must return to
    // where they started.
    g_handed = {};
    EXPECT_EQ(Refs(connection_), connection_refs);
    EXPECT_EQ(Refs(controller), 1u);
    connection_->SetContext(pl::kNextProtoHttp2ContextKey, nullptr);
    // The record's reference went above and the connection's with the cleared key, so only the
    // test's is left.
    EXPECT_EQ(Refs(upgrade), 1u);
  }
}

}  // namespace
