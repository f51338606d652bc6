/*
 * Decides whether a transformation fits a body, going by its media type and charset, and builds
 * the transformer for an id. Decide comes first and Create second, with the same id and charset:
 * Decide turns away unsuitable types and text already in UTF-8, while Create looks only at the
 * charset to find a converter. Both unquote the charset themselves, so callers may pass it still
 * quoted.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"

#include <algorithm>
#include <iterator>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace {

// Media types whose bodies are text. Type and subtype compare ASCII case-insensitively
// (RFC 9110 section 8.3.1): browsers render "Text/HTML" as text/html.
constexpr std::string_view kTextSubtypes[] = {
    "html", "javascript", "plain", "richtext", "rtf", "tab-separated-values", "uri-list", "xml",
    "xml-external-parsed-entity", "csv", "comma-separated-values", "enriched", "example", "json",
    "rfc822-headers", "x-javascript", "x-json",
};
constexpr std::string_view kApplicationSubtypes[] = {
    "html", "javascript", "json", "rtf", "xml", "xml-dtd", "xml-external-parsed-entity", "xmpp+xml", "xop+xml",
    "xslt+xml", "xv+xml", "x-javascript", "x-www-form-urlencoded",
};

using http_parser::EqualsIgnoreCase;

// Whole names are compared, ignoring case: "XML" matches "xml", but "soap+xml" does not, and a
// parameter left on the subtype would prevent a match.
template <std::size_t N>
bool Listed(const std::string_view (&list)[N], std::string_view subtype) noexcept {
  return std::any_of(std::begin(list), std::end(list), [&](std::string_view s) { return EqualsIgnoreCase(s, subtype); });
}

struct MediaType {
  std::string_view type;
  std::string_view subtype;
};

// A media type without "/" is all type; one starting with "/" has an empty type.
MediaType Split(std::string_view mime) noexcept {
  const std::size_t slash = mime.find('/');
  if (slash == std::string_view::npos) return {mime, {}};
  // Only the first slash divides: "a/b/c" gives "a" and "b/c".
  return {mime.substr(0, slash), mime.substr(slash + 1)};
}

bool IsText(const MediaType& m) noexcept {
  if (EqualsIgnoreCase(m.type, "text")) return Listed(kTextSubtypes, m.subtype);
  if (EqualsIgnoreCase(m.type, "application")) return Listed(kApplicationSubtypes, m.subtype);
  return EqualsIgnoreCase(m.type, "multipart") && EqualsIgnoreCase(m.subtype, "form-data");
}

bool IsForm(std::string_view mime, const MediaType& m) noexcept {
  // A missing media type counts as a form, and so does a lone "/", whose two parts are both empty.
  if (mime.empty() || (m.type.empty() && m.subtype.empty())) return true;
  return EqualsIgnoreCase(m.type, "application") && EqualsIgnoreCase(m.subtype, "x-www-form-urlencoded");
}

const char* TransformerName(std::uint32_t id) noexcept {
  switch (id) {
    case kToUtf8Transformation: return "ToUtf8EncodingTransformer";
    case kToUtf8PassingTransformation: return "ToUtf8PassingEncodingTransformer";
    default: return "UrlEncodingTransformer";
  }
}

const char* ActionName(TransformAction action) noexcept {
  switch (action) {
    case TransformAction::kProcess: return "Process";
    case TransformAction::kSkip: return "Skip";
    case TransformAction::kBreak: break;
  }
  return "Break";
}

}  // namespace

std::unique_ptr<TransformersCreator> TransformersCreator::Create(uvo::ITracer* tracer) {
  return std::make_unique<TransformersCreator>(tracer);
}

TransformAction TransformersCreator::Decide(std::uint32_t id, std::string_view mime, std::string_view charset,
                                            bool isRequest) noexcept {
  const MediaType media = Split(mime);
  TransformAction action = TransformAction::kProcess;
  switch (id) {
    case kToUtf8Transformation:
    case kToUtf8PassingTransformation:
      if (IsText(media)) {
        // Requests without a charset are not converted, nor is UTF-8.
        charset = UnquoteCharset(charset);
        // A response without a charset is still processed, and Create then gives it a transformer
        // without a converter; a charset such as windows-1251 is processed in either direction.
        action = (isRequest && charset.empty()) || IsUtf8Name(charset) ? TransformAction::kSkip : TransformAction::kProcess;
      } else {
        uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Mime is not supported: ", mime);
        // kBreak makes TransformationManager::Register refuse the whole chain, while kSkip drops
        // this step alone and lets the rest be registered.
        action = id == kToUtf8Transformation ? TransformAction::kBreak : TransformAction::kSkip;
      }
      break;
    case kUrlEncodingTransformation:
      if (!IsForm(mime, media)) {
        uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Mime is not supported: ", mime);
        action = TransformAction::kSkip;
      }
      break;
    default:
      // No transformer exists for the id; Create answers null for it.
      uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Mime is not supported: ", mime);
      // The action stays kProcess, so it is the null from Create that makes Register pass over the
      // id.
      break;
  }
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, TransformerName(id), " action: ", ActionName(action));
  return action;
}

std::unique_ptr<ITransformer> TransformersCreator::Create(uvo::ITracer* tracer, ICharsetConverterFactory* factory,
                                                          std::uint32_t id, std::string_view charset) {
  switch (id) {
    case kToUtf8Transformation:
    case kToUtf8PassingTransformation: {
      uvo::ref_ptr<ICharsetConverter> converter;
      charset = UnquoteCharset(charset);
      // An empty or UTF-8 charset leaves the converter null. Any other name needs the factory,
      // which must not be null then.
      if (!charset.empty() && !IsUtf8Name(charset)) {
        converter = CreateConverter(*factory, charset);
        if (!converter) {
          // The name is normalized only after it failed as given; if the result is empty or turns
          // out to mean UTF-8, the converter stays null.
          const uvo::types::string_t normalized = NormalizeCharsetName(charset, *factory);
          if (!normalized.empty() && !IsUtf8Name(normalized)) converter = CreateConverter(*factory, normalized);
        }
      }
      // Both ids build the same transformer; they differ only in what Decide answers for a body
      // that is not text.
      return std::make_unique<Utf8Transformer>(tracer, factory, std::move(converter));
    }
    case kUrlEncodingTransformation:
      return std::make_unique<UrlEncodingTransformer>();
    default:
      return nullptr;
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
