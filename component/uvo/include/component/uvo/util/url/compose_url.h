#pragma once
// The URL composer: writes the text of a record after checking that its parts agree. Never
// percent-encodes and never validates characters: it trusts the ranges.
#include "component/uvo/types/string.h"
#include "component/uvo/util/url/url_components.h"

namespace uvo::network {

// Replaces the content of out with the text of the record and returns out. An inconsistent
// record throws UrlSyntaxError and leaves out unchanged. The ranges may point into out.
types::string_t& compose_url(const url_components_t& url, types::string_t& out);

}  // namespace uvo::network
