// Edits land where the filter means them: every filter that sees the run itself is given it
// with the edits of the filters before it, so that the edits of several filters in one step
// compose; a filter whose run is a converted copy may not edit (its offsets are not body
// offsets).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/data_modifier.h"
#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;
using ResponseHandle = Handle<pl::IResponseFilterSession>;

const std::uint8_t kOpen[] = {'['};
const std::uint8_t kHash[] = {'#'};
const std::uint8_t kStart[] = {'<'};

// A: "<" before the body; every 'x' cut, "[" before every 'a'.
std::string ModelA(const std::string& body) {
  std::string out = "<";
  for (char c : body) {
    if (c == 'x') continue;
    if (c == 'a') out += '[';
    out += c;
  }
  return out;
}
// B, over what A made: "#" before every '[', every 'y' cut.
std::string ModelB(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == 'y') continue;
    if (c == '[') out += '#';
    out += c;
  }
  return out;
}

TEST(Edits, TwoFiltersComposeOverEverySplit) {
  const std::string body = "xay-bxa-yya-ax[";
  const std::string expected = ModelB(ModelA(body));
  for (std::size_t k = 0; k <= body.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "split at " << k);
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 0);
    auto b = AddFilter(h, "B", 2, 0);
    // Each filter edits from the back, so that its own edits do not move its later offsets.
    OnData(*a, [a = a.get()](const std::string& run, int call) {
      for (std::size_t i = run.size(); i-- > 0;) {
        if (run[i] == 'x') a->Note(a->injector()->CutData(i, 1));
        if (run[i] == 'a') a->Note(a->injector()->InjectData(i, kOpen, kOpen + 1));
      }
      if (call == 0) a->Note(a->injector()->InjectData(0, kStart, kStart + 1));
    });
    OnData(*b, [b = b.get()](const std::string& run, int) {
      for (std::size_t i = run.size(); i-- > 0;) {
        if (run[i] == 'y') b->Note(b->injector()->CutData(i, 1));
        if (run[i] == '[') b->Note(b->injector()->InjectData(i, kHash, kHash + 1));
      }
    });
    h.Start();
    h.Feed(body.substr(0, k), false);
    h.Feed(body.substr(k), true);
    EXPECT_EQ(h.sink.written(), expected);
    // B saw what A made of each run.
    EXPECT_EQ(b->filter->data(), ModelA(body));
    for (uvo::result_t answer : a->answers) EXPECT_EQ(answer, uvo::sOk);
    for (uvo::result_t answer : b->answers) EXPECT_EQ(answer, uvo::sOk);
  }
}

// Upper-cases the run for filters that registered id 5; the others get the run as it came.
class UpperCase final : public pl::ITransformationManager {
 public:
  bool Register(const pl::TransformationIds&) override { return true; }
  void Unregister(const pl::TransformationIds&) override {}
  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end) override {
    input_ = {begin, end};
    upper_.assign(begin, end);
    for (std::uint8_t& c : upper_) c = static_cast<std::uint8_t>(std::toupper(c));
  }
  pl::DataRange GetData(const pl::TransformationIds& ids) override {
    for (std::uint32_t id : ids) {
      if (id == 5) return {upper_.data(), upper_.data() + upper_.size()};
    }
    return input_;
  }

 private:
  pl::DataRange input_{nullptr, nullptr};
  std::vector<std::uint8_t> upper_;
};

TEST(Edits, AFilterWithAConvertedRunIsRefused) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 0);
  auto converted = AddFilter(h, "C", 2, 0, {}, {5});
  auto unconverted = AddFilter(h, "D", 3, 0, {}, {6});  // its conversion does not apply here
  OnData(*a, [a = a.get()](const std::string&, int) { a->Note(a->injector()->InjectData(0, kStart, kStart + 1)); });
  OnData(*converted, [c = converted.get()](const std::string&, int) {
    c->Note(c->injector()->CutData(0, 1));
    c->Note(c->injector()->InjectData(1, kHash, kHash + 1));
  });
  OnData(*unconverted, [d = unconverted.get()](const std::string&, int) { d->Note(d->injector()->CutData(1, 1)); });
  h.Start(pl::kPassAll, nullptr, std::make_unique<UpperCase>());
  h.Feed("abc", true);
  EXPECT_EQ(converted->filter->data(), "ABC");
  EXPECT_EQ(converted->answers, (std::vector<uvo::result_t>{pl::eProhibited, pl::eProhibited}));
  EXPECT_EQ(unconverted->filter->data(), "<abc");
  EXPECT_EQ(unconverted->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_EQ(h.sink.written(), "<bc");
}

}  // namespace
