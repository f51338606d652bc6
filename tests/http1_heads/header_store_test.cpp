// The field store: reads, edits, serialisation and cloning of a parsed HTTP/1 head.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::ExactCopy;
using http1_test::Fields;
using http1_test::FieldsOf;
using http1_test::Serialized;

// Parses whole heads from text, edits them through IHeader and compares the resulting fields and
// serialised bytes with expected ones. The tests up to the cloning one start from kHead, 101 bytes
// with five fields, where one name occurs twice in different case. Parse's source buffer is gone
// before a head is read, so a head must own its bytes. An untouched head has to serialise to its
// input byte for byte, while an edited or normalised one reports IsModified and goes out rebuilt
// from its start line and fields.
constexpr std::string_view kHead =
    "POST /form HTTP/1.1\r\nHost: example.com\r\nAccept: a\r\nX-Dup: first\r\nx-dup: second\r\n"
    "Content-Length: 5\r\n\r\n";

std::shared_ptr<hp::IHeader> Parse(std::string_view text) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  ExactCopy copy(text);
  std::string_view range = copy.view();
  auto head = parser->Parse(range);
  // EXPECT_TRUE does not end the function, so a null head is reported here and then still returned
  // to a caller that dereferences it.
  EXPECT_TRUE(head);
  return head;
}

// The downcast is unchecked at run time, so h must really hold an Http1Header, as the heads made
// by Parse do.
bool Modified(const std::shared_ptr<hp::IHeader>& h) { return static_cast<hp::Http1Header&>(*h).IsModified(); }

TEST(Http1Header, ReadsRepeatedFieldsInHeadOrder) {
  auto h = Parse(kHead);
  EXPECT_TRUE(h->HasField("X-DUP"));
  // A proper prefix of a stored name is no match: the lengths must agree as well as the folded
  // letters.
  EXPECT_FALSE(h->HasField("X-Du"));
  EXPECT_EQ(h->GetField("x-dup"), "first");
  hp::FieldValues values;
  // The list starts non-empty to show that GetFieldValues replaces its content; appending would
  // give three values instead of two.
  values.push_back("stale");
  h->GetFieldValues("X-Dup", values);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "first");
  EXPECT_EQ(values[1], "second");
  EXPECT_TRUE(h->GetField("absent").empty());
  EXPECT_EQ(h->GetFieldCount(), 5u);
  EXPECT_EQ(Serialized(*h), kHead);
}

TEST(Http1Header, FieldIndexOutOfRangeThrows) {
  auto h = Parse(kHead);
  std::string_view name, value;
  h->GetFieldByIndex(4, name, value);
  EXPECT_EQ(name, "Content-Length");
  try {
    // Valid indexes run from 0 to GetFieldCount() - 1, here 4, so 5 is the first one refused.
    h->GetFieldByIndex(5, name, value);
    FAIL() << "expected an error";
  } catch (const traffic_processing::Exception& e) {
    EXPECT_EQ(e.result(), 0x8000005Eu);
  }
}

TEST(Http1Header, SetFieldKeepsOneFieldAtTheFirstPosition) {
  auto h = Parse(kHead);
  // The lookup ignores case and the stored spelling survives: the field stays "X-Dup" although the
  // caller wrote "X-DUP". The second occurrence, "x-dup: second", is dropped, which takes the
  // count from five to four before "New" is appended.
  h->SetField("X-DUP", "new");  // fits over "first": written in place
  h->SetField("Accept", "a much longer value than before");
  h->SetField("New", "n");
  EXPECT_EQ(FieldsOf(*h), (Fields{{"Host", "example.com"},
                                  {"Accept", "a much longer value than before"},
                                  {"X-Dup", "new"},
                                  {"Content-Length", "5"},
                                  {"New", "n"}}));
  EXPECT_TRUE(Modified(h));
  EXPECT_EQ(Serialized(*h),
            "POST /form HTTP/1.1\r\nHost: example.com\r\nAccept: a much longer value than before\r\nX-Dup: new\r\n"
            "Content-Length: 5\r\nNew: n\r\n\r\n");
  EXPECT_EQ(h->GetSerializedSize(), Serialized(*h).size());
}

