// Framework exceptions: texts, properties, result codes, and the conversion at a boundary.
#include <gtest/gtest.h>

#include <exception>
#include <clocale>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "component/traffic_processing/helpers/exception.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/tracer.h"

namespace {

using uvo::types::property_value_t;
using uvo::types::u16string_t;

constexpr const char* kFile = "component/x/source";
constexpr std::int32_t kLine = 12;

// Builds the framework's string from a view; `str` goes the other way so that results can be
// compared with std::u16string.
u16string_t u16(std::u16string_view v) { return u16string_t(v); }
std::u16string str(const u16string_t& s) { return std::u16string(s.view()); }

// The text has the form "file(line): message. ", then "Properties:" with one name=value line each,
// then "Call stack:". The properties part is left out when there are none, and an exception that
// has no data block yet gives "Unknown exception" without file or line.
TEST(ExceptionText, What) {
  struct Row {
    const char* name;
    // The text is copied into a std::string because the exception is gone when the function
    // returns, and the pointer from what() must not outlive the block that holds it.
    std::function<std::string()> what;
    const char* expected;
  } rows[] = {
      {"no data block", [] { return std::string(uvo::CheckFailedException(kFile, kLine).what()); },
       "Unknown exception"},
      {"result code without message",
       [] { return std::string(uvo::ResultCodeException("f", 9, 0x8000004B).what()); },
       "f(9): . Properties:\nuvo.result=0x8000004b\nCall stack:\n"},
      {"check result",
       [] { return std::string(uvo::CheckResultFailedException(kFile, -3, 0x80000046).what()); },
       "component/x/source(-3): Expression failed. Properties:\nuvo.result=0x80000046\nCall stack:\n"},
      {"bad query interface",
       [] {
         return std::string(
             uvo::BadQueryInterfaceException("rtl/query_interface_cast", 33, "Can't query interface", 0x579F15BC)
                 .what());
       },
       "rtl/query_interface_cast(33): Can't query interface. Properties:\nuvo.iid=0x579f15bc\nCall stack:\n"},
      {"get interface",
       [] {
         return std::string(
             uvo::GetInterfaceException("rtl/objclient", 103, "Can't get interface", 0x83B10D3F, 0x5B353A5E, 0x8000004C)
                 .what());
       },
       "rtl/objclient(103): Can't get interface. Properties:\nuvo.iid=0x83b10d3f\nuvo.serviceKey=0x5b353a5e\n"
       "uvo.result=0x8000004c\nCall stack:\n"},
      {"message without properties",
       [] {
         uvo::exception e(kFile, 1);
         e.set_message("a message longer than the inline room of the text");
         return std::string(e.what());
       },
       "component/x/source(1): a message longer than the inline room of the text. Call stack:\n"},
      {"every printed type",
       [] {
         uvo::exception e(kFile, 2);
         e.set_text_property("os.module_result", "libx.so");
         // The wide text is expected as UTF-8: U+00E9 becomes the two bytes c3 a9.
         e.set_property("wide", property_value_t::make_u16string(u16(u"w\u00e9")), 0);
         e.set_property("u64", property_value_t::make_u64(uvo::serialization::kPrimU64, 0x1234), 0);
         // A signed type code still prints as the bare 64 bits in hexadecimal, so ~0 shows as
         // sixteen f digits and not as -1.
         e.set_property("i64", property_value_t::make_u64(uvo::serialization::kPrimI64, ~0ull), 0);
         // Type code 3 has no printed form here. The text names the code and leaves the value 5
         // out.
         e.set_property("other", property_value_t::make_u32(3, 5), 0);
         e.set_int_property("os.result", 0xFFFFFFFE, 0);
         return std::string(e.what());
       },
       "component/x/source(2): . Properties:\nos.module_result=libx.so\nwide=w\xc3\xa9\nu64=0x0000000000001234\n"
       "i64=0xffffffffffffffff\nother=<typeid=3>\nos.result=0xfffffffe\nCall stack:\n"},
  };
  // The row with U+00E9 expects UTF-8 bytes, so the rows run under a UTF-8 locale. The locale
  // belongs to the process and is set back to "C" after the loop.
  std::setlocale(LC_ALL, "C.UTF-8");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.what(), r.expected);
  }
  std::setlocale(LC_ALL, "C");
}

