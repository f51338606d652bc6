#pragma once
// Helpers of the transformer suites: byte strings, the iconv program, and running a
// transformer over a body cut into runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/uvo/types/vector.h"

namespace transformer_test {

inline std::string Str(const uvo::types::vector_t<std::uint8_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

inline const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The iconv program's conversion of `text` (the test data is made by it, not by the library
// the test host's converters use). Fails the test when iconv does.
inline std::string IconvProgram(std::string_view text, const char* from, const char* to) {
  char path[] = "/tmp/tp_iconv_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string command = std::string("iconv -f ") + from + " -t " + to + " " + path;
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  unlink(path);
  return out;
}

// Each run is handed over in a block of its own size, so that reading past it shows in the
// sanitizer build. Answers the joined output.
inline std::string RunOver(traffic_processing::protocollers::http::pipeline::ITransformer& t, std::string_view body,
                           const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t at = 0;
  auto feed = [&](std::size_t to) {
    std::vector<std::uint8_t> run(body.begin() + static_cast<std::ptrdiff_t>(at),
                                  body.begin() + static_cast<std::ptrdiff_t>(to));
    out += Str(t.Transform(run.data(), run.data() + run.size()));
    at = to;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(body.size());
  return out;
}

}  // namespace transformer_test
