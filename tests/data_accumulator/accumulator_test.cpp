// The accumulator and the modifier: the edge cases as rows of one table, and random sequences
// of every operation against a model of the body (a string) and its handed-out prefix, on runs
// held in exact-size heap blocks that are freed when their call ends, so that the sanitizers
// see any read past a run or of a run that is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_modifier.h"
#include "testhost/tracer.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

// Checks pl::DataModifier in two ways, and ScopedCommiter beside it. The edge table runs
// hand-written cases, with a new modifier for each row. The random part plays the same operations
// on the modifier and on Model, a plain string with counters, and compares results, sizes and
// bytes. In a host call SetData lends a run, edits and TakeData work on it, and Commit has to come
// before the run's block is freed, since it copies what is still pending. Code turns a thrown
// exception into a result, so refused edits can be compared like accepted ones.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kModifierFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/detail/data_modifier_impl";

// A run in a heap block of exactly its size, as the host lends it for one call.
class HeapRun {
 public:
  // size_ is declared before bytes_ and so is set first; the allocation reads it. An empty text
  // allocates nothing, and begin() and end() are then both null.
  explicit HeapRun(const std::string& text) : size_(text.size()), bytes_(size_ ? new std::uint8_t[size_] : nullptr) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  const std::uint8_t* begin() const { return bytes_.get(); }
  const std::uint8_t* end() const { return bytes_.get() + size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// An empty range gives an empty string without using its pointers, which may both be null, as for
// an empty HeapRun.
std::string Text(const pl::DataRange& range) {
  return range.begin == range.end ? std::string() : std::string(reinterpret_cast<const char*>(range.begin), range.end - range.begin);
}

// The code of the modifier's exception, or 0 when none was thrown.
uvo::result_t Code(const std::function<void()>& edit, std::int32_t* line = nullptr, std::u16string* message = nullptr) {
  // line and message are written only on a throw, so after an accepted edit they still hold
  // earlier values. An exception of another type is not caught here and fails the test.
  try {
    edit();
  } catch (const traffic_processing::Exception& e) {
    EXPECT_STREQ(e.file(), kModifierFile);
    if (line) *line = e.line();
    if (message) *message = std::u16string(e.message().data(), e.message().size());
    return e.result();
  }
  return uvo::sOk;
}

struct EdgeRow {
  const char* name;
  std::function<void(pl::DataModifier&)> check;
};

TEST(DataModifierEdges, Table) {
  const EdgeRow rows[] = {
      {"a run taken in its own call is the caller's memory; the commit copies nothing",
       [](pl::DataModifier& m) {
         HeapRun run("hello");
         EXPECT_EQ(m.SetData(run.begin(), run.end()), 5u);
         // Nothing is held from an earlier call, so the caller's own pointers can go out. All 5
         // bytes are taken before Commit, which leaves the buffer unallocated.
         const pl::DataRange out = m.TakeData();
         EXPECT_EQ(out.begin, run.begin());
         EXPECT_EQ(out.end, run.end());
         m.Commit();
         EXPECT_EQ(m.buffer_size(), 0u);
         EXPECT_EQ(m.buffer_capacity(), 0u);
         EXPECT_EQ(m.GetTotalTaken(), 5u);
       }},
      {"a held run is copied by the commit and goes out with the next one",
       [](pl::DataModifier& m) {
         {
           // The inner scope frees the block right after Commit, so the reads below depend on the
           // modifier's own copy.
           HeapRun run("abc");
           m.SetData(run.begin(), run.end());
           m.Commit();
         }
         EXPECT_EQ(Text(m.GetCurrentData()), "abc");
         HeapRun next("de");
         m.SetData(next.begin(), next.end());
         EXPECT_EQ(Text(m.TakeData()), "abcde");
         EXPECT_EQ(Text(m.TakeData()), "");
         EXPECT_EQ(m.GetTotalSize(), 5u);
       }},
      {"insert at the total size appends; before the taken bytes it fails",
       [](pl::DataModifier& m) {
         HeapRun run("12345");
         m.SetData(run.begin(), run.end());
         m.Commit();
         // Positions count from the start of the whole body. 5 held bytes and "ab" go out here, so
         // the taken part ends at 7; "xy" makes the total 9, and the insert at 9 appends.
         HeapRun first("ab");
         m.SetData(first.begin(), first.end());
         m.TakeData();
         HeapRun more("xy");
         m.SetData(more.begin(), more.end());
         const std::uint8_t z[] = {'Z'};
         m.Insert(m.GetTotalSize(), z, z + 1);
         EXPECT_EQ(Text(m.GetCurrentData()), "xyZ");
         std::int32_t line = 0;
         // Position 6 is below the 7 bytes already taken. The 65 expected here, against 64 in the
         // disabled row, tells the range check from the disabled check.
         EXPECT_EQ(Code([&] { m.Insert(6, z, z + 1); }, &line), uvo::eOutOfRange);
         EXPECT_EQ(line, 65);
         EXPECT_EQ(Text(m.TakeData()), "xyZ");
         EXPECT_TRUE(m.IsModified());
       }},
      {"cutting the whole current run leaves it empty",
       [](pl::DataModifier& m) {
         HeapRun held("held");
         m.SetData(held.begin(), held.end());
         m.Commit();
         HeapRun run("run");
         m.SetData(run.begin(), run.end());
         m.CutRelative(0, 3);
         EXPECT_EQ(Text(m.GetCurrentData()), "");
         EXPECT_EQ(m.GetTotalSize(), 4u);
         EXPECT_EQ(Text(m.TakeData()), "held");
       }},
      {"a cut across the start of the run shortens it by the part inside",
       [](pl::DataModifier& m) {
         HeapRun held("0123");
         m.SetData(held.begin(), held.end());
         m.Commit();
         HeapRun run("4567");
         m.SetData(run.begin(), run.end());
         // The run starts at 4 and the cut removes positions 2 to 5: two held bytes and two of the
         // run. The current view must now begin at '6'.
         m.Cut(2, 6);
         EXPECT_EQ(Text(m.GetCurrentData()), "67");
         EXPECT_EQ(Text(m.TakeData()), "0167");
       }},
      {"once disabled, valid edits fail as prohibited",
       [](pl::DataModifier& m) {
         HeapRun run("abc");
         m.SetData(run.begin(), run.end());
         m.Disable();
         std::int32_t line = 0;
         std::u16string message;
         // Both edits are within range, so disabling is the one possible reason for the refusal.
         EXPECT_EQ(Code([&] { m.Insert(0, run.begin(), run.end()); }, &line, &message), pl::eProhibited);
         EXPECT_EQ(line, 64);
         EXPECT_EQ(message, u"Data modifier is disabled");
         EXPECT_EQ(Code([&] { m.Cut(0, 1); }, &line, &message), pl::eProhibited);
         EXPECT_EQ(line, 32);
         EXPECT_EQ(message, u"Data modifier is disabled");
         EXPECT_FALSE(m.IsModified());
         EXPECT_EQ(Text(m.TakeData()), "abc");
       }},
      {"a cut outside the pending bytes fails with its text",
       [](pl::DataModifier& m) {
         HeapRun run("abc");
         m.SetData(run.begin(), run.end());
         std::int32_t line = 0;
         std::u16string message;
         EXPECT_EQ(Code([&] { m.Cut(2, 1); }, &line, &message), uvo::eOutOfRange);
         EXPECT_EQ(line, 33);
         EXPECT_EQ(message, u"Data modifier failed to Cut data out of accumulated range");
         EXPECT_EQ(Code([&] { m.Cut(1, 4); }), uvo::eOutOfRange);
         // Accepted, and it doubles the body to 6 bytes, which makes 7 the first position past the
         // allowed end.
         EXPECT_EQ(Code([&] { m.Insert(0, run.begin(), run.end()); }, &line, &message), uvo::sOk);
         EXPECT_EQ(Code([&] { m.Insert(7, run.begin(), run.end()); }, &line, &message), uvo::eOutOfRange);
         EXPECT_EQ(message, u"Data modifier failed to Insert data out of accumulated range");
       }},
      // Offsets that a filter got by unsigned underflow: in plain sums they wrap into the held
      // bytes before the run.
      {"relative offsets that would wrap fail and change nothing",
       [](pl::DataModifier& m) {
         HeapRun held("HHHHHHHHHH");
         m.SetData(held.begin(), held.end());
         m.Commit();
         HeapRun run("rrrrr");
         m.SetData(run.begin(), run.end());
         const std::uint8_t x[] = {'x'};
         const std::uint64_t back5 = kMax - 4;  // run start 10 + this wraps to 5
         EXPECT_EQ(Code([&] { m.InsertRelative(back5, x, x + 1); }), uvo::eOutOfRange);
         // In a plain sum this cut would run from 5 to 7, a well-formed range inside the held
         // bytes, so checking the summed positions alone would accept it.
         EXPECT_EQ(Code([&] { m.CutRelative(back5, 2); }), uvo::eOutOfRange);
         EXPECT_EQ(Code([&] { m.CutRelative(1, kMax); }), uvo::eOutOfRange);       // end wraps to 10
         EXPECT_EQ(Code([&] { m.CutRelative(kMax, kMax); }), uvo::eOutOfRange);
         EXPECT_EQ(Code([&] { m.InsertRelative(6, x, x + 1); }), uvo::eOutOfRange);  // past the end
         EXPECT_FALSE(m.IsModified());
         EXPECT_EQ(m.GetTotalSize(), 15u);
         EXPECT_EQ(Text(m.TakeData()), "HHHHHHHHHHrrrrr");
       }},
      {"an edit after the take starts new pending bytes at the end",
       [](pl::DataModifier& m) {
         HeapRun run("abc");
         m.SetData(run.begin(), run.end());
         EXPECT_EQ(Text(m.TakeData()), "abc");
         const std::uint8_t x[] = {'x', 'y'};
         // The run keeps its start at 0 after the take, so offset 1 is below the 3 taken bytes.
         // The refusal must not move that start: offset 3 in the next call still means position 3,
         // the end of the body.
         EXPECT_EQ(Code([&] { m.InsertRelative(1, x, x + 2); }), uvo::eOutOfRange);  // into bytes gone out
         m.InsertRelative(3, x, x + 2);
         EXPECT_EQ(Text(m.GetCurrentData()), "xy");
         EXPECT_EQ(Text(m.TakeData()), "xy");
         EXPECT_EQ(m.GetTotalSize(), 5u);
         EXPECT_EQ(m.GetTotalTaken(), 5u);
       }},
  };
  for (const EdgeRow& row : rows) {
    SCOPED_TRACE(row.name);
    pl::DataModifier m;
    row.check(m);
  }
}

// The commiter commits as its scope closes. An exception must not leave a destructor, so the
// failure has to arrive as a set flag and an error trace. The second half checks that a successful
// commit leaves the flag false.
TEST(ScopedCommiter, ReportsAFailedCommitThroughItsFlag) {
  struct Failing : pl::ICommitable {
    void Commit() override { throw traffic_processing::Exception("f", 1, uvo::eOutOfMemory); }
  } failing;
  auto tracer = testhost::make<testhost::TracerImpl>();
  bool failed = false;
  { pl::ScopedCommiter commiter(tracer.get(), failing, &failed); }
  EXPECT_TRUE(failed);
  const auto errors = tracer->texts(uvo::kTraceError);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("~ScopedCommiter"), std::string::npos);

  pl::DataAccumulator accumulator;
  failed = false;
  {
    // Declared before the commiter, so the array is still alive when the commiter is destroyed and
    // the bytes are copied.
    const std::uint8_t bytes[] = {1, 2, 3};
    accumulator.SetData(bytes, bytes + 3);
    pl::ScopedCommiter commiter(tracer.get(), accumulator, &failed);
  }
  EXPECT_FALSE(failed);
  EXPECT_EQ(accumulator.buffer_size(), 3u);
}

// The model: the body as the peer gets it, how much of it went out, and the current run, which
// is always its tail.
struct Model {
  std::string body;
  std::size_t taken = 0;
  // Length of the current run. As it is counted from the end, an edit in front of the run moves
  // the run without changing this value.
  std::size_t run = 0;
  bool handed_out = true;  // nothing pending has been set since the last take
  bool enabled = true;
  bool modified = false;

