/*
 * Runs body data through a tree of transformers in which chains of ids share their common
 * beginnings. A registered chain is a path down from the root, so a step shared by several chains
 * runs once per ProcessData call. Register builds or counts the path, ProcessData stores each
 * node's result in the node, and GetData walks the same ids to find that result. Unregister takes
 * one registration off the path and sets a subtree aside when its last one goes. Levels stay
 * sorted by id, because the lookups are binary searches.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"

#include <algorithm>
#include <new>

#include "component/statistics/web_stat_records.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/serialization/object_holder.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace {

DataRange RangeOf(const uvo::types::vector_t<std::uint8_t>& bytes) noexcept {
  return {bytes.data(), bytes.data() + bytes.size()};
}

// The node of `id` in a level sorted by id, or null.
template <class Level>
auto FindIn(Level& level, std::uint32_t id) noexcept -> decltype(&level.front()) {
  // The search stops at the first id not below the wanted one, so the id itself has to be checked:
  // looking for 4 among 2 and 5 lands on 5 and gives null.
  auto at = std::lower_bound(level.begin(), level.end(), id, [](const auto& node, std::uint32_t v) { return node.id < v; });
  return at != level.end() && at->id == id ? &*at : nullptr;
}

// Children go in brackets after their parent: node 1 counted twice over a child 3 counted once,
// followed by a node 5 counted once, gives "1x2(3x1) 5x1".
template <class Level>
void DescribeLevel(const Level& level, std::string& out) {
  for (const auto& node : level) {
    if (&node != &level.front()) out += ' ';
    out += std::to_string(node.id);
    out += 'x';
    out += std::to_string(node.count);
    if (!node.children.empty()) {
      out += '(';
      DescribeLevel(node.children, out);
      out += ')';
    }
  }
}

}  // namespace

TransformationManager::TransformationManager(uvo::ITracer* tracer, ICharsetConverterFactory* converters,
                                             bool conversion_statistics, StatisticsEnvironment environment,
                                             std::string_view url, std::string_view referer,
                                             std::string_view remote_address, bool is_request, std::string_view mime,
                                             std::string_view charset, ITransformersCreator& creator)
    : WeakTracerProvider(tracer),
      converters_(converters),
      environment_(std::move(environment)),
      url_(url),
      referer_(referer),
      remote_address_(remote_address),
      conversion_statistics_(conversion_statistics ? 1 : 0),
      is_request_(is_request ? 1 : 0),
      mime_(mime),
      charset_(charset),
      creator_(creator) {}

TransformationManager::~TransformationManager() = default;

TransformationManager::Node* TransformationManager::Find(Level& level, std::uint32_t id) noexcept {
  return FindIn(level, id);
}

bool TransformationManager::Register(const TransformationIds& ids) {
  if (ids.empty()) return true;
  // All ids are judged before the tree is touched, so a kBreak on the last id leaves no
  // half-registered chain and no raised count behind.
  std::vector<std::uint32_t> accepted;
  accepted.reserve(ids.size());
  for (std::uint32_t id : ids) {
    switch (creator_.Decide(id, mime_, charset_, is_request_ != 0)) {
      case TransformAction::kProcess:
        accepted.push_back(id);
        break;
      case TransformAction::kSkip:
        break;
      case TransformAction::kBreak:
        return false;
    }
  }
  Level* level = &root_;
  for (std::uint32_t id : accepted) {
    if (Node* node = Find(*level, id)) {
      ++node->count;
      level = &node->children;
      continue;
    }
    std::unique_ptr<ITransformer> transformer = creator_.Create(GetTracer(), converters_, id, charset_);
    // An id without a transformer is passed over, as if it had been skipped; Unregister and
    // GetData pass over it the same way.
    if (!transformer) continue;
    auto at = std::lower_bound(level->begin(), level->end(), id, [](const Node& n, std::uint32_t v) { return n.id < v; });
    Node node;
    node.id = id;
    node.transformer = std::move(transformer);
    at = level->insert(at, std::move(node));
    // Taken from the iterator that insert returned, since insertion can move the level's nodes and
    // leave older pointers to them dangling.
    level = &at->children;
  }
  return true;
}

// Walks the path that Register made, so it needs the same ids in the same order. A node counted
// twice drops to one and the walk goes on; a node at its last registration leaves with all that
// hangs below it.
void TransformationManager::Unregister(const TransformationIds& ids) {
  Level* level = &root_;
  for (std::uint32_t id : ids) {
    Node* node = Find(*level, id);
    if (!node) continue;
    if (node->count > 1) {
      --node->count;
      level = &node->children;
      continue;
    }
    // The subtree goes with its last registration, but its outputs stay readable until the
    // next run: the filter that left may be inside its call on them.
    try {
      retired_.push_back(std::move(*node));
    } catch (const std::bad_alloc&) {
      // Without room to keep it the node is freed at once.
    }
    // The node's address gives its index in the level, and from that the iterator erase needs. The
    // rest of the path went with the subtree, so the walk ends here.
    level->erase(level->begin() + (node - level->data()));
    return;
  }
}

void TransformationManager::ProcessData(const std::uint8_t* begin, const std::uint8_t* end) {
  // Outputs kept from unregistered nodes are freed here, so a range taken from them must not be
  // used past this point.
  retired_.clear();
  input_ = {begin, end};
  pending_.clear();
  if (!root_.empty()) pending_.emplace_back(&root_, input_);
  // A level's nodes run in id order, each over its parent's output; the levels below wait on
  // a stack, the last pushed running first.
  while (!pending_.empty()) {
    const auto [level, input] = pending_.back();
    pending_.pop_back();
    for (Node& node : *level) {
      Run(node, input);
      // The range is taken after Run, which replaces the output. If roots 1 and 5 both have
      // children, 1 and 5 run first, then the children of 5, then those of 1.
      if (!node.children.empty()) pending_.emplace_back(&node.children, RangeOf(node.output));
    }
  }
}

// If Transform throws, the input is copied to the output, so the children and GetData go on with
// the untransformed data.
void TransformationManager::Run(Node& node, DataRange input) {
  try {
    node.output = node.transformer->Transform(input.begin, input.end);
    return;
  } catch (const cf::icu::Utf8ConversionException& e) {
    uvo::trace::write(GetTracer(), uvo::kTraceError, e);
    node.output.clear();
    node.output.append_copy(input.begin, input.end);
    if (conversion_statistics_) ReportConversionFailure();
  } catch (...) {
    uvo::trace_exception_and_get_result(GetTracer(), "ProcessData");
    node.output.clear();
    node.output.append_copy(input.begin, input.end);
  }
}

void TransformationManager::ReportConversionFailure() {
  using webnetstat::HttpHeuristicAntiPhishingStat;
  const uvo::serialization::meta_info_t* type = webnetstat::meta_table[webnetstat::kHttpHeuristicAntiPhishingStatEntry];
  uvo::IAllocator* allocator = environment_.allocator.get();
  // The descriptor answers null for a null allocator and for a failed allocation.
  void* object = type->descriptor->Create(nullptr, allocator);
  if (!object) throw std::bad_alloc();
  // The holder destroys and frees the record, whatever happens from here on.
  const uvo::serialization::object_holder_t holder(object, type, allocator);
  // The cast rests on the table entry above being the one for this record type, so the two must
  // change together.
  auto& record = *static_cast<HttpHeuristicAntiPhishingStat*>(object);
  record.url = url_;
  record.referer = referer_;
  record.hostIp = remote_address_;
  record.silent = true;
  // The sink copies what it keeps; its answer changes nothing here.
  if (environment_.sink) environment_.sink->SendRecord(&holder);
}

// Returns the output of the deepest node found on the path, passing over ids that have none: for
// 1, 9, 3 with only 3 under 1, the answer is 3's output. With no match at all it is the last input
// of ProcessData. The bytes are borrowed, not copied.
DataRange TransformationManager::GetData(const TransformationIds& ids) {
  DataRange result = input_;
  const Level* level = &root_;
  for (std::uint32_t id : ids) {
    if (const Node* node = FindIn(*level, id)) {
      result = RangeOf(node->output);
      level = &node->children;
    }
  }
  return result;
}

std::string TransformationManager::Describe() const {
  std::string out;
  DescribeLevel(root_, out);
  return out;
}

std::unique_ptr<TransformationManager> CreateTransformationManager(
    uvo::ITracer* tracer, ICharsetConverterFactory* converters, bool conversion_statistics,
    StatisticsEnvironment environment, std::string_view url, std::string_view referer,
    std::string_view remote_address, bool is_request, const http_parser::IHeader& head,
    ITransformersCreator& creator) {
  const http_parser::ContentType content_type = http_parser::GetContentTypeCharset(head);
  auto manager = std::make_unique<TransformationManager>(tracer, converters, conversion_statistics,
                                                         std::move(environment), url, referer, remote_address,
                                                         is_request, content_type.media_type, content_type.charset,
                                                         creator);
  TraceTransformationManagerCreated(tracer, is_request, content_type);
  return manager;
}

void TraceTransformationManagerCreated(uvo::ITracer* tracer, bool is_request,
                                       const http_parser::ContentType& content_type) noexcept {
  uvo::trace::record_handle_t handle;
  // The text is put together only if a record could be opened; otherwise nothing is formatted.
  if (auto s = uvo::trace::begin_record(handle, tracer, uvo::kTraceInfo)) {
    WriteTransformationManagerCreated(*s, is_request, content_type);
    s->commit();
  }
}

void WriteTransformationManagerCreated(uvo::trace::record_stream_t& s, bool is_request,
                                       const http_parser::ContentType& content_type) noexcept {
  s << "Transformation manager created. Header mime " << content_type.media_type << " header charset "
    << content_type.charset << " isRequest " << (is_request ? '1' : '0');
}

}  // namespace traffic_processing::protocollers::http::pipeline
