// The exported entry points: what the library exports, the version record, the class table,
// the live-object report and the conversion of a failed creation into a code.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "module_fixture.h"
#include "testhost/connection_info.h"

namespace module_test {
namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

// Creation parameters carry the address of this object, so it has namespace scope and outlives
// each call. Only the test for refused settings passes null in its place.
const pl::PipelineSettings kSettings{0, 1, 1000, 16 * 1024 * 1024, 129, 1, {}};

// Names of the symbols that the library's dynamic symbol table defines.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // Opening at the end makes tellg give the file's size, so the buffer is allocated once. The seek
  // back to 0 is then needed, or the read would start at the end and yield nothing.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::string image(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(image.data(), static_cast<std::streamsize>(image.size()));
  std::set<std::string> names;
  // An image too short for an ELF header gives an empty set, which the caller's comparison with
  // three names then rejects.
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Headers and symbols are copied out rather than cast in place, because the string's bytes carry
  // no alignment guarantee for the ELF structures.
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of the string table that its names live
    // in, and each st_name is an offset into that table.
    const char* strings = image.data() + sections[section.sh_link].sh_offset;
    // The bound admits whole entries only. With 24-byte symbols and a section of 72 bytes, the
    // loop reads at 0, 24 and 48, and stops at 72 because 96 exceeds the size.
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined symbols are imports, and local ones are not visible to other modules. The name
      // check also drops the reserved null entry at the head of the table. Weak symbols count as
      // exports, since the loader can bind to them too.
      if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) && symbol.st_name != 0) {
        names.insert(strings + symbol.st_name);
      }
    }
  }
  return names;
}

// Comparing whole sets fails in both directions: on an entry point that is gone, and on an extra
// name such as a weak template instantiation that was left visible.
TEST(ModuleExports, ExactlyTheThreeEntryPoints) {
  EXPECT_EQ(DefinedDynamicSymbols(kModulePath),
            (std::set<std::string>{"uvoCreateObject", "uvoCanUnloadModule", "uvoModuleVersion"}));
}

// The record is read as raw bytes at fixed offsets, so a reordered or resized field fails here
// even if the struct and its users still compile. Layout: format at 0, two version quadruples at 4
// and 12, four zero bytes at 20, then the text's begin and end pointers at 24 and 32.
TEST_F(ModuleTest, VersionRecordLayoutAndText) {
  unsigned char raw[40];
  std::memcpy(raw, &module_->version_record(), sizeof raw);
  // Little-endian read: the bytes 0x34 0x12 give 0x1234. The shift binds tighter than the bitwise
  // or, so only the second byte is moved up.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8); };
  std::uint32_t format;
  std::memcpy(&format, raw, 4);
  EXPECT_EQ(format, 1u);
  const std::uint16_t expected[4] = {TP_VERSION_MAJOR, TP_VERSION_MINOR, TP_VERSION_PATCH, TP_VERSION_TWEAK};
  for (std::size_t i = 0; i < 4; ++i) {
    // With i = 3 this reads bytes 10 and 11, and the next check reads 18 and 19, so the two
    // quadruples fill bytes 4 to 19 without a gap.
    EXPECT_EQ(u16(4 + 2 * i), expected[i]) << i;
    EXPECT_EQ(u16(12 + 2 * i), expected[i]) << i;
  }
  // These four bytes bring the pointers to an offset divisible by 8. They must be zero, not merely
  // ignored.
  EXPECT_EQ(std::memcmp(raw + 20, "\0\0\0\0", 4), 0);
  const char* begin;
  const char* end;
  std::memcpy(&begin, raw + 24, 8);
  std::memcpy(&end, raw + 32, 8);
  ASSERT_NE(begin, nullptr);
  // The range is the text without its NUL.
  ASSERT_EQ(static_cast<std::size_t>(end - begin), std::strlen(begin));
  const std::string text(begin, end);
  ASSERT_FALSE(text.empty());
  // getline yields no extra line for a final newline, so the line count below would not notice
  // one.
  EXPECT_NE(text.back(), '\n');

  const std::string version = std::to_string(expected[0]) + "." + std::to_string(expected[1]) + "." +
                              std::to_string(expected[2]) + "." + std::to_string(expected[3]);
  // The order matters: line i of the text must carry key i, and the indexes 2, 6 and 8 used below
  // depend on it.
  const char* keys[] = {"Company",     "FileDescription", "FileVersion",  "LegalCopyright",  "LegalTrademarks",
                        "ProductName", "ProductVersion",  "InternalName", "OriginalFilename"};
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(keys)) << text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string head = std::string("$") + keys[i] + ": ";
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    ASSERT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    ASSERT_GE(lines[i].size(), head.size() + 3) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), " $") << lines[i];
    const std::string value = lines[i].substr(head.size(), lines[i].size() - head.size() - 2);
    EXPECT_FALSE(value.empty()) << lines[i];
    // FileVersion and ProductVersion must agree with the numeric fields checked above.
    if (i == 2 || i == 6) {
      EXPECT_EQ(value, version) << lines[i];
    }
  }
  EXPECT_EQ(lines[8], "$OriginalFilename: libhttp_pipeline.so $");
}

