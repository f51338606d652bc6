// Bodies compressed by the libraries and by Debian's tools decode to the exact bytes, whole
// and under every split size from one byte up to the body's length, and in random cuts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec_util.h"

namespace {

using namespace content_test;

struct Body {
  std::string body;
  // Holds more than the sample in the cases with several members or frames, where further text
  // follows it.
  std::string expected;
};

// Bodies are made when a test needs them: the tools run only for the cases that are run.
struct Case {
  // Becomes part of the gtest name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::vector<std::string> codings;  // as listed in Content-Encoding
  std::function<Body()> make;
};

// A gzip header of our own around a zlib stream: found in the wild, decoded by the retries.
std::string GZipAroundZLib(std::string_view data) {
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after three bytes.
  std::string body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  body += ZLibCompress(data, 15);
  // Zeros fill the place of gzip's checksum and length. They do not match a non-empty sample, so
  // the case relies on the decoder not verifying the trailer.
  body.append(8, '\0');
  return body;
}

// Needs the gzip wrapper (31), since deflateSetHeader refuses other formats. zlib keeps just a
// pointer to `header`, which therefore has to live until the compression is done.
std::string GZipWithAllHeaderFields(std::string_view data) {
  gz_header header{};
  // The literal is in two parts because "abc" would otherwise be read as more hex digits of the
  // last escape. The 7 bytes are a two-byte id, the length 3 in little-endian order, and three
  // bytes of data.
  header.extra =
      reinterpret_cast<Bytef*>(const_cast<char*>("xy\x03\x00"
                                                 "abc"));
  header.extra_len = 7;
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>("body.txt"));
  header.comment = reinterpret_cast<Bytef*>(const_cast<char*>("a comment"));
  header.hcrc = 1;
  return ZLibCompress(data, 31, 6, Z_DEFAULT_STRATEGY, &header);
}

// Five samples times 22 variants make 110 cases. Building the list compresses nothing; it stores
// closures that do the work when called.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Sample& sample : Samples()) {
    // The samples live in a function-local static, so closures may hold this pointer after the
    // loop has ended.
    const std::string* d = &sample.data;
    const std::string n = std::string(sample.name) + "_";
    auto add = [&](const char* name, std::vector<std::string> codings, std::function<std::string()> body) {
      // The stored closure copies `d` and `body`, because the arguments of `add` are gone when it
      // runs.
      cases.push_back({n + name, std::move(codings), [d, body] { return Body{body(), *d}; }});
    };
    add("zlib", {"deflate"}, [d] { return ZLibCompress(*d, 15); });
    add("zlib_fixed_codes", {"x-deflate"}, [d] { return ZLibCompress(*d, 15, 9, Z_FIXED); });
    add("raw_deflate", {"deflate"}, [d] { return ZLibCompress(*d, -15, 9); });
    add("raw_deflate_rle", {"deflate"}, [d] { return ZLibCompress(*d, -15, 1, Z_RLE); });
    add("raw_deflate_huffman_only", {"deflate"}, [d] { return ZLibCompress(*d, -15, 6, Z_HUFFMAN_ONLY); });
    add("gzip_labelled_deflate", {"deflate"}, [d] { return ZLibCompress(*d, 31); });
    add("gzip_lib", {"gzip"}, [d] { return ZLibCompress(*d, 31, 9); });
    add("gzip_lib_all_header_fields", {"gzip"}, [d] { return GZipWithAllHeaderFields(*d); });
    add("gzip_around_zlib", {"gzip"}, [d] { return GZipAroundZLib(*d); });
    // Given a file rather than standard input, gzip writes the file's name into the header, which
    // the decoder has to skip.
    add("gzip_tool_with_name", {"gzip"}, [d] { return Tool("gzip -c -9 {}", *d); });
    add("gzip_tool_fast", {"x-gzip"}, [d] { return Tool("gzip -c -1 -n {}", *d); });
    add("br_tool_best", {"br"}, [d] { return Tool("brotli -c -q 11 {}", *d); });
    add("br_tool_small_window", {"br"}, [d] { return Tool("brotli -c -q 2 -w 10 {}", *d); });
    add("zstd_lib_sized", {"zstd"}, [d] { return ZstdCompress(*d, 19); });
    add("zstd_lib_streamed", {"zstd"}, [d] { return ZstdCompressStream(*d); });
    add("zstd_tool", {"zstd"}, [d] { return Tool("zstd -q -c -19 {}", *d); });
    add("zstd_tool_stdin", {"zstd"}, [d] { return Tool("zstd -q -c <{}", *d); });
    add("gzip_then_br", {"gzip", "br"}, [d] { return Tool("brotli -c <{}", ZLibCompress(*d, 31)); });
    // The identity in the middle must be passed over without breaking the order of the two real
    // codings.
    add("deflate_identity_zstd", {"deflate", "identity", "zstd"}, [d] { return ZstdCompress(ZLibCompress(*d, -15)); });
    // Several members or frames: each one is decoded.
    cases.push_back({n + "gzip_two_members", {"gzip"}, [d] {
                       const std::string second = Text(500, 99);
                       return Body{Tool("gzip -c {}", *d) + Tool("gzip -c -n <{}", second), *d + second};
                     }});
    cases.push_back({n + "gzip_three_members_labelled_deflate", {"deflate"}, [d] {
                       const std::string second = Text(700, 98);
                       // The last member is empty: it adds no output but still has to be read as a
                       // member, not passed on as trailing bytes.
                       return Body{ZLibCompress(*d, 31) + ZLibCompress(second, 31) + ZLibCompress("", 31), *d + second};
                     }});
    cases.push_back({n + "zstd_two_frames", {"zstd"}, [d] {
                       const std::string second = Text(500, 97);
                       return Body{ZstdCompress(*d) + ZstdCompressStream(second), *d + second};
                     }});
  }
  return cases;
}

