// TLS names, cipher enumeration and map, version options, and the library set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "component/traffic_processing/protocollers/ssl/ssl_util_tls.h"
#include "testhost/tracer.h"
#include "tests/tls/tls_test_util.h"

namespace {

using namespace traffic_processing::protocollers::ssl;
using tls_test::Text;

// A null cipher gives text as well, so a failed lookup shows up as a readable mismatch.
std::string Name(const SSL_CIPHER* cipher) { return cipher ? SSL_CIPHER_get_name(cipher) : "(null)"; }

TEST(TlsNames, GreaseExtensionsAndAlerts) {
  // The counter is wider than the tested value: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    // A GREASE value has two equal bytes that both end in A. For 0x2A2A the mask gives 0x0A0A and
    // the high halves are 2 and 2; for 0x0A1A the mask matches too, but the halves are 0 and 1.
    const bool grease = (v & 0x0F0F) == 0x0A0A && (v >> 12) == ((v >> 4) & 0x0F);
    ASSERT_EQ(IsGrease(static_cast<std::uint16_t>(v)), grease) << v;
  }
  EXPECT_TRUE(IsGrease(0x0A0A));
  EXPECT_TRUE(IsGrease(0xFAFA));
  EXPECT_FALSE(IsGrease(0x0A1A));
  EXPECT_FALSE(IsGrease(0x0B0B));

  // A type without a name is shown as its decimal number and counts as unknown; GREASE has a name
  // of its own and does not. The type is not cut to 16 bits: 0x10000 + 0x0A0A = 65536 + 2570 stays
  // 68106 and is not taken for GREASE.
  const struct {
    std::uint32_t type;
    const char* name;
    bool unknown;
  } extensions[] = {
      {0, "server name", false},          {0x4469, "application settings", false},
      {0x44CD, "application settings", false}, {0xFF01, "server renegotiation info", false},
      {0xFE0D, "encrypted client hello", false}, {20, "server certificate type", false},
      {0x2A2A, "GREASE", false},          {9999, "9999", true},
      {0x10000 + 0x0A0A, "68106", true},  {6, "6", true},
  };
  for (const auto& row : extensions) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(Text(GetExtensionName(row.type)), row.name);
    EXPECT_EQ(IsUnknownExtension(row.type), row.unknown);
  }

  // Only the low byte selects the name: 256 + 40 gives the name of 40, and 256 that of 0.
  // OpenSSL's callbacks pass alerts in this form, with the level in the high byte. A code without
  // a name is shown as its number.
  const struct {
    std::uint32_t code;
    const char* name;
  } alerts[] = {{0, "close_notify"},          {40, "handshake_failure"}, {256 + 40, "handshake_failure"},
                {115, "unknown_psk_identity"}, {255, "255"},              {1, "1"},
                {256, "close_notify"}};
  for (const auto& row : alerts) EXPECT_EQ(Text(GetAlertName(row.code)), row.name) << row.code;
}

