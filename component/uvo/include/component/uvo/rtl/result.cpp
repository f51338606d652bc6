/*
 * Turns result codes into readable text and errno numbers into result codes. Text lookups by
 * platform_result_text pick a table from the code's facility: a binary search over the sparse
 * framework codes, or direct indexing into the dense platform range. A code without an entry gets
 * the shared kUnknown text, so a lookup never returns an empty view. In the other direction,
 * errno_to_result maps known error numbers onto codes that these tables can name.
 */
#include "component/uvo/rtl/result.h"

#include <algorithm>
#include <array>
#include <utility>

namespace uvo::detail {
namespace {

constexpr std::string_view kUnknown = "Unknown result code";

struct CodeText {
  result_t code;
  std::string_view text;
};

// Keep the entries in strictly ascending code order and the array size equal to their number. A
// size left too large adds zero-filled entries at the end, whose code 0 breaks the order and fails
// the assertion below.
constexpr std::array<CodeText, 64> kFramework{{
    {0x00000000, "No error"},
    {0x00000001, "False"},
    {0x80000001, "Interface not supported"},
    {0x80000040, "Unexpected"},
    {0x80000041, "Out of memory"},
    {0x80000042, "Not supported"},
    {0x80000043, "Not implemented"},
    {0x80000044, "Buffer too small"},
    {0x80000045, "Access denied"},
    {0x80000046, "Invalid argument"},
    {0x80000047, "Bad cast"},
    {0x8000004A, "Not matched"},
    {0x8000004B, "Unspecified error"},
    {0x8000004C, "Not found"},
    {0x8000004D, "Found"},
    {0x8000004F, "Locked"},
    {0x80000050, "Not locked"},
    {0x80000051, "Operation cancelled"},
    {0x80000057, "Method not found"},
    {0x80000058, "Stack is empty"},
    {0x80000059, "Media error"},
    {0x8000005A, "Invalid signature"},
    {0x8000005B, "Invalid version"},
    {0x8000005C, "Invalid size"},
    {0x8000005D, "Invalid type"},
    {0x8000005E, "Out of range"},
    {0x80000062, "Out of space"},
    {0x80000063, "Not ready"},
    {0x80000064, "Less than"},
    {0x80000065, "More than"},
    {0x80000066, "Prohibited"},
    {0x80000067, "Already done"},
    {0x80000068, "Need reboot"},
    {0x80000069, "Bases corrupted"},
    {0x8000006A, "Invalid state"},
    {0x8000006B, "Not initialized"},
    {0x8000006C, "Insufficient resources"},
    {0x80000071, "Invalid result"},
    {0x80000072, "Unknown exception"},
    {0x80000076, "Meta information not found"},
    {0x80000077, "Numerical type overflow"},
    {0x80000078, "File is too big"},
    {0x80000079, "Trace level ok"},
    {0x8000007A, "Trace level prohibited"},
    {0x80000100, "Class not found"},
    {0x80000101, "Settings are required"},
    {0x80000102, "Unexpected settings"},
    {0x80000103, "Wrong settings type"},
    {0x80000104, "Wrong settings revision"},
    {0x80000105, "Settings not found"},
    {0x80000106, "Object is untrusted"},
    {0x80000150, "No current exception"},
    {0x80000151, "Exception has no result code"},
    {0x80000152, "Exception with successful result code"},
    {0x80000180, "Property not found"},
    {0x80000221, "Operation timeout"},
    {0x80000300, "Invalid symbol"},
    {0x80000301, "Non dec symbol"},
    {0x80000302, "Non hex symbol"},
    {0x80000303, "Non base64 symbol"},
    {0x80000310, "Syntax error"},
    {0x80000311, "GUID syntax error"},
    {0x80000312, "OID syntax error"},
    {0x80000313, "DateTime syntax error"},
}};

// 0x80010100..0x80010118; the entries of 0x8001010A..0x8001010F have no text.
constexpr std::array<std::string_view, 0x19> kPlatform{{
    "Unspecified platform error",
    "Invalid handle",
    "File not found",
    "Path not found",
    "Sharing violation",
    "Already exists",
    "Wait abandoned",
    "Symbol not found",
    "Sxs is incorrect",
    "Invalid path name",
    {}, {}, {}, {}, {}, {},
    "Cannot open an anonymous level security token",
    "Password is invalid",
    "Module not found",
    "System image bad signature",
    "Cloud file request aborted",
    "Memory mapping failed",
    "Network error",
    "System image bad format",
    "System shutdown in progress",
}};

// Checked at compile time. Equal neighbours are rejected as well, so a code can't have two texts.
// The widening to 64 bits keeps the codes non-negative, which gives the same unsigned order that
// the search uses.
constexpr bool sorted_by_code() {
  for (std::size_t i = 1; i < kFramework.size(); ++i) {
    if (static_cast<std::int64_t>(kFramework[i - 1].code) >= static_cast<std::int64_t>(kFramework[i].code)) {
      return false;
    }
  }
  return true;
}
static_assert(sorted_by_code(), "the framework table is searched by binary search");

}  // namespace

std::string_view framework_result_text(result_t code) noexcept {
  // Finds the first entry not below the code, which may be a different one: 0x80000048 lands on
  // 0x8000004A. Hence the equality test, and the end check for codes above the last entry.
  auto it = std::lower_bound(kFramework.begin(), kFramework.end(), code,
                             [](const CodeText& e, result_t c) { return e.code < c; });
  return (it != kFramework.end() && it->code == code) ? it->text : kUnknown;
}

std::string_view system_result_text(result_t code) noexcept {
  // The bounds are checked before the subtraction, which would otherwise wrap for smaller codes.
  // The accepted range ends at 0x80010118; 0x80010102 gives index 2, "File not found".
  if (code < 0x80010100 || code >= 0x80010100 + kPlatform.size()) return kUnknown;
  std::string_view t = kPlatform[code - 0x80010100];
  // Gaps in the table are empty views: 0x8001010A gives index 10, which has no text.
  return t.empty() ? kUnknown : t;
}

std::string_view platform_result_text(result_t code) noexcept {
  // The facility leaves out bit 31, so 0x00010102 also goes to system_result_text, where the range
  // check turns it into kUnknown.
  switch (facility(code)) {
    case 0: return framework_result_text(code);
    case 1: return system_result_text(code);
    default: return kUnknown;
  }
}

// The case labels are Linux errno numbers written as literals, so they don't depend on the errno
// header of the build platform. Several errors may share one code, so the mapping can't be
// reversed.
result_t errno_to_result(std::uint32_t error) noexcept {
  switch (error) {
    case 0: return 0;
    case 1:   // EPERM
    case 13:  // EACCES
      return 0x80000045;
    case 2: return 0x80010102;   // ENOENT
    case 5: return 0x80000059;   // EIO
    case 8: return 0x80010117;   // ENOEXEC
    case 9: return 0x80010101;   // EBADF
    case 12: return 0x80000041;  // ENOMEM
    case 16:                     // EBUSY
    case 26:                     // ETXTBSY
      return 0x8000004F;
    case 17: return 0x80010105;  // EEXIST
    case 20: return 0x80010103;  // ENOTDIR
    case 22: return 0x80000046;  // EINVAL
    case 27: return 0x80000078;  // EFBIG
    case 28: return 0x80000062;  // ENOSPC
    case 36: return 0x8000005C;  // ENAMETOOLONG
    case 40: return 0x8000006A;  // ELOOP
    case 75: return 0x80000044;  // EOVERFLOW
    // Other numbers are kept in the low 16 bits under facility 6: 110 becomes 0x8006006E. A number
    // above 0xFFFF would spill into the facility bits, so it becomes the unspecified platform
    // error instead. Facility 6 has no text table, so platform_result_text answers kUnknown for
    // it.
    default: return error > 0xFFFF ? 0x80010100 : (0x80060000 | error);
  }
}

}  // namespace uvo::detail
