/*
 * Opens the shared library, resolves its entry points and checks its version record, all within
 * the ModuleLoader constructor, so a loader that exists has callable entry points and a parsed
 * version. Faults go through Fail, which throws ModuleLoadError. ReadModuleVersion works on the
 * record alone and checks it from the outside in: fixed fields, text range, single lines, then the
 * agreement between text and numbers.
 */
#include "testhost/module_loader.h"

#include <dlfcn.h>

#include <cstring>
#include <span>

namespace testhost {
namespace {

// The order is part of the check: line i of the version text must carry key i.
constexpr const char* kVersionKeys[] = {"Company",     "FileDescription", "FileVersion",
                                        "LegalCopyright", "LegalTrademarks", "ProductName",
                                        "ProductVersion", "InternalName",    "OriginalFilename"};

[[noreturn]] void Fail(const std::string& what) { throw ModuleLoadError(what); }

std::string Dotted(std::span<const std::uint16_t, 4> numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += '.';
    out += std::to_string(numbers[i]);
  }
  return out;
}

// One "$Key: value $" line.
std::pair<std::string, std::string> ReadLine(std::string_view line, const char* key) {
  const std::string head = std::string("$") + key + ": ";
  if (line.size() < head.size() + 2 || line.substr(0, head.size()) != head ||
      line.substr(line.size() - 2) != " $") {
    Fail("version text: line \"" + std::string(line) + "\" is not \"" + head + "<value> $\"");
  }
  return {key, std::string(line.substr(head.size(), line.size() - head.size() - 2))};
}

}  // namespace

std::string ModuleVersion::dotted() const { return Dotted(numbers); }

std::string ModuleVersion::value(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}

ModuleVersion ReadModuleVersion(const ModuleVersionRecord& record) {
  if (record.format != 1) Fail("version record: format " + std::to_string(record.format) + ", not 1");
  if (std::memcmp(record.version, record.version_again, sizeof record.version) != 0) {
    Fail("version record: " + Dotted(record.version) + " and " + Dotted(record.version_again) + " differ");
  }
  for (std::uint8_t b : record.zero) {
    if (b != 0) Fail("version record: padding is not zero");
  }
  // Must come before the next check, which reads through text_end.
  if (!record.text_begin || !record.text_end || record.text_end < record.text_begin) {
    Fail("version record: no text range");
  }
  if (*record.text_end != '\0') Fail("version record: no NUL right after the text range");
  const std::string_view text(record.text_begin, static_cast<std::size_t>(record.text_end - record.text_begin));
  // With the NUL after the range, this makes a C-string read from text_begin end exactly at
  // text_end.
  if (text.find('\0') != std::string_view::npos) Fail("version text: NUL inside the range");

  ModuleVersion version;
  for (int i = 0; i < 4; ++i) version.numbers[i] = record.version[i];
  version.text = std::string(text);
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kVersionKeys); ++i) {
    const bool last = i + 1 == std::size(kVersionKeys);
    const std::size_t lf = text.find('\n', at);
    // True on a mismatch: the first eight lines must end in a line feed, and the ninth must have
    // none after it.
    if (last != (lf == std::string_view::npos)) {
      Fail(last ? "version text: more than nine lines (or a line feed after the last)"
                : "version text: fewer than nine lines");
    }
    const std::size_t end = last ? text.size() : lf;
    version.entries.push_back(ReadLine(text.substr(at, end - at), kVersionKeys[i]));
    at = end + 1;
  }
  const std::string dotted = version.dotted();
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    if (version.value(key) != dotted) Fail(std::string("version text: ") + key + " is not " + dotted);
  }
  return version;
}

ModuleLoader::ModuleLoader(const std::string& path) : path_(path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the module's symbols from resolving references in libraries loaded later.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Read once into a variable, since dlerror clears the message it returns.
    const char* why = ::dlerror();
    Fail("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  try {
    auto symbol = [this](const char* name) {
      ::dlerror();
      void* p = ::dlsym(handle_, name);
      if (!p) Fail(path_ + " does not export " + name);
      return p;
    };
    create_ = reinterpret_cast<CreateObjectFn>(symbol("uvoCreateObject"));
    can_unload_ = reinterpret_cast<CanUnloadModuleFn>(symbol("uvoCanUnloadModule"));
    record_ = static_cast<const ModuleVersionRecord*>(symbol("uvoModuleVersion"));
    // The version holds copies of the text, while record_ keeps pointing into the module and is
    // valid only while that stays loaded.
    version_ = ReadModuleVersion(*record_);
  } catch (...) {
    ::dlclose(handle_);
    // The destructor does not run for a constructor that throws, so the handle has to be closed
    // here.
    throw;
  }
}

ModuleLoader::~ModuleLoader() {
  // Unloading code that live objects still run would crash the host later.
  if (can_unload_() == 0) ::dlclose(handle_);
}

}  // namespace testhost