TEST(ExceptionText, CopiesShareTheBlockAndTheWhatCache) {
  // Created with new so that the original can be destroyed while the copy is still in use.
  auto* original = new uvo::ResultCodeException(kFile, kLine, 0x80000041, u16(u"m"));
  uvo::ResultCodeException copy(*original);
  EXPECT_EQ(copy.data(), original->data());
  const char* w = original->what();
  EXPECT_EQ(original->what(), w);
  // The text is built once and kept in the shared block, not in the exception object: the copy
  // returns the very pointer that the original produced.
  EXPECT_EQ(copy.what(), w);
  delete original;
  // The copy keeps the block alive.
  EXPECT_STREQ(copy.what(), "component/x/source(12): . Properties:\nuvo.result=0x80000041\nCall stack:\n");
  // The message "m" shows up here although what() above leaves the place after the colon empty.
  // For this class the message belongs to the description.
  EXPECT_EQ(str(copy.description()), u"m: 0x80000041 (Out of memory)");
}

// A description is built as "message: code (meaning): detail", and a part that is empty disappears
// together with its separator. A code without a known meaning reads "Unknown result code", and an
// exception with neither code nor message gives an empty text.
TEST(ExceptionText, Description) {
  struct Row {
    const char* name;
    std::function<u16string_t()> describe;
    std::u16string expected;
  } rows[] = {
      {"result code", [] { return uvo::ResultCodeException(kFile, kLine, 0x80000041).description(); },
       u"0x80000041 (Out of memory)"},
      {"result code with message",
       [] { return uvo::ResultCodeException(kFile, kLine, 0x80010102, u16(u"open")).description(); },
       u"open: 0x80010102 (File not found)"},
      {"module code", [] { return uvo::SystemException(kFile, kLine, 0xA5531259).description(); },
       u"0xa5531259 (Unknown result code)"},
      {"check result", [] { return uvo::CheckResultFailedException(kFile, kLine, 1).description(); },
       u"0x00000001 (False)"},
      {"check failed", [] { return uvo::CheckFailedException(kFile, kLine).description(); }, u""},
      {"check failed with message",
       [] { return uvo::CheckFailedException(kFile, kLine, u16(u"bad size")).description(); }, u"bad size"},
      {"module exception with detail",
       [] {
         traffic_processing::Exception e(kFile, kLine, 0x80000041);
         e << "abc";
         return e.description();
       },
       u"0x80000041 (Out of memory): abc"},
      {"module exception with message and detail",
       [] {
         traffic_processing::Exception e(kFile, kLine, 0x8000005C, u16(u"head"));
         // Signed and unsigned numbers are appended in decimal to the same detail, one piece after
         // the other without separators.
         e << "size " << std::int64_t{-5} << " of " << 7u;
         return e.description();
       },
       u"head: 0x8000005c (Invalid size): size -5 of 7"},
      {"module exception without detail",
       [] { return traffic_processing::Exception(kFile, kLine, 0x8000005C, u16(u"head")).description(); },
       u"head: 0x8000005c (Invalid size)"},
      {"detail stops at a byte that does not convert alone",
       [] {
         traffic_processing::Exception e(kFile, kLine, 0x80000046);
         // The literal is split because \xa9cd would be read as a single escape. Conversion of
         // this piece ends at 0xc3, which drops its remaining bytes including "cd". The null
         // pointer adds nothing, and the next piece is appended as usual, which leaves "ab!".
         e << "ab\xc3\xa9" "cd" << static_cast<const char*>(nullptr) << "!";
         return e.description();
       },
       u"0x80000046 (Invalid argument): ab!"},
  };
  // The expected texts are the same in both locales, so 0xc3 has to end the piece under UTF-8 as
  // well, where it is the first half of a valid character.
  for (const char* locale : {"C", "C.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(locale) + ": " + r.name);
      EXPECT_EQ(str(r.describe()), r.expected);
    }
  }
  std::setlocale(LC_ALL, "C");
}

TEST(ExceptionText, CloneKeepsClassAndBlock) {
  traffic_processing::Exception e(kFile, kLine, 0x80000045, u16(u"m"));
  e << "d";
  // The caller owns the object that clone returns.
  std::unique_ptr<traffic_processing::Exception> c(e.clone());
  const traffic_processing::Exception& copy = *c;
  // typeid on a reference to a polymorphic class gives the class of the object itself, so a clone
  // cut down to a base class would be noticed here.
  EXPECT_EQ(typeid(copy), typeid(traffic_processing::Exception));
  // The clone is shallow: it refers to the same block, as a copy does.
  EXPECT_EQ(c->data(), e.data());
  EXPECT_EQ(str(c->description()), u"m: 0x80000045 (Access denied): d");
}

