#pragma once
// The public interface of picohttpparser, as exported by Debian's libh2o; declared here so
// the tests can compare the module's reading of a head with an independent parser's.
#include <cstddef>

extern "C" {
struct phr_header {
  const char* name;
  std::size_t name_len;
  const char* value;
  std::size_t value_len;
};
// Both answer the head's length, -1 for a malformed head, -2 for an incomplete one.
int phr_parse_request(const char* buf, std::size_t len, const char** method, std::size_t* method_len,
                      const char** path, std::size_t* path_len, int* minor_version, phr_header* headers,
                      std::size_t* num_headers, std::size_t last_len);
int phr_parse_response(const char* buf, std::size_t len, int* minor_version, int* status, const char** msg,
                       std::size_t* msg_len, phr_header* headers, std::size_t* num_headers, std::size_t last_len);
}