TEST(Http1Header, SetFieldValuesReplacesAtTheFirstPosition) {
  auto h = Parse(kHead);
  hp::FieldValues values;
  values.push_back("1");
  values.push_back("2");
  // Unlike SetField, this takes over the caller's spelling: both resulting fields are named
  // "x-dup", though the first one was "X-Dup" in the head.
  h->SetFieldValues("x-dup", values);
  EXPECT_EQ(FieldsOf(*h), (Fields{{"Host", "example.com"},
                                  {"Accept", "a"},
                                  {"x-dup", "1"},
                                  {"x-dup", "2"},
                                  {"Content-Length", "5"}}));
  h->SetFieldValues("Accept", hp::FieldValues());  // an empty list only removes
  // With no earlier position to reuse, the values go to the end in list order.
  h->SetFieldValues("Z", values);
  EXPECT_EQ(FieldsOf(*h), (Fields{{"Host", "example.com"},
                                  {"x-dup", "1"},
                                  {"x-dup", "2"},
                                  {"Content-Length", "5"},
                                  {"Z", "1"},
                                  {"Z", "2"}}));
}

TEST(Http1Header, RemoveFieldOfAnAbsentNameChangesNothing) {
  auto h = Parse(kHead);
  h->RemoveField("absent");
  EXPECT_FALSE(Modified(h));
  EXPECT_EQ(Serialized(*h), kHead);
  // Removal takes out both spellings of the name, not just the first match.
  h->RemoveField("X-Dup");
  EXPECT_TRUE(Modified(h));
  EXPECT_EQ(Serialized(*h), "POST /form HTTP/1.1\r\nHost: example.com\r\nAccept: a\r\nContent-Length: 5\r\n\r\n");
}

TEST(Http1Header, EditsMayUseViewsOfTheHeadItself) {
  auto h = Parse(kHead);
  // The argument is a view into the same head that is being changed, so its bytes must stay
  // readable until they are copied, even when the 11-byte value does not fit over the old "a".
  h->SetField("Accept", h->GetField("Host"));       // longer: copied into a new array
  h->SetField("Host", h->GetField("Host").substr(0, 7));  // overlapping, in place
  h->SetStartLine(h->GetStartLine().substr(0, 4));  // "POST"
  EXPECT_EQ(h->GetField("Accept"), "example.com");
  EXPECT_EQ(h->GetField("Host"), "example");
  EXPECT_EQ(h->GetStartLine(), "POST");
}

TEST(Http1Header, RefusesTextThatWouldChangeTheFraming) {
  auto h = Parse(kHead);
  // The last entry needs its explicit length of 3; built from a plain C string it would end at the
  // NUL and become the harmless "a".
  const std::string_view bad[] = {"a\r\nInjected: 1", "a\nb", "a\rb", std::string_view("a\0b", 3)};
  for (std::string_view text : bad) {
    EXPECT_THROW(h->SetField("X", text), traffic_processing::Exception);
    EXPECT_THROW(h->SetField(text, "v"), traffic_processing::Exception);
    EXPECT_THROW(h->SetStartLine(text), traffic_processing::Exception);
    hp::FieldValues values;
    // A good value comes first, so the whole list has to be checked before the first write;
    // otherwise the unmodified check after the loop would fail.
    values.push_back("fine");
    values.push_back(text);
    EXPECT_THROW(h->SetFieldValues("X", values), traffic_processing::Exception);
  }
  EXPECT_FALSE(Modified(h));  // nothing was written
  EXPECT_EQ(Serialized(*h), kHead);
}