TEST(ExceptionProperties, SetFindAndReplace) {
  uvo::exception e(kFile, kLine);
  EXPECT_EQ(e.find_property("a"), nullptr);
  e.set_int_property("a", 1, 7);
  e.set_int_property("b", 2, 8);
  e.set_int_property("a", 3, 9);  // replaced in place, not appended
  // Setting "a" again changed its value and type id but neither the count nor its place in front
  // of "b".
  ASSERT_EQ(e.data()->properties.size(), 2u);
  const auto* a = e.find_property("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value.as_u32(), 3u);
  EXPECT_EQ(a->type_id, 9u);
  EXPECT_STREQ(e.data()->properties.begin()->name, "a");
  // Names match exactly and whole.
  EXPECT_EQ(e.find_property("A"), nullptr);
  EXPECT_EQ(e.find_property("ab"), nullptr);
  EXPECT_EQ(e.find_property(""), nullptr);

  // 31 characters is the longest name accepted. One more throws std::bad_alloc, and the list keeps
  // its three entries.
  const std::string longest(31, 'n');
  e.set_int_property(longest.c_str(), 4, 0);
  EXPECT_NE(e.find_property(longest), nullptr);
  EXPECT_THROW(e.set_int_property((longest + "n").c_str(), 5, 0), std::bad_alloc);
  EXPECT_EQ(e.data()->properties.size(), 3u);
}

// The code is looked for in a fixed order: uvo.result with the type of a result, then os.result as
// an errno, then os.module_result. If none is present the answer is 0x80000151. An errno may have
// a code of its own, such as 2 with 0x80010102, or be added to 0x80060000: 100 is 0x64 and gives
// 0x80060064.
TEST(ExceptionProperties, ResultCode) {
  struct Row {
    const char* name;
    std::function<void(uvo::exception&)> prepare;
    uvo::result_t expected;
  } rows[] = {
      {"no block", [](uvo::exception&) {}, 0x80000151},
      {"block without code", [](uvo::exception& e) { e.set_message("m"); }, 0x80000151},
      {"result", [](uvo::exception& e) { e.set_result_property("uvo.result", 0x80000063); }, 0x80000063},
      {"result of another type code is no result",
       [](uvo::exception& e) { e.set_int_property("uvo.result", 0x80000063, 0); }, 0x80000151},
      {"errno", [](uvo::exception& e) { e.set_int_property("os.result", 2, 0); }, 0x80010102},
      {"result before errno",
       [](uvo::exception& e) {
         // The errno is set first, yet the result code wins, so the order in which properties were
         // added does not matter.
         e.set_int_property("os.result", 2, 0);
         e.set_result_property("uvo.result", 0x80000046);
       },
       0x80000046},
      {"errno before module text",
       [](uvo::exception& e) {
         // Again the weaker source is set first and must lose to the errno.
         e.set_text_property("os.module_result", "x");
         e.set_int_property("os.result", 100, 0);
       },
       0x80060064},
      {"module text", [](uvo::exception& e) { e.set_text_property("os.module_result", "dlopen failed"); }, 0x80010100},
      {"empty module text", [](uvo::exception& e) { e.set_text_property("os.module_result", ""); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uvo::exception e(kFile, kLine);
    r.prepare(e);
    EXPECT_EQ(e.result(), r.expected);
  }
}

TEST(ExceptionProperties, CheckResult) {
  // 1 is a successful code, because failures have the top bit set; it must pass without an
  // exception.
  EXPECT_NO_THROW(uvo::check_result(1, kFile, kLine));
  try {
    uvo::check_result(0x80000045, kFile, 77);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), 0x80000045u);
    EXPECT_EQ(e.line(), 77);
    // message() stays empty although what() of this class prints "Expression failed".
    EXPECT_TRUE(e.message().empty());
  }
}

// One thrown object per row against the boundary's code and trace text.
struct BoundaryRow {
  const char* name;
  std::function<void()> raise;
  // Failure codes are passed on unchanged. A successful code inside an exception becomes
  // 0x80000152, so that a caught exception cannot be reported as success.
  uvo::result_t code;
  // Classes under uvo::Exception give their description followed by "At file(line) ". Those
  // directly under the lower-case uvo::exception, like the standard ones, give their what() text.
  std::string text;  // the record after the context "Op "
};

// A what() that returns null must not be read as text; the record shows "(null)" in its place.
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

// Builds three levels: a result code around a runtime_error around an int. std::throw_with_nested
// captures the exception being handled at that moment, so each call has to stand inside a handler.
// The boundary takes its code from the outermost level and writes the texts from the outside in,
// ending with "unknown exception" for the int.
[[noreturn]] void throw_nested_chain() {
  try {
    try {
      throw 7;
    } catch (...) {
      std::throw_with_nested(std::runtime_error("middle "));
    }
  } catch (...) {
    std::throw_with_nested(uvo::ResultCodeException(kFile, kLine, 0x8000006A));
  }
}

// Derived classes need their own check ahead of their base: length_error, out_of_range and
// invalid_argument have separate codes, whereas another logic_error such as domain_error falls
// back to 0x80000151. bad_array_new_length derives from bad_alloc and shares its code.
const BoundaryRow kBoundaryRows[] = {
    {"check failed", [] { throw uvo::CheckFailedException(kFile, kLine); }, 0x80000151,
     ". At component/x/source(12) "},
    {"check failed with message", [] { throw uvo::CheckFailedException(kFile, kLine, u16(u"caf\u00e9")); },
     0x80000151, "caf\xc3\xa9. At component/x/source(12) "},
    {"framework exception", [] { throw uvo::Exception(kFile, kLine, u16(u"plain")); }, 0x80000151,
     "plain. At component/x/source(12) "},
    {"result code", [] { throw uvo::ResultCodeException(kFile, kLine, 0x80000046); }, 0x80000046,
     "0x80000046 (Invalid argument). At component/x/source(12) "},
    {"result code 1", [] { throw uvo::ResultCodeException(kFile, kLine, 1); }, 0x80000152,
     "0x00000001 (False). At component/x/source(12) "},
    {"check result", [] { throw uvo::CheckResultFailedException(kFile, 5, 0x80000045); }, 0x80000045,
     "0x80000045 (Access denied). At component/x/source(5) "},
    {"system", [] { throw uvo::SystemException(kFile, kLine, 0x80060002, u16(u"read")); }, 0x80060002,
     "read: 0x80060002 (Unknown result code). At component/x/source(12) "},
    {"module exception",
     [] { throw traffic_processing::Exception(kFile, kLine, 0x80000041) << "abc"; }, 0x80000041,
     "0x80000041 (Out of memory): abc. At component/x/source(12) "},
    {"bad query interface",
     [] { throw uvo::BadQueryInterfaceException("rtl/query_interface_cast", 33, "Can't query interface", 0x579F15BC); },
     0x80000151,
     "rtl/query_interface_cast(33): Can't query interface. Properties:\nuvo.iid=0x579f15bc\nCall stack:\n"},
    {"get interface",
     [] { throw uvo::GetInterfaceException("rtl/objclient", 103, "Can't get interface", 0xB013BFF1, 0, 0x8000004C); },
     0x8000004C,
     "rtl/objclient(103): Can't get interface. Properties:\nuvo.iid=0xb013bff1\nuvo.serviceKey=0x00000000\n"
     "uvo.result=0x8000004c\nCall stack:\n"},
    {"lower-case base with a successful code",
     [] { throw uvo::GetInterfaceException("rtl/objclient", 103, "Can't get interface", 1, 2, 1); }, 0x80000152,
     "rtl/objclient(103): Can't get interface. Properties:\nuvo.iid=0x00000001\nuvo.serviceKey=0x00000002\n"
     "uvo.result=0x00000001\nCall stack:\n"},
    {"lower-case base without block", [] { throw uvo::exception(kFile, kLine); }, 0x80000151, "Unknown exception"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, 0x80000041, std::bad_alloc().what()},
    {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, 0x80000041,
     std::bad_array_new_length().what()},
    {"bad_cast", [] { throw std::bad_cast(); }, 0x80000047, std::bad_cast().what()},
    {"length_error", [] { throw std::length_error("len"); }, 0x8000005C, "len"},
    {"out_of_range", [] { throw std::out_of_range("range"); }, 0x8000005E, "range"},
    {"invalid_argument", [] { throw std::invalid_argument("arg"); }, 0x80000046, "arg"},
    {"other logic_error", [] { throw std::domain_error("domain"); }, 0x80000151, "domain"},
    {"runtime_error", [] { throw std::runtime_error("rt"); }, 0x80000151, "rt"},
    {"null what", [] { throw NullWhat(); }, 0x80000151, "(null)"},
    {"int", [] { throw 42; }, 0x80000072, "unknown exception"},
    {"nested chain", [] { throw_nested_chain(); }, 0x8000006A,
     "0x8000006a (Invalid state). At component/x/source(12) middle unknown exception"},
};

uvo::result_t convert(const std::function<void()>& raise, uvo::ITracer* tracer, const char* context) {
  try {
    raise();
  } catch (...) {
    // The function receives no exception object and works on the one being handled, so it has to
    // be called inside the handler.
    return uvo::trace_exception_and_get_result(tracer, context);
  }
  // Reached only if `raise` returned normally. The 0 that follows merely completes the function,
  // since the test has already been marked as failed.
  ADD_FAILURE() << "nothing thrown";
  return 0;
}

class BoundaryConversion : public ::testing::Test {
 protected:
  BoundaryConversion() : tracer_(testhost::make<testhost::TracerImpl>()) {}
  uvo::ref_ptr<testhost::Tracer> tracer_;
};

TEST_F(BoundaryConversion, ClassifiesAndTraces) {
  for (const BoundaryRow& r : kBoundaryRows) {
    SCOPED_TRACE(r.name);
    tracer_->Clear();
    EXPECT_EQ(convert(r.raise, tracer_.get(), "Op"), r.code);
    auto records = tracer_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 300u);
    EXPECT_EQ(records[0].text, "Op " + r.text);
    ASSERT_FALSE(tracer_->requests().empty());
    // The first request is 512 bytes whatever the length of the text; longer texts depend on the
    // record growing.
    EXPECT_EQ(tracer_->requests()[0].size, 512u);
    EXPECT_EQ(tracer_->open_records(), 0u);

    // Without a tracer, or with level 300 refused, the code is the same and nothing is written.
    EXPECT_EQ(convert(r.raise, nullptr, "Op"), r.code);
    tracer_->SetMaxLevel(200);
    EXPECT_EQ(convert(r.raise, tracer_.get(), "Op"), r.code);
    // Raised again so that the next row's record at level 300 is accepted.
    tracer_->SetMaxLevel(1000);
    // Still the single record of the first conversion: neither the call without a tracer nor the
    // refused one added another.
    EXPECT_EQ(tracer_->records().size(), 1u);
  }
  EXPECT_FALSE(tracer_->foreign_commit());
}

