// The element iterator against OpenSSL's ASN1_get_object on DER: both must find the same
// elements, with the same identifiers, lengths and header sizes, and refuse the same
// truncated or overlong headers.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "component/uvo/rtl/result.h"
#include "component/uvo/util/asn1/element_iterator.h"

namespace {

using uvo::asn1::element_iterator;
using bytes_t = std::vector<std::uint8_t>;

// The common form both readers are turned into before comparison. tag_class is 0 to 3, length
// counts content octets, and header_size counts the identifier and length octets together.
struct header_t {
  int tag_class = 0;
  long tag = 0;
  bool constructed = false;
  long length = 0;
  long header_size = 0;
};

// OpenSSL's reading of the header at the start of [p, p + n).
bool openssl_header(const std::uint8_t* p, std::size_t n, header_t& h) {
  const unsigned char* q = p;
  long length = 0;
  int tag = 0;
  int cls = 0;
  // ASN1_get_object moves q past the header and sets bit 0x80 in its result on failure, which
  // includes a content length reaching beyond n. A failure also leaves an entry in OpenSSL's error
  // queue; it is cleared so that refused headers do not pile up there.
  int ret = ASN1_get_object(&q, &length, &tag, &cls, static_cast<long>(n));
  ERR_clear_error();
  if (ret & 0x80) return false;
  // OpenSSL gives the class as the top two bits of the identifier octet, so context-specific 0x80
  // becomes 2, the scale tag_class() uses.
  h.tag_class = cls >> 6;
  h.tag = tag;
  h.constructed = (ret & V_ASN1_CONSTRUCTED) != 0;
  h.length = length;
  h.header_size = q - p;
  return true;
}

// The iterator must stand on an element. The header size is the difference of two spans: 30 03 02
// 01 05 has 5 octets in whole and 3 in content, giving 2.
header_t our_header(const element_iterator& it) {
  std::span<const std::uint8_t> content, whole;
  EXPECT_EQ(it.content(content), uvo::sOk);
  EXPECT_EQ(it.whole(whole), uvo::sOk);
  return {it.tag_class(), it.tag(), it.constructed(), static_cast<long>(it.length()),
          static_cast<long>(whole.size() - content.size())};
}

void expect_same(const header_t& ours, const header_t& theirs) {
  EXPECT_EQ(ours.tag_class, theirs.tag_class);
  EXPECT_EQ(ours.tag, theirs.tag);
  EXPECT_EQ(ours.constructed, theirs.constructed);
  EXPECT_EQ(ours.length, theirs.length);
  EXPECT_EQ(ours.header_size, theirs.header_size);
}

// Walks one level with both readers, descending into constructed elements; returns the
// number of elements compared.
std::size_t compare_level(const std::uint8_t* first, const std::uint8_t* last) {
  std::size_t compared = 0;
  element_iterator it(first, last);
  const std::uint8_t* p = first;
  while (p < last) {
    header_t theirs;
    EXPECT_TRUE(openssl_header(p, static_cast<std::size_t>(last - p), theirs));
    EXPECT_TRUE(it.has_element());
    // p moves by OpenSSL's figures, and a refused header leaves them at zero, so going on could
    // loop forever. ASSERT cannot be used in a function that returns a value, hence EXPECT and
    // this return. The check also sees failures from deeper levels.
    if (::testing::Test::HasFailure()) return compared;
    header_t ours = our_header(it);
    expect_same(ours, theirs);
    ++compared;
    const std::uint8_t* content = p + theirs.header_size;
    if (theirs.constructed) compared += compare_level(content, content + theirs.length);
    p = content + theirs.length;
    uvo::result_t r = it.next();
    // next() must give sOk while octets remain and eNotFound exactly when the element just left
    // ended at last.
    EXPECT_EQ(r, p < last ? uvo::sOk : uvo::eNotFound);
  }
  return compared;
}

// Builds random elements with matching lengths from a seeded generator. The draws share one state,
// so adding or reordering a draw changes the data that follows.
class der_writer {
 public:
  explicit der_writer(std::uint32_t seed) : rng_(seed) {}

  bytes_t element(int depth) {
    bytes_t out;
    int cls = pick(0, 3);
    // Depths 0 to 3 may be constructed, with a chance of one in three; depth 4 is always
    // primitive, which ends the recursion.
    bool constructed = depth < 4 && pick(0, 2) == 0;
    std::uint32_t tag = pick_tag();
    // The content is built before the header because the length octets need its final size.
    bytes_t content;
    if (constructed) {
      int children = pick(0, 4);
      for (int i = 0; i < children; ++i) {
        bytes_t child = element(depth + 1);
        content.insert(content.end(), child.begin(), child.end());
      }
    } else {
      std::size_t n = pick_length();
      for (std::size_t i = 0; i < n; ++i) content.push_back(static_cast<std::uint8_t>(pick(0, 255)));
    }
    write_identifier(out, cls, constructed, tag);
    write_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  // Half the picks are low tag numbers that fit the identifier octet. The others take one tag
  // octet (31 to 127) or two to four (128 to 0x0FFFFFFF, the largest value in four groups of seven
  // bits).
  std::uint32_t pick_tag() {
    switch (pick(0, 3)) {
      case 0: return static_cast<std::uint32_t>(pick(31, 127));
      case 1: return static_cast<std::uint32_t>(pick(128, 0x0FFFFFFF));
      default: return static_cast<std::uint32_t>(pick(0, 30));
    }
  }
  std::size_t pick_length() {
    switch (pick(0, 9)) {
      case 0: return static_cast<std::size_t>(pick(128, 600));  // two length octets
      case 1: return pick(0, 40) == 0 ? static_cast<std::size_t>(pick(65536, 70000)) : 0;  // three
      default: return static_cast<std::size_t>(pick(0, 127));
    }
  }

  static void write_identifier(bytes_t& out, int cls, bool constructed, std::uint32_t tag) {
    std::uint8_t first = static_cast<std::uint8_t>((cls << 6) | (constructed ? 0x20 : 0));
    if (tag < 31) {
      out.push_back(static_cast<std::uint8_t>(first | tag));
      return;
    }
    // From 31 on, the low five bits are all ones and the number follows in groups of seven bits,
    // highest first, with 0x80 on all but the last. Tag 128 splits into the groups 0 and 1 and is
    // written as 81 00. Five groups are enough for 32 bits.
    out.push_back(static_cast<std::uint8_t>(first | 0x1F));
    std::uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = static_cast<std::uint8_t>(tag & 0x7F);
      tag >>= 7;
    } while (tag);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
  }