// The baselines are taken after the host has started, because its own objects and lookups already
// count. An unknown id must be turned down before any service is asked for.
TEST_F(ModuleTest, UnknownClassIdsAreNotFoundAndLeaveTheOutPointer) {
  StartHost();
  const std::uint32_t before = CanUnload();
  const std::size_t locator_calls = host_.registry().locator_calls();
  for (std::uint32_t id : {0u, 0xBAD1BAD1u, 0x12345678u, 0xFFFFFFFFu, 0x5B353A5Fu}) {
    // A non-null address that is never dereferenced. Starting from null would hide a call that
    // clears the out pointer on failure.
    auto* const sentinel = reinterpret_cast<uvo::IObject*>(std::uintptr_t{0x5EED});
    uvo::IObject* out = sentinel;
    uvo::ObjectCreationParameters params = host_.Params();
    EXPECT_EQ(module_->CreateObject(id, &params, &out), uvo::eClassNotFound) << std::hex << id;
    EXPECT_EQ(out, sentinel) << std::hex << id;
  }
  EXPECT_EQ(CanUnload(), before);
  EXPECT_EQ(host_.registry().locator_calls(), locator_calls);
  EXPECT_EQ(ErrorRecords(), 0u);
}

// The answer is 0 when nothing of the module lives and 1 while something does, so 0 is the state
// in which unloading is possible.
TEST_F(ModuleTest, CanUnloadWhileAnythingLives) {
  EXPECT_EQ(CanUnload(), 0u);
  uvo::ref_ptr<uvo::IObject> pipeline;
  ASSERT_EQ(Create(pl::kPipelineClassId, pipeline, &kSettings), uvo::sOk);
  EXPECT_EQ(CanUnload(), 1u);
  pipeline.reset();
  EXPECT_EQ(CanUnload(), 0u);

  // A filter list the host still holds is the module's too: its release runs module code.
  ASSERT_EQ(Create(pl::kPipelineClassId, pipeline, &kSettings), uvo::sOk);
  // The query result holds its own reference to the pipeline, so both it and the pipeline are
  // reset below to leave the list as the sole thing alive.
  auto lists = Query<pl::IFilterInfoListAccess>(pipeline.get());
  ASSERT_TRUE(lists);
  std::shared_ptr<pl::IFilterInfoList> held = lists->GetFilterInfoList();
  lists.reset();
  pipeline.reset();
  EXPECT_EQ(CanUnload(), 1u);
  EXPECT_TRUE(held->GetRequestFilterList()->empty());
  held.reset();
  EXPECT_EQ(CanUnload(), 0u);

  // Across the Interceptor's start and stop, with a detector that outlives them all.
  StartHost();
  EXPECT_EQ(CanUnload(), 1u);
  auto factory = host_.detector_factory();
  ASSERT_TRUE(factory);
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<tm::IProtocolDetector> detector;
  ASSERT_EQ(factory->CreateProtocolDetector(connection.get(), detector.put()), uvo::sOk);
  // The factory is let go first, so that the detector alone accounts for the answers that follow.
  factory.reset();
  EXPECT_FALSE(host_.Stop());  // the detector keeps the module in use
  EXPECT_FALSE(host_.detector_factory());
  EXPECT_EQ(CanUnload(), 1u);
  detector.reset();
  EXPECT_EQ(CanUnload(), 0u);
  // Stopping mirrors starting in reverse: the registration is removed before the scope it was made
  // in is released. Releasing the detector late adds no entry.
  EXPECT_EQ(host_.log()->entries(),
            (std::vector<std::string>{"CreateScope", "Register 1", "Start", "Stop", "Unregister 1", "ReleaseScope"}));
}

