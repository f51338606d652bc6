/*
 * Takes statistics records of types it does not know at compile time and picks out a few members
 * by walking the field table that comes with each. SendRecord counts the call, applies a scripted
 * failure, checks the holder, and then prints and keeps the copy as configured, all under one
 * mutex.
 */
#include "testhost/web_statistics_sink.h"

#include <cstring>

#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/serialization/object_holder.h"
#include "component/uvo/types/string.h"

namespace testhost {

namespace ser = uvo::serialization;

namespace {

WebStatisticsSinkImpl::Record ReadRecord(const ser::meta_info_t& type, const void* object) {
  WebStatisticsSinkImpl::Record r;
  r.type_id = type.type_id;
  r.type_name = type.name ? type.name : "";
  // A null table or an immediate end entry yields a record with just the type's id and name;
  // members not found keep their defaults.
  for (const ser::field_info_t* f = type.fields; f && f->flags != ser::kFieldEnd; ++f) {
    if (f->flags != ser::kFieldPlain || !f->name) continue;
    const char* member = static_cast<const char*>(object) + f->offset;
    const std::string_view name = f->name;
    // Name and code must both match: a field called url that is not a string is passed over.
    if (f->code == ser::kCodeString) {
      const std::string text(reinterpret_cast<const uvo::types::string_t*>(member)->view());
      if (name == "url") r.url = text;
      if (name == "referer") r.referer = text;
      if (name == "hostIp") r.host_ip = text;
    } else if (f->code == ser::kCodeBool && name == "silent") {
      r.silent = *member != 0;
    }
  }
  return r;
}

}  // namespace

void WebStatisticsSinkImpl::Fail(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_code_ = code;
}

void WebStatisticsSinkImpl::PrintTo(std::FILE* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  print_ = out;
}

std::vector<WebStatisticsSinkImpl::Record> WebStatisticsSinkImpl::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::size_t WebStatisticsSinkImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uvo::result_t WebStatisticsSinkImpl::SendRecord(const ser::object_holder_t* record) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the checks, so failed and refused calls are included.
    ++calls_;
    if (uvo::failed(fail_code_)) return fail_code_;
    if (!record || !record->object || !record->type) return uvo::eInvalidArgument;
    Record r = ReadRecord(*record->type, record->object);
    // Printing does not depend on recording, and it must come before the move below, which takes
    // the texts out of r.
    if (print_) {
      std::fprintf(print_, "web statistics: %s (0x%08X) url=%s referer=%s hostIp=%s silent=%d\n", r.type_name.c_str(),
                   r.type_id, r.url.c_str(), r.referer.c_str(), r.host_ip.c_str(), r.silent ? 1 : 0);
      std::fflush(print_);
    }
    if (recording()) records_.push_back(std::move(r));
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