  // DER: the short form below 128, else the fewest octets.
  static void write_length(bytes_t& out, std::size_t length) {
    if (length < 128) {
      out.push_back(static_cast<std::uint8_t>(length));
      return;
    }
    std::uint8_t octets[8];
    int n = 0;
    // Octets are collected lowest first and written in reverse: 600 is 0x0258, collected as 58 02
    // and written as 82 02 58.
    for (std::size_t v = length; v; v >>= 8) octets[n++] = static_cast<std::uint8_t>(v & 0xFF);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n) out.push_back(octets[--n]);
  }

  std::mt19937 rng_;
};

TEST(Asn1VersusOpenSsl, RandomDerTreesReadAlike) {
  der_writer writer(20240601);
  std::size_t compared = 0;
  for (int round = 0; round < 400 && !HasFailure(); ++round) {
    bytes_t data;
    int top = writer.pick(1, 3);
    for (int i = 0; i < top; ++i) {
      bytes_t e = writer.element(0);
      data.insert(data.end(), e.begin(), e.end());
    }
    data.shrink_to_fit();
    SCOPED_TRACE(round);
    compared += compare_level(data.data(), data.data() + data.size());
  }
  // A floor on the work done, so that walks ending early cannot pass unnoticed.
  EXPECT_GT(compared, 400u);
}

// Headers that DER allows (no indefinite length, at most four length octets, tag numbers of
// at most four octets), cut short or with a length past the data, are refused by both.
TEST(Asn1VersusOpenSsl, BrokenDerHeadersAreRefusedAlike) {
  der_writer writer(7);
  // The damage draws from its own generator, so the elements the writer produces do not depend on
  // it.
  std::mt19937 rng(99);
  int compared = 0;
  for (int round = 0; round < 3000 && !HasFailure(); ++round) {
    bytes_t data = writer.element(0);
    switch (round % 3) {
      case 0:  // cut anywhere
        // An element has at least two octets, so the cut always removes something, up to the whole
        // input.
        data.resize(std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(rng));
        break;
      case 1: {  // a random long-form length of one to four octets
        // id becomes the index of the first length octet: 1 after a low tag number, 3 after 1F 81
        // 00.
        std::size_t id = 1;
        if ((data[0] & 0x1F) == 0x1F) {
          while (data[id] & 0x80) ++id;
          ++id;
        }
        // Index of the first content octet: one length octet, plus the count in its low seven bits
        // if it is long form. For 82 02 58 that is id + 3.
        std::size_t old_end = id + 1 + ((data[id] & 0x80) ? (data[id] & 0x7F) : 0);
        bytes_t length{static_cast<std::uint8_t>(0x80 | std::uniform_int_distribution<int>(1, 4)(rng))};
        for (int k = 0; k < (length[0] & 0x7F); ++k) length.push_back(static_cast<std::uint8_t>(rng()));
        bytes_t rebuilt(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(id));
        rebuilt.insert(rebuilt.end(), length.begin(), length.end());
        rebuilt.insert(rebuilt.end(), data.begin() + static_cast<std::ptrdiff_t>(old_end), data.end());
        data = rebuilt;
        break;
      }
      default: {  // one random octet anywhere in the first six
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(5, data.size() - 1))(rng);
        data[at] = static_cast<std::uint8_t>(rng());
        break;
      }
    }
    data.shrink_to_fit();
    // Only headers within DER's shape are compared; elsewhere the two readers differ by design.
    std::size_t i = 0;
    bool shaped = true;
    // Empty input skips this test and stays shaped, so both readers must refuse it too. Afterwards
    // i is the index of the first length octet, if there is one.
    if (i < data.size() && (data[i++] & 0x1F) == 0x1F) {
      std::size_t tag_octets = 0;
      while (i < data.size() && (data[i] & 0x80)) ++i, ++tag_octets;
      if (i < data.size()) ++i, ++tag_octets;
      shaped = tag_octets <= 4;
    }
    if (i < data.size()) shaped = shaped && data[i] != 0x80 && data[i] <= 0x84;
    if (!shaped) continue;

    SCOPED_TRACE(testing::Message() << "round " << round << " size " << data.size());
    header_t theirs;
    bool openssl_ok = openssl_header(data.data(), data.size(), theirs);
    element_iterator it(data.data(), data.data() + data.size());
    // This has to stop the test on a mismatch, because our_header below needs an element to read.
    ASSERT_EQ(it.has_element(), openssl_ok);
    if (openssl_ok) expect_same(our_header(it), theirs);
    ++compared;
  }
  EXPECT_GT(compared, 2000);
}

}  // namespace
