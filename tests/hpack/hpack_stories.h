/*
 * Loads recorded header blocks from JSON files into plain structs that a test can replay.
 * LoadStories picks the files of a folder and LoadStory turns each into a Story, using the small
 * Json reader for the structure and FromHex for the wire octets. Cases and headers keep their file
 * order, which replay depends on because later blocks refer to table entries made by earlier ones.
 * A file that cannot be opened or parsed ends the load with an exception instead of being skipped.
 */
#pragma once
// The hpack-test-case stories (RFC 7541 interoperability data): each story is a sequence of
// header blocks that share one compression context, with the header list of each. The JSON
// holds objects, arrays, strings and numbers only. Used by the tests and the benchmark.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hpack_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Pairs up hex digits and ignores other characters, even between the two halves of an octet. high
// holds the pending first digit, with -1 meaning none, because 0 is a valid digit.
inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;  // blanks between groups
    if (high < 0) {
      high = v;
    } else {
      // For "82", high is 8 and v is 2, giving 8 << 4 | 2 = 0x82.
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

struct StoryCase {
  std::uint32_t table_size = 4096;  // header_table_size, the default when absent
  // Tells a recorded 4096 from an absent size, so a caller can leave the decoder's limit alone
  // when the story does not mention one.
  bool has_table_size = false;
  std::vector<std::uint8_t> wire;
  Fields headers;
};

struct Story {
  std::string name;
  std::vector<StoryCase> cases;
};

// A parsed value tagged by kind; only the member that belongs to the kind is filled and the others
// keep their defaults. The private parsers share a cursor i, which each leaves just past what it
// consumed.
class Json {
 public:
  enum Kind { kNull, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A vector rather than a map, so members keep the order of the file and repeated names survive.
  std::vector<std::pair<std::string, Json>> members;

  // Returns the first match, or nullptr when the key is absent. The pointer refers into this
  // object, so it must not outlive it.
  const Json* Find(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }

  static Json Parse(std::string_view s) {
    std::size_t i = 0;
    Json j = Value(s, i);
    Blank(s, i);
    if (i != s.size()) throw std::runtime_error("json: trailing text");
    return j;
  }

 private:
  static void Blank(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Skips blanks before the character. For a closing quote this skips nothing, since String stops
  // either on the quote itself or at the end of the text, where this throws.
  static void Expect(std::string_view s, std::size_t& i, char c) {
    Blank(s, i);
    if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("json: expected ") + c);
    ++i;
  }
  static std::string String(std::string_view s, std::size_t& i) {
    Expect(s, i, '"');
    std::string out;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) break;
      c = s[i++];
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          const unsigned cp = static_cast<unsigned>(std::stoul(std::string(s.substr(i, 4)), nullptr, 16));
          i += 4;
          if (cp >= 0x80) throw std::runtime_error("json: only ASCII escapes");
          out += static_cast<char>(cp);
          break;
        }
        default:
          out += c;  // \" \\ \/
      }
    }
    Expect(s, i, '"');
    return out;
  }
  static Json Value(std::string_view s, std::size_t& i) {
    Blank(s, i);
    if (i >= s.size()) throw std::runtime_error("json: unexpected end");
    Json j;
    if (s[i] == '{') {
      j.kind = kObject;
      ++i;
      Blank(s, i);
      // An empty object has to be caught here, because the loop below starts by demanding a key.
      if (s[i] == '}') return ++i, j;
      for (;;) {
        // Read in its own statement: both calls advance i, and the order in which function
        // arguments are evaluated is not fixed.
        std::string key = String(s, i);
        Expect(s, i, ':');
        j.members.emplace_back(std::move(key), Value(s, i));
        Blank(s, i);
        if (s[i] == ',') {
          ++i;
          continue;
        }
        Expect(s, i, '}');
        return j;
      }
    }
    if (s[i] == '[') {
      j.kind = kArray;
      ++i;
      Blank(s, i);
      if (s[i] == ']') return ++i, j;
      for (;;) {
        j.items.push_back(Value(s, i));
        Blank(s, i);
        if (s[i] == ',') {
          ++i;
          continue;
        }
        Expect(s, i, ']');
        return j;
      }
    }
    if (s[i] == '"') {
      j.kind = kString;
      j.text = String(s, i);
      return j;
    }
    std::size_t end = i;
    // Exponents are not part of a number here, and words such as true or null match no character,
    // so they end in the exception below.
    while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-' || s[end] == '.'))
      ++end;
    if (end == i) throw std::runtime_error("json: unexpected character");
    j.kind = kNumber;
    j.number = std::stod(std::string(s.substr(i, end - i)));
    i = end;
    return j;
  }
};

inline std::filesystem::path StoriesRoot() {
  // Starts from the path of this header as the compiler saw it: tests/hpack/hpack_stories.h leads
  // to tests/data/hpack-test-case.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "hpack-test-case";
}

inline Story LoadStory(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  const Json root = Json::Parse(text.str());
  Story story;
  story.name = path.parent_path().filename().string() + "/" + path.filename().string();
  for (const Json& c : root.Find("cases")->items) {
    StoryCase sc;
    if (const Json* size = c.Find("header_table_size")) {
      sc.has_table_size = true;
      sc.table_size = static_cast<std::uint32_t>(size->number);
    }
    if (const Json* wire = c.Find("wire")) sc.wire = FromHex(wire->text);
    for (const Json& h : c.Find("headers")->items) {
      // Each header is an object of its own, with the field name as the key, so its members are
      // appended as name and value pairs.
      for (const auto& [name, value] : h.members) sc.headers.emplace_back(name, value.text);
    }
    story.cases.push_back(std::move(sc));
  }
  return story;
}

// Every story of one encoder's folder ("nghttp2", "python-hpack"), in name order.
inline std::vector<Story> LoadStories(std::string_view folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(StoriesRoot() / folder)) {
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  }
  // directory_iterator gives no particular order; sorting keeps runs repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<Story> stories;
  for (const auto& p : paths) stories.push_back(LoadStory(p));
  return stories;
}

}  // namespace hpack_test