TEST_F(ModuleTest, EachClassWithAFullHost) {
  StartHost();
  struct Case {
    std::uint32_t class_id;
    std::vector<uvo::iid_t> interfaces;
  };
  // Each proxy class is held to the same interfaces as the class it fronts, so a host can use
  // either one.
  const Case cases[] = {
      {http::kInterceptorClassId, {http::IInterceptor::iid, http::IInterceptor2::iid}},
      {pl::kPipelineClassId,
       {pl::IPipelineFilters::iid, pl::IFilterInfoListAccess::iid, tm::IProtocolDetectorFactory::iid,
        pl::ISettings::iid}},
      {pl::kPipeline2ClassId, {pl::IPipelineFilters2::iid}},
      {zul::kPipelineProxyClassId,
       {pl::IPipelineFilters::iid, pl::IFilterInfoListAccess::iid, tm::IProtocolDetectorFactory::iid,
        pl::ISettings::iid}},
      {zul::kPipeline2ProxyClassId, {pl::IPipelineFilters2::iid}},
      {zul::kInterceptorProxyClassId, {http::IInterceptor::iid, http::IInterceptor2::iid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.class_id);
    // Declared inside the loop so that each object is gone before the next is made, and before
    // Stop is called.
    uvo::ref_ptr<uvo::IObject> object;
    ASSERT_EQ(Create(c.class_id, object, &kSettings), uvo::sOk);
    ASSERT_TRUE(object);
    for (uvo::iid_t iid : c.interfaces) {
      void* p = nullptr;
      EXPECT_EQ(object->QueryInterface(iid, &p), uvo::sOk) << std::hex << iid;
      // A successful query hands over a reference. Without this release the object would outlive
      // its iteration and still be alive at Stop.
      if (p) static_cast<uvo::IObject*>(p)->Release();
    }
  }
  EXPECT_EQ(ErrorRecords(), 0u);
  // Stop answers true here since the loop left no object behind; with a detector still held it
  // answers false.
  EXPECT_TRUE(host_.Stop());
}

TEST_F(ModuleTest, ExampleFiltersRegisterThroughTheInterceptor) {
  StartHost();
  ASSERT_EQ(host_.RegisterExampleFilters(), uvo::sOk);
  auto lists = Query<pl::IFilterInfoListAccess>(host_.pipeline());
  ASSERT_TRUE(lists);
  auto info = lists->GetFilterInfoList();
  ASSERT_TRUE(info);
  auto requests = info->GetRequestFilterList();
  auto responses = info->GetResponseFilterList();
  ASSERT_EQ(requests->size(), 1u);
  ASSERT_EQ(responses->size(), 1u);
  EXPECT_EQ(requests->begin()->id, host_.example_request_id());
  // The name is compared by pointer and length, so the check does not depend on a terminating NUL.
  EXPECT_EQ(std::string_view(requests->begin()->name.data(), requests->begin()->name.size()), "example request");
  // No TLS binding: the cookie is the registration id.
  EXPECT_EQ(responses->begin()->id, host_.example_response_cookie());
  host_.UnregisterExampleFilters();
  // The lists are fetched anew from the info object obtained before the unregistration, which
  // shows that an info object already held follows later changes.
  EXPECT_EQ(info->GetRequestFilterList()->size(), 0u);
  EXPECT_EQ(info->GetResponseFilterList()->size(), 0u);
}

// A creation that throws answers the code of its exception, traced at level 300, leaves the out
// pointer and restores the live-object count.
TEST_F(ModuleTest, FailedCreationAnswersTheLocatorsCode) {
  // `refused` is the interface the locator fails to supply and `locator_answer` the code it gives
  // while doing so. `expected` differs from that code only in the last two rows, where sOk with a
  // null interface becomes eNotFound.
  struct Case {
    const char* what;
    std::uint32_t class_id;
    uvo::iid_t refused;
    uvo::result_t locator_answer;
    uvo::result_t expected;
  };
  const Case cases[] = {
      {"Interceptor without start/stop", http::kInterceptorClassId, pl::IStartStop::iid, uvo::eAccessDenied,
       uvo::eAccessDenied},
      {"Pipeline without clock", pl::kPipelineClassId, pl::IClock::iid, uvo::eAccessDenied, uvo::eAccessDenied},
      {"Pipeline2 without binding", pl::kPipeline2ClassId, pl::ITlsFilterBinding::iid, uvo::eAccessDenied,
       uvo::eAccessDenied},
      {"PipelineProxy without clock", zul::kPipelineProxyClassId, pl::IClock::iid, uvo::eAccessDenied,
       uvo::eAccessDenied},
      {"Pipeline2Proxy without binding", zul::kPipeline2ProxyClassId, pl::ITlsFilterBinding::iid,
       uvo::eAccessDenied, uvo::eAccessDenied},
      {"InterceptorProxy without Interceptor", zul::kInterceptorProxyClassId, http::IInterceptor::iid,
       uvo::eAccessDenied, uvo::eAccessDenied},
      // A success without an interface is no success.
      {"Pipeline, clock answers success with null", pl::kPipelineClassId, pl::IClock::iid, uvo::sOk,
       uvo::eNotFound},
      {"InterceptorProxy, success with null", zul::kInterceptorProxyClassId, http::IInterceptor::iid, uvo::sOk,
       uvo::eNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhost::Host host;  // a fresh host per case, started before the service is refused
    std::string error;
    ASSERT_TRUE(host.Start(kModulePath, error)) << error;
    // The running host keeps objects alive, so the test compares with this value rather than with
    // 0.
    const std::uint32_t live = CanUnload();
    host.registry().AnswerWithoutInterface(c.refused, c.locator_answer);
    const std::size_t errors_before = ErrorRecords(host);
    // This counts scopes ever created, so one that was created and then released during the failed
    // call would still show.
    const int scopes = host.tcp_filter_registration().scopes_created();
    // Services fetched before the refused one are released again.
    auto refs = [&] {
      return std::vector<std::uint32_t>{host.pipeline_services().auth_failure_counter->refs(),
                                        host.interceptor_reserved().refs(), host.tcp_filter_registration().refs()};
    };
    // Counts are compared for equality, which catches both a reference leaked on the error path
    // and one released twice.
    const std::vector<std::uint32_t> refs_before = refs();
    auto* const sentinel = reinterpret_cast<uvo::IObject*>(std::uintptr_t{0x5EED});
    uvo::IObject* out = sentinel;
    EXPECT_EQ(host.Create(c.class_id, &out, &kSettings), c.expected);
    EXPECT_EQ(out, sentinel);
    // Exactly one record: a failure traced at two levels of the creation would give two.
    EXPECT_EQ(ErrorRecords(host), errors_before + 1);
    EXPECT_EQ(host.tcp_filter_registration().scopes_created(), scopes);
    EXPECT_EQ(CanUnload(), live);
    EXPECT_EQ(refs(), refs_before);
  }
}

TEST_F(ModuleTest, FailedCreationWithoutLocatorTracesNothing) {
  // The fast provider has every service but the clock, and the tracer; the error path asks no
  // provider, so nothing is traced.
  host_.registry().ProviderMisses(pl::IClock::iid);
  for (std::uint32_t class_id : {pl::kPipelineClassId, zul::kPipelineProxyClassId, zul::kInterceptorProxyClassId}) {
    SCOPED_TRACE(testing::Message() << std::hex << class_id);
    uvo::ObjectCreationParameters params = host_.Params(true);
    // With no locator to fall back on, the service the provider misses cannot be found at all,
    // hence eNotFound rather than a locator's own code.
    params.locator = nullptr;
    params.settings = &kSettings;
    auto* const sentinel = reinterpret_cast<uvo::IObject*>(std::uintptr_t{0x5EED});
    uvo::IObject* out = sentinel;
    EXPECT_EQ(module_->CreateObject(class_id, &params, &out), uvo::eNotFound);
    EXPECT_EQ(out, sentinel);
  }
  // Checked once after the loop, so it covers all three classes. It looks at all records, not just
  // errors.
  EXPECT_TRUE(tracer().records().empty());
  EXPECT_EQ(CanUnload(), 0u);
}

// Unlike the case without a locator, this refusal is traced, and it too must leave no live object
// behind.
TEST_F(ModuleTest, PipelineWithoutSettingsIsRefused) {
  uvo::ref_ptr<uvo::IObject> pipeline;
  EXPECT_EQ(Create(pl::kPipelineClassId, pipeline, nullptr), uvo::eInvalidArgument);
  EXPECT_EQ(ErrorRecords(), 1u);
  EXPECT_EQ(CanUnload(), 0u);
}

}  // namespace
}  // namespace module_test
