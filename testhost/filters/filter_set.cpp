/*
 * Turns command-line specs into filter factories and registers them with a pipeline. Add parses
 * one spec into an Entry that records the factories, which halves to register and the descriptor's
 * data. Register walks the entries in order and stores the id the pipeline gives each one;
 * Unregister uses those ids to undo it. The filters that report outcomes share one FlowBook, and
 * those that need a thread share one Scheduler, made on first use.
 */
#include "testhost/filters/filter_set.h"

#include <charconv>

#include "testhost/filters/add_header_filter.h"
#include "testhost/filters/answer_filter.h"
#include "testhost/filters/block_filter.h"
#include "testhost/filters/delay_filter.h"
#include "testhost/filters/log_filter.h"
#include "testhost/filters/replace_filter.h"
#include "testhost/filters/view_filter.h"

namespace testhost::filters {

namespace pl = traffic_processing::protocollers::http::pipeline;

namespace {

template <class N>
bool ParseNumber(std::string_view text, N& out) {
  // The whole text has to be consumed, so "5ms", " 5" and an empty text fail, as does a number too
  // large for N.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// RFC 9110 section 5.6.2.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Explicit ranges keep the test independent of the locale, and bytes above 127 are refused
    // whatever the sign of char.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// What would change the framing of a head is refused before the module refuses it.
bool IsFieldValue(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Splits "A:B" at the first colon.
bool SplitPair(std::string_view text, std::string& first, std::string& second) {
  // Later colons stay in the second part: "X-A:b:c" gives "X-A" and "b:c". The first part can
  // therefore never contain a colon, which also holds for FROM in replace.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  first = std::string(text.substr(0, colon));
  second = std::string(text.substr(colon + 1));
  return true;
}

}  // namespace

// The book is shared because flows keep their own reference to it and may end after this set does.
FilterSet::FilterSet(FlowBook::Printer printer) : book_(std::make_shared<FlowBook>(std::move(printer))) {}

FilterSet::~FilterSet() {
  // Unregistering comes first, since the delay and async answer factories use the scheduler
  // whenever the pipeline calls them.
  Unregister();
  // The scheduled tasks hold module objects: they go before the module may.
  scheduler_.reset();
}

// Splits at the first '=', so "block=a=b" has the value "a=b". An entry is appended only at the
// very end, so a refused spec leaves the list, and with it the types and order keys of later
// filters, unchanged.
bool FilterSet::Add(std::string_view spec, std::string& error) {
  const auto equals = spec.find('=');
  const std::string_view name = spec.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : spec.substr(equals + 1);
  const bool has_value = equals != std::string_view::npos;
  Entry entry;
  entry.spec = std::string(spec);
  // Creates the scheduler on demand; a set without delay or async answer never has one.
  const auto scheduler = [this]() -> Scheduler& {
    if (!scheduler_) scheduler_ = std::make_unique<Scheduler>();
    return *scheduler_;
  };
  // "log=" is not accepted: any '=', even with nothing after it, sends the spec on to the
  // unknown-filter error.
  if (name == "log" && !has_value) {
    auto log = make<LogFilterImpl>(book_);
    entry.request = uvo::ref_ptr<pl::IRequestFilterFactory>(log.get());
    entry.response = uvo::ref_ptr<pl::IResponseFilterFactory>(log.get());
  } else if (name == "add-header") {
    std::string field;
    std::string text;
    if (!SplitPair(value, field, text) || !IsToken(field) || !IsFieldValue(text)) {
      error = "add-header wants NAME:VALUE, NAME a field name";
      return false;
    }
    auto add = make<AddHeaderFilterImpl>(field, text);
    // Both factory pointers are filled below, but Register looks only at `halves`, so for a name
    // such as "Via" the response half is not registered.
    entry.halves = add->on_responses() ? Halves::kLinked : Halves::kRequest;
    entry.request = uvo::ref_ptr<pl::IRequestFilterFactory>(add.get());
    entry.response = uvo::ref_ptr<pl::IResponseFilterFactory>(add.get());
  } else if (name == "replace") {
    std::string from;
    std::string to;
    if (!SplitPair(value, from, to) || from.empty()) {
      error = "replace wants FROM:TO, FROM not empty";
      return false;
    }
    entry.halves = Halves::kResponse;
    entry.response = make<ReplaceFilterImpl>(from, to);
  } else if (name == "block" && !value.empty()) {
    entry.halves = Halves::kRequest;
    entry.request = make<BlockFilterImpl>(std::string(value), book_);
  } else if (name == "answer" && !value.empty()) {
    std::string_view pattern = value;
    // Suffixes are stripped from the end, close before async, and each is 6 characters long.
    // "a,async,close" gives the pattern "a" with both set, while "a,close,async" gives the pattern
    // "a,close" with async alone.
    const bool close = pattern.ends_with(",close");
    if (close) pattern.remove_suffix(6);
    const bool async = pattern.ends_with(",async");
    if (async) pattern.remove_suffix(6);
    if (pattern.empty()) {
      error = "answer wants PATTERN[,async][,close]";
      return false;
    }
    entry.halves = Halves::kRequest;
    entry.request =
        make<AnswerFilterImpl>(std::string(pattern), async, book_, async ? &scheduler() : nullptr, close);
  } else if (name == "delay") {
    unsigned ms = 0;
    if (!ParseNumber(value, ms)) {
      error = "delay wants MS, a number of milliseconds";
      return false;
    }
    auto delay = make<DelayFilterImpl>(std::chrono::milliseconds(ms), scheduler());
    entry.request = uvo::ref_ptr<pl::IRequestFilterFactory>(delay.get());
    entry.response = uvo::ref_ptr<pl::IResponseFilterFactory>(delay.get());
  } else if (name == "view") {
    std::string_view rest = value;
    // The second condition forces one pass for an empty value, so "view=" fails in ParseNumber
    // instead of yielding no ids. "1,2" takes two passes.
    while (!rest.empty() || entry.transformation_ids.empty()) {
      const auto comma = rest.find(',');
      std::uint32_t id = 0;
      if (!ParseNumber(rest.substr(0, comma), id)) {
        error = "view wants IDS, transformation ids separated by commas";
        return false;
      }
      entry.transformation_ids.push_back(id);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // A trailing comma, as in "1,", would otherwise end the loop unnoticed.
      if (comma != std::string_view::npos && rest.empty()) {
        error = "view wants IDS, transformation ids separated by commas";
        return false;
      }
    }
    entry.kind = 0;
    auto view = make<ViewFilterImpl>(book_);
    entry.request = uvo::ref_ptr<pl::IRequestFilterFactory>(view.get());
    entry.response = uvo::ref_ptr<pl::IResponseFilterFactory>(view.get());
  } else {
    error = "unknown filter '" + std::string(spec) +
            "' (log, add-header=NAME:VALUE, replace=FROM:TO, block=PATTERN, answer=PATTERN[,async][,close], delay=MS, "
            "view=IDS, none)";
    return false;
  }
  filters_.push_back(std::move(entry));
  return true;
}

// Starts by withdrawing any earlier registration, so it can be called again, also with another
// pipeline. Filters added after a call take effect with the next one.
uvo::result_t FilterSet::Register(pl::IPipelineFilters& pipeline, FilterInfoProviderImpl& info) {
  Unregister();
  // Stored before the loop because Unregister, which cleans up after a failure, does nothing
  // without it.
  pipeline_ = uvo::ref_ptr<pl::IPipelineFilters>(&pipeline);
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    Entry& entry = filters_[i];
    // Types and order keys follow the position: the second filter gets type 0x2002 and order key
    // 20.
    const auto type = kFirstType + static_cast<std::uint32_t>(i);
    info.Set(type, entry.spec, kOrderStep * static_cast<std::uint32_t>(i + 1));
    pl::FilterDescriptor descriptor{};
    descriptor.type = type;
    descriptor.kind = entry.kind;
    for (std::uint32_t id : entry.transformation_ids) descriptor.transformation_ids.push_back(id);
    uvo::result_t r = uvo::sOk;
    switch (entry.halves) {
      case Halves::kRequest:
        r = pipeline.RegisterRequestFilter(descriptor, entry.request.get(), &entry.id);
        break;
      case Halves::kResponse:
        r = pipeline.RegisterResponseFilter(descriptor, entry.response.get(), &entry.id);
        break;
      case Halves::kLinked:
        // Both halves use the same descriptor and come back under a single id, so they are also
        // withdrawn together.
        r = pipeline.RegisterLinkedFilters(descriptor, entry.request.get(), descriptor, entry.response.get(), &entry.id);
        break;
    }
    if (uvo::failed(r)) {
      // Clears whatever the failed call may have written, so that Unregister skips this entry and
      // withdraws only the earlier ones.
      entry.id = 0;
      Unregister();
      return r;
    }
  }
  return uvo::sOk;
}

// An id of 0 means not registered. Ids are cleared and the pipeline reference dropped at the end,
// so a repeated call returns at once.
void FilterSet::Unregister() {
  if (!pipeline_) return;
  for (Entry& entry : filters_) {
    if (entry.id == 0) continue;
    switch (entry.halves) {
      case Halves::kRequest:
        pipeline_->UnregisterRequestFilter(entry.id);
        break;
      case Halves::kResponse:
        pipeline_->UnregisterResponseFilter(entry.id);
        break;
      case Halves::kLinked:
        pipeline_->UnregisterLinkedFilters(entry.id);
        break;
    }
    entry.id = 0;
  }
  pipeline_.reset();
}

}  // namespace testhost::filters