  std::size_t run_start() const { return body.size() - run; }
  // After a take, an edit starts a new run at the end.
  void Untake() {
    // Called after the range check, so a refused edit leaves the run where it was. A length of 0
    // puts run_start() at the end of the body, and bytes inserted there become the new run.
    if (!handed_out) return;
    handed_out = false;
    run = 0;
  }
  bool Insert(std::uint64_t at, const std::string& bytes) {
    if (!enabled || at < taken || at > body.size()) return false;
    Untake();
    // Decided before the body grows, because run_start() depends on its size. With 4 held bytes
    // and a run of 2, an insert at 4 joins the run, while one at 3 shifts it.
    const bool in_run = at >= run_start();
    body.insert(static_cast<std::size_t>(at), bytes);
    if (in_run) run += bytes.size();
    modified = true;
    return true;
  }
  bool Cut(std::uint64_t from, std::uint64_t to) {
    if (!enabled || from < taken || to < from || to > body.size()) return false;
    Untake();
    const std::size_t start = run_start();
    const std::size_t n = static_cast<std::size_t>(to - from);
    // Takes off the part of the cut that lies in the run. With the run at 4 to 8, cutting 5 to 7
    // leaves 4 - 2 = 2, cutting 2 to 6 leaves 4 - (6 - 4) = 2, and cutting 1 to 3 changes nothing.
    if (run != 0 && to > start) run = from >= start ? run - n : run - (static_cast<std::size_t>(to) - start);
    body.erase(static_cast<std::size_t>(from), n);
    modified = true;
    return true;
  }
  // Adds without wrapping: a sum over kMax becomes kMax, which is past the end of the body, so the
  // model refuses it. 10 + (kMax - 4) gives kMax, where a plain sum would give 5.
  static std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
};

// Drives the modifier and the model with the same choices from one seeded generator. An ASSERT in
// a helper leaves that helper alone, so the loops ask HasFailure() to stop at the first mismatch.
class RandomSequence {
 public:
  explicit RandomSequence(unsigned seed) : rng_(seed) {}

