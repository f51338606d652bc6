/*
 * Reads a client process's id and image path, turning a missing object or a failed call into an
 * exception that names the caller's line.
 */
#include "component/traffic_processing/wrappers/app_ctrl/process.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::wrappers {
namespace {

IProcess* Checked(uvo::IObject* process, std::int32_t line) {
  if (!process) throw uvo::CheckFailedException(ProcessWrapper::kFile, line);
  // The connection hands out the host's process object as its root interface.
  return static_cast<IProcess*>(process);
}

std::uint64_t ReadId(uvo::IObject* process, std::int32_t line) {
  std::uint64_t id = 0;
  // Checked runs before the call, so a null process throws without being dereferenced.
  uvo::check_result(Checked(process, line)->GetProcessId(&id), ProcessWrapper::kFile, line);
  return id;
}

}  // namespace

std::uint64_t ProcessWrapper::GetProcessId(uvo::IObject* process) { return ReadId(process, kIdLine); }

ProcessIdentity ProcessWrapper::GetProcessIdentity(uvo::IObject* process) {
  ProcessIdentity identity;
  identity.id = ReadId(process, kIdentityIdLine);
  // ReadId has already ruled out null, so Checked serves here for the cast; a throw discards the
  // id read so far.
  uvo::check_result(Checked(process, kIdentityImagePathLine)->GetImagePath(&identity.image_path), kFile,
                    kIdentityImagePathLine);
  return identity;
}

}  // namespace traffic_processing::wrappers
