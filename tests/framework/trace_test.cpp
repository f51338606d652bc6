/*
 * Checks the text that trace records end up with and the requests the host tracer receives on the
 * way. A record is opened with begin_record, filled through a record_stream_t and committed; the
 * free function write does this in one call. The test's host tracer logs requests and committed
 * texts, can refuse or move a growing record, and notices a commit with a pointer it did not lend.
 * Prefix wrappers placed between writer and host must put their text in front and still give the
 * host its own pointers back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/trace/prefix_tracer.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/tracer.h"

namespace {

using testhost::TracerImpl;
using uvo::trace::record_handle_t;
using uvo::trace::record_stream_t;
namespace fl = uvo::trace::flags;
using Growth = TracerImpl::Growth;

uvo::types::string_t Str(const char* text) { return uvo::types::string_t(std::string_view(text)); }

// Opens a record at level 700, lets write fill it, commits it and answers the committed text.
std::string Written(void (*write)(record_stream_t&)) {
  auto host = testhost::make<TracerImpl>();
  // Declared before the stream, so it outlives the stream that begin_record opens on it.
  record_handle_t handle;
  auto s = uvo::trace::begin_record(handle, host.get(), uvo::kTraceInfo);
  EXPECT_TRUE(s.has_value());
  // A function with a return value cannot use ASSERT_TRUE, so the failed case returns by hand
  // before s is dereferenced.
  if (!s) return {};
  write(*s);
  s->commit();
  auto records = host->records();
  EXPECT_EQ(records.size(), 1u);
  EXPECT_FALSE(host->foreign_commit());
  return records.empty() ? std::string() : records[0].text;
}

struct WriterCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*write)(record_stream_t&);
  std::string expected;
};

// Stands in for the text lookup. With an empty text the code is written without the part in
// parentheses.
std::string_view NoText(uvo::result_t) noexcept { return {}; }

// Width applies to the next item and is then reset; fill and flags stay. write_fill is the
// exception that leaves the width alone: with fill '-' and width 3, two fill characters and then
// "a" padded to "--a" give "----a". Assigning flags as a whole also clears the adjustment, which
// then acts as right.
const WriterCase kWriterCases[] = {
    {"null C string", [](record_stream_t& s) { s << static_cast<const char*>(nullptr); }, "(null)"},
    {"width left", [](record_stream_t& s) { s.width = 10; s.flags = (s.flags & ~fl::adjustfield) | fl::left; s << "ab"; },
     "ab        "},
    {"width default flags", [](record_stream_t& s) { s.width = 10; s << "ab"; }, "        ab"},
    {"width internal C string pads before", [](record_stream_t& s) {
       // A C string has no sign or prefix to split at, so internal pads in front: 5 - 2 = 3 fill
       // characters.
       s.width = 5; s.fill = '*'; s.flags = (s.flags & ~fl::adjustfield) | fl::internal; s << "ab"; }, "***ab"},
    {"width shorter than text", [](record_stream_t& s) { s.width = 1; s << "abc"; }, "abc"},
    {"width applies to one item", [](record_stream_t& s) { s.width = 3; s << "a" << "b"; }, "  ab"},
    {"prefix right", [](record_stream_t& s) {
       s.width = 8; s.fill = '*'; s.flags = fl::hex | fl::showbase; s << 255u; }, "****0xff"},
    {"prefix internal", [](record_stream_t& s) {
       // Internal puts the fill between prefix and digits; the prefix counts towards the width, so
       // 8 - 4 = 4 are added.
       s.width = 8; s.fill = '*'; s.flags = fl::hex | fl::showbase | fl::internal; s << 255u; }, "0x****ff"},
    {"prefix left", [](record_stream_t& s) {
       s.width = 8; s.fill = '*'; s.flags = fl::hex | fl::showbase | fl::left; s << 255u; }, "0xff****"},
    {"hex showbase", [](record_stream_t& s) { s.flags = fl::hex | fl::showbase; s << 255u; }, "0xff"},
    {"oct showbase", [](record_stream_t& s) { s.flags = fl::oct | fl::showbase; s << 255u; }, "0377"},
    {"dec showbase has no prefix", [](record_stream_t& s) { s.flags = fl::dec | fl::showbase; s << 255u; }, "255"},
    {"hex without showbase", [](record_stream_t& s) { s.flags = fl::hex; s << 0xABCDu; }, "abcd"},
    {"zero", [](record_stream_t& s) { s << 0u; }, "0"},
    {"largest decimal", [](record_stream_t& s) { s << std::numeric_limits<std::uint64_t>::max(); },
     "18446744073709551615"},
    {"largest octal", [](record_stream_t& s) { s.flags = fl::oct; s << std::numeric_limits<std::uint64_t>::max(); },
     "1777777777777777777777"},
    {"negative decimal", [](record_stream_t& s) { s << -42; }, "-42"},
    {"negative internal", [](record_stream_t& s) { s.width = 6; s.flags = fl::internal; s << -42; }, "-   42"},
    {"smallest signed", [](record_stream_t& s) { s << std::numeric_limits<std::int64_t>::min(); },
     "-9223372036854775808"},
    {"negative 32-bit hex", [](record_stream_t& s) { s.flags = fl::hex; s << std::int32_t{-1}; }, "ffffffff"},
    {"negative 64-bit hex", [](record_stream_t& s) { s.flags = fl::hex; s << std::int64_t{-1}; },
     "ffffffffffffffff"},
    {"result code with text", [](record_stream_t& s) { s << uvo::trace::result_code_t{0x80000041}; },
     "0x80000041 (Out of memory)"},
    {"result code unknown", [](record_stream_t& s) { s << uvo::trace::result_code_t{0xA5531259}; },
     "0xa5531259 (Unknown result code)"},
    {"result code without text", [](record_stream_t& s) { s << uvo::trace::result_code_t{0x1234ABCD, &NoText}; },
     "0x1234abcd"},
    {"result code pads and resets the width", [](record_stream_t& s) {
       // The code takes 10 characters, so two spaces come first. The "z" after it is not padded,
       // as the width is used up.
       s.width = 12; s << uvo::trace::result_code_t{0x1, &NoText} << "z"; }, "  0x00000001z"},
    {"check location", [](record_stream_t& s) { s << uvo::trace::check_location_t{"f.cpp", 42, "Call()", "x > 0"}; },
     "f.cpp:42(Call()),(x > 0) failed: "},
    {"check location hex line", [](record_stream_t& s) {
       // The line number is written with the stream's current base and prefix: 42 is 0x2a.
       s.flags = fl::hex | fl::showbase; s << uvo::trace::check_location_t{"f.cpp", 42, "a", "b"}; },
     "f.cpp:0x2a(a),(b) failed: "},
    {"check location oct line", [](record_stream_t& s) {
       // The same line in octal: 5 * 8 + 2 = 42, with the leading 0 from showbase.
       s.flags = fl::oct | fl::showbase; s << uvo::trace::check_location_t{"f.cpp", 42, "a", "b"}; },
     "f.cpp:052(a),(b) failed: "},
    {"check location negative line", [](record_stream_t& s) { s << uvo::trace::check_location_t{"f", -3, "a", "b"}; },
     "f:-3(a),(b) failed: "},
    {"utf16 one two three bytes", [](record_stream_t& s) { s << uvo::types::u16string_t(u"a\u00e9\u20ac", 3); },
     "a\xC3\xA9\xE2\x82\xAC"},
    {"utf16 surrogate pair", [](record_stream_t& s) {
       const char16_t t[] = {0xD83D, 0xDE00}; s.write_utf16(nullptr, 0, t, 2); }, "\xF0\x9F\x98\x80"},
    {"utf16 lone high surrogate", [](record_stream_t& s) {
       // Unlike utf16_to_utf8, the stream keeps a lone surrogate and writes its value as three
       // bytes instead of U+FFFD.
       const char16_t t[] = {0xD800}; s.write_utf16(nullptr, 0, t, 1); }, "\xED\xA0\x80"},
    {"utf16 high surrogate before a letter", [](record_stream_t& s) {
       const char16_t t[] = {0xD800, u'a'}; s.write_utf16(nullptr, 0, t, 2); }, "\xED\xA0\x80" "a"},
    {"utf16 low surrogate first", [](record_stream_t& s) {
       // In the wrong order the two do not form a pair, so they come out as two three-byte
       // sequences.
       const char16_t t[] = {0xDC00, 0xD800}; s.write_utf16(nullptr, 0, t, 2); }, "\xED\xB0\x80\xED\xA0\x80"},
    {"utf16 width counts units and prefix", [](record_stream_t& s) {
       // Two prefix characters and two units make 4 of 5, hence one space, although the pair
       // becomes four bytes.
       const char16_t t[] = {0xD83D, 0xDE00}; s.width = 5; s.write_utf16("p=", 2, t, 2); }, " p=\xF0\x9F\x98\x80"},
    {"utf16 internal", [](record_stream_t& s) {
       // Here internal splits between the given prefix and the text: 5 - 2 - 1 = 2 spaces.
       const char16_t t[] = {u'x'}; s.width = 5; s.flags = fl::internal; s.write_utf16("p=", 2, t, 1); }, "p=  x"},
    {"utf16 left", [](record_stream_t& s) {
       const char16_t t[] = {u'x'}; s.width = 5; s.flags = fl::left; s.write_utf16("p=", 2, t, 1); }, "p=x  "},
    {"fill ignores and keeps the width", [](record_stream_t& s) { s.fill = '-'; s.width = 3; s.write_fill(2); s << "a"; },
     "----a"},
    {"wide fill", [](record_stream_t& s) { s.write_wchar(3, L'x'); }, "xxx"},
    {"wide fill that is not one byte", [](record_stream_t& s) { s.write_wchar(3, L'\u00e9'); }, ""},
    {"framework exception", [](record_stream_t& s) {
       // The whole description is padded as one item and measured in UTF-16 units: 16 units need
       // four spaces, though they become 17 bytes.
       s.width = 20; s << uvo::Exception("f.cpp", 7, uvo::types::u16string_t(u"d\u00e9", 2)); },
     "    d\xC3\xA9. At f.cpp(7) "},
    {"other exception", [](record_stream_t& s) { s << std::runtime_error("boom"); }, "boom"},
};

TEST(TraceWriters, Table) {
  for (const auto& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.write), c.expected);
  }
}

// An item that counts how often it is formatted.
struct Counted {
  // A pointer, so copies made on the way to the stream add to the same count.
  int* calls;
};
record_stream_t& operator<<(record_stream_t& s, const Counted& c) noexcept {
  ++*c.calls;
  return s << "counted";
}

TEST(TraceRecord, RefusedLevelCostsOneCallAndFormatsNothing) {
  auto host = testhost::make<TracerImpl>();
  host->SetMaxLevel(uvo::kTraceWarning);
  auto prefixed = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(host.get()), Str("p "));
  int calls = 0;
  // The host refuses the level when asked for a record, so the arguments must not be formatted.
  uvo::trace::write(host.get(), uvo::kTraceInfo, Counted{&calls});
  uvo::trace::write(prefixed.get(), uvo::kTraceInfo, Counted{&calls});
  // A null tracer is accepted and produces nothing, not even a request.
  uvo::trace::write(nullptr, uvo::kTraceError, Counted{&calls});
  EXPECT_EQ(calls, 0);
  auto requests = host->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].level, uvo::kTraceInfo);
  EXPECT_EQ(requests[0].size, 512u);
  // The wrapper passes the request on with room for its two-character prefix: 512 + 2.
  EXPECT_EQ(requests[1].size, 514u);
  EXPECT_TRUE(host->records().empty());
  EXPECT_EQ(host->open_records(), 0u);

  uvo::trace::write(prefixed.get(), uvo::kTraceWarning, Counted{&calls});
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(host->records().size(), 1u);
  EXPECT_EQ(host->records()[0].text, "p counted");
  EXPECT_EQ(host->records()[0].level, uvo::kTraceWarning);
}

TEST(TraceRecord, GrowsOnceByDoubling) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "moving growth" : "growth in place");
    auto host = testhost::make<TracerImpl>();
    // A moved record has a new address, so the stream must take up the returned pointer instead of
    // writing to the old one.
    host->SetMoveOnGrowth(move);
    std::string text(600, 'x');
    uvo::trace::write(host.get(), uvo::kTraceInfo, std::string_view(text));
    auto requests = host->requests();
    // The first 512 bytes cannot hold 600, and one doubling to 1024 is enough.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].level, uvo::kTraceGrow);
    EXPECT_EQ(requests[1].size, 1024u);
    EXPECT_TRUE(requests[1].growth);
    ASSERT_EQ(host->records().size(), 1u);
    EXPECT_EQ(host->records()[0].text, text);
  }
}

TEST(TracerWithPrefix, KeepsRoomForThePrefix) {
  auto host = testhost::make<TracerImpl>();
  auto tracer = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(host.get()), Str("ab "));
  uvo::trace::write(tracer.get(), uvo::kTraceInfo, "x");
  ASSERT_EQ(host->requests().size(), 1u);
  // 512 for the writer plus the three characters of "ab ".
  EXPECT_EQ(host->requests()[0].size, 515u);
  ASSERT_EQ(host->records().size(), 1u);
  EXPECT_EQ(host->records()[0].text, "ab x");
  // The writer starts behind the prefix, so the wrapper has to turn its pointer back into the
  // start of the host's record on commit.
  EXPECT_FALSE(host->foreign_commit());
}

// A stack of wrappers between the writer and the host tracer.
struct Stack {
  const char* name;
  int wrappers;          // 0, 1 or 2
  bool framework_inner;  // the wrapper next to the host is a PrefixTracer
  bool framework_outer;  // the wrapper written to is a PrefixTracer
};

uvo::ref_ptr<uvo::ITracer> Wrap(bool framework, uvo::ITracer* target, const char* prefix) {
  // Create hands out an object that already carries one reference, so adopt takes it over without
  // adding another.
  if (framework) return uvo::ref_ptr<uvo::ITracer>::adopt(uvo::trace::PrefixTracerObject::Create(target, Str(prefix)));
  return traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(target), Str(prefix));
}

struct Built {
  // These references keep the wrappers alive while top is in use.
  uvo::ref_ptr<uvo::ITracer> inner, outer;
  // Borrowed: either the outermost wrapper or the host itself, which the caller must keep alive.
  uvo::ITracer* top;
  std::string prefixes;  // what every record starts with
};

Built Build(const Stack& st, uvo::ITracer* host) {
  // Without wrappers records go straight to the host and have no prefix.
  Built b{nullptr, nullptr, host, ""};
  if (st.wrappers >= 1) {
    b.inner = Wrap(st.framework_inner, host, "Stream(1): ");
    b.top = b.inner.get();
    b.prefixes = "Stream(1): ";
  }
  if (st.wrappers == 2) {
    b.outer = Wrap(st.framework_outer, b.inner.get(), "[C=>P] ");
    b.top = b.outer.get();
    // The inner wrapper is nearer to the host, so its prefix comes first in the record:
    // "Stream(1): [C=>P] ".
    b.prefixes += "[C=>P] ";
  }
  return b;
}

// In a name with "in", the first wrapper is the one written to and the second sits next to the
// host.
const Stack kStacks[] = {
    {"plain", 0, false, false},
    {"TracerWithPrefix", 1, false, false},
    {"PrefixTracer", 1, true, false},
    {"TracerWithPrefix in TracerWithPrefix", 2, false, false},
    {"PrefixTracer in TracerWithPrefix", 2, false, true},
    {"TracerWithPrefix in PrefixTracer", 2, true, false},
};

TEST(PrefixStacks, NestedPrefixesAcrossAMovingGrowth) {
  for (const auto& st : kStacks) {
    SCOPED_TRACE(st.name);
    auto host = testhost::make<TracerImpl>();
    host->SetMoveOnGrowth(true);
    Built b = Build(st, host.get());
    std::string text(600, 'y');
    uvo::trace::write(b.top, uvo::kTraceInfo, "text ", std::string_view(text));
    ASSERT_EQ(host->records().size(), 1u);
    EXPECT_EQ(host->records()[0].text, b.prefixes + "text " + text);
    auto requests = host->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both wrappers add their length: with prefixes of 11 and 7 characters the requests are 530
    // and then 1042.
    EXPECT_EQ(requests[0].size, 512 + b.prefixes.size());
    // Growth doubles the writer's part alone; the prefixes are added once more on top, not
    // doubled.
    EXPECT_EQ(requests[1].size, 1024 + b.prefixes.size());
    EXPECT_FALSE(host->foreign_commit());
    EXPECT_EQ(host->open_records(), 0u);
  }
}

// The host refuses the growth that 600 bytes need, then refuses again for "mid", then grants
// "late". The record keeps only what came after the failure, and every pointer the host gets
// back is one it lent (ASan sees any write in front of or past its exact-size blocks).
TEST(PrefixStacks, RefusedGrowth) {
  // The host can signal a refusal in three ways. After the first two the record can still be used;
  // after a null it is gone.
  for (Growth mode : {Growth::kRefuseNegative, Growth::kRefusePositive, Growth::kRefuseNull}) {
    for (const auto& st : kStacks) {
      SCOPED_TRACE(std::string(st.name) + " mode " + std::to_string(static_cast<int>(mode)));
      auto host = testhost::make<TracerImpl>();
      Built b = Build(st, host.get());
      const std::size_t p = b.prefixes.size();
      {
        // The inner block ends stream and handle before the checks, so a record left open or given
        // back twice would show.
        record_handle_t handle;
        auto s = uvo::trace::begin_record(handle, b.top, uvo::kTraceInfo);
        ASSERT_TRUE(s.has_value());
        *s << "early ";
        // Changed after "early " is in the record, so the failure hits a record that already has
        // text.
        host->SetGrowth(mode);
        *s << std::string_view(std::string(600, 'x')) << "mid";
        host->SetGrowth(Growth::kGrant);
        *s << "late";
        s->commit();
      }
      EXPECT_FALSE(host->foreign_commit());
      EXPECT_EQ(host->open_records(), 0u);
      auto requests = host->requests();
      if (mode == Growth::kRefuseNull) {
        // No record is left: nothing is committed and no new record is asked for.
        EXPECT_TRUE(host->records().empty());
        // The opening request and the one refused growth; "mid" and "late" ask for nothing more.
        EXPECT_EQ(requests.size(), 2u);
        continue;
      }
      ASSERT_EQ(host->records().size(), 1u);
      // "early " is dropped too, but the wrappers must still supply their prefixes.
      EXPECT_EQ(host->records()[0].text, b.prefixes + "late");
      // Opening, refused growth for the 600 characters, refused growth for "mid", granted growth
      // for "late".
      ASSERT_EQ(requests.size(), 4u);
      // "early " and the 600 characters make 606, so the writer's 512 doubles to 1024.
      EXPECT_EQ(requests[1].size, 1024 + p);
      // After the failure the writer has no room left to double, so it asks for exactly the 3
      // characters of "mid" and later the 4 of "late".
      EXPECT_EQ(requests[2].size, 3 + p);
      EXPECT_EQ(requests[3].size, 4 + p);
      for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].level, uvo::kTraceGrow);
        EXPECT_TRUE(requests[i].growth);
      }
    }
  }
}

TEST(TraceRecord, UnicodeTextDroppedWhenTheRecordCannotGrow) {
  auto host = testhost::make<TracerImpl>();
  host->SetGrowth(Growth::kRefuseNegative);
  record_handle_t handle;
  auto s = uvo::trace::begin_record(handle, host.get(), uvo::kTraceInfo);
  ASSERT_TRUE(s.has_value());
  *s << std::string_view(std::string(510, 'x'));
  // 510 characters and the prefix make 511; the three bytes of this unit would end at 514, past
  // the 512 available.
  const char16_t t[] = {u'\u20ac'};
  s->write_utf16("=", 1, t, 1);  // the prefix fits, the 3 bytes do not
  s->commit();
  ASSERT_EQ(host->records().size(), 1u);
  // The failure discards the earlier text and the prefix as well, yet the record is still
  // committed, empty.
  EXPECT_EQ(host->records()[0].text, "");
}

TEST(PrefixTracer, ObjectContract) {
  auto host = testhost::make<TracerImpl>();
  const auto counter_before = uvo::detail::module_object_count();
  auto* object = uvo::trace::PrefixTracerObject::Create(host.get(), Str("pre: "));
  // One reference is the test's handle, the other belongs to the new object.
  EXPECT_EQ(host->refs(), 2u);
  EXPECT_EQ(uvo::detail::module_object_count(), counter_before + 1);

  void* out = nullptr;
  // Interface id 0 yields the ITracer pointer, so the void pointer may be cast back to that type
  // and no other.
  ASSERT_EQ(object->QueryInterface(0, &out), uvo::sOk);
  auto* tracer = static_cast<uvo::ITracer*>(out);
  EXPECT_EQ(tracer, static_cast<uvo::ITracer*>(object));
  ASSERT_EQ(object->QueryInterface(uvo::ITracer::iid, &out), uvo::sOk);
  EXPECT_EQ(out, static_cast<void*>(tracer));
  ASSERT_EQ(object->QueryInterface(uvo::trace::IPrefixTracer::iid, &out), uvo::sOk);
  auto* prefixer = static_cast<uvo::trace::IPrefixTracer*>(out);
  // Compared after the cast, because the second interface of an object may lie at another address
  // than the first.
  EXPECT_EQ(prefixer, static_cast<uvo::trace::IPrefixTracer*>(object));
  EXPECT_EQ(object->QueryInterface(0x12345678, &out), uvo::eNoInterface);
  EXPECT_EQ(prefixer->GetPrefix()->view(), "pre: ");
  EXPECT_EQ(prefixer->GetTracer(), static_cast<uvo::ITracer*>(host.get()));
  EXPECT_EQ(host->refs(), 2u);  // GetTracer adds no reference
  // The three successful queries added one reference each, and these calls give them back; the
  // failed query added none.
  prefixer->Release();
  tracer->Release();
  tracer->Release();

  // The reference from Create is the last, so the object is destroyed here and lets go of the
  // host. Neither tracer nor object may be used afterwards.
  EXPECT_EQ(tracer->Release(), 0u);
  EXPECT_EQ(host->refs(), 1u);
  EXPECT_EQ(uvo::detail::module_object_count(), counter_before);
}

TEST(TracerWithPrefix, TakesOverTargetAndPrefix) {
  auto host = testhost::make<TracerImpl>();
  const auto counter_before = uvo::detail::module_object_count();
  // A prefix longer than the inline capacity lives on the heap and is taken over.
  const char* long_prefix = "connection 0123456789abcdef: ";
  auto tracer = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(host.get()), Str(long_prefix));
  // The temporary handle passed to Create leaves no extra count behind: one for the test, one for
  // the tracer.
  EXPECT_EQ(host->refs(), 2u);
  EXPECT_EQ(uvo::detail::module_object_count(), counter_before + 1);
  uvo::trace::write(tracer.get(), uvo::kTraceError, "z");
  ASSERT_EQ(host->records().size(), 1u);
  // 29 characters of prefix exceed the inline 15, so this also shows that the heap text survived
  // the handover.
  EXPECT_EQ(host->records()[0].text, std::string(long_prefix) + "z");
  // Dropping the one handle must destroy the wrapper, which releases the host and lowers the
  // module's object count.
  tracer.reset();
  EXPECT_EQ(host->refs(), 1u);
  EXPECT_EQ(uvo::detail::module_object_count(), counter_before);
}

}  // namespace