TEST(TlsNames, VersionOptions) {
  const std::uint64_t all = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
  // Runs one function on a fresh context and answers which of the five version switches it set.
  // They are cleared first because the library's configuration may already have set some, and the
  // other default options are masked out.
  const auto options = [&](auto apply) {
    traffic_processing::helpers::TlsContextHandle context(SSL_CTX_new(TLS_method()));
    SSL_CTX_clear_options(context.get(), all);
    apply(context.get());
    return SSL_CTX_get_options(context.get()) & all;
  };
  const std::uint16_t modern[] = {0x0303, 0x0304};
  EXPECT_EQ(options([&](SSL_CTX* c) { RestrictToVersions(c, modern); }),
            SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
  // An empty list allows no version, so all of them are switched off; it does not mean "no
  // restriction".
  EXPECT_EQ(options([&](SSL_CTX* c) { RestrictToVersions(c, {}); }), all);
  EXPECT_EQ(options([&](SSL_CTX* c) { CapVersion(c, 0x0303); }), SSL_OP_NO_TLSv1_3);
  // The cap switches off what lies above it. 0x0200 is below every version with a switch, so
  // nothing is left, while 0x0304 is the highest and switches nothing off.
  EXPECT_EQ(options([&](SSL_CTX* c) { CapVersion(c, 0x0200); }), all);
  EXPECT_EQ(options([&](SSL_CTX* c) { CapVersion(c, 0x0304); }), 0u);

  uvo::types::vector_t<std::uint16_t> versions{0x0300, 0x0302, 0x7F1C, 0x0304};
  // 0x0300 goes because it is below the minimum, 0x7F1C although it is numerically above it. What
  // remains keeps its order.
  FilterVersions(0x0301, versions);
  EXPECT_EQ(std::vector<std::uint16_t>(versions.begin(), versions.end()), (std::vector<std::uint16_t>{0x0302, 0x0304}));
}

TEST(CipherTables, EnumerationHoldsEveryLibrarySuiteOnceTls13Last) {
  const std::uint32_t count = GetCipherCount();
  // Also guards the unsigned subtractions below, which would wrap around on a smaller count.
  ASSERT_GT(count, 6u);
  // The last five places are the TLS 1.3 suites, so count - 5 is the first of them and count - 6
  // the last older suite.
  EXPECT_EQ(Name(GetCipherByIndex(count - 5)), "TLS_AES_128_GCM_SHA256");
  EXPECT_FALSE(IsTls13Cipher(GetCipherByIndex(count - 6)));
  EXPECT_EQ(GetCipherByIndex(count), nullptr);
  // The largest 32-bit index has to end like the one just past the end, with null and no
  // wrap-around.
  EXPECT_EQ(GetCipherByIndex(4294967295u), nullptr);

  std::set<std::uint16_t> ids;
  std::vector<std::uint16_t> tls13;
  std::set<std::string> legacy;
  for (std::uint32_t i = 0; i < count; ++i) {
    const SSL_CIPHER* cipher = GetCipherByIndex(i);
    ASSERT_NE(cipher, nullptr);
    // OpenSSL's id has a prefix above the two bytes used in the protocol: 0x0300C02F becomes
    // 0xC02F.
    const auto id = static_cast<std::uint16_t>(SSL_CIPHER_get_id(cipher));
    EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
    // 0x00FF and 0x5600 are signalling values that a client puts among its suites; they name no
    // cipher and must not be listed.
    EXPECT_NE(id, 0x00FF);
    EXPECT_NE(id, 0x5600);
    if (IsTls13Cipher(cipher)) {
      tls13.push_back(id);
    } else {
      EXPECT_TRUE(tls13.empty()) << "legacy suite after TLS 1.3: " << Name(cipher);
      legacy.insert(Name(cipher));
    }
  }
  EXPECT_EQ(tls13, (std::vector<std::uint16_t>{0x1301, 0x1302, 0x1303, 0x1304, 0x1305}));

  // The tool lists what it can use; the rest are the suites a client context refuses.
  std::set<std::string> listed;
  // COMPLEMENTOFALL adds the suites that ALL leaves out, and security level 0 keeps the weak ones
  // from being filtered. Each line of -V starts with the id, a dash, the name and the version,
  // which is what the four reads below take.
  std::istringstream lines(tls_test::RunOk("openssl ciphers -V 'ALL:COMPLEMENTOFALL:@SECLEVEL=0'"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, dash, name, version;
    fields >> id >> dash >> name >> version;
    // TLS 1.3 suites are left out because the comparison is with the older ones only.
    if (version != "TLSv1.3") listed.insert(name);
  }
  // What the enumeration holds and the tool does not list. The next loop checks the other
  // direction, that nothing listed is missing from the enumeration.
  std::set<std::string> refused;
  for (const std::string& name : legacy) {
    if (!listed.count(name)) refused.insert(name);
  }
  for (const std::string& name : listed) EXPECT_TRUE(legacy.count(name)) << "missing: " << name;
  for (std::uint32_t i = 0; i < count; ++i) {
    const SSL_CIPHER* cipher = GetCipherByIndex(i);
    const auto id = static_cast<std::uint16_t>(SSL_CIPHER_get_id(cipher));
    // Support has to agree with the tool: true for TLS 1.3 suites and for the listed ones, false
    // for the refused.
    EXPECT_EQ(IsCipherSupported(id), IsTls13Cipher(cipher) || !refused.count(Name(cipher))) << Name(cipher);
  }
  // Holds only if each listed suite is in the enumeration, as refused is exactly the rest of it.
  EXPECT_EQ(legacy.size(), listed.size() + refused.size());
  EXPECT_TRUE(tls_test::ErrorQueueEmpty());
  std::cout << "[ info ] " << legacy.size() << " legacy suites (" << listed.size() << " usable), " << tls13.size()
            << " TLS 1.3; refused:";
  for (const std::string& name : refused) std::cout << ' ' << name;
  std::cout << '\n';
}

TEST(CipherTables, NamesAndSupport) {
  EXPECT_EQ(Text(GetCipherName(0xC02F)), "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(Text(GetCipherName(0x1302)), "TLS_AES_256_GCM_SHA384");
  // An id without a suite gives an empty name, not its number as extensions and alerts do. The
  // signalling value 0x00FF is treated the same way.
  EXPECT_EQ(Text(GetCipherName(0x1234)), "");
  EXPECT_EQ(Text(GetCipherName(0x00FF)), "");
  EXPECT_TRUE(IsCipherSupported(0xC02F));
  EXPECT_TRUE(IsCipherSupported(0x1301));  // through the TLS 1.3 suites only
  EXPECT_FALSE(IsCipherSupported(0x1234));
  EXPECT_FALSE(IsCipherSupported(0x5600));
  // The unsupported ids above must not leave an OpenSSL error behind for the next caller.
  EXPECT_TRUE(tls_test::ErrorQueueEmpty());

  // Four lower-case hex digits, padded with zeros.
  EXPECT_EQ(Text(FormatCipherId(0x0005)), "0x0005");
  EXPECT_EQ(Text(FormatCipherId(0xC02F)), "0xc02f");
  const std::uint16_t offer[] = {0x1A1A, 0x1301, 0xC02F, 0x00FF, 0x5600, 0x1234};
  EXPECT_EQ(CountCipherSuites(offer), 3);
  EXPECT_EQ(CountCipherSuites({}), 0);
}

// The map is process-wide: these cases run with one SSLLibrary alive.
class CipherLists : public testing::Test {
 protected:
  // Declared before library_, which takes it on construction; in reverse order of destruction it
  // also goes last. Creating library_ fills the map that FindCipher reads.
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  SSLLibrary library_{uvo::ref_ptr<uvo::ITracer>(tracer_.get())};
};

TEST_F(CipherLists, MapHoldsEverySuiteById) {
  for (std::uint32_t i = 0, count = GetCipherCount(); i < count; ++i) {
    const SSL_CIPHER* cipher = GetCipherByIndex(i);
    const CipherInfo* info = FindCipher(static_cast<std::uint16_t>(SSL_CIPHER_get_id(cipher)));
    ASSERT_NE(info, nullptr) << Name(cipher);
    // Both sides are char pointers, so this compares addresses: a copy of the name would fail even
    // with the same text.
    EXPECT_EQ(info->name, SSL_CIPHER_get_name(cipher));  // the library's own text
    EXPECT_EQ(info->length, std::strlen(info->name));
    EXPECT_EQ(info->is_tls13, IsTls13Cipher(cipher));
  }
  // Neither an unassigned id nor a signalling value has an entry, and the lookup answers null for
  // both.
  EXPECT_EQ(FindCipher(0x1234), nullptr);
  EXPECT_EQ(FindCipher(0x00FF), nullptr);
}

TEST_F(CipherLists, BothOffers) {
  // One id of each kind: GREASE, a TLS 1.3 suite, an older suite, the two signalling values and an
  // unknown id.
  const std::uint16_t offer[] = {0x1A1A, 0x1301, 0xC02F, 0x00FF, 0x5600, 0x1234};
  const std::uint16_t none[] = {0};
  const std::uint16_t c02f[] = {0xC02F};
  const std::uint16_t tls13[] = {0x1301, 0x1302};
  const std::uint16_t browser[] = {0xEAEA, 0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
                                   0xCCA9, 0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  // Modes 0 and 1 build both lists from the offer, in its order and without the excluded ids. Mode
  // 2 ignores offer and exclusions and answers ALL with a count of 0. Excluded suites are named
  // separately and lower the count, from 3 to 2 for the first offer, while excluding an id that
  // was not offered changes nothing. The unknown id is reported as hex and stays out of both
  // lists. The browser offer has 16 ids and counts 15, as its GREASE value is skipped.
  const struct {
    const char* name;
    std::uint16_t mode;
    std::span<const std::uint16_t> offered, excluded;
    const char *cipher_list, *ciphersuites, *unknown, *excluded_names;
    bool fallback;
    std::uint16_t count;
  } cases[] = {
      {"offer", 0, offer, {}, "ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256", "0x1234", "", true, 3},
      {"offer, 0xC02F excluded", 0, offer, c02f, "", "TLS_AES_128_GCM_SHA256", "0x1234",
       "ECDHE-RSA-AES128-GCM-SHA256", true, 2},
      {"offer, an unrelated id excluded", 1, offer, none, "ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256",
       "0x1234", "", true, 3},
      {"mode 2", 2, offer, c02f, "ALL", "", "", "", false, 0},
      {"TLS 1.3 excluded", 0, offer, tls13, "ECDHE-RSA-AES128-GCM-SHA256", "", "0x1234", "TLS_AES_128_GCM_SHA256",
       true, 2},
      {"browser", 0, browser, {},
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
       "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
       "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA",
       "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256", "", "", false, 15},
      {"empty", 0, {}, {}, "", "", "", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CipherListText text = BuildCipherLists(c.mode, c.offered, c.excluded);
    EXPECT_EQ(Text(text.cipher_list), c.cipher_list);
    EXPECT_EQ(Text(text.ciphersuites), c.ciphersuites);
    EXPECT_EQ(Text(text.unknown_ids), c.unknown);
    EXPECT_EQ(Text(text.excluded), c.excluded_names);
    EXPECT_EQ(text.fallback_scsv, c.fallback);
    EXPECT_EQ(text.count, c.count);
  }
  // The texts configure a context as they are.
  const CipherListText text = BuildCipherLists(0, browser, {});
  traffic_processing::helpers::TlsContextHandle context(SSL_CTX_new(TLS_client_method()));
  // OpenSSL takes the older suites and the TLS 1.3 suites through two separate calls, which is why
  // the names come as two texts.
  EXPECT_EQ(SSL_CTX_set_cipher_list(context.get(), text.cipher_list.c_str()), 1);
  EXPECT_EQ(SSL_CTX_set_ciphersuites(context.get(), text.ciphersuites.c_str()), 1);
}

// Objects share one process-wide set-up: the first one alive traces the start and the last one to
// go traces the end, whichever object that is. The loop destroys the two in both orders, so an
// implementation that tied the end to the object that did the start would fail.
TEST(SSLLibrarySetup, FirstAndLastUserTraceOnceInAnyOrder) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  const auto traces = [&] { return tracer->texts(uvo::kTraceInfo); };
  using Texts = std::vector<std::string>;
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first);
    // The tracer is shared by both rounds, so the counts below have to start from nothing.
    tracer->Clear();
    auto first = std::make_unique<SSLLibrary>(uvo::ref_ptr<uvo::ITracer>(tracer.get()));
    EXPECT_EQ(traces(), Texts{"SSLLibrary initialized"});
    EXPECT_NE(FindCipher(0x1301), nullptr);
    auto second = std::make_unique<SSLLibrary>(uvo::ref_ptr<uvo::ITracer>(tracer.get()));
    // Still one trace: the second object finds the set-up done.
    EXPECT_EQ(traces().size(), 1u);
    (first_goes_first ? first : second).reset();
    // One object is still alive here, so the end must not be traced yet.
    EXPECT_EQ(traces().size(), 1u);
    (first_goes_first ? second : first).reset();
    EXPECT_EQ(traces(), (Texts{"SSLLibrary initialized", "SSLLibrary deinialized"}));
    // The map stays filled; the next first user fills it again.
    EXPECT_NE(FindCipher(0x1301), nullptr);
  }
  // The one left is the test's own; a leaked reference in any of the four objects would make it
  // more.
  EXPECT_EQ(tracer->refs(), 1u);  // each object released its reference
}

// Eight threads create and destroy 50 objects each, so the number of users drops to zero and rises
// again at unpredictable moments.
TEST(SSLLibrarySetup, ObjectsOnManyThreads) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Lives for one pass of the loop, so the lookup below runs while at least this object is
        // alive, possibly while other threads come and go.
        SSLLibrary library(uvo::ref_ptr<uvo::ITracer>(tracer.get()));
        EXPECT_NE(FindCipher(0xC02F), nullptr);
      }
    });
  }
  // The threads hold the tracer by reference, and the traces are complete only once all of them
  // have ended.
  for (auto& thread : threads) thread.join();
  const auto texts = tracer->texts(uvo::kTraceInfo);
  std::map<std::string, int> counts;
  for (const auto& text : texts) ++counts[text];
  // The number of pairs depends on scheduling, from 1 if the objects always overlap up to 8 * 50 =
  // 400. Only the balance is fixed.
  EXPECT_EQ(counts["SSLLibrary initialized"], counts["SSLLibrary deinialized"]);
  ASSERT_FALSE(texts.empty());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Strict alternation, with a start at each even place. It holds only if the count and its
    // trace change as one step: otherwise a new first user could trace its start before the last
    // one had traced its end, and two starts would stand side by side although the totals agree.
    EXPECT_EQ(texts[i], i % 2 ? "SSLLibrary deinialized" : "SSLLibrary initialized") << i;
  }
}

}  // namespace