// The blank belongs to the context. Without a context the record starts directly with the
// exception's text.
TEST_F(BoundaryConversion, NullContextWritesNoBlank) {
  EXPECT_EQ(convert([] { throw std::out_of_range("range"); }, tracer_.get(), nullptr), 0x8000005Eu);
  ASSERT_EQ(tracer_->records().size(), 1u);
  EXPECT_EQ(tracer_->records()[0].text, "range");
}

// With no exception being handled there is nothing to classify, and the result is the separate
// code 0x80000150. The record then consists of the context and its blank alone.
TEST_F(BoundaryConversion, OutsideAHandler) {
  EXPECT_EQ(uvo::trace_exception_and_get_result(nullptr, "Op"), 0x80000150u);
  EXPECT_EQ(uvo::trace_exception_and_get_result(tracer_.get(), "Op"), 0x80000150u);
  ASSERT_EQ(tracer_->records().size(), 1u);
  EXPECT_EQ(tracer_->records()[0].text, "Op ");
}

TEST_F(BoundaryConversion, RefusedGrowthStillGivesTheCode) {
  // 2000 characters do not fit into the 512 bytes requested at first, so the record has to grow.
  const std::u16string long_message(2000, u'x');
  auto raise = [&] { throw uvo::ResultCodeException(kFile, kLine, 0x80000044, u16(long_message)); };
  for (auto growth : {testhost::TracerImpl::Growth::kRefuseNegative, testhost::TracerImpl::Growth::kRefusePositive,
                      testhost::TracerImpl::Growth::kRefuseNull}) {
    tracer_->SetGrowth(growth);
    // The code must not depend on whether the text could be written, in whichever way the growth
    // is refused. No record may stay open afterwards either.
    EXPECT_EQ(convert(raise, tracer_.get(), "Op"), 0x80000044u);
    EXPECT_EQ(tracer_->open_records(), 0u);
  }
  EXPECT_FALSE(tracer_->foreign_commit());

  // Granted growth carries the whole text.
  tracer_->Clear();
  tracer_->SetGrowth(testhost::TracerImpl::Growth::kGrant);
  tracer_->SetMoveOnGrowth(true);
  EXPECT_EQ(convert(raise, tracer_.get(), "Op"), 0x80000044u);
  ASSERT_EQ(tracer_->records().size(), 1u);
  EXPECT_EQ(tracer_->records()[0].text,
            "Op " + std::string(2000, 'x') + ": 0x80000044 (Buffer too small). At component/x/source(12) ");
}

}  // namespace