TEST(Http1Header, SerializeIntoASmallerBufferGetsExactRoom) {
  auto h = Parse(kHead);
  traffic_processing::helpers::Buffer out;
  const std::uint8_t junk[3] = {1, 2, 3};
  out.Assign(junk, junk + 3);
  h->Serialize(out);
  // The buffer grows from its 3 bytes to exactly the 101 needed, with no spare room.
  EXPECT_EQ(out.capacity(), kHead.size());
  // "example.com" shrinks to "h", so the next output takes 91 bytes and fits in the existing 101.
  // The size check also shows that serialising replaces the old content and does not append.
  h->SetField("Host", "h");
  h->Serialize(out);
  EXPECT_EQ(out.size(), h->GetSerializedSize());
  EXPECT_EQ(out.capacity(), kHead.size());  // room enough: not grown
}

TEST(Http1Header, CloneIsIndependent) {
  auto h = Parse(kHead);
  h->SetField("Host", "changed");
  auto c = h->Clone();
  // The clone carries the edited Host yet starts out unmodified: the flag is relative to the
  // clone's own text, not inherited.
  EXPECT_FALSE(static_cast<hp::Http1Header&>(*c).IsModified());
  EXPECT_EQ(FieldsOf(*c), FieldsOf(*h));
  EXPECT_EQ(Serialized(*c), Serialized(*h));
  c->SetField("Host", "clone");
  EXPECT_EQ(h->GetField("Host"), "changed");
}

TEST(Http1Header, NormalisedHeadsGoOutRebuilt) {
  // Blanks around the name and the value are dropped. In the folded value the CR and the LF each
  // become a space and the continuation's own space stays, which gives three between "a" and "b".
  auto h = Parse("GET / HTTP/1.1\r\nName  :  v  \r\nX: a\r\n b\r\n\r\n");
  EXPECT_TRUE(Modified(h));
  EXPECT_EQ(FieldsOf(*h), (Fields{{"Name", "v"}, {"X", "a   b"}}));
  EXPECT_EQ(Serialized(*h), "GET / HTTP/1.1\r\nName: v\r\nX: a   b\r\n\r\n");
}

}  // namespace

namespace {

// A head of about `size` bytes whose one field's value tells it apart from the others.
std::string SizedHead(std::size_t size, int id) {
  std::string head = "GET / HTTP/1.1\r\nX-Id: " + std::to_string(id) + "\r\nX-Pad: ";
  // The 4 bytes held back are the closing line breaks. For size 100 and id 1 the text so far is 32
  // bytes, so 64 pad bytes bring the total to 100. Comparing before subtracting keeps the unsigned
  // difference from wrapping; a size that is too small gets one pad byte.
  head.append(size > head.size() + 4 ? size - head.size() - 4 : 1, 'p');
  return head + "\r\n\r\n";
}

TEST(Http1Header, BlocksOfReleasedHeadsServeLaterHeadsWhole) {
  // Heads released and made in turn, their sizes crossing the room kept for the next one
  // (ASan sees any head written past its block), some released on another thread.
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  std::shared_ptr<hp::IHeader> held;
  int id = 0;
  for (std::size_t size : {100u, 300u, 250u, 260u, 511u, 513u, 4000u, 4100u, 9000u, 200u, 3900u, 100u}) {
    for (int round = 0; round < 2; ++round) {
      ExactCopy copy(SizedHead(size, ++id));
      std::string_view range = copy.view();
      std::shared_ptr<hp::IHeader> head = parser->Parse(range);
      ASSERT_TRUE(head);
      EXPECT_EQ(head->GetField("X-Id"), std::to_string(id));
      EXPECT_EQ(Serialized(*head), SizedHead(size, id));
      if (round == 0) {
        // Moving the head into the lambda makes the thread drop the last reference, and join()
        // completes that release before the next head is parsed.
        std::thread([h = std::move(head)]() mutable { h.reset(); }).join();
      } else {
        // The new head becomes held and the previous one moves into head, which releases it at the
        // end of this round. A block is thus given back while a newer head is still alive.
        held = std::exchange(head, held);
      }
    }
  }
  EXPECT_EQ(held->GetField("X-Id"), std::to_string(id));
}

}  // namespace
