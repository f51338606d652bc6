/*
 * Exercises the guard that starts impersonation in its constructor and ends it in its destructor,
 * using test host doubles for the process and its event control. When the process has been given
 * an event control, the guard goes through it, and the tests then read the calls, threads and
 * reference count it recorded. Without one, the guard takes a thread-level path that raises an
 * exception naming the process id. The last test checks the recording double itself, because the
 * others rely on what it reports.
 */
#include "component/traffic_processing/wrappers/uvo/scoped_impersonation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "component/traffic_processing/helpers/exception.h"
#include "component/uvo/text/utf.h"
#include "testhost/client_process.h"
#include "testhost/process_event_control.h"

namespace {

using traffic_processing::wrappers::ProcessEventControlWrapper;
using traffic_processing::wrappers::ProcessWrapper;
using traffic_processing::wrappers::ScopedImpersonation;
using Kind = testhost::ProcessEventControlImpl::Kind;

// SetEventControl is not called here, which sends the constructor down the thread-level path. The
// non-zero ids give eNotImplemented, while id 0 gives eUnspecified with the same wording.
TEST(ScopedImpersonation, WithoutEventControlTheThreadLevelPathFails) {
  struct Row {
    std::uint64_t process_id;
    uvo::result_t code;
    const char* text;
  } rows[] = {
      {4242, uvo::eNotImplemented, "Failed to get effective security context for thread 0 of process 4242"},
      {0, uvo::eUnspecified, "Failed to get effective security context for thread 0 of process 0"},
      // Written as a signed number, as the host's ids are.
      {0xFFFFFFFFFFFFFFFFull, uvo::eNotImplemented,
       "Failed to get effective security context for thread 0 of process -1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto process = testhost::make<testhost::ClientProcessImpl>(row.process_id, "/bin/client");
    try {
      ScopedImpersonation impersonation(process.get());
      ADD_FAILURE() << "started";
    } catch (const traffic_processing::Exception& e) {
      EXPECT_EQ(e.result(), row.code);
      EXPECT_STREQ(e.file(), "component/traffic_processing/wrappers/source/uvo/scoped_impersonation");
      EXPECT_EQ(e.line(), 21);
      EXPECT_EQ(std::string(uvo::text::utf16_to_utf8(e.message()).view()), row.text);
    }
    // The result code and the text both depend on the id, yet the process may be asked for it just
    // once.
    EXPECT_EQ(process->id_queries(), 1);
  }
}

TEST(ScopedImpersonation, AFailingProcessIdOrNoProcessFailsBeforeAnything) {
  auto process = testhost::make<testhost::ClientProcessImpl>(4242);
  // The id query now returns this failure code, and the exception has to carry it unchanged.
  process->SetIdResult(0x80000040);
  try {
    ScopedImpersonation impersonation(process.get());
    ADD_FAILURE() << "started";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), 0x80000040u);
    EXPECT_STREQ(e.file(), ProcessWrapper::kFile);
    EXPECT_EQ(e.line(), 24);
  }
  // A null process raises CheckFailedException, checked here without a result code, from the same
  // place in ProcessWrapper as the failed id query.
  try {
    ScopedImpersonation impersonation(nullptr);
    ADD_FAILURE() << "started";
  } catch (const uvo::CheckFailedException& e) {
    EXPECT_STREQ(e.file(), ProcessWrapper::kFile);
    EXPECT_EQ(e.line(), 24);
  }
}

TEST(ScopedImpersonation, AFailedStartRaisesAndIsNeverEnded) {
  auto control = testhost::make<testhost::ProcessEventControlImpl>();
  auto process = testhost::make<testhost::ClientProcessImpl>(4242);
  process->SetEventControl(control.get());
  control->FailStarts(0x80000045);
  try {
    ScopedImpersonation impersonation(process.get());
    ADD_FAILURE() << "started";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), 0x80000045u);
    EXPECT_STREQ(e.file(), ProcessEventControlWrapper::kFile);
    EXPECT_EQ(e.line(), 16);
    EXPECT_NE(std::string(e.what()).find("Expression failed"), std::string::npos) << e.what();
  }
  // Stops the test on a wrong count, because the next check indexes the first call.
  ASSERT_EQ(control->calls().size(), 1u);
  EXPECT_EQ(control->calls()[0].kind, Kind::kStart);
  // A constructor that throws leaves no object to destroy, so the guard's destructor does not run
  // and no end may be recorded for the failed start.
  EXPECT_EQ(control->ends(), 0);
  // The interface reference was given back; the process id was not asked.
  EXPECT_EQ(control->refs(), 2u);  // the test's and the process's
  EXPECT_EQ(process->id_queries(), 0);
}

TEST(ScopedImpersonation, EndsOnceOnTheStartingThreadAlsoWhenTheScopeRaises) {
  auto control = testhost::make<testhost::ProcessEventControlImpl>();
  auto process = testhost::make<testhost::ClientProcessImpl>(4242);
  process->SetEventControl(control.get());
  {
    ScopedImpersonation impersonation(process.get());
    EXPECT_TRUE(control->IsImpersonating());
  }
  EXPECT_FALSE(control->IsImpersonating());
  // Unwinding destroys the inner guard before EXPECT_THROW catches the error, so the end is
  // already recorded when the macro finishes.
  EXPECT_THROW(
      {
        ScopedImpersonation impersonation(process.get());
        throw std::runtime_error("guarded call failed");
      },
      std::runtime_error);
  EXPECT_FALSE(control->IsImpersonating());

  const auto calls = control->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, Kind::kStart);
  EXPECT_EQ(calls[1].kind, Kind::kEnd);
  EXPECT_EQ(calls[2].kind, Kind::kStart);
  EXPECT_EQ(calls[3].kind, Kind::kEnd);
  for (const auto& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
  EXPECT_EQ(control->foreign_ends(), 0);
  EXPECT_EQ(control->reserved_calls(), 0);
  // With an event control present the thread-level path is not entered, so the id is not needed.
  EXPECT_EQ(process->id_queries(), 0);
  EXPECT_EQ(control->refs(), 2u);
}

TEST(ScopedImpersonation, TheTestHostFlagsAnEndOnAnotherThread) {
  auto control = testhost::make<testhost::ProcessEventControlImpl>();
  ASSERT_EQ(control->StartImpersonation(), uvo::sOk);
  // The join makes the other thread finish before the checks below read the control, and keeps the
  // captured reference valid while it runs.
  std::thread([&] {
    EXPECT_FALSE(control->IsImpersonating());
    control->EndImpersonation();
  }).join();
  EXPECT_EQ(control->foreign_ends(), 1);
  // The end from the other thread is counted as foreign but leaves the starting thread
  // impersonating.
  EXPECT_TRUE(control->IsImpersonating());
}

}  // namespace