// Built once and shared, so that an index means the same case when tests are registered, named and
// run. gtest asks for the size while registering, before any tool needs to run.
const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = Cases();
  return cases;
}

// The parameter is an index into AllCases(), not the case itself.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Made once per test, so a tool is not started again for each split size.
  void SetUp() override { body_ = AllCases()[GetParam()].make(); }
  const Body& c() const { return body_; }

  // Each call creates a new decoder, since a decoder carries its state from chunk to chunk and
  // cannot start a second body.
  std::string Decode(const std::vector<std::size_t>& cuts) const {
    hp::FieldValues tokens;
    for (const std::string& t : AllCases()[GetParam()].codings) tokens.push_back(t);
    auto decoder = hp::CompositContentDecoder::Create(nullptr, tokens, kNoLimits);
    std::string out = DecodeChunks(*decoder, c().body, cuts);
    // A valid body never falls back.
    EXPECT_FALSE(decoder->FellBack());
    return out;
  }

  Body body_;
};

TEST_P(RoundTrip, EverySplitSize) {
  const Body& k = c();
  // One more than the length still gives a single chunk, and keeps the chunk size above 0 even for
  // an empty body.
  ASSERT_EQ(Decode(EvenCuts(k.body.size(), k.body.size() + 1)), k.expected) << "whole";
  for (std::size_t size = 1; size < k.body.size(); ++size) {
    const std::string got = Decode(EvenCuts(k.body.size(), size));
    ASSERT_EQ(got.size(), k.expected.size()) << "split size " << size;
    // Compared inside ASSERT_TRUE so that a mismatch does not print tens of kilobytes of data.
    ASSERT_TRUE(got == k.expected) << "split size " << size;
  }
}

TEST_P(RoundTrip, RandomCuts) {
  const Body& k = c();
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Odd seeds cut pieces of 1 to 16 bytes, even seeds pieces of 1 to 2000. The seed fixes the
    // cuts, so the number in the message is enough to repeat a failure.
    const std::string got = Decode(RandomCuts(k.body.size(), seed % 2 ? 16 : 2000, seed));
    ASSERT_TRUE(got == k.expected) << "seed " << seed;
  }
}

// The end of the range is excluded, so the last index is size() - 1. Names come out as, for
// example, "text_gzip_lib".
INSTANTIATE_TEST_SUITE_P(Bodies, RoundTrip, ::testing::Range<std::size_t>(0, AllCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return AllCases()[info.param].name; });

}  // namespace
