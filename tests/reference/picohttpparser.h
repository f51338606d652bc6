#pragma once
// The parts of picohttpparser that tests and benchmarks compare with. Debian ships it inside
// libh2o; only its exported functions are declared here.
#include <cstddef>
#include <sys/types.h>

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
// The library's decoder state starts with these fields; later versions add counters after
// them, so the room behind is kept zeroed.
struct phr_chunked_decoder {
  std::size_t bytes_left_in_chunk;
  char consume_trailer;
  char hex_count;
  char state;
  unsigned char reserved[64];
};
// Decodes in place; *bufsz becomes the decoded size. Answers the number of bytes after the
// body (left at buf + *bufsz), -1 for malformed input, -2 when more is needed.
ssize_t phr_decode_chunked(phr_chunked_decoder* decoder, char* buf, std::size_t* bufsz);
}