  void Play(int calls) {
    for (int call = 0; call < calls && !::testing::Test::HasFailure(); ++call) PlayCall();
  }

 private:
  // The upper bound is included: Pick(4) has five outcomes.
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng_); }
  std::string Bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + Pick(25)));
    return s;
  }
  // A position near the pending bytes, sometimes a huge one.
  std::uint64_t Position() {
    if (Pick(19) == 0) return kMax - Pick(3);
    // Reaches from two before the taken mark to two past the end, so both borders are tried from
    // either side. With taken 5 and a body of 8, the result lies in 3 to 10.
    const std::size_t low = model_.taken >= 2 ? model_.taken - 2 : 0;
    return low + Pick(model_.body.size() + 2 - low);
  }
  std::uint64_t Length() { return Pick(19) == 0 ? kMax - Pick(3) : Pick(6); }

  void CheckTaken() {
    // What went out stays readable until the next SetData or edit.
    if (taken_) {
      ASSERT_EQ(Text(*taken_), taken_text_);
    }
  }
  void CheckState() {
    ASSERT_EQ(m_.GetTotalSize(), model_.body.size());
    ASSERT_EQ(m_.GetTotalTaken(), model_.taken);
    ASSERT_EQ(m_.IsModified(), model_.modified);
  }
  void CheckCurrent() {
    const pl::DataRange current = m_.GetCurrentData();
    ASSERT_EQ(static_cast<std::size_t>(current.end - current.begin), model_.run);
    ASSERT_EQ(Text(current), model_.body.substr(model_.run_start()));
  }

  // Runs the edit; the model becomes `after` when the edit is valid there.
  void Edit(const std::function<void()>& edit, bool valid, const Model& after) {
    // Taken bytes are checked before the edit, because an accepted edit ends their lifetime. After
    // a refused one taken_ stays set, so a later check shows whether the refusal disturbed them.
    CheckTaken();
    const uvo::result_t code = Code(edit);
    ASSERT_EQ(code == uvo::sOk, valid) << "code " << std::hex << code;
    if (valid) {
      model_ = after;
      taken_.reset();
    } else {
      // A disabled modifier must answer eProhibited even when the position is out of range too.
      ASSERT_EQ(code, model_.enabled ? uvo::eOutOfRange : pl::eProhibited);
    }
    CheckState();
  }

  void PlayCall() {
    // Lives until the function returns, so the block is freed after Commit and the final checks.
    std::optional<HeapRun> run;
    if (Pick(4) != 0) {
      CheckTaken();
      taken_.reset();
      const std::string text = Bytes(Pick(12));
      run.emplace(text);
      m_.SetData(run->begin(), run->end());
      model_.body += text;
      model_.run = text.size();
      model_.handed_out = false;
      CheckState();
    }
    const std::size_t ops = Pick(6);
    for (std::size_t i = 0; i < ops && !::testing::Test::HasFailure(); ++i) PlayOp();
    m_.Commit();
    CheckState();
    CheckTaken();
    taken_.reset();  // it may be the caller's run, which goes with the call
    // Reads only while something is pending: after a take the run may still be the caller's.
    if (!model_.handed_out) CheckCurrent();
  }

  // An edit is first tried on a copy of the model, which tells whether it is valid and what it
  // should leave behind; Edit then runs it on the modifier and compares.
  void PlayOp() {
    switch (Pick(9)) {
      case 0:
      case 1: {
        CheckTaken();
        const pl::DataRange out = m_.TakeData();
        const std::string expected = model_.handed_out ? std::string() : model_.body.substr(model_.taken);
        ASSERT_EQ(Text(out), expected);
        model_.taken = model_.body.size();
        model_.handed_out = true;
        taken_ = out;
        taken_text_ = expected;
        CheckState();
        break;
      }
      case 2: {
        const std::uint64_t at = Position();
        const HeapRun bytes(Bytes(Pick(5)));
        const std::string text = Text({bytes.begin(), bytes.end()});
        Model after = model_;
        const bool valid = after.Insert(at, text);
        Edit([&] { m_.Insert(at, bytes.begin(), bytes.end()); }, valid, after);
        break;
      }
      case 3: {
        const std::uint64_t from = Position();
        // Half of the ends lie a length after the start; the others are drawn on their own, so an
        // end before the start occurs too.
        const std::uint64_t to = Pick(1) ? Model::Add(from, Length()) : Position();
        Model after = model_;
        const bool valid = after.Cut(from, to);
        Edit([&] { m_.Cut(from, to); }, valid, after);
        break;
      }
      case 4: {
        // Bytes from the pending data itself, as a filter that copies from its own view does.
        if (model_.handed_out || model_.run == 0) break;
        const pl::DataRange current = m_.GetCurrentData();
        // The source lies inside the modifier's own view, which the insert may move while it
        // reads, so the expected text comes from the model. The break above keeps model_.run - 1
        // from wrapping at 0.
        const std::size_t from = Pick(model_.run - 1);
        const std::size_t n = Pick(model_.run - from);
        const std::string text = model_.body.substr(model_.run_start() + from, n);
        const std::uint64_t offset = Pick(model_.run + 1);
        Model after = model_;
        const bool valid = after.Insert(Model::Add(model_.run_start(), offset), text);
        Edit([&] { m_.InsertRelative(offset, current.begin + from, current.begin + from + n); }, valid, after);
        if (valid) CheckCurrent();
        break;
      }
      case 5:
      case 6: {
        // One offset in four is huge: kMax - k, added plainly to the run start, would land k + 1
        // bytes before it. With the run at 10 and k = 5 that is position 4.
        const std::uint64_t offset = Pick(3) == 0 ? kMax - Pick(model_.run + 2) : Pick(model_.run + 2);
        const HeapRun bytes(Bytes(Pick(4)));
        const std::string text = Text({bytes.begin(), bytes.end()});
        Model after = model_;
        const bool valid = after.Insert(Model::Add(model_.run_start(), offset), text);
        Edit([&] { m_.InsertRelative(offset, bytes.begin(), bytes.end()); }, valid, after);
        break;
      }
      case 7:
      case 8: {
        const std::uint64_t offset = Pick(3) == 0 ? kMax - Pick(model_.run + 2) : Pick(model_.run + 2);
        const std::uint64_t length = Length();
        Model after = model_;
        // Once from is kMax, adding the length keeps it there, so a huge offset cannot turn into a
        // valid range.
        const std::uint64_t from = Model::Add(model_.run_start(), offset);
        const bool valid = after.Cut(from, Model::Add(from, length));
        Edit([&] { m_.CutRelative(offset, length); }, valid, after);
        break;
      }
      case 9:
        // Drawn about once in 310 operations, as nothing enables the modifier again and later
        // edits of the sequence must then be refused.
        if (Pick(30) == 0) {
          m_.Disable();
          model_.enabled = false;
        } else if (!model_.handed_out) {
          CheckCurrent();
        }
        break;
    }
  }

  std::mt19937 rng_;
  pl::DataModifier m_;
  Model model_;
  // The last range handed out, kept while it must stay readable; taken_text_ is what it should
  // contain.
  std::optional<pl::DataRange> taken_;
  std::string taken_text_;
};

TEST(DataModifierModel, RandomSequences) {
  // The seeds are fixed, so a failing sequence can be played again from the seed in the trace.
  // That holds for one standard library, as the distribution's results are left to the
  // implementation.
  for (unsigned seed = 1; seed <= 400 && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomSequence(seed).Play(60);
  }
}

}  // namespace
