/*
 * Defines the 32-bit result codes and the constexpr tests that split them into outcome and
 * facility, and declares the text and errno conversions that use them.
 */
#pragma once
// Result codes: 0 success, bit 31 failure, facility in bits 16-30.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace uvo {

using result_t = std::uint32_t;

constexpr result_t sOk = 0x00000000;
// A success code that isn't zero, so test results with succeeded() or failed() rather than by
// comparing with sOk.
constexpr result_t sFalse = 0x00000001;
constexpr result_t eNoInterface = 0x80000001;
constexpr result_t eUnexpected = 0x80000040;
constexpr result_t eOutOfMemory = 0x80000041;
constexpr result_t eNotSupported = 0x80000042;
constexpr result_t eNotImplemented = 0x80000043;
constexpr result_t eBufferTooSmall = 0x80000044;
constexpr result_t eAccessDenied = 0x80000045;
constexpr result_t eInvalidArgument = 0x80000046;
constexpr result_t eBadCast = 0x80000047;
constexpr result_t eNotMatched = 0x8000004A;
constexpr result_t eUnspecified = 0x8000004B;
constexpr result_t eNotFound = 0x8000004C;
constexpr result_t eInvalidSize = 0x8000005C;
constexpr result_t eOutOfRange = 0x8000005E;
constexpr result_t eNotReady = 0x80000063;
constexpr result_t eInvalidState = 0x8000006A;
constexpr result_t eUnknownException = 0x80000072;
constexpr result_t eClassNotFound = 0x80000100;
constexpr result_t eNoCurrentException = 0x80000150;
constexpr result_t eExceptionHasNoResult = 0x80000151;
constexpr result_t eExceptionWithSuccess = 0x80000152;
constexpr result_t ePlatformUnspecified = 0x80010100;

// Reads bit 31 as the sign: 0x80000001 turns negative and fails, 0x00000001 stays positive and
// succeeds.
constexpr bool failed(result_t r) noexcept { return static_cast<std::int32_t>(r) < 0; }
constexpr bool succeeded(result_t r) noexcept { return !failed(r); }
// The mask drops the failure bit: 0x80010100 shifted by 16 is 0x8001, which leaves facility 1.
constexpr std::uint32_t facility(result_t r) noexcept { return (r >> 16) & 0x7FFF; }

namespace detail {

// Text lookups return a view of a constant text; they never allocate.
std::string_view framework_result_text(result_t code) noexcept;  // facility 0
std::string_view system_result_text(result_t code) noexcept;     // facility 1
std::string_view platform_result_text(result_t code) noexcept;   // any facility
// Zero gives sOk and every other number a failure code, so the result can go straight to failed().
result_t errno_to_result(std::uint32_t error) noexcept;

}  // namespace detail
}  // namespace uvo
