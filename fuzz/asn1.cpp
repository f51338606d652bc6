// ASN.1 element iterator: construction over any bytes, then every element walked with next,
// entered recursively and converted with read_value. Ranges must stay inside the input, and
// a decoded OBJECT IDENTIFIER in canonical form must encode back to its contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/system/datetime/datetime.h"
#include "component/uvo/types/variant.h"
#include "component/uvo/util/asn1/element_iterator.h"

namespace {

// Nesting is bounded by the input, but each level rescans indefinite lengths: keep it short.
constexpr int kMaxDepth = 64;

void check(bool ok) {
  if (!ok) std::abort();
}

bool within(std::span<const std::uint8_t> part, const std::uint8_t* first, const std::uint8_t* last) {
  return part.data() >= first && part.data() + part.size() <= last;
}

// Canonical subidentifiers: no leading 0x80 octet, at most four octets, and a first one that
// the encoder can write back.
bool canonical_oid(std::span<const std::uint8_t> c) {
  if (c.empty()) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i == start && c[i] == 0x80) return false;
    if ((c[i] & 0x80) == 0) start = i + 1;
  }
  std::uint32_t first = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    first = (first << 7) | (c[i] & 0x7F);
    if ((c[i] & 0x80) == 0) break;
    if (first > 255) return false;
  }
  return first <= 255;
}

void walk(uvo::asn1::element_iterator it, const std::uint8_t* first, const std::uint8_t* last, int depth) {
  if (it.empty()) return;
  while (it.has_element()) {
    std::span<const std::uint8_t> content, whole;
    check(it.content(content) == uvo::sOk && it.whole(whole) == uvo::sOk);
    check(within(whole, first, last) && within(content, whole.data(), whole.data() + whole.size()));
    check(content.size() == it.length() && content.data() + content.size() == whole.data() + whole.size());

    uvo::types::variant_t value;
    try {
      uvo::result_t r = it.read_value(value);
      if (r == uvo::sOk && it.tag_class() == 0 && it.tag() == 6 && canonical_oid(content)) {
        uvo::types::vector_t<std::uint8_t> encoded;
        uvo::result_t back = uvo::asn1::encode_oid(value.string().view(), encoded);
        check(back == uvo::sOk && encoded.size() == content.size() &&
              std::memcmp(encoded.data(), content.data(), content.size()) == 0);
      }
    } catch (const uvo::datetime::TimeSystemError&) {
    }

    if (depth < kMaxDepth) {
      uvo::asn1::element_iterator inner;
      check(it.enter(inner) == uvo::sOk);
      walk(inner, content.data(), content.data() + content.size(), depth + 1);
    }
    uvo::result_t r = it.next();
    check(r == uvo::sOk || !it.has_element());
  }
  check(it.next() == uvo::eNotReady);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the end is seen.
  std::vector<std::uint8_t> input(data, data + size);
  input.shrink_to_fit();
  const std::uint8_t* first = input.data();
  const std::uint8_t* last = first + input.size();
  walk(uvo::asn1::element_iterator(first, last), first, last, 0);
  return 0;
}
