#pragma once
// Loads the built module as a host does: dlopen, the three entry points, and the version record
// read and checked. The module is unloaded on destruction only when it reports that no object
// of it is alive; otherwise it stays loaded for the rest of the process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"

namespace testhost {

class ModuleLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The version record as the host reads it (40 bytes).
struct ModuleVersionRecord {
  std::uint32_t format;
  std::uint16_t version[4];
  std::uint16_t version_again[4];
  std::uint8_t zero[4];
  const char* text_begin;
  const char* text_end;
};
static_assert(sizeof(ModuleVersionRecord) == 40);

struct ModuleVersion {
  std::array<std::uint16_t, 4> numbers{};  // major, minor, build, revision
  std::string text;                        // the whole text range
  // The nine lines as (key, value), in order.
  std::vector<std::pair<std::string, std::string>> entries;

  // "1.2.3.4".
  std::string dotted() const;
  // The value of a key, or empty.
  std::string value(std::string_view key) const;
};

// Reads and checks a version record: format 1, the numbers twice alike, zero padding, a text
// range of nine "$Key: value $" lines (the keys in their fixed order) separated by single line
// feeds, a NUL right after the range, and "FileVersion" and "ProductVersion" equal to the
// numbers. Throws ModuleLoadError naming the first fault.
ModuleVersion ReadModuleVersion(const ModuleVersionRecord& record);

class ModuleLoader {
 public:
  using CreateObjectFn = std::uint32_t (*)(std::uint32_t, const uvo::ObjectCreationParameters*, uvo::IObject**);
  using CanUnloadModuleFn = std::uint32_t (*)();

  // Throws ModuleLoadError when the library cannot be loaded, lacks an entry point or carries
  // a faulty version record.
  explicit ModuleLoader(const std::string& path);
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  std::uint32_t CreateObject(std::uint32_t class_id, const uvo::ObjectCreationParameters* params,
                             uvo::IObject** out) const {
    return create_(class_id, params, out);
  }
  std::uint32_t CanUnloadModule() const { return can_unload_(); }

  // The record as the module exports it, and what was read from it at load.
  const ModuleVersionRecord& version_record() const noexcept { return *record_; }
  const ModuleVersion& version() const noexcept { return version_; }
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  CreateObjectFn create_ = nullptr;
  CanUnloadModuleFn can_unload_ = nullptr;
  const ModuleVersionRecord* record_ = nullptr;
  ModuleVersion version_;
};

}  // namespace testhost
