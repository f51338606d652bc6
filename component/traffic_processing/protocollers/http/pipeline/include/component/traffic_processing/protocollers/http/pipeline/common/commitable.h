#pragma once
// Something that keeps, at the end of a call, what it must still hold past it.

namespace traffic_processing::protocollers::http::pipeline {

class ICommitable {
 public:
  // Copies whatever still points into the caller's memory; may throw std::bad_alloc or an
  // out-of-memory exception.
  virtual void Commit() = 0;
  virtual ~ICommitable() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
